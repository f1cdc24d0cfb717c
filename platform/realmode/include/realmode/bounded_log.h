// The stand-ins' records of what a program asked them (requests, calls, messages) keep only the
// newest entries, so that a program running for hours does not grow with every request. A test
// reads them right after the calls it looks at; none looks further back than kLogKeep entries.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace realmode {

inline constexpr std::size_t kLogKeep = 1024;

// Appends an entry; once the log holds twice kLogKeep entries the oldest are dropped down to
// kLogKeep, so the log never holds more than 2 * kLogKeep and appending stays cheap. Returns how
// many entries were dropped from the front.
template <typename T, typename Entry>
std::size_t AppendToLog(std::vector<T>& log, Entry&& entry) {
  std::size_t dropped = 0;
  if (log.size() >= 2 * kLogKeep) {
    dropped = log.size() - (kLogKeep - 1);
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(dropped));
  }
  log.push_back(std::forward<Entry>(entry));
  return dropped;
}

}  // namespace realmode
