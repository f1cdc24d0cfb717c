// The WIN.INI LOAD= clean-up: the line edit and the rewrite of the file.
#include <string>

#include "fixture.h"
#include "groupcreator.h"
#include "test_support/assertions.h"

namespace mkgrpvd {
namespace {

// Each case is one line under a section header.
TEST(LoadLineCleaner, RemovesOnlyTheGroupCreatorsOwnEntryFromTheWindowsLoadLine) {
  struct Case {
    const char* section;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"[windows]", "load=nwpopup.exe C:\\SETUP\\MKGRPVD.EXE", "load=nwpopup.exe"},
      {"[windows]", "LOAD=C:\\SETUP\\MKGRPVD.EXE,nwpopup.exe", "LOAD=nwpopup.exe"},
      {"[windows]", "LOAD=mkgrpvd", "LOAD="},
      {"[windows]", "load=a.exe  mkgrpvd.exe  b.exe", "load=a.exe b.exe"},
      {"[windows]", "run=mkgrpvd.exe", "run=mkgrpvd.exe"},
      {"[windows]", "load=mkgrpvd.exe b.exe mkgrpvd", "load=b.exe mkgrpvd"},  // only the first
      {"[windows]", "  load=x.exe,MkGrpVd  ", "load=x.exe,"},
      // a tab separates entries as a blank does
      {"[windows]", "load=a.exe\tmkgrpvd.exe\tb.exe", "load=a.exe\tb.exe"},
      {"[windows]", "load=a.exe\tb.exe", "load=a.exe\tb.exe"},
      // blanks or tabs around the key and the equals sign
      {"[windows]", "load = x.exe mkgrpvd", "load = x.exe"},
      {"[windows]", "\tLoad\t=\tC:\\MKGRPVD.EXE", "\tLoad\t=\t"},  // tabs are not trimmed
      {"[ Windows ]", "load=D:mkgrpvd.exe y.exe", "load=y.exe"},
      // entries that only contain the name are other programs
      {"[windows]", "load=notmkgrpvd.exe mkgrpvd2.exe C:\\MKGRPVD\\TOOL.EXE mkgrpvd.com",
       "load=notmkgrpvd.exe mkgrpvd2.exe C:\\MKGRPVD\\TOOL.EXE mkgrpvd.com"},
      {"[windows]", "load=mkgrpvd.bak mkgrpvd.exe", "load=mkgrpvd.bak"},
      // not the [windows] section's load key: Windows does not start these
      {"[windows]", "MKGRPVD.EXE load=x", "MKGRPVD.EXE load=x"},
      {"[windows]", ";load=mkgrpvd.exe", ";load=mkgrpvd.exe"},
      {"[windows]", "loader=mkgrpvd.exe", "loader=mkgrpvd.exe"},
      {"[MyTools]", "load=C:\\SETUP\\MKGRPVD.EXE", "load=C:\\SETUP\\MKGRPVD.EXE"},
      {"[windows.old]", "load=mkgrpvd", "load=mkgrpvd"},
  };
  for (const Case& c : cases) {
    mkgrpvd::LoadLineCleaner cleaner;
    std::string header = c.section;
    EXPECT_FALSE(cleaner.Clean(header));
    EXPECT_EQ(header, c.section);
    std::string line = c.in;
    EXPECT_EQ(cleaner.Clean(line), std::string(c.in) != c.out) << c.in;
    EXPECT_EQ(line, c.out) << c.section << " " << c.in;
  }
}

TEST(LoadLineCleaner, CaseAndBlanksHelpers) {
  EXPECT_EQ(mkgrpvd::UpperCaseCopy("load=Äb1 z"), "LOAD=ÄB1 Z");
  EXPECT_EQ(mkgrpvd::StripSpaces("  \ta b\t  "), "\ta b\t");
}

class CleanWinIniTest : public testing::GroupCreatorTest {
 protected:
  void Clean() {
    mkgrpvd::TmkGrpWindow window(nullptr, "t");
    window.WinDir = "C:\\WINDOWS\\";
    mkgrpvd::CleanWinIniLoad(window);
  }
};

TEST_F(CleanWinIniTest, AFileWithoutTheEntryComesBackLineByLineWithCrLf) {
  const std::string long_line = "long=" + std::string(300, 'x');
  WriteHost("WINDOWS/WIN.INI", "[windows]\nload=a.exe\r\nrun=mkgrpvd\n\n" + long_line + "\nlast\x1A");
  Clean();
  EXPECT_EQ(ReadHost("WINDOWS/WIN.INI"), "[windows]\r\nload=a.exe\r\nrun=mkgrpvd\r\n\r\n" + long_line + "\r\nlast\r\n");
  EXPECT_FALSE(ReadHost("WINDOWS/WIN$TEMP.INI").has_value());
  EXPECT_EQ(dos::control::OpenHandleCount(), 0);
}

TEST_F(CleanWinIniTest, LongLoadLinesAreEditedAndKeptWhole) {
  const std::string programs(280, 'p');
  WriteHost("WINDOWS/WIN.INI", "[windows]\r\nload=" + programs +
                                   " C:\\SETUP\\MKGRPVD.EXE x.exe\r\n"
                                   "[Other]\r\nload=mkgrpvd\r\n[WINDOWS]\r\nload=mkgrpvd\r\n");
  Clean();
  EXPECT_EQ(ReadHost("WINDOWS/WIN.INI"), "[windows]\r\nload=" + programs +
                                             " x.exe\r\n"
                                             "[Other]\r\nload=mkgrpvd\r\n[WINDOWS]\r\nload=\r\n");
}

TEST_F(CleanWinIniTest, WithoutWinIniNothingIsMade) {
  Clean();
  EXPECT_FALSE(ReadHost("WINDOWS/WIN.INI").has_value());
  EXPECT_FALSE(ReadHost("WINDOWS/WIN$TEMP.INI").has_value());
}

// WIN.INI is replaced through DOS: deleted, then WIN$TEMP.INI renamed to it. A read-only
// WIN.INI cannot be deleted; the rename then fails as well and both files keep the settings.
TEST_F(CleanWinIniTest, AReadOnlyWinIniStaysWithTheTemporaryCopyBesideIt) {
  const std::string before = "[windows]\r\nload=mkgrpvd x.exe\r\n";
  WriteHost("WINDOWS/WIN.INI", before);
  ASSERT_HEX_EQ(dos::SetFileAttributes("C:\\WINDOWS\\WIN.INI", dos::kAttrReadOnly), dos::kErrorNone);
  Clean();
  EXPECT_EQ(ReadHost("WINDOWS/WIN.INI"), before);
  EXPECT_EQ(ReadHost("WINDOWS/WIN$TEMP.INI"), "[windows]\r\nload=x.exe\r\n");
  EXPECT_EQ(dos::control::OpenHandleCount(), 0);
}

}  // namespace
}  // namespace mkgrpvd
