/*
 * Builds the paths of three directories, each ending in a backslash so that the library's name can
 * be added, and counts the library's copies in them. A directory spelled like the current one is
 * not counted twice. More than one copy deletes the current directory's file.
 */
#include "ctl3d.h"

#include <string>

#include "common/text_utils.h"
#include "dos/dos.h"
#include "win/shell.h"

namespace vandwin {

namespace {

constexpr char kLibrary[] = "CTL3DV2.DLL";
// Each directory text stops at this many characters. The shell buffers get one more byte for the
// terminating zero.
constexpr int kDirectoryBuffer = 127;

std::string WithBackslash(std::string dir) {
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

// The current directory of the current drive, as a full path.
std::string CurrentDirectory() {
  uint8_t drive = dos::GetCurrentDrive();
  std::string path;
  dos::GetCurrentDirectory(0, path);
  // The drive number counts from 'A': drive 2 with path "VANDREL" gives "C:\VANDREL".
  std::string full = std::string(1, static_cast<char>('A' + drive)) + ":\\" + path;
  return full.substr(0, kDirectoryBuffer);
}

// DOS names are case-insensitive: one directory seen through two spellings is one directory.
bool SameDirectory(const std::string& a, const std::string& b) { return common::UpperText(a) == common::UpperText(b); }

}  // namespace

void RemoveDuplicateCtl3d() {
  char buffer[kDirectoryBuffer + 1] = {};
  win::GetSystemDirectory(buffer, kDirectoryBuffer);
  std::string system_dir = WithBackslash(buffer);
  std::string current_dir = WithBackslash(CurrentDirectory());

  int count = 0;
  if (common::FileIsPresent(current_dir + kLibrary)) ++count;
  if (!SameDirectory(system_dir, current_dir) && common::FileIsPresent(system_dir + kLibrary)) ++count;

  // Emptied first, so that a request that writes nothing gives an empty path, not the system
  // directory again.
  buffer[0] = '\0';
  win::GetWindowsDirectory(buffer, kDirectoryBuffer);
  std::string windows_dir = WithBackslash(buffer);
  if (!SameDirectory(windows_dir, current_dir) && common::FileIsPresent(windows_dir + kLibrary)) ++count;

  if (count > 1) common::DeleteNamedFile(current_dir + kLibrary);
}

}  // namespace vandwin
