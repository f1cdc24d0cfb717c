// String lists: text lines and whole files on DOS paths.
#include <filesystem>
#include <fstream>

#include "dos/control.h"
#include "fixture.h"
#include "test_support/temp_folder.h"

namespace vcl {
namespace {

using namespace testing;

// Tests TStringList's line editing, its splitting and joining of text, and its loading and saving
// of whole files on DOS paths. Each test starts with the DOS layer reset and drive C mapped to a
// fresh temporary host folder, so a file the list writes can be read back as raw host bytes with
// HostFile. TearDown resets the DOS layer again, so no drive mapping or injected write failure is
// left over for the next test.
class StringsTest : public VclTest {
 protected:
  void SetUp() override {
    VclTest::SetUp();
    // The reset has to come before MapDrive, since a reset after it would drop the mapping of C.
    dos::control::Reset();
    dos::control::MapDrive('C', folder_.path());
  }
  void TearDown() override {
    dos::control::Reset();
    VclTest::TearDown();
  }
  std::string HostFile(const std::string& name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    // Binary mode keeps CR LF pairs as they are, so the tests can check the exact line endings the
    // list wrote.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  test_support::TempFolder folder_{"vcl-strings"};
};

TEST_F(StringsTest, EditingLines) {
  TStringList list;
  list.Add("b");
  list.Insert(0, "a");
  list.Add("b");  // duplicates stay
  // Trace: after the three calls above the list is [a, b, b]; SetStrings(2) makes it [a, b, c],
  // and Delete(1) leaves [a, c].
  list.SetStrings(2, "c");
  list.Delete(1);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(list.IndexOf("c"), 1);
  EXPECT_THROW(list.Strings(2), EStringListError);
  // Insert at Count appends, as LoadAndSaveWholeFiles does with index 2 on two lines; index 3 is
  // past the end and throws.
  EXPECT_THROW(list.Insert(3, "x"), EStringListError);
}

TEST_F(StringsTest, TextSplitsAtCrLfOrLf) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A lone CR does not split a line, a final line break adds no empty last line, and "\r\n\r\n"
  // holds two empty lines.
  for (const Case& c : std::vector<Case>{{"", {}},
                                         {"one", {"one"}},
                                         {"one\r\ntwo\r\n", {"one", "two"}},
                                         {"one\ntwo", {"one", "two"}},
                                         {"\r\n\r\n", {"", ""}},
                                         {"a\rb\n", {"a\rb"}}}) {
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(list.Lines(), c.lines) << c.text;
  }
  TStringList list{"x", "", "y"};
  // Text ends every line with CR LF, the last one included.
  EXPECT_EQ(list.Text(), "x\r\n\r\ny\r\n");
}

TEST_F(StringsTest, LoadAndSaveWholeFiles) {
  // The first line ends with a bare LF; the save below writes it back with CR LF, and the
  // lowercase path reaches the same file.
  std::ofstream(folder_ / "AUTOEXEC.BAT", std::ios::binary) << "@ECHO OFF\nC:\\DOS\\MSCDEX.EXE /D:MSCD001\r\n";
  TStringList list;
  list.LoadFromFile("c:\\autoexec.bat");
  ASSERT_EQ(list.Count(), 2);
  list.Insert(2, "C:\\CDROM\\VANDREL /A");
  list.SaveToFile("C:\\AUTOEXEC.BAT");
  EXPECT_EQ(HostFile("AUTOEXEC.BAT"), "@ECHO OFF\r\nC:\\DOS\\MSCDEX.EXE /D:MSCD001\r\nC:\\CDROM\\VANDREL /A\r\n");

  // An empty list saves as an empty file with no line break.
  list.Clear();
  list.SaveToFile("C:\\AUTOEXEC.BAT");
  EXPECT_EQ(HostFile("AUTOEXEC.BAT"), "");
}

TEST_F(StringsTest, FileErrorsNameTheFile) {
  TStringList list{"line"};
  try {
    list.LoadFromFile("C:\\MISSING.BAT");
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message, "Cannot open file C:\\MISSING.BAT");
  }
  EXPECT_EQ(list.Count(), 1) << "a failed load keeps the list";

  std::ofstream(folder_ / "AUTOEXEC.BAT", std::ios::binary) << "old\r\n";
  // The failed save must leave the file's old bytes unchanged.
  dos::control::FailWrites("C:\\AUTOEXEC.BAT");
  try {
    list.SaveToFile("C:\\AUTOEXEC.BAT");
    FAIL() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message, "Cannot create file C:\\AUTOEXEC.BAT");
  }
  EXPECT_EQ(HostFile("AUTOEXEC.BAT"), "old\r\n") << "the old contents survive";
  // A drive that was never mapped also fails as EFCreateError.
  EXPECT_THROW(list.SaveToFile("Q:\\X.BAT"), EFCreateError);
}

}  // namespace
}  // namespace vcl
