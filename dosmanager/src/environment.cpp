// Program start and the environment checks.
#include "dosmanager/vandrel.h"
#include "realmode/pc.h"

namespace vandrel {

using realmode::Regs;

dos::ProgramImage VandrelImage() {
  dos::ProgramImage image;
  image.name = "VANDREL";
  image.path = "C:\\VANDREL\\VANDREL.EXE";
  // Code and data first, so that a resident start keeps the PSP and the first 7936 bytes of
  // the image as the driver's buffer; stack and heap lie behind them.
  image.code_bytes = 0x2000;
  image.stack_bytes = 0x1000;
  image.heap_bytes = 0x1000;
  return image;
}

std::string DosManagerTitle() {
  // One line within 79 columns, so that it does not wrap on an 80-column screen.
  return "DOS CD-ROM drive Manager  -  acceleration and door lock for Vandrel drives";
}

DosManager::DosManager(dos::Program& program) : program_(program) {}

Regs DosManager::Int21(Regs r) {
  realmode::ThePc().Interrupt(0x21, r);
  return r;
}

Regs DosManager::Int2F(Regs r) {
  realmode::ThePc().Interrupt(0x2F, r);
  return r;
}

void DosManager::Exit(uint8_t code, std::optional<uint16_t> resident_paragraphs) {
  Regs r{};
  if (resident_paragraphs) {
    r.eax = 0x3100u | code;
    r.edx = *resident_paragraphs;
  } else {
    r.eax = 0x4C00u | code;
  }
  Int21(r);  // DOS does not come back from either call
}

uint16_t DosManager::GetDosVersion() {
  Regs r{};
  r.eax = 0x3000;
  r = Int21(r);
  return static_cast<uint16_t>((realmode::Al(r) / 10) * 256 + realmode::Ah(r));
}

uint16_t DosManager::DetectDesqView() {
  Regs r{};
  r.eax = 0x2B01;
  r.ecx = 0x4445;
  r.edx = 0x5351;
  r = Int21(r);
  if (realmode::Al(r) == 0xFF) return 0;
  DesqViewPresent = true;
  return realmode::Bx(r);
}

void DosManager::DetectEnvironment() {
  DetectDesqView();
  Regs r{};
  r.eax = 0x1680;
  r = Int2F(r);
  if ((realmode::Al(r) & 0x80) == 0) MultitaskerPresent = true;
  Os2Present = GetDosVersion() >= 256;
}

void DosManager::Main() {
  // Module start-ups. The run-time support of this program hooks no interrupt vector, so no
  // vector points into the program's memory, at its end or when it stays resident.
  ClearDriveLists();
  DetectEnvironment();
  InitDriverBuffers();

  Print(DosManagerTitle());
  Print("");
  if (program_.psp() >= 0xA000) {
    Print("This program can not be loaded into high memory.");
    return;
  }
  if (MultitaskerPresent || DesqViewPresent || Os2Present) {
    Print("This program will not run under Windows, OS/2 or DesqView.");
    return;
  }
  if (!InitMscdex()) {
    Print("Microsoft CD-ROM extensions are required for this program.");
    return;
  }
  CurrentDrive = DriveLetterList[0];
  if (!FindDriverDrive()) {
    Print("The Vandrel CD-ROM device driver is not currently loaded in memory.");
    return;
  }
  Print("Vandrel driver version " + DriverVersion + " found.");
  Print("");
  CurrentDrive = DriveLetterList[0];
  if (!DriverVersionSupported(DriverVersion)) {
    Print("VANDREL.SYS/VANDREL.EXE version mismatch. Please update your CD-ROM drivers.");
    Print("");
    return;
  }
  ParseCommandLine();
}

}  // namespace vandrel
