// The process environment of one test. The programs and the machine layer take settings from
// variables that begin with kProgramVariablePrefix (which machine, headless, how a program was
// started); a caller's shell that sets one must change neither what a test sees nor what the
// programs that it starts see.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

inline constexpr char kProgramVariablePrefix[] = "VANDREL_";

// Made in a fixture, it unsets every variable that begins with kProgramVariablePrefix; Set
// sets a variable (of any name) for this test only. At its end every variable it touched has
// the caller's value again.
class Environment {
 public:
  Environment();
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Keep(const std::string& name);  // remembers the caller's value before the first change

  std::vector<std::pair<std::string, std::optional<std::string>>> caller_;
};

}  // namespace test_support
