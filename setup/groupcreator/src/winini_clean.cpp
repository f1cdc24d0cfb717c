// WIN.INI clean-up: once the group creator has run, Windows must no longer start it, so its
// entry leaves every LOAD= line. WIN.INI is rewritten through WIN$TEMP.INI in the Windows
// directory.
#include <array>
#include <span>
#include <string>
#include <vector>

#include "dos/control.h"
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

bool IsTokenEnd(char c) { return c == ' ' || c == ','; }
bool IsTokenStart(char c) { return c == ' ' || c == ',' || c == '='; }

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
  const uint16_t error = dos::WriteFile(
      file.Handle(), std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()), count);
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

bool RemoveGroupCreatorToken(std::string& line) {
  const std::string upper = UpperCaseCopy(line);
  const std::size_t word = upper.find("MKGRPVD");
  if (upper.find("LOAD=") == std::string::npos || word == std::string::npos) return false;
  // 0-based: the token runs from the character after the separator before it up to and with the
  // first blank or comma after it (or the line's last character).
  std::size_t start = word;
  while (start > 0 && !IsTokenStart(line[start])) --start;
  if (IsTokenStart(line[start])) ++start;
  std::size_t end = word;
  while (end + 1 < line.size() && !IsTokenEnd(line[end])) ++end;
  line.erase(start, end - start + 1);
  for (std::size_t blanks = line.find("  "); blanks != std::string::npos; blanks = line.find("  ", blanks)) {
    line.erase(blanks, 1);
  }
  line = StripSpaces(line);
  return true;
}

void CleanWinIniLoad(const TmkGrpWindow& window) {
  const ShortString ini_path = window.WinDir + "Win.INI";
  const ShortString temp_path = window.WinDir + "WIN$TEMP.INI";

  DosFile ini;
  if (ini.Open(ini_path) != dos::kErrorNone) return;
  DosFile temp;
  if (const uint16_t error = temp.Create(temp_path); error != dos::kErrorNone) RunError(error, kAtCreate);

  std::string contents;  // what WIN$TEMP.INI holds
  for (std::string& line : SplitLines(ReadText(ini))) {
    RemoveGroupCreatorToken(line);
    WriteLine(temp, line);
    contents += line + "\r\n";
  }
  ini.Close();
  temp.Close();

  // WIN$TEMP.INI now holds the settings whole. WIN.INI is replaced in one step, so that the
  // Windows directory never lacks a WIN.INI; a read-only WIN.INI stays, as DOS would not delete
  // it. A failed replacement is not reported: WIN.INI stays as it was and WIN$TEMP.INI beside it.
  uint8_t attributes = 0;
  if (dos::GetFileAttributes(ini_path.View(), attributes) != dos::kErrorNone ||
      (attributes & dos::kAttrReadOnly) != 0) {
    return;
  }
  if (dos::control::ReplaceWholeFile(ini_path.View(), contents) == dos::kErrorNone) {
    dos::DeleteFile(temp_path.View());
  }
}

}  // namespace mkgrpvd
