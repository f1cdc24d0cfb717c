/*
 * Checks that Environment hides only the prefixed variables during its lifetime and restores every
 * variable it touched. The caller's values are set with setenv before the block and removed after
 * the checks.
 */
#include "test_support/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace test_support {
namespace {

std::optional<std::string> Get(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(EnvironmentTest, ProgramVariablesAreGoneForTheTestAndBackAfterIt) {
  ::setenv("VANDREL_PROBE", "caller", 1);
  ::setenv("OTHER_PROBE", "caller", 1);
  ::unsetenv("VANDREL_SET_PROBE");
  {
    // Construction has already unset VANDREL_PROBE by this point.
    test_support::Environment env;
    EXPECT_EQ(Get("VANDREL_PROBE"), std::nullopt);
    EXPECT_EQ(Get("OTHER_PROBE"), "caller");  // only the programs' own variables go
    env.Set("VANDREL_SET_PROBE", "test");
    env.Set("OTHER_PROBE", "test");
    // VANDREL_PROBE was already recorded by the constructor, so restoring it brings back "caller",
    // not the unset state.
    env.Set("VANDREL_PROBE", "test");
    EXPECT_EQ(Get("VANDREL_SET_PROBE"), "test");
  }
  EXPECT_EQ(Get("VANDREL_PROBE"), "caller");
  EXPECT_EQ(Get("OTHER_PROBE"), "caller");
  // A variable that was absent before Set is removed again.
  EXPECT_EQ(Get("VANDREL_SET_PROBE"), std::nullopt);
  ::unsetenv("VANDREL_PROBE");
  ::unsetenv("OTHER_PROBE");
}

}  // namespace
}  // namespace test_support
