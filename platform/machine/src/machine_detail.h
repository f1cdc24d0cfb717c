// What the parts of the Machine class share: opening and installing it (machine.cpp), its steps
// around the state file and the lock (step.cpp) and the front panel's changes (panel_changes.cpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "hostfiles/ascii_case.h"

namespace machine::detail {

// A step waits this long for another program's step; steps take milliseconds.
inline constexpr auto kLockWait = std::chrono::seconds(20);

inline std::string Quote(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

using hostfiles::ascii::Upper;

}  // namespace machine::detail
