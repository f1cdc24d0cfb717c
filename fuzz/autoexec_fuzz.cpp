// C:\AUTOEXEC.BAT as a user may have written it, edited by VANDWIN's acceleration switch: the
// driver's line gets "/A", then loses it again. Leaving Windows is refused, so the program goes on.
#include <cstdint>
#include <exception>
#include <filesystem>

#include "acceleration.h"
#include "dos/control.h"
#include "fuzz_support.h"
#include "win/system_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const fs::path c = fuzz::Scratch() / "C";
  static bool made = [&] {
    fs::create_directories(c / "VANDREL");
    dos::control::Reset();
    dos::control::MapDrive('C', c);
    win::control::ResetSystem();
    win::control::System().module_file_name = "C:\\VANDREL\\VANDWIN.EXE";
    win::control::System().exit_windows = [](const std::string&, const std::string&) { return false; };
    return true;
  }();
  (void)made;
  fuzz::WriteBytes(c / "AUTOEXEC.BAT", fuzz::AsText(data, size));
  try {
    vandwin::EnableAccelAndRestart();
    vandwin::DisableAccelAndRestart();
  } catch (const std::exception&) {
  }
  return 0;
}
