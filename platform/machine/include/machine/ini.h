// A file in INI syntax that keeps every line it was read with: sections in brackets, key=value
// lines, comments (";" or "#") and blank lines. Section and key names compare without regard to
// case. Setting a value rewrites only that line, so comments and lines this code does not know
// survive a rewrite.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace machine {

class IniDocument {
 public:
  // Parses text; a line that is neither a section, a key=value line, a comment nor blank gives
  // an error "line N: ..." in *error (and N in *error_line) and nullopt.
  static std::optional<IniDocument> Parse(std::string_view text, std::string* error, int* error_line = nullptr);

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Sets a value: rewrites the key's line, or adds the key at the end of the section (after its
  // last key), or adds the section at the end of the document. A value that would not read back
  // as given (a line break, blanks at its ends) throws MachineError.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Turns the key's lines in the section (or, for an empty key, the whole section with its
  // header) into comments that begin with `mark`; false when there was no such line.
  bool CommentOut(std::string_view section, std::string_view key, std::string_view mark);
  bool HasSection(std::string_view section) const;
  // Section names in document order (each once, as first written).
  std::vector<std::string> Sections() const;
  // Keys of a section in document order.
  std::vector<std::string> Keys(std::string_view section) const;
  // A comment line at the end of the document (or, with an empty text, a blank line).
  void AddComment(std::string_view text);

  // The document as text, lines ended by "\n".
  std::string Text() const;

 private:
  struct Line {
    std::string text;     // the line as written (without its line end)
    std::string section;  // the section it belongs to ("" before the first section)
    std::string key;      // key of a key=value line, else empty
    bool is_header = false;
  };
  // Lookups go through an index, so that a document of many sections answers each Get and Set
  // without walking its lines: by a hash of the names folded to lower case, the first line of
  // each key and the last header or key line of each section (where Set adds a key). A slot
  // held by another name of the same hash sends the lookup through the lines.
  using Index = std::unordered_map<std::size_t, std::size_t>;
  std::optional<std::size_t> KeyLine(std::string_view section, std::string_view key) const;
  std::optional<std::size_t> LastSectionLine(std::string_view section) const;
  void Reindex();
  void IndexLine(std::size_t at);
  void LineInserted(std::size_t at);
  std::vector<Line> lines_;
  Index key_lines_;      // hash of "section\nkey" -> first line of the key
  Index section_lines_;  // hash of "section" -> last header or key line of the section
};

}  // namespace machine
