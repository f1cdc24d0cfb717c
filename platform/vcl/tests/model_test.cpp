// The controls' event rules, forms and the application on USER windows.
#include <map>
#include <memory>
#include <stdexcept>

#include "fixture.h"
#include "vcl/view.h"
#include "win/user_control.h"

namespace vcl {
namespace {

using namespace testing;

using ModelTest = VclTest;

// Property setters raise the check box's and the edit's events only when the value changes; a
// combo box index set in code raises no OnChange.
TEST_F(ModelTest, SettingPropertiesRaisesOnlyTheLibrarysEvents) {
  EventForm* f;
  Application->CreateForm(f);

  EXPECT_TRUE(f->check->Checked());
  EXPECT_EQ(f->edit->Text(), "design");
  EXPECT_EQ(f->clicks + f->edits, 0) << "no events while the form is built";

  f->check->SetChecked(false);
  f->check->SetChecked(false);  // no change, no event
  f->check->SetChecked(true);
  // false, then false again with no event, then true: two clicks.
  EXPECT_EQ(f->clicks, 2);

  f->combo->SetItemIndex(2);
  EXPECT_EQ(f->combo->ItemIndex(), 2);
  EXPECT_EQ(f->combo->SelectedText(), "three");
  EXPECT_EQ(f->changes, 0);
  f->combo->Items().Clear();
  // Emptying the items leaves no selection.
  EXPECT_EQ(f->combo->ItemIndex(), -1);

  f->edit->SetText("abc");
  f->edit->SetText("abc");
  f->edit->SetText("");
  // "abc", then the same text with no event, then "": two changes.
  EXPECT_EQ(f->edits, 2);

  f->notebook->SetPageIndex(0);  // already shown
  f->notebook->SetPageIndex(2);
  f->notebook->SetPageIndex(7);  // no such page
  // Page 0 is already shown and page 7 does not exist, so only the change to 2 is reported.
  EXPECT_EQ(f->pages, std::vector<int>{2});
  EXPECT_TRUE(f->notebook->Page(2)->Visible());
  EXPECT_FALSE(f->notebook->Page(0)->Visible());
  f->notebook->SetBounds(5, 5, 120, 80);
  // A page's bounds are relative to the notebook and take its full 120 x 80 size.
  EXPECT_EQ(f->notebook->Page(2)->BoundsRect(), Rect(0, 0, 120, 80)) << "the shown page fills the notebook";
}

TEST_F(ModelTest, UserActionsRaiseTheirEventsOnlyOnReachableControls) {
  EventForm* f;
  Application->CreateForm(f);
  f->combo->UserPick(1);
  f->combo->UserPick(1);
  // A user pick raises OnChange even when it selects the item that is already selected.
  EXPECT_EQ(f->changes, 2);
  EXPECT_EQ(f->combo->ItemIndex(), 1);

  f->check->UserClick();
  EXPECT_FALSE(f->check->Checked());
  EXPECT_EQ(f->clicks, 1);

  f->edit->UserType("typed");
  EXPECT_EQ(f->edit->Text(), "typed");
  EXPECT_EQ(f->edits, 1);

  // The button lies on page 1, which is not shown: the user cannot reach it.
  f->button->UserClick();
  EXPECT_EQ(f->button_clicks, 0);
  f->notebook->SetPageIndex(1);
  f->button->UserClick();
  EXPECT_EQ(f->button_clicks, 1);

  f->check->SetEnabled(false);
  f->check->UserClick();
  // A disabled control ignores the click, and the count stays at 1.
  EXPECT_EQ(f->clicks, 1);
}

// While a button is down, moves and the release go to the pressed control in its own coordinates,
// whichever control the mouse is over.
TEST_F(ModelTest, MouseCaptureSendsMovesAndReleaseToThePressedControl) {
  EventForm* f;
  Application->CreateForm(f);
  f->edit->SetBounds(100, 50, 100, 20);
  std::vector<std::string> seen;
  f->check->SetBounds(10, 10, 80, 17);
  f->check->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState s, int x, int y) {
    seen.push_back("down " + std::to_string(b) + " " + std::to_string(s & ssLeft ? 1 : 0) + " " + std::to_string(x) +
                   "," + std::to_string(y));
  };
  f->check->OnMouseMove = [&](TObject*, TShiftState, int x, int y) {
    seen.push_back("move " + std::to_string(x) + "," + std::to_string(y));
  };
  f->check->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int x, int y) {
    seen.push_back("up " + std::to_string(x) + "," + std::to_string(y));
  };
  f->check->UserMouseDown(5, 5);
  EXPECT_EQ(test::CapturedControl(), f->check);
  f->edit->UserMouseMove(0, 0);  // over the edit box, in its coordinates
  f->edit->UserMouseUp(1, 1);
  EXPECT_EQ(test::CapturedControl(), nullptr);
  // The edit's (0, 0) is (100, 50) on the form, which is (90, 40) from the check box at (10, 10);
  // the release at (1, 1) becomes (91, 41). The down reports button 0 with ssLeft set.
  EXPECT_EQ(seen, (std::vector<std::string>{"down 0 1 5,5", "move 90,40", "up 91,41"}));
  // (91, 41) lies outside the 80 x 17 check box.
  EXPECT_EQ(f->clicks, 0) << "a release outside the control is no click";
}

TEST_F(ModelTest, FormsAreUserWindowsAndTheApplicationWindowCarriesTheTitle) {
  EventForm* f;
  Application->CreateForm(f);
  Application->SetTitle("Events");
  EXPECT_EQ(Application->MainForm(), f);
  EXPECT_EQ(win::GetWindowText(Application->Handle()), "Events");
  EXPECT_NE(win::FindWindow(nullptr, "Events"), 0);

  // A single border adds the caption and a one-pixel frame around the client area.
  win::RECT r;
  win::GetWindowRect(f->Handle(), &r);
  // The window rectangle is as wide as Width(), which includes the frame.
  EXPECT_EQ(r.right - r.left, f->Width());
  win::RECT client;
  win::GetClientRect(f->Handle(), &client);
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 200);
  EXPECT_EQ(f->ClientWidth(), 300);
  auto style = static_cast<win::DWORD>(win::GetWindowLong(f->Handle(), win::GWL_STYLE));
  EXPECT_TRUE(style & win::WS_SYSMENU);
  EXPECT_TRUE(style & win::WS_MINIMIZEBOX);

  f->Show();
  Application->Minimize();
  // Minimizing sets WS_MINIMIZE on the application window.
  EXPECT_TRUE(win::GetWindowLong(Application->Handle(), win::GWL_STYLE) & win::WS_MINIMIZE);
  EXPECT_TRUE(win::IsIconic(win::FindWindow(nullptr, "Events")));
  // Another program restores it as Windows' single-instance check does.
  win::SendMessage(win::FindWindow(nullptr, "Events"), win::WM_SYSCOMMAND, win::SC_RESTORE, 0);
  // Restoring through WM_SYSCOMMAND clears the minimized state of both the application and the
  // form.
  EXPECT_FALSE(Application->Minimized());
  EXPECT_FALSE(win::IsIconic(f->Handle()));
}

TEST_F(ModelTest, PlacementAlignmentAndFonts) {
  struct Dialog : TForm {
    explicit Dialog(TComponent* owner) : TForm(owner) {
      SetBorderStyle(bsDialog);
      SetBorderIcons(0);
      SetPosition(poScreenCenter);
      SetClientWidth(269);
      SetClientHeight(94);
      Font().SetName("System");
      Font().SetHeight(-13);
      tabs = new TTabSet(this);
      tabs->SetParent(this);
      tabs->SetHeight(18);
      tabs->SetAlign(alBottom);
      label = new TLabel(this);
      label->SetParent(this);
      small = new TLabel(this);
      small->SetParent(this);
      small->Font().SetName("Arial");
      small->Font().SetHeight(-11);
    }
    TTabSet* tabs;
    TLabel* label;
    TLabel* small;
  };
  auto* d = NewForm<Dialog>(Application);
  int sw = win::GetSystemMetrics(win::SM_CXSCREEN), sh = win::GetSystemMetrics(win::SM_CYSCREEN);
  // poScreenCenter centres the outer size with integer division, clearing any odd pixel.
  EXPECT_EQ(d->Left(), (sw - d->Width()) / 2);
  EXPECT_EQ(d->Top(), (sh - d->Height()) / 2);
  EXPECT_EQ(d->ClientWidth(), 269);
  EXPECT_FALSE(win::GetWindowLong(d->Handle(), win::GWL_STYLE) & win::WS_SYSMENU);
  // alBottom gives the full client width of 269 and puts the 18-pixel tab set at 94 - 18 = 76.
  EXPECT_EQ(d->tabs->BoundsRect(), Rect(0, 76, 269, 94));
  EXPECT_EQ(d->label->Font().Height(), -13) << "labels take the form's font";
  d->Font().SetStyle(fsBold);
  // A label that uses its form's font follows later changes to that font.
  EXPECT_TRUE(d->label->Font().Bold());
  EXPECT_EQ(d->small->Font().Name(), "Arial") << "a font of its own stays";
  EXPECT_FALSE(d->small->Font().Bold());
}

// Tick 1 clicks the button, whose exception is reported and the loop goes on; tick 2 asks to close
// and is refused, because queries becomes 1; tick 3 is allowed, because queries is 2, and Run
// returns with 3 ticks.
TEST_F(ModelTest, RunEndsWhenTheMainFormClosesAndAnEscapedErrorIsReported) {
  EventForm* f;
  Application->CreateForm(f);
  int queries = 0;
  f->OnCloseQuery = [&](TObject*, bool& can_close) { can_close = ++queries > 1; };
  f->button->OnClick = [](TObject*) { throw EFOpenError("Cannot open file C:\\AUTOEXEC.BAT"); };
  f->notebook->SetPageIndex(1);
  auto* timer = new TTimer(f);
  timer->SetInterval(100);
  int ticks = 0;
  timer->OnTimer = [&](TObject*) {
    ++ticks;
    if (ticks == 1) f->button->UserClick();
    if (ticks == 2 || ticks == 3) f->UserClose();  // refused once, then allowed
  };
  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(queries, 2);
  ASSERT_EQ(test::DialogLog().size(), 1u);
  // The escaped exception shows up as a single error dialog marked as an exception report, with
  // its message as the text, answered with OK.
  EXPECT_TRUE(test::DialogLog()[0].shown.exception_report);
  EXPECT_EQ(test::DialogLog()[0].shown.kind, mtError);
  EXPECT_EQ(test::DialogLog()[0].shown.text, "Cannot open file C:\\AUTOEXEC.BAT");
  EXPECT_EQ(test::DialogLog()[0].answer, mrOk);
}

TEST_F(ModelTest, TimerFollowsIntervalAndEnabled) {
  EventForm* f;
  Application->CreateForm(f);
  auto* timer = new TTimer(f);
  timer->SetInterval(250);
  int ticks = 0;
  timer->OnTimer = [&](TObject*) { ++ticks; };
  // 1000 ms at a 250 ms interval gives 4 ticks.
  test::Elapse(1000);
  EXPECT_EQ(ticks, 4);
  timer->SetEnabled(false);
  test::Elapse(1000);
  EXPECT_EQ(ticks, 4);
  // Disabling removes the USER timer, not just the events.
  EXPECT_TRUE(win::control::Timers().empty());
  timer->SetEnabled(true);
  // Enabling again restarts the interval from now, so 250 ms gives exactly one more tick.
  test::Elapse(250);
  EXPECT_EQ(ticks, 5);

  win::control::User().set_timer_fails = true;
  // A failing SetTimer turns into EOutOfResources from the setter.
  EXPECT_THROW(timer->SetInterval(100), EOutOfResources);
}

// A view that counts what the model tells it about each control.
struct CountingView : View {
  // Counts ControlChanged calls per control; a destroyed control's count is dropped.
  std::map<const TControl*, int> changed;
  void ControlChanged(TControl& control) override { ++changed[&control]; }
  void ControlDestroyed(TControl& control) override { changed.erase(&control); }
  void PixelsChanged(TControl&) override {}
  void ApplicationChanged() override {}
  void OpenDialog(const DialogInfo&, std::function<void(int)>) override {}
  void CloseDialog() override {}
  void Poll() override {}
};

// A timer that writes the same text into a cell again and again makes the view redraw nothing;
// a text that differs, a cell cleared or a cell of another row is redrawn.
TEST_F(ModelTest, GridCellTellsTheViewOnlyWhenItsTextChanges) {
  EventForm* f;
  Application->CreateForm(f);
  auto* grid = new TStringGrid(f);
  grid->SetParent(f);
  grid->SetRowCount(3);
  auto owned = std::make_unique<CountingView>();
  CountingView& view = *owned;
  // The library now owns the view; `view` stays usable until SetView(nullptr) at the end.
  SetView(std::move(owned));
  struct Step {
    int row;
    std::string text;
    int redraws;  // of the grid after this step
  };
  // The count goes up only when the text differs from the cell's current text: row 2 starts empty,
  // so "Audio CD" there counts, and clearing row 1 counts once.
  const Step steps[] = {{1, "No Disc", 1}, {1, "No Disc", 1}, {1, "Audio CD", 2}, {2, "Audio CD", 3},
                        {1, "", 4},        {1, "", 4},        {1, "No Disc", 5}};
  for (const Step& step : steps) {
    grid->SetCells(1, step.row, step.text);
    // operator[] reads 0 for a grid that has not been reported yet.
    EXPECT_EQ(view.changed[grid], step.redraws) << "row " << step.row << " \"" << step.text << "\"";
    EXPECT_EQ(grid->Cells(1, step.row), step.text);
  }
  SetView(nullptr);
}

}  // namespace
}  // namespace vcl
