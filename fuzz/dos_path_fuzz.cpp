// DOS paths on drive C: as programs and files name them (a group file's items, WIN.INI's lines,
// typed capture names): looked up, opened, listed, made and removed again. Nothing outside C:'s
// folder is made, changed or removed (the folder beside it must stay as it was).
#include <cstdint>
#include <filesystem>
#include <string>

#include "dos/control.h"
#include "dos/dos.h"
#include "fuzz_support.h"

namespace {

std::size_t Entries(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != decltype(it)(); ++it) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const fs::path c = fuzz::Scratch() / "C";
  const fs::path outside = fuzz::Scratch() / "outside";
  static bool made = [&] {
    fs::create_directories(c / "WINDOWS" / "SYSTEM");
    fs::create_directories(outside);
    fuzz::WriteBytes(c / "AUTOEXEC.BAT", "@ECHO OFF\r\n");
    fuzz::WriteBytes(outside / "keep", "keep");
    fs::create_directory_symlink(outside, c / "OUT");  // a link out of the drive is never followed
    dos::control::Reset();
    dos::control::MapDrive('C', c);
    return true;
  }();
  (void)made;
  const std::string path(fuzz::AsText(data, size));
  dos::SetCurrentDrive(2);
  dos::ChangeDirectory("C:\\");
  uint8_t attributes = 0;
  dos::GetFileAttributes(path, attributes);
  std::string full;
  dos::ExpandPath(path, full);
  uint16_t handle = 0;
  if (dos::OpenFile(path, 0, handle) == dos::kErrorNone) dos::CloseFile(handle);
  dos::SearchRecord record;
  if (dos::FindFirst(path, 0x16, record) == dos::kErrorNone) {
    for (int i = 0; i < 8 && dos::FindNext(record) == dos::kErrorNone; ++i) {
    }
  }
  dos::FindClose(record);
  if (dos::CreateFile(path, 0, handle) == dos::kErrorNone) {
    dos::CloseFile(handle);
    dos::DeleteFile(path);
  }
  if (dos::MakeDirectory(path) == dos::kErrorNone) dos::RemoveDirectory(path);
  if (dos::ChangeDirectory(path) == dos::kErrorNone) dos::ChangeDirectory("C:\\");
  if (Entries(outside) != 1 || !fs::exists(outside / "keep")) __builtin_trap();
  return 0;
}
