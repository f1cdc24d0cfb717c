// Device requests from the DOS side: a request header (and the block or buffer it points at)
// sent through the CD-ROM extensions (int 2Fh AX=1510h) to drives of both drivers, or an ASPI
// request block given to the ASPI manager's entry point, as a DOS program would.
//
// Input: byte 0 picks the path (bit 7: ASPI) and the drive (bits 0-2); the next 64 bytes are the request
// header or request block, the rest fills the transfer area it may point at.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cdrom/aspi.h"
#include "cdrom/cdrom.h"
#include "realmode/clock.h"
#include "realmode/pc.h"

namespace {

constexpr realmode::FarAddress kRequestAt{0x0000, 0x2000};
constexpr realmode::FarAddress kTransferAt{0x0000, 0x3000};
constexpr realmode::FarAddress kThunkAt{0x0000, 0x4000};
constexpr size_t kRequestBytes = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kRequestBytes) return 0;
  realmode::ResetPc();
  realmode::UseTestClock(1000);
  cdrom::CdromSystem cd;
  cd.InstallExtensions();
  const char letters[] = {'D', 'E', 'F'};
  for (char letter : letters) {
    cdrom::DriveState drive;
    drive.letter = letter;
    drive.driver = letter == 'F' ? cdrom::DriverKind::kForeign : cdrom::DriverKind::kMaker;
    cd.AddDrive(drive);
  }
  cd.InsertDisc('D', cdrom::MakeAudioDisc(3, 300));
  cd.InsertDisc('E', cdrom::MakeMixedDisc("FUZZ", 2, 300));
  cdrom::AspiManager aspi(cd);
  aspi.Install();

  realmode::Memory& memory = realmode::ThePc().memory();
  std::memcpy(memory.Pointer(kRequestAt, kRequestBytes), data + 1, kRequestBytes);
  const size_t transfer = std::min<size_t>(size - 1 - kRequestBytes, 0x10000);
  if (transfer > 0) std::memcpy(memory.Pointer(kTransferAt, transfer), data + 1 + kRequestBytes, transfer);

  realmode::Regs r{};
  if (data[0] & 0x80) {
    // push es; push ax; call far entry; add sp,4; retf
    const realmode::FarAddress entry = aspi.entry();
    const uint8_t thunk[11] = {0x06,
                               0x50,
                               0x9A,
                               static_cast<uint8_t>(entry.offset),
                               static_cast<uint8_t>(entry.offset >> 8),
                               static_cast<uint8_t>(entry.segment),
                               static_cast<uint8_t>(entry.segment >> 8),
                               0x83,
                               0xC4,
                               0x04,
                               0xCB};
    std::memcpy(memory.Pointer(kThunkAt, sizeof thunk), thunk, sizeof thunk);
    r.es = kRequestAt.segment;
    r.eax = kRequestAt.offset;
    r.cs = kThunkAt.segment;
    r.ip = kThunkAt.offset;
    r.ss = realmode::ThePc().host_stack_top().segment;
    r.sp = realmode::ThePc().host_stack_top().offset;
    realmode::ThePc().CallFar(r);
  } else {
    r.eax = 0x1510;
    r.ebx = kRequestAt.offset;
    r.es = kRequestAt.segment;
    r.ecx = 3u + (data[0] & 0x07u);  // D: to K:, of which only D: to F: are drives
    realmode::ThePc().Interrupt(0x2F, r);
  }
  aspi.Uninstall();
  cd.UninstallExtensions();
  return 0;
}
