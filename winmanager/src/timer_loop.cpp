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

// KilobyteTotal comes from a signed 32-bit byte count: at 2 GB it turns from about +2^21 to
// about -2^21 kilobytes. A sample across that turn adds the 2^22 kilobytes that it lost.
constexpr int64_t kKilobyteSpan = int64_t{1} << 22;
constexpr int64_t kKilobyteHalfSpan = kKilobyteSpan / 2;

// Starts a sample at `now` from the counts of a status request with result `ok`.
void RestartSample(long double now, bool ok) {
  LastSampleTime = now;
  LastKb = KilobyteTotal();
  LastKbValid = ok;
}

// Kilobytes moved from LastKb to `kb`, or -1 when the counts do not continue from each other
// (the driver's counters started again, or a count came from a failed request).
int64_t KilobytesMoved(int32_t kb) {
  int64_t moved = int64_t{kb} - LastKb;
  if (moved >= 0) return moved;
  bool turned = LastKb >= 0 && kb < 0 && moved + kKilobyteSpan < kKilobyteHalfSpan;
  return turned ? moved + kKilobyteSpan : -1;
}

void ShowTitle(const std::string& title) {
  vcl::Application->SetTitle(title);
  Form1->SetCaption(title);
}

void MonitorSection() {
  long double now = ReadHighResTime();
  if (now < LastSampleTime) {  // the clock went back: a new sample starts here
    bool ok = common::DrvGetDriverStatus();
    RestartSample(now, ok);
  }
  double seconds = ElapsedToTime(LastSampleTime, now) / 1000.0;
  if (seconds < 1.0) return;  // a sample lasts at least one second
  bool ok = common::DrvGetDriverStatus();
  int64_t moved = ok && LastKbValid ? KilobytesMoved(KilobyteTotal()) : -1;
  // Ties go to the even neighbour (the default rounding mode). A sample without a usable count
  // shows no rate.
  int32_t rate = moved < 0 ? 0 : static_cast<int32_t>(std::nearbyint(static_cast<double>(moved) / seconds));
  if (rate != LastRate) ShowTitle(RateTitle(rate));
  LastRate = rate;
  RestartSample(now, ok);
}

}  // namespace

void StartRateSample() {
  bool ok = common::DrvGetDriverStatus();
  RestartSample(ReadHighResTime(), ok);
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
