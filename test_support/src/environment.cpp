/*
 * Gives one test its own view of the process environment and hands the caller's back at the end.
 * The constructor collects the names of the prefixed variables and then unsets them; Set and Unset
 * both go through Keep, which records a variable's value before the first change, and the
 * destructor puts each recorded variable back.
 */
#include "test_support/environment.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>

extern char** environ;

namespace test_support {

Environment::Environment() {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, kProgramVariablePrefix, std::strlen(kProgramVariablePrefix)) != 0) continue;
    const char* equals = std::strchr(*e, '=');
    if (equals != nullptr) names.emplace_back(*e, static_cast<std::size_t>(equals - *e));
  }
  // The names are gathered before anything is unset, because unsetenv changes the environ array
  // that the first loop walks.
  for (const std::string& name : names) Unset(name);
}

Environment::~Environment() {
  // A record without a value means the variable was absent, so it is unset again.
  for (auto it = caller_.rbegin(); it != caller_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void Environment::Set(const std::string& name, const std::string& value) {
  Keep(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void Environment::Unset(const std::string& name) {
  Keep(name);
  ::unsetenv(name.c_str());
}

void Environment::Keep(const std::string& name) {
  // Only the first touch is recorded, so a later Set cannot replace the caller's value with a
  // test's.
  if (std::any_of(caller_.begin(), caller_.end(), [&](const auto& kept) { return kept.first == name; })) return;
  const char* value = std::getenv(name.c_str());
  caller_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace test_support
