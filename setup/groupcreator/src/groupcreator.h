// mkgrpvd, the program group creator: makes the Vandrel group in Program Manager through DDE,
// takes its own name out of WIN.INI's LOAD= line, and on request puts VANDWIN into the Startup
// group and starts it minimised.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "short_string.h"
#include "win/ddeml.h"
#include "win/owl.h"

namespace mkgrpvd {

// The main window: empty, minimised at once; it holds the directories and the DDE conversation.
class TmkGrpWindow : public owl::TWindow {
 public:
  // CreateGroupWindow: the platform window with its parent and title, and no DDE state yet.
  TmkGrpWindow(owl::TWindow* parent, std::string title);
  static TmkGrpWindow* CreateGroupWindow(owl::TWindow* parent, std::string title);
  ~TmkGrpWindow() override;  // DestroyGroupWindow

  std::string GetClassName() override;
  void GetWindowClass(owl::TWindowClass& window_class) override;
  void SetupWindow() override;  // ConnectProgman

  ShortString WinDir;   // Windows directory with its trailing backslash; replaces $W
  ShortString ProgDir;  // directory of the program's own file with its backslash; replaces $D
  win::DWORD DdeInstance = 0;
  win::PFNCALLBACK CallbackThunk = nullptr;
  win::HSZ ServiceHandle = 0;
  win::HSZ TopicHandle = 0;
  win::HCONV Conversation = 0;

 private:
  void DestroyGroupWindow();
};

class TmkGrpApplication : public owl::TApplication {
 public:
  explicit TmkGrpApplication(std::string name);
  void InitMainWindow() override;

  TmkGrpWindow* GroupWindow = nullptr;  // the same object as MainWindow
};

// The program's main block; its result is the exit code.
int GroupCreatorMain();

// Program Manager's commands: two sets of eight slots, an empty slot sends nothing. "$W" stands
// for the Windows directory and "$D" for the program's directory; they are replaced in the table
// itself, so each set is sent once per run.
using CommandSet = std::array<ShortString, 8>;
extern std::array<CommandSet, 2> GroupCommandTable;
// Puts the table back as the program starts with it.
void RestoreGroupCommandTable();

void SetDirectories(TmkGrpWindow& window);
void SendGroupCommands(TmkGrpWindow& window, int set);
// Replaces every "$W" by `win_dir` and every "$D" by `prog_dir`, in one pass from the start: the
// scan goes on after each inserted directory, so a directory that itself holds "$W" or "$D" is
// inserted as it is and the replacement always ends. The result stays within 255 characters.
void ReplacePlaceholders(ShortString& text, std::string_view win_dir, std::string_view prog_dir);
void ConnectProgman(TmkGrpWindow& window);
win::HDDEDATA GroupDdeCallback(win::UINT type, win::UINT format, win::HCONV conversation, win::HSZ hsz1, win::HSZ hsz2,
                               win::HDDEDATA data, win::DWORD data1, win::DWORD data2);
bool FileFound(const ShortString& path);

// A ring of four zero-terminated copies: each call takes the next slot, the fifth the first again,
// so a returned address stays valid until the fourth call after it. A slot holds 255 characters
// and the zero, so every string passes whole.
inline constexpr std::size_t kCStringSlots = 4;
inline constexpr std::size_t kCStringSlotSize = ShortString::kMaxLength + 1;
const char* ToCString(const ShortString& text);
void ResetCStringRing();

// The run time's end of the program on an I/O error: the error report and the exit code.
struct RunTimeError {
  uint16_t code = 0;
  uint16_t address = 0;  // offset of the failing step, for the report
};
[[noreturn]] void RunError(uint16_t code, uint16_t address);
std::string RunErrorText(const RunTimeError& error);

// WIN.INI clean-up.
void CleanWinIniLoad(const TmkGrpWindow& window);
// Takes the group creator's own entry out of WIN.INI's load= line, reading the file line by
// line as Windows reads it: only the key "load" (any case, blanks or tabs around it and the "=")
// of the [windows] section, whose value lists programs separated by blanks, tabs or commas. The
// entry is the first program named MKGRPVD (any case, with or without a directory, with no
// extension or .EXE); it goes with the one separator behind it, runs of blanks then become one
// blank and the line loses its leading and trailing blanks. Every other line stays as it is.
class LoadLineCleaner {
 public:
  // Feeds the next line of the file; true when it was edited.
  bool Clean(std::string& line);

 private:
  bool in_windows_section_ = false;
};
std::string UpperCaseCopy(std::string_view text);
std::string StripSpaces(std::string_view text);

}  // namespace mkgrpvd
