// setupcall: calls one export of a setup extension library the way the setup
// engine does, and reports what came back.
//
//   setupcall LIBRARY FUNCTION [STRINGFILE [STARTDIR]]
//
// The script's string is read from STRINGFILE (empty without one), so that
// texts ending in a backslash or holding blanks reach the library unaltered.
// STARTDIR, when given, becomes the current directory before the call.
// Printed, one per line: result=N, number=unchanged|changed,
// string=unchanged|changed and cwd=DIRECTORY after the call.

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// The calling convention of a setup engine library call.
using SetupEngineDllCall = LONG(WINAPI*)(HWND window, LPLONG number, LPSTR text);

constexpr LONG kNumberSeed = 0x1234ABCD;
constexpr int kStringSize = 512;

bool ReadText(const char* path, char (&text)[kStringSize]) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    return false;
  }
  const std::size_t count = std::fread(text, 1, kStringSize - 1, file);
  std::fclose(file);
  text[count] = '\0';
  return true;
}

// Loads the library by its path, looks the function up by name, calls it and
// frees the library; -1 when the library or the name is missing.
LONG CallLibrary(const char* library, const char* function, HWND window, LPLONG number, LPSTR text) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(library);
  if (module == nullptr) {
    return -1;
  }
  LONG result = -1;
  const FARPROC address = GetProcAddress(module, function);
  if (address != nullptr) {
    SetupEngineDllCall call;
    static_assert(sizeof call == sizeof address);
    std::memcpy(&call, &address, sizeof call);
    result = call(window, number, text);
  }
  FreeLibrary(module);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: setupcall LIBRARY FUNCTION [STRINGFILE [STARTDIR]]\n");
    return 2;
  }
  char text[kStringSize];
  std::memset(text, 0x5A, sizeof text);
  text[0] = '\0';
  if (argc > 3 && !ReadText(argv[3], text)) {
    std::fprintf(stderr, "setupcall: cannot read %s\n", argv[3]);
    return 2;
  }
  if (argc > 4 && !SetCurrentDirectoryA(argv[4])) {
    std::fprintf(stderr, "setupcall: cannot change to %s\n", argv[4]);
    return 2;
  }

  char text_before[kStringSize];
  std::memcpy(text_before, text, sizeof text);
  LONG number = kNumberSeed;
  // Stands for the setup engine's main window; neither export looks at it.
  HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x00010042));

  const LONG result = CallLibrary(argv[1], argv[2], window, &number, text);

  char directory[MAX_PATH + 1];
  if (GetCurrentDirectoryA(sizeof directory, directory) == 0) {
    directory[0] = '\0';
  }
  std::printf("result=%ld\n", static_cast<long>(result));
  std::printf("number=%s\n", number == kNumberSeed ? "unchanged" : "changed");
  std::printf("string=%s\n", std::memcmp(text, text_before, sizeof text) == 0 ? "unchanged" : "changed");
  std::printf("cwd=%s\n", directory);
  std::fflush(stdout);
  return 0;
}
