// Program Manager: its execute commands and its group files.
//
// A group file is text, one entry a line (CR LF):
//   PMGROUP
//   Name=<group name>
//   Show=<show command>
//   Item=<name><TAB><command line><TAB><icon path>     (one line per item, in order)

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dos/control.h"
#include "dos_path.h"
#include "progman_internal.h"
#include "text.h"
#include "win/profile.h"
#include "win/progman_control.h"
#include "win/shell.h"

namespace win {

namespace {

constexpr char kIniFile[] = "PROGMAN.INI";
constexpr char kGroupsSection[] = "Groups";
constexpr std::string_view kFileTag = "PMGROUP";

// The name of the group that AddItem and DeleteItem act on. CreateGroup and ShowGroup set it,
// ResetProgman clears it, and the group is looked up again by this name at each use.
std::optional<std::string>& Selected() {
  static std::optional<std::string> selected;
  return selected;
}

std::string WindowsDirectory() {
  char buffer[256];
  GetWindowsDirectory(buffer, sizeof buffer);
  return buffer;
}

// ---- Group files ----------------------------------------------------------------------------

std::optional<control::ProgmanGroup> ReadGroup(const std::string& file) {
  // Gives nullopt when the file can't be read or no line is exactly PMGROUP; the tag may stand on
  // any line. A later Name= or Show= line wins over an earlier one, and a Show= value that isn't a
  // number reads as 0.
  std::string contents;
  if (dos::control::ReadWholeFile(file, contents) != dos::kErrorNone) return std::nullopt;
  control::ProgmanGroup group;
  group.file = file;
  bool tagged = false;
  size_t at = 0;
  while (at < contents.size()) {
    size_t end = contents.find('\n', at);
    if (end == std::string::npos) end = contents.size();
    std::string_view line(contents.data() + at, end - at);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // every CR before the line feed
    at = end + 1;
    if (line == kFileTag) {
      tagged = true;
    } else if (line.starts_with("Name=")) {
      group.name = line.substr(5);
    } else if (line.starts_with("Show=")) {
      group.show_command = std::atoi(std::string(line.substr(5)).c_str());
    } else if (line.starts_with("Item=")) {
      std::string_view rest = line.substr(5);
      control::ProgmanItem item;
      size_t tab1 = rest.find('\t');
      size_t tab2 = tab1 == std::string_view::npos ? tab1 : rest.find('\t', tab1 + 1);
      // An item needs at least two tabs: "Item=A\tB" is skipped, while in "Item=A\tB\tC\tD" the
      // icon path is "C\tD".
      if (tab2 == std::string_view::npos) continue;
      item.name = rest.substr(0, tab1);
      item.command_line = rest.substr(tab1 + 1, tab2 - tab1 - 1);
      item.icon_path = rest.substr(tab2 + 1);
      group.items.push_back(item);
    }
  }
  if (!tagged) return std::nullopt;
  return group;
}

bool WriteGroup(const control::ProgmanGroup& group) {
  std::string out = std::string(kFileTag) + "\r\n";
  out += "Name=" + group.name + "\r\n";
  out += "Show=" + std::to_string(group.show_command) + "\r\n";
  for (const auto& item : group.items) {
    out += "Item=" + item.name + "\t" + item.command_line + "\t" + item.icon_path + "\r\n";
  }
  // The whole file is rewritten in the order ReadGroup parses: tag, name, show command, then the
  // items.
  return dos::control::ReplaceWholeFile(group.file, out) == dos::kErrorNone;
}

// The group files that PROGMAN.INI lists, with their keys.
std::vector<std::pair<std::string, std::string>> ListedFiles() {
  // The key list comes zero-separated, and n counts its bytes; an empty key ends it. Keys whose
  // value is empty are left out.
  std::vector<char> keys(4096);
  int n = GetPrivateProfileString(kGroupsSection, nullptr, "", keys.data(), static_cast<int>(keys.size()), kIniFile);
  std::vector<std::pair<std::string, std::string>> files;
  for (int at = 0; at < n;) {
    std::string key(keys.data() + at);
    at += static_cast<int>(key.size()) + 1;
    if (key.empty()) break;
    char value[256];
    GetPrivateProfileString(kGroupsSection, key.c_str(), "", value, sizeof value, kIniFile);
    if (value[0] != '\0') files.emplace_back(key, value);
  }
  return files;
}

std::optional<control::ProgmanGroup> FindGroup(std::string_view name) {
  for (const auto& [key, file] : ListedFiles()) {
    auto group = ReadGroup(file);
    if (group && text::EqualNoCase(group->name, name)) return group;
  }
  return std::nullopt;
}

// A group file's path: a name without a directory lies in the Windows directory; without a
// name, the group name's first eight letters or digits and ".GRP".
std::string GroupFilePath(std::string_view group_name, std::string_view file) {
  // For example, "My Apps 2" gives MYAPPS2.GRP in the Windows directory, and a name with no
  // letters or digits gives GROUP.GRP.
  if (file.empty()) {
    std::string base;
    for (char c : group_name) {
      if (base.size() < 8 && std::isalnum(static_cast<unsigned char>(c))) base += text::Upper(c);
    }
    if (base.empty()) base = "GROUP";
    return dospath::Join(WindowsDirectory(), base + ".GRP");
  }
  if (file.find('\\') == std::string_view::npos && file.find(':') == std::string_view::npos) {
    return dospath::Join(WindowsDirectory(), file);
  }
  return std::string(file);
}

// A file already listed (compared normalised and without case) counts as registered and writes
// nothing. Otherwise it takes the first free GroupN key: with Group1 and Group3 taken, it writes
// Group2. The loop ends because only finitely many keys are taken.
bool RegisterGroup(const std::string& file) {
  auto files = ListedFiles();
  for (const auto& listed : files) {
    if (text::EqualNoCase(dospath::Normalise(listed.second), dospath::Normalise(file))) return true;
  }
  for (int n = 1;; ++n) {
    std::string key = "Group" + std::to_string(n);
    bool taken = false;
    for (const auto& listed : files) taken = taken || text::EqualNoCase(listed.first, key);
    if (!taken) return WritePrivateProfileString(kGroupsSection, key.c_str(), file.c_str(), kIniFile) != 0;
  }
}

// ---- Commands -------------------------------------------------------------------------------

struct Command {
  std::string name;
  std::vector<std::string> args;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses "[Name(arg,...)][Name]..." with blanks between the parts; nullopt when malformed.
std::optional<std::vector<Command>> Parse(std::string_view s) {
  std::vector<Command> commands;
  size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && IsSpace(s[i])) ++i;
  };
  skip();
  while (i < s.size()) {
    if (s[i] != '[') return std::nullopt;
    ++i;
    skip();
    Command command;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) command.name += s[i++];
    if (command.name.empty()) return std::nullopt;
    skip();
    if (i < s.size() && s[i] == '(') {
      ++i;
      for (;;) {
        skip();
        std::string arg;
        // A quoted argument is taken exactly as written, with no escapes; an unquoted one ends at
        // ',', ')', '[' or ']' and loses its outer blanks.
        if (i < s.size() && s[i] == '"') {
          size_t close = s.find('"', i + 1);
          if (close == std::string_view::npos) return std::nullopt;
          arg = s.substr(i + 1, close - i - 1);
          i = close + 1;
          skip();
        } else {
          while (i < s.size() && s[i] != ',' && s[i] != ')' && s[i] != '[' && s[i] != ']') arg += s[i++];
          arg = text::Trim(arg);
        }
        // "()" therefore gives one empty argument, while a command without parentheses has none.
        command.args.push_back(arg);
        if (i >= s.size()) return std::nullopt;
        if (s[i] == ')') break;
        if (s[i] != ',') return std::nullopt;
        ++i;
      }
      ++i;
      skip();
    }
    if (i >= s.size() || s[i] != ']') return std::nullopt;
    ++i;
    commands.push_back(std::move(command));
    skip();
  }
  // A string that is empty or only blanks is malformed.
  if (commands.empty()) return std::nullopt;
  return commands;
}

// RuleFor checks the argument count before run is called, so each run function can index its
// required arguments without checking.
struct CommandRule {
  const char* name;
  size_t min_args;
  size_t max_args;
  bool (*run)(const std::vector<std::string>& args);
};

// An existing group of that name is only selected, and the file argument is ignored. A new group
// gets show command 1 and becomes selected only after both its file and its PROGMAN.INI entry are
// written.
bool CreateGroup(const std::vector<std::string>& args) {
  if (args[0].empty()) return false;
  if (auto existing = FindGroup(args[0])) {
    Selected() = existing->name;
    return true;
  }
  control::ProgmanGroup group;
  group.name = args[0];
  group.file = GroupFilePath(args[0], args.size() > 1 ? args[1] : "");
  group.show_command = 1;
  if (!WriteGroup(group) || !RegisterGroup(group.file)) return false;
  Selected() = group.name;
  return true;
}

bool ShowGroup(const std::vector<std::string>& args) {
  char* end = nullptr;
  long show = std::strtol(args[1].c_str(), &end, 10);
  // The show command must be a whole decimal number from 0 to 9: "3x" and "" fail.
  if (args[1].empty() || *end != '\0' || show < 0 || show > 9) return false;
  auto group = FindGroup(args[0]);
  if (!group) return false;
  group->show_command = static_cast<int>(show);
  if (!WriteGroup(*group)) return false;
  Selected() = group->name;
  return true;
}

std::optional<control::ProgmanGroup> SelectedGroup() {
  if (!Selected()) return std::nullopt;
  return FindGroup(*Selected());
}

// The selected group must exist. Arguments past the third are accepted but unused.
bool AddItem(const std::vector<std::string>& args) {
  if (args[0].empty()) return false;
  auto group = SelectedGroup();
  if (!group) return false;
  control::ProgmanItem item;
  item.command_line = args[0];
  item.name = args.size() > 1 ? args[1] : "";
  // For example, "C:\WIN\NOTEPAD.EXE README.TXT" gives the name NOTEPAD.
  if (item.name.empty()) {
    // The program file's name without directory and extension.
    std::string_view program = std::string_view(args[0]).substr(0, args[0].find(' '));
    program =
        program.substr(program.find_last_of("\\:") == std::string_view::npos ? 0 : program.find_last_of("\\:") + 1);
    item.name = program.substr(0, program.find('.'));
  }
  item.icon_path = args.size() > 2 ? args[2] : "";
  group->items.push_back(item);
  return WriteGroup(*group);
}

// Only the first item whose name matches, ignoring case, is removed.
bool DeleteItem(const std::vector<std::string>& args) {
  auto group = SelectedGroup();
  if (!group) return false;
  auto it = std::find_if(group->items.begin(), group->items.end(),
                         [&](const control::ProgmanItem& item) { return text::EqualNoCase(item.name, args[0]); });
  if (it == group->items.end()) return false;
  group->items.erase(it);
  return WriteGroup(*group);
}

constexpr CommandRule kCommands[] = {
    {"CreateGroup", 1, 3, CreateGroup},
    {"ShowGroup", 2, 2, ShowGroup},
    {"AddItem", 1, 8, AddItem},
    {"DeleteItem", 1, 1, DeleteItem},
};

// Names match without regard to case; a known name with the wrong number of arguments is rejected
// like an unknown one.
const CommandRule* RuleFor(const Command& command) {
  for (const CommandRule& rule : kCommands) {
    if (text::EqualNoCase(rule.name, command.name) && command.args.size() >= rule.min_args &&
        command.args.size() <= rule.max_args) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace

namespace detail {

// Every command is parsed and checked before any runs, so an unknown or malformed one anywhere
// means nothing is done. Commands then run in order and stop at the first failure, and what the
// earlier ones wrote stays on disk.
bool ProgmanExecute(std::string_view commands) {
  auto parsed = Parse(commands);
  if (!parsed) return false;
  std::vector<const CommandRule*> rules;
  for (const Command& command : *parsed) {
    const CommandRule* rule = RuleFor(command);
    if (rule == nullptr) return false;
    rules.push_back(rule);
  }
  for (size_t n = 0; n < rules.size(); ++n) {
    if (!rules[n]->run((*parsed)[n].args)) return false;
  }
  return true;
}

void ResetProgman() { Selected().reset(); }

}  // namespace detail

namespace control {

// Prints an item as, for example, "Notepad: NOTEPAD.EXE (NOTEPAD.ICO)".
std::ostream& operator<<(std::ostream& os, const ProgmanItem& item) {
  return os << item.name << ": " << item.command_line << " (" << item.icon_path << ")";
}

}  // namespace control

namespace control {

// Groups come in PROGMAN.INI's key order; a listed file that can't be read or lacks the tag is
// left out.
std::vector<ProgmanGroup> ProgmanGroups() {
  std::vector<ProgmanGroup> groups;
  for (const auto& [key, file] : ListedFiles()) {
    if (auto group = ReadGroup(file)) groups.push_back(std::move(*group));
  }
  return groups;
}

std::optional<ProgmanGroup> FindProgmanGroup(const std::string& name) { return FindGroup(name); }

}  // namespace control

}  // namespace win
