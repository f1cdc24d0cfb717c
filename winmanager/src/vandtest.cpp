/*
 * Builds the main window in code and runs its start-up and page handlers. The constructor sizes
 * the form, lets four helpers place each notebook page's controls, then hooks every event to a
 * member handler. FormCreate reads the WIN.INI settings, fills the drive grid by querying the
 * driver once per drive, and leaves the first drive selected. Notebook1PageChanged then takes the
 * grid's selected row as common::CurrentDrive and refreshes the page being shown. Handlers that
 * set controls themselves hold a BusyScope, so the change events they raise return at once.
 */
#include "vandtest.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "common/cdrom_access.h"
#include "common/driver.h"
#include "common/form_building.h"
#include "common/models.h"
#include "common/text_utils.h"
#include "hirestime.h"
#include "vcl/graphics.h"
#include "win/profile.h"
#include "win/shell.h"
#include "win/user.h"
#include "winmanager_main.h"

namespace vandwin {

TForm1* Form1 = nullptr;

uint16_t BusyCount = 0;
uint8_t StartMinimized = 0;
std::array<uint8_t, kDriveStateCount> DriveStates{};
// Starts at 1 so that the CD Audio page reads the disc on its first refresh.
uint8_t DiscChanged = 1;

// Puts back the initial values; DriveStates goes to 0 here, not to the 0xFF that FormCreate fills
// in.
void ResetMainWindowGlobals() {
  Form1 = nullptr;
  BusyCount = 0;
  StartMinimized = 0;
  DriveStates.fill(0);
  DiscChanged = 1;
}

namespace {

// The tab bar and the notebook both take these in this order, so tab index i is page index i,
// matching kDrivesPage to kCdAudioPage; TabSet1Click relies on that.
constexpr const char* kPageNames[] = {"Drives", "Drive Setup", "Audio Setup", "CD Audio"};
struct GridColumn {
  const char* header;
  int width;
};
// The widths add up to 40+20+54+41+50+84 = 289, the grid's width where it is placed. FormCreate
// writes all six headers but fills only the first five columns.
constexpr GridColumn kGridColumns[] = {{"Drive", 40}, {"ID", 20},       {"Model", 54},
                                       {"Cache", 41}, {"Revision", 50}, {"Volume", 84}};
constexpr int kGridColumnCount = static_cast<int>(std::size(kGridColumns));
// GetProfileString's buffer: 31 characters and the zero.
constexpr int kSettingBufferSize = 32;

using common::MakeLabel;
using common::Place;

// A font of the control's own: the style too, so that a plain font does not take bold from the
// notebook around it.
void SetFont(vcl::TControl* control, const char* name, int height, vcl::TFontStyles style = 0) {
  control->Font().SetName(name);
  control->Font().SetHeight(height);
  control->Font().SetStyle(style);
}

// Every check box is 17 pixels high; the Drives page stacks three of them at tops 55, 72 and 89,
// exactly 17 apart.
vcl::TCheckBox* MakeCheckBox(vcl::TForm* form, vcl::TWinControl* parent, int left, int top, int width,
                             const char* caption, int font_height) {
  auto* box = Place<vcl::TCheckBox>(form, parent, left, top, width, 17);
  box->SetCaption(caption);
  SetFont(box, "System", font_height, vcl::fsBold);
  return box;
}

// csDropDownList lets the user pick only a listed item and never type one; the items are copied in
// the given order, so index 0 is the first.
vcl::TComboBox* MakeDropDownList(vcl::TForm* form, vcl::TWinControl* parent, int left, int top, int width,
                                 std::initializer_list<std::string> items) {
  auto* list = Place<vcl::TComboBox>(form, parent, left, top, width, 22);
  list->SetStyle(vcl::csDropDownList);
  SetFont(list, "Arial", -11);
  list->SetItemHeight(14);
  list->Items().Assign(items);
  return list;
}

// One template serves TButton and TBitBtn alike; only the caption and the font are applied.
template <class T>
T* MakeButton(vcl::TForm* form, vcl::TWinControl* parent, int left, int top, int width, int height,
              const char* caption) {
  auto* button = Place<T>(form, parent, left, top, width, height);
  button->SetCaption(caption);
  SetFont(button, "Arial", -11);
  return button;
}

// Glyphs drawn from rows of characters: '#' black, '-' grey, 'w' white, anything else the
// transparent button face.
void DrawGlyph(vcl::TBitmap& glyph, const std::vector<std::string>& rows) {
  // The width comes from the first row and the height from the row count, so rows must not be
  // empty and every row must be as long as the first.
  glyph.SetSize(static_cast<int>(rows.front().size()), static_cast<int>(rows.size()));
  glyph.LoadFromRows(rows, [](char ch) {
    switch (ch) {
      case '#': return vcl::clBlack;
      case '-': return vcl::clGray;
      case 'w': return vcl::clWhite;
      default: return vcl::clOlive;
    }
  });
}

// The eject symbol: a triangle pointing up above a bar, with grey and white edges.
std::vector<std::string> EjectRows() {
  // Builds a 22 x 19 picture. Triangle row r spans columns 11-(r+1) to 10+(r+1): r = 0 gives
  // columns 10 and 11, and r = 8 gives columns 2 to 19, each with a grey left end and a white
  // right end. Below come a white line, a blank line, four bar rows and a white line under them,
  // 17 rows in all, padded with blank rows to 19.
  std::vector<std::string> rows;
  const int width = 22;
  rows.emplace_back(width, '.');
  for (int r = 0; r < 9; ++r) {
    std::string row(width, '.');
    int half = r + 1;
    int left = 11 - half, right = 10 + half;
    for (int x = left; x <= right; ++x) row[x] = '#';
    row[left] = '-';
    row[right] = 'w';
    rows.push_back(row);
  }
  std::string base(width, '.');
  for (int x = 2; x <= 19; ++x) base[x] = 'w';
  rows.push_back(base);
  rows.emplace_back(width, '.');
  for (int r = 0; r < 4; ++r) {
    std::string row(width, '.');
    for (int x = 2; x <= 19; ++x) row[x] = '#';
    row[2] = '-';
    // Only the bar's last row gets the white right edge; the three rows above keep it black.
    row[19] = r == 3 ? 'w' : '#';
    rows.push_back(row);
  }
  std::string under(width, '.');
  for (int x = 2; x <= 19; ++x) under[x] = 'w';
  rows.push_back(under);
  while (rows.size() < 19) rows.emplace_back(width, '.');
  return rows;
}

// The player's glyphs, 13 x 9: play, stop, pause, track back, fast back, fast forward, track forward.
const std::vector<std::string> kPlayerGlyphs[] = {
    {"....#........", "....##.......", "....###......", "....####.....", "....#####....", "....####.....",
     "....###......", "....##.......", "....#........"},
    {".............", "...#######...", "...#######...", "...#######...", "...#######...", "...#######...",
     "...#######...", "...#######...", "............."},
    {".............", "...##...##...", "...##...##...", "...##...##...", "...##...##...", "...##...##...",
     "...##...##...", "...##...##...", "............."},
    {"..#.....#....", "..#....##....", "..#...###....", "..#..####....", "..#.#####....", "..#..####....",
     "..#...###....", "..#....##....", "..#.....#...."},
    {"....#....#...", "...##...##...", "..###..###...", ".####.####...", "##########...", ".####.####...",
     "..###..###...", "...##...##...", "....#....#..."},
    {"...#....#....", "...##...##...", "...###..###..", "...####.####.", "...##########", "...####.####.",
     "...###..###..", "...##...##...", "...#....#...."},
    {"....#.....#..", "....##....#..", "....###...#..", "....####..#..", "....#####.#..", "....####..#..",
     "....###...#..", "....##....#..", "....#.....#.."},
};

}  // namespace

TForm1::TForm1(vcl::TComponent* owner) : vcl::TForm(owner) {
  SetCaption(kWindowTitle);
  SetBorderStyle(vcl::bsSingle);
  SetBorderIcons(vcl::biSystemMenu | vcl::biMinimize);
  SetClientWidth(305);
  SetClientHeight(125);
  SetFont(this, "System", -13);

  // Top 107 plus height 18 is 125, the client height, so the tab bar fills the bottom edge.
  TabSet1 = Place<vcl::TTabSet>(this, this, 0, 107, 305, 18);
  TabSet1->SetAlign(vcl::alBottom);
  SetFont(TabSet1, "MS Sans Serif", -11);
  TabSet1->SetTabs({kPageNames[0], kPageNames[1], kPageNames[2], kPageNames[3]});

  Notebook1 = Place<vcl::TNotebook>(this, this, -2, 1, 308, 108);
  SetFont(Notebook1, "Arial", -11, vcl::fsBold);
  Notebook1->SetPages({kPageNames[0], kPageNames[1], kPageNames[2], kPageNames[3]});

  BuildDrivesPage(Notebook1->Page(kDrivesPage));
  BuildDriveSetupPage(Notebook1->Page(kDriveSetupPage));
  BuildAudioSetupPage(Notebook1->Page(kAudioSetupPage));
  BuildCdAudioPage(Notebook1->Page(kCdAudioPage));

  Timer1 = new vcl::TTimer(this);
  // 250 ms between ticks; each tick runs Timer1Timer.
  Timer1->SetInterval(250);

  // The handlers are hooked only after all four Build calls, which create every control
  // dereferenced below; Timer1 is made just above for the same reason.
  OnCreate = [this](vcl::TObject* s) { FormCreate(s); };
  OnCloseQuery = [this](vcl::TObject* s, bool& can_close) { FormCloseQuery(s, can_close); };
  OnPaint = [this](vcl::TObject* s) { FormPaint(s); };
  TabSet1->OnClick = [this](vcl::TObject* s) { TabSet1Click(s); };
  Notebook1->OnPageChanged = [this](vcl::TObject* s) { Notebook1PageChanged(s); };
  Timer1->OnTimer = [this](vcl::TObject* s) { Timer1Timer(s); };
  AccelCb->OnClick = [this](vcl::TObject* s) { AccelCbClick(s); };
  KpsCb->OnClick = [this](vcl::TObject* s) { KpsCbClick(s); };
  AutoCb->OnClick = [this](vcl::TObject* s) { AutoCbClick(s); };
  Button2->OnClick = [this](vcl::TObject* s) { Button2Click(s); };
  LockCb->OnClick = [this](vcl::TObject* s) { LockCbClick(s); };
  SpeedCombo->OnChange = [this](vcl::TObject* s) { SpeedComboChange(s); };
  TimeCombo->OnChange = [this](vcl::TObject* s) { TimeComboChange(s); };
  EjectBtn->OnClick = [this](vcl::TObject* s) { EjectBtnClick(s); };
  OutLeftCb->OnChange = [this](vcl::TObject* s) { OutLeftCbChange(s); };
  OutRightCb->OnChange = [this](vcl::TObject* s) { OutRightCbChange(s); };
  VolumeSl->OnValueChange = [this](vcl::TObject* s) { VolumeSlValueChange(s); };
  BalSl->OnValueChange = [this](vcl::TObject* s) { BalSlValueChange(s); };
  Button1->OnClick = [this](vcl::TObject* s) { Button1Click(s); };
  cdPlay->OnClick = [this](vcl::TObject* s) { cdPlayClick(s); };
  cdStop->OnClick = [this](vcl::TObject* s) { cdStopClick(s); };
  cdPause->OnClick = [this](vcl::TObject* s) { cdPauseClick(s); };
  cdTBack->OnClick = [this](vcl::TObject* s) { cdTBackClick(s); };
  cdTFor->OnClick = [this](vcl::TObject* s) { cdTForClick(s); };
  cdFBack->OnMouseDown = [this](vcl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
    cdFBackMouseDown(s, b, sh, x, y);
  };
  cdFBack->OnMouseUp = [this](vcl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
    cdFBackMouseUp(s, b, sh, x, y);
  };
  cdFFor->OnMouseDown = [this](vcl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
    cdFForMouseDown(s, b, sh, x, y);
  };
  cdFFor->OnMouseUp = [this](vcl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
    cdFForMouseUp(s, b, sh, x, y);
  };
  CapBtn->OnClick = [this](vcl::TObject* s) { CapBtnClick(s); };
}

void TForm1::BuildDrivesPage(vcl::TWinControl* page) {
  // 289 wide, the sum of the column widths; 52 high holds the 16-pixel header row and about two
  // drive rows, and the vertical scroll bar reaches the rest.
  DriveGrid = Place<vcl::TStringGrid>(this, page, 10, 2, 289, 52);
  DriveGrid->SetColCount(kGridColumnCount);
  DriveGrid->SetFixedCols(0);
  // Row 0 is the header, so grid row i shows drive i - 1 of DriveLetterList; FormCreate and
  // Notebook1PageChanged both use that offset.
  DriveGrid->SetFixedRows(1);
  DriveGrid->SetDefaultRowHeight(16);
  for (int col = 0; col < kGridColumnCount; ++col) DriveGrid->SetColWidths(col, kGridColumns[col].width);
  // goRowSelect highlights whole rows; the selected row is what picks the current drive.
  DriveGrid->SetOptions(vcl::goFixedVertLine | vcl::goFixedHorzLine | vcl::goVertLine | vcl::goHorzLine | vcl::goTabs |
                        vcl::goRowSelect);
  DriveGrid->SetScrollBars(vcl::ssVertical);
  SetFont(DriveGrid, "Arial", -11);

  AccelCb = MakeCheckBox(this, page, 10, 55, 143, "Video Acceleration", -13);
  KpsCb = MakeCheckBox(this, page, 10, 72, 167, "Transfer Rate Monitor", -13);
  AutoCb = MakeCheckBox(this, page, 10, 89, 167, "AutoPlay Enabled", -13);
  Button2 = MakeButton<vcl::TButton>(this, page, 233, 63, 59, 30, "About");
}

void TForm1::BuildDriveSetupPage(vcl::TWinControl* page) {
  Label5 = MakeLabel(this, page, 24, 4, 91, 16, "Speed Control");
  Label6 = MakeLabel(this, page, 148, 4, 99, 16, "Spindown Time");
  for (vcl::TLabel* label : {Label5, Label6}) {
    label->SetAlignment(vcl::taCenter);
    SetFont(label, "System", -11, vcl::fsBold);
  }
  LockCb = MakeCheckBox(this, page, 148, 56, 113, "Prevent Eject", -11);
  // The design-time lists; the page puts the current drive's lists in their place when shown.
  SpeedCombo = MakeDropDownList(this, page, 24, 22, 97, {});
  // The speed rows come from the first speed table, at index 0.
  for (int row = 0; row < common::SpeedCount[0]; ++row) SpeedCombo->Items().Add(common::SpeedTable[0][row].text);
  TimeCombo = MakeDropDownList(this, page, 148, 22, 101, {});
  for (const common::SpeedRow& row : common::SpindownTable) TimeCombo->Items().Add(row.text);
  EjectBtn = MakeButton<vcl::TBitBtn>(this, page, 24, 56, 66, 33, "Eject");
  DrawGlyph(EjectBtn->Glyph(), EjectRows());
}

void TForm1::BuildAudioSetupPage(vcl::TWinControl* page) {
  Label1 = MakeLabel(this, page, 8, 4, 60, 16, "Volume");
  GroupBox1 = Place<vcl::TGroupBox>(this, page, 168, 2, 130, 66);
  GroupBox1->SetCaption("Output Channels");
  Label3 = MakeLabel(this, GroupBox1, 8, 20, 42, 16, "Left");
  Label4 = MakeLabel(this, GroupBox1, 8, 42, 42, 16, "Right");
  // Index 0 of each list is the output's own side, so index 0 in both, as FormCreate sets them,
  // routes left to left and right to right; index 1 swaps that output.
  OutLeftCb = MakeDropDownList(this, GroupBox1, 52, 16, 72, {"Left", "Right"});
  OutRightCb = MakeDropDownList(this, GroupBox1, 52, 40, 72, {"Right", "Left"});
  // Both sliders share every setting except the top, the maximum and the starting value; the range
  // is set before the value.
  auto make_slider = [&](int top, int16_t maximum, int16_t value) {
    auto* slider = Place<TSlider>(this, page, 8, top, 133, 21);
    slider->SetOrientation(slHoriz);
    slider->SetMinimum(0);
    slider->SetMaximum(maximum);
    slider->SetValue(value);
    slider->SetTrackWidth(5);
    slider->SetTrackColor(vcl::clBtnFace);
    slider->SetThumbHeight(8);
    slider->SetThumbColor(vcl::clBtnText);
    slider->SetCtl3D(true);
    return slider;
  };
  // Volume runs from 0 to 255 and starts at 255, the top of its range.
  VolumeSl = make_slider(20, 255, 255);
  Button1 = MakeButton<vcl::TButton>(this, page, 180, 74, 106, 24, "Reset Defaults");
  Label2 = MakeLabel(this, page, 8, 48, 60, 16, "Balance");
  // Balance runs from 0 to 200 and starts at 100, the middle.
  BalSl = make_slider(65, 200, 100);
}

void TForm1::BuildCdAudioPage(vcl::TWinControl* page) {
  // Pointers to the members let the loop fill them. Their order must match kPlayerGlyphs, because
  // the static_assert checks only the counts. The lefts run 10, 40, ... 190, so the last 28-pixel
  // button ends at 218, before Capture at 231.
  vcl::TBitBtn** buttons[] = {&cdPlay, &cdStop, &cdPause, &cdTBack, &cdFBack, &cdFFor, &cdTFor};
  static_assert(std::size(buttons) == std::size(kPlayerGlyphs));
  for (int i = 0; i < static_cast<int>(std::size(buttons)); ++i) {
    *buttons[i] = MakeButton<vcl::TBitBtn>(this, page, 10 + 30 * i, 74, 28, 24, "");
    DrawGlyph((*buttons[i])->Glyph(), kPlayerGlyphs[i]);
  }
  // Each group box holds three empty labels 16 pixels apart, at tops 16, 32 and 48, handed back
  // through the pointers in top-to-bottom order.
  auto make_group = [&](int left, const char* caption, vcl::TLabel** first, vcl::TLabel** second, vcl::TLabel** third) {
    auto* box = Place<vcl::TGroupBox>(this, page, left, 2, 142, 68);
    box->SetCaption(caption);
    *first = MakeLabel(this, box, 8, 16, 126, 15, "");
    *second = MakeLabel(this, box, 8, 32, 126, 15, "");
    *third = MakeLabel(this, box, 8, 48, 126, 15, "");
    return box;
  };
  GroupBox2 = make_group(8, "Disc", &cdNumTrack, &cdPlaytime, &cdRemain);
  GroupBox3 = make_group(156, "Track", &cdCurTrack, &cdTrackAt, &cdTrkRemain);
  CapBtn = MakeButton<vcl::TButton>(this, page, 231, 74, 66, 24, "Capture");
}

// ---- Settings ----------------------------------------------------------------------------------

std::string ReadSettingText(const char* key, const char* default_value) {
  // The zeroed buffer takes at most 31 characters, so a longer value is cut. Upper-casing makes
  // the tests ignore case: "no" and "No" both give "NO", and the default "y" gives "Y", which
  // counts as on.
  char buffer[kSettingBufferSize] = {};
  win::GetProfileString(kProfileSection, key, default_value, buffer, kSettingBufferSize);
  return common::UpperText(buffer);
}

// Written in lower case; ReadSettingText upper-cases it on the way back, so "no" reads as "NO".
void WriteSettingFlag(const char* key, bool yes) { win::WriteProfileString(kProfileSection, key, yes ? "yes" : "no"); }

// The smallest of the three: a driver reporting 5 drives with a DriveCount of 3 gives 3, and the
// result is never more than 23.
int GridDriveCount() { return std::min<int>({common::DriverStatus.drive_count, common::DriveCount, kDriveStateCount}); }

std::string ManagerDirectory() {
  // The path is cut after its last backslash; when there is none, the result is empty and the
  // capture command carries only the bare program name.
  char buffer[256] = {};
  win::GetModuleFileName(win::GetInstance(), buffer, sizeof buffer);
  std::string path = buffer;
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string CaptureCommandLine() {
  // CurrentDrive counts from A: a value of 3 puts the letter D after the space.
  return ManagerDirectory() + "VANDCAP.EXE " + static_cast<char>('A' + common::CurrentDrive);
}

// ---- Handlers ----------------------------------------------------------------------------------

void TForm1::FormCreate(vcl::TObject* /*sender*/) {
  // Calibrated before StartRateSample, below, first reads the clock.
  CalibrateHighResTime();
  // 0xFF marks the state entries that have no listed drive; the loop below overwrites one entry
  // for each listed drive.
  DriveStates.fill(0xFF);
  // Held to the end of the handler: the SetChecked, SetItemIndex and page changes below fire the
  // controls' handlers, which return at once while BusyCount is raised.
  BusyScope busy;

  // The window's outer corner lies on the desktop's bottom-right corner.
  win::RECT desktop;
  win::GetWindowRect(win::GetDesktopWindow(), &desktop);
  // Left is the desktop's right edge minus the window width: 640 and 311 give 329.
  SetLeft(desktop.right - Width());
  SetTop(desktop.bottom - Height());

  StartRateSample();  // the first rate sample starts with the window

  // Both start on; only a value that reads "NO" turns one off, so a missing key or any other text,
  // such as "off", leaves it on.
  KpsCb->SetChecked(true);
  AutoCb->SetChecked(true);
  MonitorOn = 1;
  AutoPlayOn = 1;
  if (ReadSettingText("XferMonitor", "y") == "NO") {
    KpsCb->SetChecked(false);
    MonitorOn = 0;
  }
  if (ReadSettingText("Autorun", "y") == "NO") {
    AutoCb->SetChecked(false);
    AutoPlayOn = 0;
  }
  // The reverse rule: only "YES" asks for a minimised start, and FormPaint acts on it.
  if (ReadSettingText("Minimize", "no") == "YES") StartMinimized = 1;

  // The tabs take the pages' names, which selects the first tab and shows the Drives page. The
  // page's own set-up runs also when the notebook already stood on that page.
  int page_before = Notebook1->PageIndex();
  TabSet1->SetTabs(Notebook1->Pages());
  if (Notebook1->PageIndex() != TabSet1->TabIndex()) {
    Notebook1->SetPageIndex(TabSet1->TabIndex());
  } else if (page_before == TabSet1->TabIndex()) {
    Notebook1PageChanged(Notebook1);
  }

  // DriverStatus is fresh here: StartRateSample above asks for the driver status, and the Drives
  // page handler may have asked again.
  AccelCb->SetChecked(common::DriverStatus.acceleration_active != 0);

  int drives = GridDriveCount();
  // The row count is the number of drives plus the header row.
  DriveGrid->SetRowCount(drives + 1);
  for (int col = 0; col < kGridColumnCount; ++col) DriveGrid->SetCells(col, 0, kGridColumns[col].header);
  for (int i = 1; i <= drives; ++i) {
    // DrvGetDriveInfo takes no drive argument, so CurrentDrive is set first; the cells then copy
    // DriveInfo, DriveModel and DriveRevision.
    common::CurrentDrive = common::DriveLetterList[static_cast<size_t>(i - 1)];
    common::DrvGetDriveInfo();
    // The stored byte is disc_state minus 1: 3 gives 2, and 0 wraps to 0xFF.
    DriveStates[static_cast<size_t>(i - 1)] = static_cast<uint8_t>(common::DriveInfo.disc_state - 1);
    // Drive 2 shows as "C:"; a cache of 256 shows as "256k".
    DriveGrid->SetCells(0, i, std::string(1, static_cast<char>('A' + common::CurrentDrive)) + ":");
    DriveGrid->SetCells(1, i, common::IntToText(common::DriveInfo.scsi_id));
    DriveGrid->SetCells(2, i, common::DriveModel);
    DriveGrid->SetCells(3, i, common::IntToText(common::DriveInfo.cache_kb) + "k");
    DriveGrid->SetCells(4, i, common::DriveRevision);
  }
  // Back to the first listed drive, which matches grid row 1, selected next.
  common::CurrentDrive = common::DriveLetterList[0];
  DriveGrid->SetRow(1);

  // Defaults: the first speed row, the second spindown row, and both outputs straight.
  SpeedCombo->SetItemIndex(0);
  TimeCombo->SetItemIndex(1);
  OutLeftCb->SetItemIndex(0);
  OutRightCb->SetItemIndex(0);
}

// The tab index equals the page index because both lists follow kPageNames.
void TForm1::TabSet1Click(vcl::TObject* /*sender*/) { Notebook1->SetPageIndex(TabSet1->TabIndex()); }

void TForm1::Notebook1PageChanged(vcl::TObject* /*sender*/) {
  // Set first so that the CD Audio page rereads the disc of whichever drive is now selected. Grid
  // row r names DriveLetterList[r - 1], because row 0 is the header.
  DiscChanged = 1;
  BusyScope busy;
  // The drive of the selected row serves every page until the page changes again.
  common::CurrentDrive = common::DriveLetterList[static_cast<size_t>(DriveGrid->Row() - 1)];
  switch (Notebook1->PageIndex()) {
    case kDrivesPage:
      common::DrvGetDriverStatus();
      AccelCb->SetChecked(common::DriverStatus.acceleration_active != 0);
      break;
    case kDriveSetupPage: FillDriveSetupPage(); break;
    // ShowChannelSettings needs BusyCount held, which the BusyScope above does; outputs 0 and 1
    // are kept as the last left and right volumes.
    case kAudioSetupPage: {
      common::ChannelSettings channels{};
      common::DrvGetAudioChannels(channels);
      LastLeftVolume = channels.volume(0);
      LastRightVolume = channels.volume(1);
      ShowChannelSettings(channels);
      break;
    }
    default: break;  // the CD Audio page reads the disc at the timer's next tick
  }
}

void TForm1::FormCloseQuery(vcl::TObject* /*sender*/, bool& can_close) {
  // The style read here is the application window's, not the form's. WS_MINIMIZE there records
  // whether the program was minimised, and that is saved for the next start's Minimize setting.
  // Closing is always allowed.
  win::DWORD style = static_cast<win::DWORD>(win::GetWindowLong(vcl::Application->Handle(), win::GWL_STYLE));
  WriteSettingFlag("Minimize", (style & win::WS_MINIMIZE) != 0);
  can_close = true;
}

void TForm1::FormPaint(vcl::TObject* /*sender*/) {
  // The flag is cleared before minimising, so only the first paint after a minimised-start request
  // minimises the window.
  if (StartMinimized == 0) return;
  StartMinimized = 0;
  vcl::Application->Minimize();
}

void TForm1::Button2Click(vcl::TObject* /*sender*/) {
  // Shows kVersionLine ahead of a fixed description, in a plain box with an OK button.
  vcl::MessageDlg(std::string(kVersionLine) + "\r Manager for the Vandrel SCSI CD-ROM drives.", vcl::mtCustom,
                  vcl::mbOK);
}

void TForm1::CapBtnClick(vcl::TObject* /*sender*/) {
  // A missing or failing capture program is not reported.
  win::WinExec(common::StrToPCharRing(CaptureCommandLine()), win::SW_SHOWNORMAL);
}

}  // namespace vandwin
