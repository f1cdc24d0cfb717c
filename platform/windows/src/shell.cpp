#include "win/shell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "dos_path.h"
#include "text.h"
#include "user_internal.h"
#include "win/profile.h"
#include "win/progman_control.h"
#include "win/system_control.h"
#include "win/user.h"
#include "win/user_control.h"

extern char** environ;

namespace win {

namespace {

// The instance handle that WinExec reports for a program of a disc, which is never run here.
constexpr UINT kNotRunInstance = 33;

struct State {
  control::SystemSettings settings;
  std::vector<std::string> log;
  std::vector<pid_t> children;  // started and not yet seen to end; kept across resets
  UINT next_instance = 0x0040;
};

State& S() {
  static State state;
  return state;
}

void Record(std::string entry) {
  State& st = S();
  if (st.settings.log_sink) st.settings.log_sink(entry);
  st.log.push_back(std::move(entry));
}

// Collects the exit status of every started program that has ended, so none stays a zombie.
void ReapEnded() {
  std::erase_if(S().children, [](pid_t pid) {
    int status = 0;
    pid_t result = waitpid(pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
  });
}

constexpr bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view SkipSeparators(std::string_view s) {
  while (!s.empty() && IsSeparator(s.front())) s.remove_prefix(1);
  return s;
}

// The words of a command line's tail: runs of characters between blanks and control characters.
// Nothing else is special: quotes, semicolons, '$', '|' and the like are parts of words.
std::vector<std::string> Words(std::string_view tail) {
  std::vector<std::string> words;
  for (tail = SkipSeparators(tail); !tail.empty(); tail = SkipSeparators(tail)) {
    size_t end = 0;
    while (end < tail.size() && !IsSeparator(tail[end])) ++end;
    words.emplace_back(tail.substr(0, end));
    tail.remove_prefix(end);
  }
  return words;
}

struct Command {
  std::string program;
  std::string tail;
};

// The program is the first word, or the text between a pair of double quotes that opens the line.
Command SplitCommand(std::string_view line) {
  line = SkipSeparators(line);
  Command command;
  size_t end = 0;
  if (!line.empty() && line.front() == '"') {
    size_t close = line.find('"', 1);
    command.program = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    end = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (end < line.size() && !IsSeparator(line[end])) ++end;
    command.program = line.substr(0, end);
  }
  command.tail = SkipSeparators(line.substr(end));
  return command;
}

// Where Windows looks for a program: the path itself when it names a drive or directory, else the
// current directory, the Windows directory, the system directory and this program's directory.
std::vector<std::string> ProgramCandidates(std::string program) {
  size_t name_start = program.find_last_of(":\\/");
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  if (program.find('.', name_start) == std::string::npos) program += ".EXE";
  if (name_start > 0) return {dospath::Absolute(program)};
  const control::SystemSettings& settings = S().settings;
  std::vector<std::string> candidates{dospath::Absolute(program)};
  for (std::string_view directory :
       {std::string_view(settings.windows_directory), std::string_view(settings.system_directory),
        dospath::Directory(settings.module_file_name)}) {
    if (directory.empty()) continue;
    std::string candidate = dospath::Absolute(dospath::Join(directory, program));
    if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
      candidates.push_back(candidate);
    }
  }
  return candidates;
}

bool IsOurVariable(std::string_view name) {
  if (name == control::kShowVariable || name == control::kModuleVariable || name == control::kCommandLineVariable) {
    return true;
  }
  return S().settings.child_environment.contains(std::string(name));
}

std::vector<std::string> ChildEnvironment(const std::string& dos_path, const std::string& tail, UINT show) {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!IsOurVariable(text.substr(0, text.find('=')))) environment.emplace_back(text);
  }
  for (const auto& [name, value] : S().settings.child_environment) environment.push_back(name + "=" + value);
  environment.push_back(std::string(control::kShowVariable) + "=" + std::to_string(show));
  environment.push_back(std::string(control::kModuleVariable) + "=" + dos_path);
  environment.push_back(std::string(control::kCommandLineVariable) + "=" + tail);
  return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts a program of ours as a host process, directly (never through a shell).
UINT StartHostProgram(const std::string& what, const std::string& dos_path, const std::string& host,
                      const std::string& tail, UINT show) {
  std::vector<std::string> arguments{host};
  for (std::string& word : Words(tail)) arguments.push_back(std::move(word));
  std::vector<std::string> environment = ChildEnvironment(dos_path, tail, show);
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  pid_t pid = 0;
  int error = posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (error != 0) {
    Record(what + " (could not start " + host + ": " + std::strerror(error) + ")");
    if (error == ENOENT || error == ENOTDIR) return 2;
    if (error == EACCES || error == ENOEXEC) return 11;
    return 0;
  }
  S().children.push_back(pid);
  Record(what + " (started " + host + ", process " + std::to_string(pid) + ")");
  State& st = S();
  UINT instance = st.next_instance;
  st.next_instance = st.next_instance >= 0x7FF8 ? 0x0040 : static_cast<UINT>(st.next_instance + 8);
  return instance;
}

UINT CopyDirectory(const std::string& directory, LPSTR buffer, UINT size) {
  text::CopyCut(directory, buffer, size);
  return static_cast<UINT>(directory.size() < size ? directory.size() : directory.size() + 1);
}

}  // namespace

void OutputDebugString(LPCSTR text) {
  std::string entry(text::OrEmpty(text));
  while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
  Record(std::move(entry));
}

UINT WinExec(LPCSTR command_line, UINT show) {
  ReapEnded();
  Command command = SplitCommand(text::OrEmpty(command_line));
  if (command.program.empty()) return 2;
  std::vector<std::string> candidates = ProgramCandidates(command.program);
  auto describe = [&](const std::string& path) {
    return "WinExec " + path + (command.tail.empty() ? "" : " " + command.tail) + " [show " + std::to_string(show) +
           "]";
  };
  uint16_t first_error = dos::kErrorFileNotFound;
  for (const std::string& path : candidates) {
    const auto& programs = S().settings.programs;
    if (auto mapped = programs.find(path); mapped != programs.end()) {
      return StartHostProgram(describe(path), path, mapped->second, command.tail, show);
    }
    uint8_t attributes = 0;
    uint16_t error = dos::GetFileAttributes(path, attributes);
    if (error == dos::kErrorNone && (attributes & dos::kAttrDirectory) == 0) {
      Record(describe(path) + " (not run)");
      return kNotRunInstance;
    }
    if (&path == &candidates.front()) first_error = error;
  }
  Record(describe(candidates.front()) + " (file not found)");
  return first_error == dos::kErrorPathNotFound ? 3 : 2;
}

namespace {

// The top-level windows of the session: this program's, then those of the other programs.
struct SessionTopLevel {
  HWND hwnd = 0;
  int pid = 0;  // 0: this program's
  std::string module;
};

std::vector<SessionTopLevel> SessionTopLevelWindows() {
  std::vector<SessionTopLevel> windows;
  for (const auto& [hwnd, window] : detail::U().windows)
    if (detail::IsTopLevel(window)) windows.push_back({hwnd, 0, {}});
  for (const control::SessionWindow& w : control::SessionWindows())
    if (w.pid != ::getpid()) windows.push_back({w.hwnd, w.pid, w.module});
  return windows;
}

bool StillThere(const SessionTopLevel& w) {
  if (w.pid == 0) return IsWindow(w.hwnd) != 0;
  for (const control::SessionWindow& s : control::SessionWindows())
    if (s.pid == w.pid && s.hwnd == w.hwnd) return true;
  return false;
}

// Windows asks every top-level window of every program whether the session may end
// (WM_QUERYENDSESSION). When one says no, those asked before it hear that the session goes on
// (WM_ENDSESSION with FALSE) and the refusal is recorded; a window that went away meanwhile has
// no say. When all agree, each hears that the session ends (WM_ENDSESSION with TRUE), which
// ends the other programs; this one ends with Windows.
bool EndSession() {
  std::vector<SessionTopLevel> windows = SessionTopLevelWindows();
  for (size_t i = 0; i < windows.size(); ++i) {
    if (!StillThere(windows[i]) || SendMessage(windows[i].hwnd, WM_QUERYENDSESSION, 0, 0) != 0) continue;
    if (!StillThere(windows[i])) continue;
    for (size_t j = 0; j < i; ++j)
      if (StillThere(windows[j])) SendMessage(windows[j].hwnd, WM_ENDSESSION, 0, 0);
    Record(windows[i].pid == 0 ? "ExitWindowsExec refused by the program's own window"
                               : "ExitWindowsExec refused by a window of " + windows[i].module);
    return false;
  }
  std::vector<detail::ProgramId> others = detail::OtherPrograms();
  std::vector<int> told;
  for (const SessionTopLevel& w : windows) {
    if (!StillThere(w)) continue;
    SendMessage(w.hwnd, WM_ENDSESSION, 1, 0);
    if (w.pid != 0) told.push_back(w.pid);
  }
  // Windows goes on once the programs told are gone (bounded: one that hangs is left behind).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const detail::ProgramId& program : others) {
    if (std::find(told.begin(), told.end(), program.pid) == told.end()) continue;
    while (detail::ProgramAlive(program) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The programs of a WIN.INI [windows] line: names separated by blanks or commas.
std::vector<std::string> ProgramList(const char* key) {
  char buffer[256] = {};
  GetProfileString("windows", key, "", buffer, sizeof buffer);
  std::vector<std::string> names;
  std::string name;
  for (const char* c = buffer;; ++c) {
    if (*c == '\0' || *c == ' ' || *c == ',' || *c == '\t') {
      if (!name.empty()) names.push_back(name);
      name.clear();
      if (*c == '\0') break;
    } else {
      name += *c;
    }
  }
  return names;
}

}  // namespace

BOOL ExitWindowsExec(LPCSTR program, LPCSTR parameters) {
  std::string path = program != nullptr && *program != '\0' ? dospath::Absolute(program) : std::string();
  std::string tail(text::OrEmpty(parameters));
  Record("ExitWindowsExec " + path + (tail.empty() ? "" : " " + tail));
  if (!EndSession()) return 0;
  // Copied, since the hook may change the settings.
  auto exit_windows = S().settings.exit_windows;
  if (exit_windows && exit_windows(path, tail)) return 1;
  Record("ExitWindowsExec refused");
  return 0;
}

int GetModuleFileName(HINSTANCE, LPSTR buffer, int size) {
  return text::CopyCut(S().settings.module_file_name, buffer, size);
}

UINT GetWindowsDirectory(LPSTR buffer, UINT size) {
  return CopyDirectory(S().settings.windows_directory, buffer, size);
}

UINT GetSystemDirectory(LPSTR buffer, UINT size) { return CopyDirectory(S().settings.system_directory, buffer, size); }

namespace control {

void StartWindows() {
  Record("Windows starts");
  for (const std::string& name : ProgramList("load")) WinExec(name.c_str(), SW_SHOWMINNOACTIVE);
  for (const std::string& name : ProgramList("run")) WinExec(name.c_str(), SW_SHOWNORMAL);
  if (std::optional<ProgmanGroup> startup = FindProgmanGroup("StartUp")) {
    for (const ProgmanItem& item : startup->items) WinExec(item.command_line.c_str(), SW_SHOWNORMAL);
  }
}

void RecoverWinIni() {
  const std::string& directory = S().settings.windows_directory;
  if (directory.empty()) return;
  const std::string ini = dospath::Join(directory, "WIN.INI");
  const std::string copy = dospath::Join(directory, "WIN$TEMP.INI");
  uint8_t attributes = 0;
  if (dos::GetFileAttributes(ini, attributes) != dos::kErrorFileNotFound) return;
  if (dos::GetFileAttributes(copy, attributes) != dos::kErrorNone) return;
  if ((attributes & (dos::kAttrDirectory | dos::kAttrVolumeLabel)) != 0) return;  // not a copy of a file
  if (dos::RenameFile(copy, ini) == dos::kErrorNone) Record("WIN.INI restored from WIN$TEMP.INI");
}

void ResetSystem(const SystemSettings& settings) {
  ReapEnded();
  State& st = S();
  st.settings = settings;
  st.log.clear();
  st.next_instance = 0x0040;
}

SystemSettings& System() { return S().settings; }

void MapProgram(std::string_view dos_path, std::string host_executable) {
  S().settings.programs[dospath::Normalise(dos_path)] = std::move(host_executable);
}

const std::vector<std::string>& Log() { return S().log; }

void TakeStartFromEnvironment() {
  SystemSettings& settings = S().settings;
  if (const char* show = std::getenv(kShowVariable))
    settings.show_command = static_cast<UINT>(std::strtoul(show, nullptr, 10));
  if (const char* module = std::getenv(kModuleVariable)) settings.module_file_name = module;
  if (const char* tail = std::getenv(kCommandLineVariable)) settings.command_line = tail;
}

int RunningProgramCount() {
  ReapEnded();
  return static_cast<int>(S().children.size());
}

bool WaitForStartedPrograms(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (RunningProgramCount() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace control

}  // namespace win
