// The 250 ms timer that does all of VANDWIN's polling, and the transfer-rate monitor that writes
// the driver's data rate into the window title.
#include <cmath>

#include "common/driver.h"
#include "common/text_utils.h"
#include "hirestime.h"
#include "vandtest.h"
#include "winmanager_main.h"

namespace vandwin {

int32_t LastRate = 0;

void ResetTimerLoopGlobals() { LastRate = 0; }

namespace {

// KilobyteTotal comes from a 32-bit byte count, so it runs through 4 GB worth of kilobytes and
// then starts again; a sample across that point takes the turn into account.
constexpr int32_t kKilobyteSpan = int32_t{1} << 22;

void ShowTitle(const std::string& title) {
  vcl::Application->SetTitle(title);
  Form1->SetCaption(title);
}

void MonitorSection() {
  long double now = ReadHighResTime();
  if (now < LastSampleTime) {  // the clock went back: a new sample starts here
    LastSampleTime = now;
    common::DrvGetDriverStatus();
    LastKb = KilobyteTotal();
  }
  double seconds = ElapsedToTime(LastSampleTime, now) / 1000.0;
  if (seconds < 1.0) return;  // a sample lasts at least one second
  common::DrvGetDriverStatus();
  int32_t kb = KilobyteTotal();
  int32_t moved = static_cast<int32_t>(static_cast<uint32_t>(kb) - static_cast<uint32_t>(LastKb));
  if (moved < 0) moved += kKilobyteSpan;
  // Ties go to the even neighbour (the default rounding mode).
  int32_t rate = static_cast<int32_t>(std::nearbyint(moved / seconds));
  if (rate != LastRate) ShowTitle(RateTitle(rate));
  LastKb = kb;
  LastRate = rate;
  LastSampleTime = now;
}

}  // namespace

void StartRateSample() {
  common::DrvGetDriverStatus();
  LastSampleTime = ReadHighResTime();
  LastKb = KilobyteTotal();
}

std::string RateTitle(int32_t rate) {
  return rate == 0 ? std::string(kWindowTitle) : "Vandrel " + common::IntToText(rate) + "kps";
}

void TForm1::Timer1Timer(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;  // dropped whole: the poll's tick counter does not advance either
  BusyScope busy;
  if (MonitorOn != 0) MonitorSection();
  DrivePollSection();
  if (Notebook1->PageIndex() == kAudioSetupPage) RefreshAudioSetupPage();
  if (Notebook1->PageIndex() == kCdAudioPage) RefreshCdAudioPage();
}

void TForm1::KpsCbClick(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  BusyScope busy;
  ShowTitle(kWindowTitle);
  MonitorOn = KpsCb->Checked() ? 1 : 0;
  WriteSettingFlag("XferMonitor", MonitorOn != 0);
  StartRateSample();
  LastRate = 0;
}

}  // namespace vandwin
