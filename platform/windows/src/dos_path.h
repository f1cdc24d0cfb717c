// DOS path forms used by the shell and profile stand-ins.
#pragma once

#include <string>
#include <string_view>

namespace win::dospath {

// `directory` + "\" + `name`, without doubling a backslash that ends `directory` (C:\).
std::string Join(std::string_view directory, std::string_view name);

// The canonical form of a path: upper case, "\" as separator, "." and ".." resolved, no doubled
// or trailing backslash ("C:\" for a root). Paths with a drive and a backslash after it come out
// as they would from DOS's own name expansion; others are only cleaned.
std::string Normalise(std::string_view path);

// The absolute, canonical form of a DOS path: one without a drive is on the current drive, one
// without a leading backslash is relative to its drive's current directory.
std::string Absolute(std::string_view path);

// The path up to, not including, its last backslash (empty when it has none).
std::string_view Directory(std::string_view path);

}  // namespace win::dospath
