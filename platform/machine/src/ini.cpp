#include "machine/ini.h"

#include <algorithm>
#include <cctype>

#include "machine/error.h"

namespace machine {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<IniDocument> IniDocument::Parse(std::string_view text, std::string* error, int* error_line) {
  IniDocument doc;
  std::string section;
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    // A line ends with "\n" or "\r\n"; a file carried twice through a text-mode copy ends its
    // lines with "\r\r\n", and those extra CRs are line end too (Text() writes "\n" alone).
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    Line line{std::string(raw), {}, {}, false};
    std::string_view t = Trim(raw);
    if (t.empty() || t.front() == ';' || t.front() == '#') {
      line.section = section;
    } else if (t.front() == '[') {
      if (t.back() != ']' || Trim(t.substr(1, t.size() - 2)).empty()) {
        if (error) *error = "line " + std::to_string(number) + ": a section name must stand in brackets: " + std::string(t);
        if (error_line) *error_line = number;
        return std::nullopt;
      }
      section = std::string(Trim(t.substr(1, t.size() - 2)));
      line.section = section;
      line.is_header = true;
    } else {
      std::size_t eq = t.find('=');
      if (eq == std::string_view::npos || Trim(t.substr(0, eq)).empty()) {
        if (error) *error = "line " + std::to_string(number) + ": expected key=value, [section] or a ; comment: " + std::string(t);
        if (error_line) *error_line = number;
        return std::nullopt;
      }
      if (section.empty()) {
        if (error) *error = "line " + std::to_string(number) + ": key=value before the first [section]: " + std::string(t);
        if (error_line) *error_line = number;
        return std::nullopt;
      }
      line.section = section;
      line.key = std::string(Trim(t.substr(0, eq)));
    }
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  for (const Line& line : lines_) {
    if (!line.key.empty() && SameName(line.section, section) && SameName(line.key, key)) {
      std::string_view t = Trim(line.text);
      return std::string(Trim(t.substr(t.find('=') + 1)));
    }
  }
  return std::nullopt;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  // Exactly what Parse and Get would not give back: a line break ends the line, blanks at the
  // ends are trimmed.
  bool line_break = value.find('\n') != std::string_view::npos;
  if (line_break || Trim(value).size() != value.size()) {
    throw MachineError("the value of " + std::string(key) + " cannot be stored as given: " +
                       (line_break ? "it holds a line break" : "it begins or ends with a blank"));
  }
  std::string text = std::string(key) + "=" + std::string(value);
  std::optional<std::size_t> last_in_section;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Line& line = lines_[i];
    if (!SameName(line.section, section)) continue;
    if (!line.key.empty() && SameName(line.key, key)) {
      line.text = text;
      return;
    }
    if (line.is_header || !line.key.empty()) last_in_section = i;
  }
  if (!last_in_section) {
    // A new section stands after a blank line, or right under a comment that introduces it.
    std::string_view last = lines_.empty() ? std::string_view() : Trim(lines_.back().text);
    if (!last.empty() && last.front() != ';' && last.front() != '#') lines_.push_back(Line{"", lines_.back().section, {}, false});
    lines_.push_back(Line{"[" + std::string(section) + "]", std::string(section), {}, true});
    last_in_section = lines_.size() - 1;
  }
  Line added{text, lines_[*last_in_section].section, std::string(key), false};
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*last_in_section + 1), std::move(added));
}

bool IniDocument::CommentOut(std::string_view section, std::string_view key, std::string_view mark) {
  bool found = false;
  for (Line& line : lines_) {
    if (!SameName(line.section, section)) continue;
    bool hit = key.empty() ? (line.is_header || !line.key.empty()) : (!line.key.empty() && SameName(line.key, key));
    if (!hit) continue;
    line.text = std::string(mark) + line.text;
    line.key.clear();
    line.is_header = false;
    found = true;
  }
  return found;
}

bool IniDocument::HasSection(std::string_view section) const {
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const Line& l) { return l.is_header && SameName(l.section, section); });
}

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> names;
  for (const Line& line : lines_) {
    if (!line.is_header) continue;
    bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, line.section); });
    if (!seen) names.push_back(line.section);
  }
  return names;
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  for (const Line& line : lines_) {
    if (!line.key.empty() && SameName(line.section, section)) keys.push_back(line.key);
  }
  return keys;
}

void IniDocument::AddComment(std::string_view text) {
  std::string section = lines_.empty() ? std::string() : lines_.back().section;
  lines_.push_back(Line{text.empty() ? std::string() : "; " + std::string(text), section, {}, false});
}

std::string IniDocument::Text() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.text;
    out += '\n';
  }
  return out;
}

}  // namespace machine
