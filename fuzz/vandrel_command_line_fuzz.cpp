// The programs' command lines: VANDREL's command tail, run to its end on a PC with DOS, the
// CD-ROM extensions and drives of both drivers, and VANDCAP's drive choice.
#include <cstdint>
#include <sstream>
#include <string>

#include "capture_main.h"
#include "cdrom/cdrom.h"
#include "dos/loader.h"
#include "dos/services.h"
#include "dosmanager/vandrel.h"
#include "fuzz_support.h"
#include "realmode/clock.h"
#include "realmode/pc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view tail = fuzz::AsText(data, size);
  vandcap::WantedDrive(tail);
  if (size > 200) return 0;  // DOS keeps 126 characters of a command tail

  realmode::ResetPc();
  dos::ResetServices();
  realmode::UseTestClock(1000);
  dos::Services().Install({});
  cdrom::CdromSystem cd;
  cd.InstallExtensions();
  char letter = 'D';
  for (cdrom::DriverKind kind : {cdrom::DriverKind::kMaker, cdrom::DriverKind::kForeign}) {
    cdrom::DriveState drive;
    drive.letter = letter++;
    drive.driver = kind;
    cd.AddDrive(drive);
  }
  cd.InsertDisc('D', cdrom::MakeAudioDisc(3, 300));
  std::ostringstream out;
  dos::RunProgram(vandrel::VandrelImage(), " " + std::string(tail), out,
                  [](dos::Program& p) { vandrel::DosManager(p).Main(); });
  cd.UninstallExtensions();
  dos::ResetServices();
  return 0;
}
