#include "win/profile.h"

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

// One line of an initialisation file, as offsets into its text.
struct Line {
  size_t begin = 0;  // its first byte
  size_t end = 0;    // the end of its text, before CR LF or LF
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
  explicit IniText(std::string_view text) : text_(text) {
    size_t pos = 0;
    while (pos < text_.size()) {
      Line line{pos, 0, 0};
      size_t newline = text_.find('\n', pos);
      if (newline == std::string_view::npos) {
        line.end = line.next = text_.size();
      } else {
        line.next = newline + 1;
        line.end = newline > pos && text_[newline - 1] == '\r' ? newline - 1 : newline;
      }
      lines_.push_back(line);
      pos = line.next;
    }
  }

  std::string_view text() const { return text_; }
  const std::vector<Line>& lines() const { return lines_; }
  std::string_view Content(size_t i) const { return text_.substr(lines_[i].begin, lines_[i].end - lines_[i].begin); }
  bool Blank(size_t i) const { return text::Trim(Content(i)).empty(); }
  bool HasEnding(size_t i) const { return lines_[i].next > lines_[i].end; }

  // The line ending of new lines: the first one that the file uses, else CR LF.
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
  std::vector<Line> lines_;
};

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
                                      std::optional<std::string_view> key,
                                      std::optional<std::string_view> value) {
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

  // A new section at the end, set off by a blank line; a file that ended without a line
  // ending still does.
  std::string out(old_text);
  bool open_end = !lines.empty() && !ini.HasEnding(lines.size() - 1);
  if (open_end) out.append(eol);
  if (!lines.empty() && !ini.Blank(lines.size() - 1)) out.append(eol);
  out.append("[").append(section).append("]").append(eol).append(entry_line);
  if (!open_end) out.append(eol);
  return out;
}

std::string PrivateProfilePath(std::string_view file) {
  if (file.find_first_of("\\/:") == std::string_view::npos) {
    return dospath::Join(control::System().windows_directory, file);
  }
  return std::string(file);
}

int ReadProfile(const std::string& path, LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer,
                int size) {
  std::string contents;
  if (dos::control::ReadWholeFile(path, contents) != dos::kErrorNone) contents.clear();
  IniText ini(contents);
  if (section == nullptr) return CopyNameList(ini.SectionNames(), buffer, size);
  auto found = ini.FindSection(section);
  if (key == nullptr) return CopyNameList(found ? ini.KeyNames(*found) : std::vector<std::string_view>{}, buffer, size);
  if (found) {
    if (auto line = ini.FindKey(*found, key)) return text::CopyCut(ini.EntryAt(*line)->value, buffer, size);
  }
  return text::CopyCut(text::OrEmpty(default_value), buffer, size);
}

BOOL WriteProfile(const std::string& path, LPCSTR section, LPCSTR key, LPCSTR value) {
  if (section == nullptr) return 0;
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

}  // namespace

int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, int size) {
  return ReadProfile(PrivateProfilePath("WIN.INI"), section, key, default_value, buffer, size);
}

BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value) {
  return WriteProfile(PrivateProfilePath("WIN.INI"), section, key, value);
}

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, int size,
                            LPCSTR file) {
  if (file == nullptr) return text::CopyCut(text::OrEmpty(default_value), buffer, size);
  return ReadProfile(PrivateProfilePath(file), section, key, default_value, buffer, size);
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (file == nullptr) return 0;
  return WriteProfile(PrivateProfilePath(file), section, key, value);
}

}  // namespace win
