// The Windows session's registry (state/windows/registry) as a shared machine folder may hold
// it: a program joins the session, lists and looks up the windows of the others, and leaves.
// Whatever the file says, nothing outside the session folder is touched (a marker file beside
// the session folder must survive).
#include <cstdint>
#include <filesystem>

#include "fuzz_support.h"
#include "win/user.h"
#include "win/user_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const fs::path session = fuzz::Scratch() / "session";
  const fs::path marker = fuzz::Scratch() / "outside" / "keep";
  static bool made = [&] {
    fs::create_directories(marker.parent_path());
    fuzz::WriteBytes(marker, "keep");
    return true;
  }();
  (void)made;
  std::error_code ec;
  fs::remove_all(session, ec);
  fs::create_directories(session);
  fuzz::WriteBytes(session / "registry", fuzz::AsText(data, size));
  if (win::control::AttachSession(session, "FUZZ")) {
    for (const auto& w : win::control::SessionWindows()) {
      win::IsWindow(w.hwnd);
      win::FindWindow(w.class_name.c_str(), w.title.c_str());
    }
    win::FindWindow(nullptr, "Vandrel Manager");
    win::control::DetachSession();
  }
  if (!fs::exists(marker)) __builtin_trap();
  return 0;
}
