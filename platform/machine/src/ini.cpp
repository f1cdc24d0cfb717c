/*
 * Keeps an INI text as its lines, each with its raw text, its section and its key, so that Text()
 * gives back what Parse read, comments and spacing included, with only edited lines changed. Two
 * hash maps index the lines: a section's hash leads to its last header or key line, and a
 * section-plus-key hash leads to the key's first line. A hash that leads to a line of another name
 * falls back to a scan of all lines. Set and CommentOut keep the maps in step through IndexLine,
 * LineInserted and Reindex.
 */
#include "machine/ini.h"

#include <algorithm>
#include <cctype>

#include "machine/error.h"

namespace machine {

namespace {

// The casts to unsigned char keep negative chars out of isspace. An all-blank string comes back
// empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Names compare in ASCII without regard to case.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Sizes are compared first because std::equal with three iterators reads as many chars from b as a
// has. Bytes outside A–Z compare exactly.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

// FNV-1a over the folded names: a section's hash, and a key's hash going on from its section's.
constexpr std::size_t kHashStart = 14695981039346656037ull;
std::size_t HashOn(std::size_t h, std::string_view name) {
  for (char c : name) h = (h ^ static_cast<unsigned char>(Fold(c))) * 1099511628211ull;
  return h;
}
std::size_t SectionHash(std::string_view section) { return HashOn(kHashStart, section); }
// The "\n" keeps section "ab" with key "c" apart from section "a" with key "bc". Parse never gives
// a name with a line break, since it splits lines at "\n".
std::size_t KeyHash(std::size_t section_hash, std::string_view key) { return HashOn(HashOn(section_hash, "\n"), key); }

}  // namespace

// Comment and blank lines are skipped, so only header and key lines can be reached through the
// maps. Lines must be indexed in ascending order for the last/first rule to hold.
void IniDocument::IndexLine(std::size_t at) {
  const Line& line = lines_[at];
  if (!line.is_header && line.key.empty()) return;
  // Lines are indexed in order: the section's last line stays, the key's first.
  const std::size_t section_hash = SectionHash(line.section);
  auto [section, added] = section_lines_.try_emplace(section_hash, at);
  // A slot held by another section whose hash collides stays with it, and the later section is
  // then found by the scan in LastSectionLine.
  if (!added && SameName(lines_[section->second].section, line.section)) section->second = at;
  // try_emplace keeps an existing entry, so of duplicate keys in one section the first is found.
  if (!line.key.empty()) key_lines_.try_emplace(KeyHash(section_hash, line.key), at);
}

std::optional<std::size_t> IniDocument::KeyLine(std::string_view section, std::string_view key) const {
  auto found = key_lines_.find(KeyHash(SectionHash(section), key));
  if (found == key_lines_.end()) return std::nullopt;  // no line of that name: it would hold the slot
  const Line& line = lines_[found->second];
  // The slot may belong to another name with the same hash. Then every line is scanned, and the
  // first match wins, as it would through the index.
  if (SameName(line.section, section) && SameName(line.key, key)) return found->second;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!lines_[i].key.empty() && SameName(lines_[i].section, section) && SameName(lines_[i].key, key)) return i;
  }
  return std::nullopt;
}

// Set puts a new key right after this line, ahead of the comments or blank lines that trail the
// section: in "[a]", "x=1", "", "[b]", a new key of a lands between "x=1" and the blank.
std::optional<std::size_t> IniDocument::LastSectionLine(std::string_view section) const {
  auto found = section_lines_.find(SectionHash(section));
  if (found == section_lines_.end()) return std::nullopt;
  if (SameName(lines_[found->second].section, section)) return found->second;
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if ((line.is_header || !line.key.empty()) && SameName(line.section, section)) last = i;
  }
  return last;
}

// Needed whenever lines lose their key or header role, since IndexLine only adds. Reserving
// lines_.size() bounds the key map and spares rehashing.
void IniDocument::Reindex() {
  key_lines_.clear();
  section_lines_.clear();
  key_lines_.reserve(lines_.size());
  for (std::size_t i = 0; i < lines_.size(); ++i) IndexLine(i);
}

// Stored indexes at or after the new line move down by one and keep pointing at the same lines.
// The new line is indexed afterwards by the caller.
void IniDocument::LineInserted(std::size_t at) {
  for (auto& [name, line] : key_lines_) {
    if (line >= at) ++line;
  }
  for (auto& [name, line] : section_lines_) {
    if (line >= at) ++line;
  }
}

// Lines are counted from 1 for messages. Any bad line fails the whole parse. A text that ends in
// "\n" gives no empty last line, because the loop stops once text is empty.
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
      // The back() test already refuses a lone "[", so substr(1, size - 2) sees at least two
      // characters. "[]" and "[  ]" are refused as empty.
      if (t.back() != ']' || Trim(t.substr(1, t.size() - 2)).empty()) {
        if (error)
          *error = "line " + std::to_string(number) + ": a section name must stand in brackets: " + std::string(t);
        if (error_line) *error_line = number;
        return std::nullopt;
      }
      section = std::string(Trim(t.substr(1, t.size() - 2)));
      line.section = section;
      line.is_header = true;
    } else {
      // Only the first "=" splits the line, so "a = b=c" has key "a" and value "b=c".
      std::size_t eq = t.find('=');
      if (eq == std::string_view::npos || Trim(t.substr(0, eq)).empty()) {
        if (error)
          *error =
              "line " + std::to_string(number) + ": expected key=value, [section] or a ; comment: " + std::string(t);
        if (error_line) *error_line = number;
        return std::nullopt;
      }
      if (section.empty()) {
        if (error)
          *error = "line " + std::to_string(number) + ": key=value before the first [section]: " + std::string(t);
        if (error_line) *error_line = number;
        return std::nullopt;
      }
      line.section = section;
      line.key = std::string(Trim(t.substr(0, eq)));
    }
    doc.lines_.push_back(std::move(line));
  }
  doc.Reindex();
  return doc;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  std::optional<std::size_t> at = KeyLine(section, key);
  if (!at) return std::nullopt;
  std::string_view t = Trim(lines_[*at].text);
  // The line surely holds "=", since Parse required one and Set writes one. The value is trimmed,
  // which is why Set refuses values with blanks at their ends.
  return std::string(Trim(t.substr(t.find('=') + 1)));
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  // Exactly what Parse and Get would not give back: a line break ends the line, blanks at the
  // ends are trimmed.
  bool line_break = value.find('\n') != std::string_view::npos;
  // " x" and "x\n" throw, while "a b" passes, since inner blanks survive the trim.
  if (line_break || Trim(value).size() != value.size()) {
    throw MachineError("the value of " + std::string(key) + " cannot be stored as given: " +
                       (line_break ? "it holds a line break" : "it begins or ends with a blank"));
  }
  std::string text = std::string(key) + "=" + std::string(value);
  // An existing key keeps its place and only its text is rewritten, with the caller's spelling.
  // The line's key field and its index entries stay as they were.
  if (std::optional<std::size_t> at = KeyLine(section, key)) {
    lines_[*at].text = std::move(text);
    return;
  }
  std::optional<std::size_t> last_in_section = LastSectionLine(section);
  if (!last_in_section) {
    // A new section stands after a blank line, or right under a comment that introduces it.
    std::string_view last = lines_.empty() ? std::string_view() : Trim(lines_.back().text);
    // A first line needs no blank line before it. The blank line takes the previous line's section
    // and is not indexed.
    if (!last.empty() && last.front() != ';' && last.front() != '#')
      lines_.push_back(Line{"", lines_.back().section, {}, false});
    lines_.push_back(Line{"[" + std::string(section) + "]", std::string(section), {}, true});
    last_in_section = lines_.size() - 1;
    // Indexed at once, so that the key indexed below replaces it as the section's last line.
    IndexLine(*last_in_section);
  }
  const std::size_t at = *last_in_section + 1;
  // The new line takes the section's spelling as stored on its last line, not the caller's.
  Line added{text, lines_[*last_in_section].section, std::string(key), false};
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(added));
  // An append at the end moves no stored index. The shift must come before IndexLine(at), or the
  // new entry would be moved too.
  if (at + 1 < lines_.size()) LineInserted(at);
  IndexLine(at);
}

bool IniDocument::CommentOut(std::string_view section, std::string_view key, std::string_view mark) {
  bool found = false;
  for (Line& line : lines_) {
    if (!SameName(line.section, section)) continue;
    // An empty key comments out the whole section: every header and key line of that name.
    bool hit = key.empty() ? (line.is_header || !line.key.empty()) : (!line.key.empty() && SameName(line.key, key));
    if (!hit) continue;
    line.text = std::string(mark) + line.text;
    line.key.clear();
    line.is_header = false;
    found = true;
  }
  if (found) Reindex();
  return found;
}

bool IniDocument::HasSection(std::string_view section) const {
  // Every key line stands under its section's header, so a section with a header or key line
  // has its header.
  return LastSectionLine(section).has_value();
}

// Gives the names in order of first appearance, keeping the first spelling when a header repeats
// in another case.
std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> names;
  for (const Line& line : lines_) {
    if (!line.is_header) continue;
    bool seen =
        std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, line.section); });
    if (!seen) names.push_back(line.section);
  }
  return names;
}

// Lists every key line in document order, duplicates included.
std::vector<std::string> IniDocument::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  for (const Line& line : lines_) {
    if (!line.key.empty() && SameName(line.section, section)) keys.push_back(line.key);
  }
  return keys;
}

void IniDocument::AddComment(std::string_view text) {
  std::string section = lines_.empty() ? std::string() : lines_.back().section;
  // Empty text adds a blank line, not "; ". Appended at the end, the line shifts no index and gets
  // no entry.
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
