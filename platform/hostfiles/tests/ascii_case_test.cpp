#include "hostfiles/ascii_case.h"

#include <gtest/gtest.h>

namespace hostfiles {
namespace {

// Only a to z change: the letters at both ends, and never the neighbours of the range nor a byte
// above 7Fh, which a host locale such as Latin-1 would fold too.
TEST(AsciiCase, FoldsOnlyTheLettersAToZ) {
  EXPECT_EQ(hostfiles::ascii::ToUpper("az`{AZ@[09$ ~"), "AZ`{AZ@[09$ ~");
  EXPECT_EQ(hostfiles::ascii::ToUpper("caf\xe9\xff"), "CAF\xe9\xff");
}

TEST(AsciiCase, ComparesWithoutRegardToCaseAndLength) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Scsimgr$", "SCSIMGR$", true},
      {"win.ini", "WIN.INI", true},
      {"", "", true},
      {"WIN.INI", "WIN.IN", false},
      {"a", "b", false},
      {"\xe9", "\xc9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hostfiles::ascii::EqualNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace hostfiles
