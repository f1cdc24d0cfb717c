// The drive poll: disc changes, volume labels and AutoPlay.
#include "vandtest.h"

namespace vandwin {

uint16_t PollTicks = 8;
uint8_t AutoPlaySuppressed = 1;

void DrivePollSection() {
  ++PollTicks;
  if (PollTicks <= 12) return;
  PollTicks = 0;
  PollDrives();
}

void PollDrives() { AutoPlaySuppressed = 0; }

void TForm1::AutoCbClick(vcl::TObject* /*sender*/) {}

}  // namespace vandwin
