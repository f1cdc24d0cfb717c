// VANDWIN's main window: a tab bar over four notebook pages ("Drives", "Drive Setup",
// "Audio Setup", "CD Audio"), the 250 ms timer that does all polling, and the globals that the
// pages share.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/request_layout.h"
#include "slider.h"
#include "vcl/forms.h"

namespace vandwin {

class TForm1 : public vcl::TForm {
 public:
  explicit TForm1(vcl::TComponent* owner);

  // Controls, in the order the form declares them.
  vcl::TTabSet* TabSet1;
  vcl::TNotebook* Notebook1;
  vcl::TCheckBox* AccelCb;
  vcl::TCheckBox* KpsCb;
  vcl::TStringGrid* DriveGrid;
  vcl::TLabel* Label5;
  vcl::TLabel* Label6;
  vcl::TCheckBox* LockCb;
  vcl::TComboBox* SpeedCombo;
  vcl::TComboBox* TimeCombo;
  vcl::TBitBtn* EjectBtn;
  vcl::TLabel* Label1;
  vcl::TGroupBox* GroupBox1;
  vcl::TLabel* Label3;
  vcl::TLabel* Label4;
  vcl::TComboBox* OutLeftCb;
  vcl::TComboBox* OutRightCb;
  TSlider* VolumeSl;
  vcl::TButton* Button1;
  vcl::TTimer* Timer1;
  vcl::TCheckBox* AutoCb;
  vcl::TBitBtn* cdPlay;
  vcl::TBitBtn* cdStop;
  vcl::TBitBtn* cdPause;
  vcl::TBitBtn* cdTBack;
  vcl::TBitBtn* cdFBack;
  vcl::TBitBtn* cdFFor;
  vcl::TBitBtn* cdTFor;
  vcl::TGroupBox* GroupBox2;
  vcl::TLabel* cdPlaytime;
  vcl::TLabel* cdNumTrack;
  vcl::TLabel* cdRemain;
  vcl::TGroupBox* GroupBox3;
  vcl::TLabel* cdCurTrack;
  vcl::TLabel* cdTrackAt;
  vcl::TLabel* cdTrkRemain;
  vcl::TLabel* Label2;
  TSlider* BalSl;
  vcl::TButton* Button2;
  vcl::TButton* CapBtn;

  // 1 while AutoPlay is on (read by the drive poll).
  uint8_t AutoPlayOn = 0;
  // 1 while the transfer-rate monitor is on (read by the timer).
  uint8_t MonitorOn = 0;

  // Event handlers.
  void FormCreate(vcl::TObject* sender);
  void TabSet1Click(vcl::TObject* sender);
  void Notebook1PageChanged(vcl::TObject* sender);
  void LockCbClick(vcl::TObject* sender);
  void EjectBtnClick(vcl::TObject* sender);
  void SpeedComboChange(vcl::TObject* sender);
  void TimeComboChange(vcl::TObject* sender);
  void OutLeftCbChange(vcl::TObject* sender);
  void OutRightCbChange(vcl::TObject* sender);
  void Button1Click(vcl::TObject* sender);
  void VolumeSlValueChange(vcl::TObject* sender);
  void AccelCbClick(vcl::TObject* sender);
  void Timer1Timer(vcl::TObject* sender);
  void KpsCbClick(vcl::TObject* sender);
  void cdPlayClick(vcl::TObject* sender);
  void cdStopClick(vcl::TObject* sender);
  void cdPauseClick(vcl::TObject* sender);
  void cdTBackClick(vcl::TObject* sender);
  void cdTForClick(vcl::TObject* sender);
  void cdFBackMouseDown(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x, int y);
  void cdFBackMouseUp(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x, int y);
  void cdFForMouseDown(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x, int y);
  void cdFForMouseUp(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x, int y);
  void AutoCbClick(vcl::TObject* sender);
  void BalSlValueChange(vcl::TObject* sender);
  void FormCloseQuery(vcl::TObject* sender, bool& can_close);
  void Button2Click(vcl::TObject* sender);
  void CapBtnClick(vcl::TObject* sender);
  void FormPaint(vcl::TObject* sender);

 private:
  void BuildDrivesPage(vcl::TWinControl* page);
  void BuildDriveSetupPage(vcl::TWinControl* page);
  void BuildAudioSetupPage(vcl::TWinControl* page);
  void BuildCdAudioPage(vcl::TWinControl* page);
  // Fills the Drive Setup page from the current drive.
  void FillDriveSetupPage();
  // Turns the speed list to the row of the speed code that the drive reports.
  void SelectReportedSpeed();
  void SelectReportedSpindown();
};

// The Drive Setup page's own state (the class of the listed speeds) as at the program's load.
void ResetDriveSetupGlobals();

extern TForm1* Form1;

// Notebook pages.
inline constexpr int kDrivesPage = 0;
inline constexpr int kDriveSetupPage = 1;
inline constexpr int kAudioSetupPage = 2;
inline constexpr int kCdAudioPage = 3;

inline constexpr int kDriveStateCount = 23;

// The program is busy while this is not 0: handlers that act on a change of a control return at
// once, so that the changes the program makes itself do nothing.
extern uint16_t BusyCount;
// 1 from the window's creation when WIN.INI asks for a minimised start; cleared by the first paint.
extern uint8_t StartMinimized;
// One byte a grid row (entry i - 1 for row i): the drive state byte as the drive poll last stored it.
extern std::array<uint8_t, kDriveStateCount> DriveStates;
// Asks the CD Audio page to read the disc again at its next refresh.
extern uint8_t DiscChanged;
// Form1 and the four above as at the program's load (the form is forgotten, not freed).
void ResetMainWindowGlobals();

// Raises BusyCount for the life of the object.
class BusyScope {
 public:
  BusyScope() { ++BusyCount; }
  ~BusyScope() { --BusyCount; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

// The drives that the grid lists and the poll covers: the driver's count (DriverStatus), bounded by
// the drive list and the drive states.
int GridDriveCount();

// The directory of VANDWIN's own program file, with its trailing backslash.
std::string ManagerDirectory();
// The command line that starts the capture program for the current drive.
std::string CaptureCommandLine();

// WIN.INI section [VANDWIN].
inline constexpr char kProfileSection[] = "VANDWIN";
// A key's value as the settings compare it: at most 31 characters, in upper case.
std::string ReadSettingText(const char* key, const char* default_value);
// Writes "yes" or "no".
void WriteSettingFlag(const char* key, bool yes);

// ---- Timer loop ---------------------------------------------------------------------------------

// The rate (kilobytes a second) last shown in the title.
extern int32_t LastRate;
void ResetTimerLoopGlobals();  // LastRate as at the program's load
// The window title for a rate: the plain title for 0, else "Vandrel <rate>kps".
std::string RateTitle(int32_t rate);
// Starts a new rate sample now: the driver's kilobyte total and the clock.
void StartRateSample();

// ---- Drive poll ---------------------------------------------------------------------------------

// Counts the timer's handled ticks; a poll pass runs when it passes 12.
extern uint16_t PollTicks;
// Set until the first poll pass has ended: discs already in the drives at start are not started.
extern uint8_t AutoPlaySuppressed;
// The two above and PollToc (drive_poll.h) as at the program's load.
void ResetDrivePollGlobals();
// The timer's poll section, run with BusyCount raised.
void DrivePollSection();
// One pass over every drive of the driver.
void PollDrives();

// ---- Audio Setup and CD Audio pages (built in files of their own) ------------------------------

// Volumes of outputs 0 and 1 as last shown or set by the Audio Setup page.
extern uint16_t LastLeftVolume;
extern uint16_t LastRightVolume;
void ResetAudioSetupGlobals();  // the two above as at the program's load
// Shows a channel record on the Audio Setup page's lists and sliders; BusyCount held by the caller.
void ShowChannelSettings(const common::ChannelSettings& settings);
// The timer's sections for pages 2 and 3, run with BusyCount raised.
void RefreshAudioSetupPage();
void RefreshCdAudioPage();

}  // namespace vandwin
