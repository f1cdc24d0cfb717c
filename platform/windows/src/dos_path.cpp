/*
 * Builds and canonicalises DOS path strings. A path without a drive takes the DOS layer's current
 * drive. A relative path is placed under that drive's current directory, and the result is passed
 * through the normaliser, which upper-cases components and resolves dot parts.
 */
#include "dos_path.h"

#include <vector>

#include "dos/dos.h"
#include "text.h"

namespace win::dospath {

std::string Join(std::string_view directory, std::string_view name) {
  std::string out(directory);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out.push_back('\\');
  out.append(name);
  return out;
}

std::string Normalise(std::string_view path) {
  std::string out;
  if (path.size() >= 2 && path[1] == ':') {
    out = {text::Upper(path[0]), ':'};
    path.remove_prefix(2);
  }
  bool rooted = !path.empty() && (path.front() == '\\' || path.front() == '/');
  std::vector<std::string> parts;
  size_t pos = 0;
  // The loop runs once more after the last separator so that the final part is handled. Empty
  // parts from doubled or trailing separators are dropped.
  while (pos <= path.size()) {
    size_t stop = path.find_first_of("\\/", pos);
    if (stop == std::string_view::npos) stop = path.size();
    std::string_view part = path.substr(pos, stop - pos);
    // ".." removes the previous part. Above a root it is discarded (C:\..\X gives C:\X); in a
    // relative path it is kept (A\..\..\B gives ..\B).
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.emplace_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(text::ToUpper(part));
    }
    pos = stop + 1;
  }
  if (rooted) out.push_back('\\');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(parts[i]);
  }
  return out;
}

std::string Absolute(std::string_view path) {
  char drive = 0;
  if (path.size() >= 2 && path[1] == ':') {
    drive = text::Upper(path[0]);
    path.remove_prefix(2);
  } else {
    // GetCurrentDrive counts from 0 for A.
    drive = static_cast<char>('A' + dos::GetCurrentDrive());
  }
  std::string full{drive, ':', '\\'};
  if (path.empty() || (path.front() != '\\' && path.front() != '/')) {
    std::string current;
    if (drive >= 'A' && drive <= 'Z' &&
        dos::GetCurrentDirectory(static_cast<uint8_t>(drive - 'A' + 1), current) == dos::kErrorNone) {
      full = Join(full, current);
    }
    full = Join(full, path);
  } else {
    full.append(path.substr(1));
  }
  return Normalise(full);
}

std::string_view Directory(std::string_view path) {
  size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

}  // namespace win::dospath
