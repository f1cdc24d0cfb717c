// A form with one control of each kind, drawn: for a look at the drawn view and for the test
// that takes a screenshot of it. --close-after MS closes the form after that many milliseconds,
// --about-after MS opens the About box after that many.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "vcl/drawn.h"
#include "vcl/vcl.h"

namespace {
// Its second line is longer than the screen is wide: the box wraps it.
constexpr const char* kAboutText =
    "VCL Demo\r Drawn with FLTK. Every form of the class library is a real window here, every control a "
    "widget at its place with its caption and font, and the message boxes are modal windows whose long "
    "lines wrap as they do in Windows.";
}  // namespace

using namespace vcl;

namespace {

// Colour bars with a sunken frame, painted on the control's canvas.
class Swatch : public TCustomControl {
 public:
  explicit Swatch(TComponent* owner) : TCustomControl(owner) {}

 protected:
  // Splits the width among the six bars by integer division, so any remainder columns on the right
  // stay unpainted; this control's 120 pixels give 20 each. A shadow-coloured line then runs up
  // the left edge and across the top.
  void Paint() override {
    static constexpr TColor kBars[] = {clRed, clYellow, clLime, clAqua, clBlue, clFuchsia};
    int w = Width() / static_cast<int>(std::size(kBars));
    for (int i = 0; i < static_cast<int>(std::size(kBars)); ++i) {
      Canvas().Brush.Color = kBars[i];
      Canvas().FillRect(Rect(i * w, 0, (i + 1) * w, Height()));
    }
    Canvas().Pen.Color = clBtnShadow;
    Canvas().MoveTo(0, Height() - 1);
    Canvas().LineTo(0, 0);
    Canvas().LineTo(Width(), 0);
  }
};

// Builds the whole form in its constructor. A bottom-aligned tab set switches a two-page notebook:
// page 0 holds the sample controls, page 1 a group box. A timer updates the tick label.
class DemoForm : public TForm {
 public:
  explicit DemoForm(TComponent* owner) : TForm(owner) {
    SetCaption("VCL Demo");
    SetBorderStyle(bsSingle);
    // A fixed-size border with only the system menu and the minimize button.
    SetBorderIcons(biSystemMenu | biMinimize);
    SetLeft(40);
    SetTop(40);
    SetClientWidth(320);
    SetClientHeight(190);
    Font().SetName("System");
    Font().SetHeight(-13);

    auto* tabs = new TTabSet(this);
    tabs->SetParent(this);
    tabs->SetHeight(18);
    tabs->SetAlign(alBottom);
    tabs->Font().SetName("MS Sans Serif");
    tabs->Font().SetHeight(-11);
    notebook_ = new TNotebook(this);
    notebook_->SetParent(this);
    // The notebook's 172-pixel height is the client height of 190 minus the 18-pixel tab set.
    notebook_->SetBounds(0, 0, 320, 172);
    notebook_->SetPages({"Drives", "Settings"});
    // Clicking a tab shows the notebook page with the same index. The tabs are copied from the
    // page names on the next line, so tab i names page i.
    tabs->OnClick = [this, tabs](TObject*) { notebook_->SetPageIndex(tabs->TabIndex()); };
    tabs->SetTabs(notebook_->Pages());

    TPage* page = notebook_->Page(0);
    auto* grid = new TStringGrid(this);
    grid->SetParent(page);
    grid->SetBounds(10, 4, 300, 52);
    grid->SetColCount(3);
    grid->SetRowCount(3);
    grid->SetFixedCols(0);
    grid->SetDefaultRowHeight(16);
    grid->SetOptions(goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRowSelect);
    grid->Font().SetName("Arial");
    grid->Font().SetHeight(-11);
    const char* cells[3][3] = {{"Drive", "Model", "Volume"}, {"D:", "CDR-1", "Audio CD"}, {"E:", "CDR-2", "DATA"}};
    // cells is indexed [row][column], while SetCells takes the column first.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) grid->SetCells(c, r, cells[r][c]);
    // Three columns of 96 pixels fill 288 of the grid's 300.
    for (int c = 0; c < 3; ++c) grid->SetColWidths(c, 96);

    auto* check = new TCheckBox(this);
    check->SetParent(page);
    check->SetBounds(10, 62, 160, 17);
    check->SetCaption("Transfer Rate Monitor");
    check->Font().SetStyle(fsBold);
    check->SetChecked(true);

    auto* combo = new TComboBox(this);
    combo->SetParent(page);
    combo->SetStyle(csDropDownList);
    combo->SetBounds(10, 86, 110, 22);
    combo->Items().Assign({"4X (600kps)", "2X (300kps)", "1X (150kps)"});
    // Shows the first item. With csDropDownList a choice can only come from Items.
    combo->SetItemIndex(0);
    combo->Font().SetName("Arial");
    combo->Font().SetHeight(-11);

    auto* edit = new TEdit(this);
    edit->SetParent(page);
    edit->SetBounds(130, 86, 180, 22);
    edit->SetText("INSERT CD AUDIO DISC");
    edit->Font().SetColor(clRed);

    clock_ = new TLabel(this);
    clock_->SetParent(page);
    clock_->SetBounds(10, 116, 120, 16);
    clock_->SetCaption("Ticks: 0");

    auto* swatch = new Swatch(this);
    swatch->SetParent(page);
    swatch->SetBounds(10, 136, 120, 24);

    auto* eject = new TBitBtn(this);
    eject->SetParent(page);
    eject->SetBounds(150, 118, 70, 33);
    eject->SetCaption("Eject");
    eject->Font().SetName("Arial");
    eject->Font().SetHeight(-11);
    eject->Glyph().SetSize(11, 9);
    // Fills the 11x9 glyph from nine rows of eleven characters: '#' pixels are black and the rest
    // olive.
    eject->Glyph().LoadFromRows({"ooooooooooo", "ooooo#ooooo", "oooo###oooo", "ooo#####ooo", "oo#######oo",
                                 "ooooooooooo", "oo#######oo", "oo#######oo", "ooooooooooo"},
                                [](char ch) { return ch == '#' ? clBlack : clOlive; });

    auto* about = new TButton(this);
    about->SetParent(page);
    about->SetBounds(240, 118, 70, 33);
    about->SetCaption("About");
    about->Font().SetName("Arial");
    about->Font().SetHeight(-11);
    // Opens a modal message box with the long text, which the box wraps.
    about->OnClick = [](TObject*) { MessageDlg(kAboutText, mtInformation, mbOK); };

    auto* box = new TGroupBox(this);
    box->SetParent(notebook_->Page(1));
    box->SetBounds(10, 10, 200, 80);
    box->SetCaption("Output Channels");

    timer_ = new TTimer(this);
    timer_->SetInterval(500);
    // Each 500 ms interval increments ticks_ and shows the new count on the label.
    timer_->OnTimer = [this](TObject*) { clock_->SetCaption("Ticks: " + std::to_string(++ticks_)); };
  }

 private:
  TNotebook* notebook_;
  TLabel* clock_;
  TTimer* timer_;
  int ticks_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  long close_after = -1, about_after = -1;
  // Stops one short of argc so a matched flag always has a value after it; a flag given last is
  // ignored. strtol yields 0 for text that is not a number.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--close-after") == 0) close_after = std::strtol(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--about-after") == 0) about_after = std::strtol(argv[i + 1], nullptr, 10);
  }
  bool drawn = false;
  try {
    // UseDrawnView either reports whether it could draw or throws; both failures exit with status
    // 1.
    drawn = UseDrawnView();
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "vcl_demo: %s\n", e.what());
    return 1;
  }
  if (!drawn) {
    std::fprintf(stderr, "vcl_demo: no display\n");
    return 1;
  }
  Application->SetTitle("VCL Demo");
  DemoForm* form;
  // form is passed uninitialised and used by the timers below, so CreateForm fills the pointer in.
  Application->CreateForm(form);
  if (close_after >= 0) {
    auto* closer = new TTimer(form);
    closer->SetInterval(static_cast<unsigned>(close_after));
    // Closes the form on the first interval.
    closer->OnTimer = [form](TObject*) { form->Close(); };
  }
  if (about_after >= 0) {
    auto* about = new TTimer(form);
    about->SetInterval(static_cast<unsigned>(about_after));
    about->OnTimer = [about](TObject*) {
      // Disables the timer first so the box opens only once, even while the modal box is still
      // showing and more intervals pass.
      about->SetEnabled(false);
      MessageDlg(kAboutText, mtInformation, mbOK);
    };
  }
  // Runs the message loop until the application ends.
  Application->Run();
  return 0;
}
