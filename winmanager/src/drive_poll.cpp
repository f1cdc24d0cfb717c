// The drive poll: disc changes, volume labels and AutoPlay.
#include "vandtest.h"

namespace vandwin {

void TForm1::AutoCbClick(vcl::TObject* /*sender*/) {}

}  // namespace vandwin
