// Switching the driver's acceleration through C:\AUTOEXEC.BAT and a restart of Windows.
#include "vandtest.h"

namespace vandwin {

void TForm1::AccelCbClick(vcl::TObject* /*sender*/) {}

}  // namespace vandwin
