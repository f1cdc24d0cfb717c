// The 250 ms timer that does all of VANDWIN's polling, and the transfer-rate monitor.
#include "vandtest.h"

namespace vandwin {

void TForm1::Timer1Timer(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  BusyScope busy;
  if (Notebook1->PageIndex() == kAudioSetupPage) RefreshAudioSetupPage();
  if (Notebook1->PageIndex() == kCdAudioPage) RefreshCdAudioPage();
}

void TForm1::KpsCbClick(vcl::TObject* /*sender*/) {}

}  // namespace vandwin
