#include "win/profile.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/control.h"
#include "dos/dos.h"
#include "dos_path.h"
#include "text.h"
#include "win/system_control.h"

namespace win {

namespace {

constexpr char kEndOfText = '\x1A';  // ^Z: DOS tools stop reading a text file there

// One line of an initialisation file, as offsets into its text.
struct Line {
  size_t begin = 0;  // its first byte
  size_t end = 0;    // the end of its text, before its CR, LF or CR LF
  size_t next = 0;   // the first byte after its line ending
};

struct Entry {
  std::string_view key;
  std::string_view value;
  size_t equals = 0;       // offset of the '='
  size_t value_begin = 0;  // offset of the value's first non-blank (or the line's end)
};

// A section: its header line, the index after its last line, and its last non-blank line
// (the header itself when it has none).
struct Section {
  size_t header = 0;
  size_t end = 0;
  size_t last_filled = 0;
};

class IniText {
 public:
  // Lines end at CR, LF or CR LF; the text ends at the first ^Z, and what follows it is no part
  // of the settings.
  explicit IniText(std::string_view text) : text_(text), text_end_(std::min(text.find(kEndOfText), text.size())) {
    size_t pos = 0;
    while (pos < text_end_) {
      Line line{pos, 0, 0};
      size_t ending = text_.substr(0, text_end_).find_first_of("\r\n", pos);
      if (ending == std::string_view::npos) {
        line.end = line.next = text_end_;
      } else {
        line.end = ending;
        bool cr_lf = text_[ending] == '\r' && ending + 1 < text_end_ && text_[ending + 1] == '\n';
        line.next = ending + (cr_lf ? 2 : 1);
      }
      lines_.push_back(line);
      pos = line.next;
    }
  }

  // Where the settings' text ends: at the ^Z, or at the end of the file.
  size_t text_end() const { return text_end_; }
  const std::vector<Line>& lines() const { return lines_; }
  std::string_view Content(size_t i) const { return text_.substr(lines_[i].begin, lines_[i].end - lines_[i].begin); }
  bool Blank(size_t i) const { return text::Trim(Content(i)).empty(); }
  bool HasEnding(size_t i) const { return lines_[i].next > lines_[i].end; }

  // The line ending of new lines: the first one that the file uses (CR, LF or CR LF), else CR LF.
  std::string_view Ending() const {
    for (const Line& line : lines_) {
      if (line.next > line.end) return text_.substr(line.end, line.next - line.end);
    }
    return "\r\n";
  }

  std::optional<std::string_view> HeaderName(size_t i) const {
    std::string_view s = text::Trim(Content(i));
    if (s.empty() || s.front() != '[') return std::nullopt;
    s.remove_prefix(1);
    return text::Trim(s.substr(0, s.find(']')));
  }

  std::optional<Entry> EntryAt(size_t i) const {
    std::string_view s = Content(i);
    std::string_view trimmed = text::Trim(s);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
    size_t equals = s.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    Entry entry;
    entry.key = text::Trim(s.substr(0, equals));
    entry.value = text::Trim(s.substr(equals + 1));
    entry.equals = lines_[i].begin + equals;
    entry.value_begin = entry.value.empty() ? lines_[i].end : static_cast<size_t>(entry.value.data() - text_.data());
    return entry;
  }

  std::optional<Section> FindSection(std::string_view name) const {
    name = text::Trim(name);
    for (size_t i = 0; i < lines_.size(); ++i) {
      auto header = HeaderName(i);
      if (!header || !text::EqualNoCase(*header, name)) continue;
      Section section{i, i + 1, i};
      while (section.end < lines_.size() && !HeaderName(section.end)) {
        if (!Blank(section.end)) section.last_filled = section.end;
        ++section.end;
      }
      return section;
    }
    return std::nullopt;
  }

  std::optional<size_t> FindKey(const Section& section, std::string_view key) const {
    key = text::Trim(key);
    for (size_t i = section.header + 1; i < section.end; ++i) {
      auto entry = EntryAt(i);
      if (entry && text::EqualNoCase(entry->key, key)) return i;
    }
    return std::nullopt;
  }

  std::vector<std::string_view> SectionNames() const {
    std::vector<std::string_view> names;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (auto header = HeaderName(i)) names.push_back(*header);
    }
    return names;
  }

  std::vector<std::string_view> KeyNames(const Section& section) const {
    std::vector<std::string_view> names;
    for (size_t i = section.header + 1; i < section.end; ++i) {
      if (auto entry = EntryAt(i)) names.push_back(entry->key);
    }
    return names;
  }

 private:
  std::string_view text_;
  size_t text_end_;
  std::vector<Line> lines_;
};

// A value as the programs get it: one matching pair of double or single quotes around it is
// removed ("yes" and 'yes' read as yes).
std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The default as the programs get it: without its trailing blanks.
std::string_view DefaultValue(LPCSTR default_value) {
  std::string_view s = text::OrEmpty(default_value);
  while (!s.empty() && text::IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Splice(std::string_view text, size_t from, size_t to, std::string_view replacement) {
  std::string out;
  out.reserve(text.size() + replacement.size());
  out.append(text.substr(0, from));
  out.append(replacement);
  out.append(text.substr(to));
  return out;
}

// Names zero-terminated one after the other, with one more zero after the last, as Windows
// gives them for a NULL key or section.
int CopyNameList(const std::vector<std::string_view>& names, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  int pos = 0;
  for (std::string_view name : names) {
    int room = size - 1 - pos;  // bytes before the final zero
    if (static_cast<int>(name.size()) + 1 > room) {
      if (room > 0) pos += text::CopyCut(name, buffer + pos, room) + 1;
      buffer[size - 1] = '\0';
      return size - 2;
    }
    pos += text::CopyCut(name, buffer + pos, room) + 1;
  }
  buffer[pos] = '\0';
  if (pos == 0) buffer[1] = '\0';
  return pos;
}

// The file's text after the write, or nothing when the write changes nothing.
std::optional<std::string> ApplyWrite(std::string_view old_text, std::string_view section,
                                      std::optional<std::string_view> key, std::optional<std::string_view> value) {
  IniText ini(old_text);
  const auto& lines = ini.lines();
  const std::string_view eol = ini.Ending();
  auto found = ini.FindSection(section);

  if (!key) {  // delete the section
    if (!found) return std::nullopt;
    return Splice(old_text, lines[found->header].begin, lines[found->last_filled].next, "");
  }
  std::optional<size_t> line = found ? ini.FindKey(*found, *key) : std::nullopt;
  if (!value) {  // delete the key
    if (!line) return std::nullopt;
    return Splice(old_text, lines[*line].begin, lines[*line].next, "");
  }
  if (line) {  // replace the value in place, keeping the key's spelling and the blanks after '='
    auto entry = ini.EntryAt(*line);
    size_t from = value->empty() ? entry->equals + 1 : entry->value_begin;
    return Splice(old_text, from, lines[*line].end, *value);
  }

  std::string entry_line = std::string(*key) + "=" + std::string(*value);
  if (found) {  // a new key after the section's last non-blank line
    const Line& anchor = lines[found->last_filled];
    if (!ini.HasEnding(found->last_filled)) {
      return Splice(old_text, anchor.next, anchor.next, std::string(eol) + entry_line);
    }
    return Splice(old_text, anchor.next, anchor.next, entry_line + std::string(eol));
  }

  // A new section at the end of the text (before a ^Z), set off by a blank line; a text that
  // ended without a line ending still does.
  std::string out(old_text.substr(0, ini.text_end()));
  bool open_end = !lines.empty() && !ini.HasEnding(lines.size() - 1);
  if (open_end) out.append(eol);
  if (!lines.empty() && !ini.Blank(lines.size() - 1)) out.append(eol);
  out.append("[").append(section).append("]").append(eol).append(entry_line);
  if (!open_end) out.append(eol);
  out.append(old_text.substr(ini.text_end()));
  return out;
}

std::string PrivateProfilePath(std::string_view file) {
  if (file.find_first_of("\\/:") == std::string_view::npos) {
    return dospath::Join(control::System().windows_directory, file);
  }
  return std::string(file);
}

int ReadProfile(const std::string& path, LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, int size) {
  std::string contents;
  if (dos::control::ReadWholeFile(path, contents) != dos::kErrorNone) contents.clear();
  IniText ini(contents);
  if (section == nullptr) return CopyNameList(ini.SectionNames(), buffer, size);
  auto found = ini.FindSection(section);
  if (key == nullptr) return CopyNameList(found ? ini.KeyNames(*found) : std::vector<std::string_view>{}, buffer, size);
  if (found) {
    if (auto line = ini.FindKey(*found, key)) return text::CopyCut(Unquoted(ini.EntryAt(*line)->value), buffer, size);
  }
  return text::CopyCut(DefaultValue(default_value), buffer, size);
}

BOOL RewriteProfile(const std::string& path, LPCSTR section, LPCSTR key, LPCSTR value) {
  std::string contents;
  uint16_t error = dos::control::ReadWholeFile(path, contents);
  if (error == dos::kErrorFileNotFound) {
    contents.clear();
  } else if (error != dos::kErrorNone) {
    return 0;  // never overwrite a file that could not be read
  }
  auto as_optional = [](LPCSTR s) { return s ? std::optional<std::string_view>(s) : std::nullopt; };
  auto updated = ApplyWrite(contents, section, as_optional(key), as_optional(value));
  if (!updated) return 1;
  return dos::control::ReplaceWholeFile(path, *updated) == dos::kErrorNone ? 1 : 0;
}

// Other programs write the same files: the read, the change and the rename happen under the
// machine's lock on its shared files, so that no program's write is lost.
// A WIN.INI that a stopped rewrite left as WIN$TEMP.INI is put back first: a write into a new,
// empty WIN.INI would leave the copy's settings aside for good.
BOOL WriteProfile(const std::string& path, LPCSTR section, LPCSTR key, LPCSTR value) {
  if (section == nullptr) return 0;
  const auto rewrite = [&] {
    control::RecoverWinIni();
    return RewriteProfile(path, section, key, value);
  };
  const auto with_file_lock = control::System().with_file_lock;
  if (!with_file_lock) return rewrite();
  BOOL result = 0;
  if (!with_file_lock([&] { result = rewrite(); })) return 0;
  return result;
}

}  // namespace

int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, int size) {
  return ReadProfile(PrivateProfilePath("WIN.INI"), section, key, default_value, buffer, size);
}

BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value) {
  return WriteProfile(PrivateProfilePath("WIN.INI"), section, key, value);
}

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, int size, LPCSTR file) {
  if (file == nullptr) return text::CopyCut(DefaultValue(default_value), buffer, size);
  return ReadProfile(PrivateProfilePath(file), section, key, default_value, buffer, size);
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (file == nullptr) return 0;
  return WriteProfile(PrivateProfilePath(file), section, key, value);
}

}  // namespace win
