// Program Manager's files as a machine folder may hold them: PROGMAN.INI (before the first zero
// byte of the input) and the group file it lists (the rest). The groups are listed and looked
// up, and a group is made and filled as mkgrpvd does, which rewrites both files. Nothing is
// written outside drive C:'s folder (a marker beside it must survive).
#include <cstdint>
#include <filesystem>
#include <string>

#include "dos/control.h"
#include "fuzz_support.h"
#include "progman_internal.h"
#include "win/progman_control.h"
#include "win/system_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const fs::path windows = fuzz::Scratch() / "C" / "WINDOWS";
  const fs::path marker = fuzz::Scratch() / "keep";
  static bool made = [&] {
    fs::create_directories(windows);
    fuzz::WriteBytes(marker, "keep");
    dos::control::Reset();
    dos::control::MapDrive('C', fuzz::Scratch() / "C");
    win::control::ResetSystem();
    return true;
  }();
  (void)made;
  const std::string_view input = fuzz::AsText(data, size);
  const std::size_t split = input.find('\0');
  fuzz::WriteBytes(windows / "PROGMAN.INI", input.substr(0, split));
  fuzz::WriteBytes(windows / "VANDREL.GRP", split == std::string_view::npos ? "" : input.substr(split + 1));
  win::control::ResetDdeml();
  for (const win::control::ProgmanGroup& g : win::control::ProgmanGroups()) win::control::FindProgmanGroup(g.name);
  win::detail::ProgmanExecute(
      "[CreateGroup(Vandrel)][ShowGroup(Vandrel,1)][AddItem(C:\\VANDREL\\VANDWIN.EXE,Vandrel Manager)]"
      "[DeleteItem(Vandrel Manager)]");
  if (!fs::exists(marker)) __builtin_trap();
  return 0;
}
