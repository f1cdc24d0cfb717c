// vdsetup: the setup extension library that the installation's setup engine
// loads while it runs its script. RunVandtask starts the companion program
// Vandtask.exe hidden from a directory; RebootSetup restarts the computer.
//
// The library has no run time of its own: it imports only from KERNEL32 and
// USER32 and its entry point does nothing.

#include <windows.h>

#include "system_calls.h"

namespace {

// The longest directory the setup script may pass, trailing backslash included.
constexpr int kMaxDirectory = 187;
constexpr char kProgramName[] = "Vandtask.exe";
constexpr char kChdirCaption[] = "chdir error";
constexpr int kProgramNameLength = sizeof kProgramName - 1;

// Room for the quoted program path: quote, directory, program name, quote, zero.
constexpr int kBufferSize = 1 + kMaxDirectory + kProgramNameLength + 1 + 1;
static_assert(kBufferSize == 202);

// Length of a zero-terminated text, counting no further than limit + 1 so that
// an overlong text is recognised without reading all of it.
int BoundedLength(const char* text, int limit) {
  int length = 0;
  while (length <= limit && text[length] != '\0') {
    ++length;
  }
  return length;
}

// Copies count characters to target and returns the position after them.
char* CopyChars(char* target, const char* source, int count) {
  for (int i = 0; i < count; ++i) {
    *target++ = source[i];
  }
  return target;
}

}  // namespace

// The setup script passes the directory with its trailing backslash.
extern "C" LONG WINAPI RunVandtask(HWND /*window*/, LPLONG /*number*/, LPSTR path) {
  if (path == nullptr) {
    return 0;
  }
  const int length = BoundedLength(path, kMaxDirectory);
  if (length == 0 || length > kMaxDirectory) {
    return 0;
  }

  char buffer[kBufferSize];

  // The directory is the text without its last character, whatever that is.
  char* end = CopyChars(buffer, path, length - 1);
  // "C:\" shortened to "C:" would name the drive's current directory, not its root.
  if (length - 1 == 2 && buffer[1] == ':') {
    *end++ = '\\';
  }
  *end = '\0';
  if (!SetCurrentDirectoryA(buffer)) {
    vdsetup::sys::ShowMessage(nullptr, buffer, kChdirCaption, MB_OK);
  }

  // Quoted, so that a blank in the directory does not end the program name.
  end = buffer;
  *end++ = '"';
  end = CopyChars(end, path, length);
  end = CopyChars(end, kProgramName, kProgramNameLength);
  *end++ = '"';
  *end = '\0';
  vdsetup::sys::StartProgram(buffer, SW_HIDE);
  return 0;
}

extern "C" LONG WINAPI RebootSetup(HWND /*window*/, LPLONG /*number*/, LPSTR /*text*/) {
  vdsetup::sys::RestartWindows(EWX_REBOOT, 0);
  return 0;
}

// The library keeps no state, so loading and unloading need no work.
extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
