// The WIN.INI LOAD= clean-up: the line edit and the rewrite of the file.
#include <string>

#include "fixture.h"
#include "groupcreator.h"

namespace {

using mkgrpvd::RemoveGroupCreatorToken;

TEST(RemoveGroupCreatorToken, EditsOnlyLoadLinesAndOnlyTheFirstToken) {
  struct Case {
    const char* in;
    const char* out;
    bool edited;
  };
  const Case cases[] = {
      {"load=nwpopup.exe C:\\SETUP\\MKGRPVD.EXE", "load=nwpopup.exe", true},
      {"LOAD=C:\\SETUP\\MKGRPVD.EXE,nwpopup.exe", "LOAD=nwpopup.exe", true},
      {"LOAD=mkgrpvd", "LOAD=", true},
      {"load=a.exe  mkgrpvd.exe  b.exe", "load=a.exe b.exe", true},
      {"run=mkgrpvd.exe", "run=mkgrpvd.exe", false},
      {"load=mkgrpvd.exe b.exe mkgrpvd", "load=b.exe mkgrpvd", true},
      {"MKGRPVD.EXE load=x", "load=x", true},
      {"load=a.exe\tmkgrpvd.exe", "load=", true},  // a tab separates nothing
      {"Load = x.exe mkgrpvd", "Load = x.exe mkgrpvd", false},
      {"  load=x.exe,MkGrpVd  ", "load=x.exe,", true},
  };
  for (const Case& c : cases) {
    std::string line = c.in;
    const bool edited = RemoveGroupCreatorToken(line);
    EXPECT_EQ(line, c.out) << c.in;
    EXPECT_EQ(edited, c.edited) << c.in;
  }
}

TEST(RemoveGroupCreatorToken, CaseAndBlanksHelpers) {
  EXPECT_EQ(mkgrpvd::UpperCaseCopy("load=Äb1 z"), "LOAD=ÄB1 Z");
  EXPECT_EQ(mkgrpvd::StripSpaces("  \ta b\t  "), "\ta b\t");
}

class CleanWinIniTest : public mkgrpvd_test::GroupCreatorTest {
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
  WriteHost("WINDOWS/WIN.INI", "[windows]\r\nload=" + programs + " C:\\SETUP\\MKGRPVD.EXE x.exe\r\n");
  Clean();
  EXPECT_EQ(ReadHost("WINDOWS/WIN.INI"), "[windows]\r\nload=" + programs + " x.exe\r\n");
}

TEST_F(CleanWinIniTest, WithoutWinIniNothingIsMade) {
  Clean();
  EXPECT_FALSE(ReadHost("WINDOWS/WIN.INI").has_value());
  EXPECT_FALSE(ReadHost("WINDOWS/WIN$TEMP.INI").has_value());
}

TEST_F(CleanWinIniTest, AFailedReplacementLeavesWinIniAndTheTemporaryCopy) {
  const std::string before = "[windows]\r\nload=mkgrpvd x.exe\r\n";
  WriteHost("WINDOWS/WIN.INI", before);
  dos::control::FailWrites("C:\\WINDOWS\\WIN.INI");
  Clean();
  EXPECT_EQ(ReadHost("WINDOWS/WIN.INI"), before);
  EXPECT_EQ(ReadHost("WINDOWS/WIN$TEMP.INI"), "[windows]\r\nload=x.exe\r\n");

  // A read-only WIN.INI is not replaced either.
  dos::control::ClearWriteFaults();
  ASSERT_EQ(dos::SetFileAttributes("C:\\WINDOWS\\WIN.INI", dos::kAttrReadOnly), dos::kErrorNone);
  Clean();
  EXPECT_EQ(ReadHost("WINDOWS/WIN.INI"), before);
  EXPECT_EQ(ReadHost("WINDOWS/WIN$TEMP.INI"), "[windows]\r\nload=x.exe\r\n");
}

}  // namespace
