// DOS names: one path component in the 11-character form that DOS keeps in directory entries
// (name padded to 8, extension padded to 3, upper case), and find-first pattern matching on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dos::names {

// Parses one component ("readme.txt", "*.INF") into its 11-character form. As DOS does, a name
// longer than 8 characters or an extension longer than 3 is cut (`truncated` tells). With
// wildcards allowed, "*" fills the rest of its part with "?". nullopt for a name DOS refuses:
// empty, starting with a dot, a second dot, a blank, a control character, a character outside
// ASCII, one of " * + , . / : ; < = > ? [ \ ] | (wildcards unless allowed).
std::optional<std::string> ParseComponent(std::string_view text, bool allow_wildcards, bool* truncated = nullptr);

// "NAME.EXT" (or "NAME" without an extension) of an 11-character form.
std::string Display(std::string_view fcb);

// The 11-character form of "." and "..".
std::string DotForm(bool dot_dot);

// The DOS name under which a host entry appears: its upper-case name when that is already a
// valid 8.3 name exactly as written, else nullopt (the entry stays invisible to DOS).
std::optional<std::string> VisibleName(std::string_view host_name);

// Find-first matching of two 11-character forms: "?" in the pattern matches any character,
// including the blank padding.
bool Matches(std::string_view pattern, std::string_view fcb);

bool HasWildcards(std::string_view fcb);

// Whether an 11-character form names one of DOS's own character devices (NUL, CON, AUX, PRN,
// COM1 to COM4, LPT1 to LPT3, CLOCK$), which DOS finds in every directory and with any extension.
bool IsDeviceName(std::string_view fcb);

}  // namespace dos::names
