// WIN.INI clean-up: once the group creator has run, Windows must no longer start it, so its
// entry leaves the load= line of the [windows] section. WIN.INI is rewritten through
// WIN$TEMP.INI in the Windows directory, with DOS's own calls.
#include <array>
#include <span>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "groupcreator.h"

namespace mkgrpvd {

namespace {

constexpr uint16_t kDiskWriteError = 101;  // a write that wrote less than asked (disk full)

// Offsets of the steps in the error report.
constexpr uint16_t kAtCreate = 0x0210;
constexpr uint16_t kAtRead = 0x0230;
constexpr uint16_t kAtWrite = 0x0250;
constexpr uint16_t kAtClose = 0x0270;

constexpr char kCtrlZ = '\x1A';

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A program entry of the load= line names the group creator: its file name, after any drive and
// directory, is MKGRPVD with no extension or with .EXE.
bool NamesGroupCreator(std::string_view entry) {
  if (const std::size_t slash = entry.find_last_of("\\:"); slash != std::string_view::npos) {
    entry.remove_prefix(slash + 1);
  }
  const std::size_t dot = entry.find('.');
  const std::string base = UpperCaseCopy(entry.substr(0, dot));
  const std::string extension = dot == std::string_view::npos ? "" : UpperCaseCopy(entry.substr(dot + 1));
  return base == "MKGRPVD" && (extension.empty() || extension == "EXE");
}

// A DOS file handle that is closed when the run ends early; Close reports its error.
class DosFile {
 public:
  DosFile() = default;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  ~DosFile() {
    if (open_) dos::CloseFile(handle_);
  }
  uint16_t Open(const ShortString& path) { return Opened(dos::OpenFile(path.View(), dos::kOpenRead, handle_)); }
  uint16_t Create(const ShortString& path) { return Opened(dos::CreateFile(path.View(), 0, handle_)); }
  uint16_t Handle() const { return handle_; }
  void Close() {
    open_ = false;
    if (const uint16_t error = dos::CloseFile(handle_); error != dos::kErrorNone) RunError(error, kAtClose);
  }

 private:
  uint16_t Opened(uint16_t error) {
    open_ = error == dos::kErrorNone;
    return error;
  }
  uint16_t handle_ = 0;
  bool open_ = false;
};

// The file's text. A Ctrl-Z as its last byte marks its end.
std::string ReadText(const DosFile& file) {
  std::string text;
  std::array<uint8_t, 512> chunk;
  for (;;) {
    uint32_t count = 0;
    if (const uint16_t error = dos::ReadFile(file.Handle(), chunk, count); error != dos::kErrorNone) {
      RunError(error, kAtRead);
    }
    if (count == 0) break;
    text.append(chunk.begin(), chunk.begin() + count);
  }
  if (!text.empty() && text.back() == kCtrlZ) text.pop_back();
  return text;
}

// The text's lines: a line ends at LF, and a CR just before the LF belongs to the line end; a
// last line without an end counts. Lines are kept whole however long they are.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

void WriteLine(const DosFile& file, const std::string& line) {
  const std::string out = line + "\r\n";
  uint32_t count = 0;
  const uint16_t error =
      dos::WriteFile(file.Handle(), std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()), count);
  if (error != dos::kErrorNone) RunError(error, kAtWrite);
  if (count != out.size()) RunError(kDiskWriteError, kAtWrite);
}

}  // namespace

std::string UpperCaseCopy(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string StripSpaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return std::string(text);
}

bool LoadLineCleaner::Clean(std::string& line) {
  const std::string_view text = TrimBlanks(line);
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    const std::string_view name = text.substr(1, close == std::string_view::npos ? close : close - 1);
    in_windows_section_ = UpperCaseCopy(TrimBlanks(name)) == "WINDOWS";
    return false;
  }
  const std::size_t equals = line.find('=');
  if (!in_windows_section_ || equals == std::string::npos ||
      UpperCaseCopy(TrimBlanks(std::string_view(line).substr(0, equals))) != "LOAD") {
    return false;
  }
  for (std::size_t start = equals + 1; start < line.size();) {
    if (IsSeparator(line[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < line.size() && !IsSeparator(line[end])) ++end;
    if (!NamesGroupCreator(std::string_view(line).substr(start, end - start))) {
      start = end;
      continue;
    }
    line.erase(start, end - start + (end < line.size() ? 1 : 0));
    for (std::size_t blanks = line.find("  "); blanks != std::string::npos; blanks = line.find("  ", blanks)) {
      line.erase(blanks, 1);
    }
    line = StripSpaces(line);
    return true;
  }
  return false;
}

void CleanWinIniLoad(const TmkGrpWindow& window) {
  const ShortString ini_path = window.WinDir + "Win.INI";
  const ShortString temp_path = window.WinDir + "WIN$TEMP.INI";

  DosFile ini;
  if (ini.Open(ini_path) != dos::kErrorNone) return;
  DosFile temp;
  if (const uint16_t error = temp.Create(temp_path); error != dos::kErrorNone) RunError(error, kAtCreate);

  LoadLineCleaner cleaner;
  for (std::string& line : SplitLines(ReadText(ini))) {
    cleaner.Clean(line);
    WriteLine(temp, line);
  }
  ini.Close();
  temp.Close();

  // WIN$TEMP.INI now holds the settings whole. A WIN.INI that cannot be deleted (read-only)
  // makes the rename fail too, so both files stay; after a failed rename the settings are in
  // WIN$TEMP.INI. Neither failure is reported.
  dos::DeleteFile(ini_path.View());
  dos::RenameFile(temp_path.View(), ini_path.View());
}

}  // namespace mkgrpvd
