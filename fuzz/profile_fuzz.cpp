// A profile (a private .INI file or WIN.INI) as any program or user may have left it, read with
// Windows' rules: every section and key listed, each value read into small and large buffers.
#include <cstdint>
#include <string>
#include <vector>

#include "dos/control.h"
#include "fuzz_support.h"
#include "win/profile.h"
#include "win/system_control.h"

namespace {

void Prepare() {
  static bool done = false;
  if (done) return;
  std::filesystem::create_directories(fuzz::Scratch() / "C" / "WINDOWS");
  dos::control::Reset();
  dos::control::MapDrive('C', fuzz::Scratch() / "C");
  win::control::ResetSystem();
  done = true;
}

// The names of a zero-separated list.
std::vector<std::string> Names(const std::vector<char>& buffer, int length) {
  std::vector<std::string> names;
  std::string name;
  for (int i = 0; i < length; ++i) {
    if (buffer[static_cast<size_t>(i)] == '\0') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += buffer[static_cast<size_t>(i)];
    }
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  fuzz::WriteBytes(fuzz::Scratch() / "C" / "WINDOWS" / "FUZZ.INI", fuzz::AsText(data, size));
  const char* file = "FUZZ.INI";
  std::vector<char> buffer(4096);
  int length = win::GetPrivateProfileString(nullptr, nullptr, "", buffer.data(), static_cast<int>(buffer.size()), file);
  for (const std::string& section : Names(buffer, length)) {
    std::vector<char> keys(4096);
    int key_length =
        win::GetPrivateProfileString(section.c_str(), nullptr, "", keys.data(), static_cast<int>(keys.size()), file);
    for (const std::string& key : Names(keys, key_length)) {
      char small[4];
      win::GetPrivateProfileString(section.c_str(), key.c_str(), "default", small, sizeof small, file);
      std::vector<char> value(300);
      win::GetPrivateProfileString(section.c_str(), key.c_str(), nullptr, value.data(), static_cast<int>(value.size()),
                                   file);
    }
  }
  char one[1];
  win::GetPrivateProfileString("windows", "load", "x", one, sizeof one, file);
  return 0;
}
