// The Drive Setup page: speed, spin-down time, the eject lock and the eject button.
#include "vandtest.h"

namespace vandwin {

void TForm1::FillDriveSetupPage() {}
void TForm1::SelectReportedSpeed() {}
void TForm1::SelectReportedSpindown() {}
void TForm1::LockCbClick(vcl::TObject* /*sender*/) {}
void TForm1::EjectBtnClick(vcl::TObject* /*sender*/) {}
void TForm1::SpeedComboChange(vcl::TObject* /*sender*/) {}
void TForm1::TimeComboChange(vcl::TObject* /*sender*/) {}

}  // namespace vandwin
