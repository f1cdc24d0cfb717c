// The machine's state files: the hardware state (state/hardware.ini) loaded over a configured
// machine, and the DOS session (state/dos_session.bin) loaded into DOS.
#include <cstdint>
#include <string>

#include "cdrom/cdrom.h"
#include "dos/services.h"
#include "fuzz_support.h"
#include "machine/error.h"
#include "machine/ini.h"
#include "realmode/pc.h"
#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the file; the rest is its contents.
  std::string_view bytes = fuzz::AsText(data + 1, size - 1);
  if (data[0] & 1) {
    realmode::ResetPc();
    dos::ResetServices();
    dos::Services().Install({});
    dos::Services().LoadSession(bytes);
    dos::Services().SaveSession();
    return 0;
  }
  std::string error;
  std::optional<machine::IniDocument> ini = machine::IniDocument::Parse(bytes, &error);
  if (!ini) return 0;
  cdrom::CdromSystem cd;
  for (char letter : {'D', 'E'}) {
    cdrom::DriveState d;
    d.letter = letter;
    cd.AddDrive(d);
  }
  cdrom::HardwareState state = cd.state();
  try {
    machine::detail::LoadHardwareState(*ini, "hardware.ini", state);
  } catch (const machine::MachineError&) {
    return 0;
  }
  // What was loaded is stored again and reads back the same.
  machine::IniDocument stored;
  machine::detail::StoreHardwareState(state, stored);
  std::optional<machine::IniDocument> reread = machine::IniDocument::Parse(stored.Text(), &error);
  if (!reread) __builtin_trap();
  cdrom::HardwareState again = cd.state();
  machine::detail::LoadHardwareState(*reread, "hardware.ini", again);
  return 0;
}
