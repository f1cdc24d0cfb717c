/*
 * Tests the profile calls against files of a temporary machine; a host path such as
 * C/WINDOWS/WIN.INI holds the machine's C:\WINDOWS\WIN.INI. Reads look up section and key names
 * without case and with blanks trimmed, take the first match, strip one pair of matching quotes
 * and cut the value to the buffer. Writes change only the lines they must, copy the file's own
 * line endings and keep what follows a ^Z. They run under the system's file lock, and a failed
 * write leaves the old file. A write also recovers settings from WIN$TEMP.INI when WIN.INI is
 * missing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dos/control.h"
#include "temp_machine.h"
#include "win/profile.h"
#include "win/system_control.h"

namespace win {
namespace {

using testing::TempMachine;

class ProfileTest : public TempMachine {};

// The host path of the WIN.INI that GetProfileString and WriteProfileString use while the Windows
// directory is the default.
constexpr const char* kWinIni = "C/WINDOWS/WIN.INI";

// One read: size is the buffer length passed in, and expected is both the text the buffer must
// hold and, by its length, the return value.
struct ReadCase {
  const char* section;
  const char* key;
  const char* default_value;
  int size;
  const char* expected;
};

// The file has two sections named alike, but only the first is searched, so Extra gives the
// default. The first of the duplicate Minimize keys wins, and a line without '=' defines no key.
// ';' starts a comment only at the start of a line. With size 32, Long keeps 31 characters plus
// the zero. Of a default, trailing blanks are cut and leading ones kept. The default "0123456789"
// in 5 bytes becomes "0123".
TEST_F(ProfileTest, ReadRules) {
  WriteHost(kWinIni,
            "; comment before any section\r\n"
            "[Vandwin]\r\n"
            "XferMonitor = No  \r\n"
            "autorun=yes\r\n"
            "NoEquals line\r\n"
            ";Minimize=commented\r\n"
            "Minimize=first\r\n"
            "MINIMIZE=second\r\n"
            "[vandwin]\r\n"
            "Extra=in the second section of that name\r\n"
            "[ Other ]\n"
            "Long=0123456789012345678901234567890123456789\n"
            "Empty=\n"
            "\t Spaced Key \t=  spaced value ; not a comment  \n"
            "Quoted=\"as is\"");
  const ReadCase cases[] = {
      {"VANDWIN", "XFERMONITOR", "y", 32, "No"},
      {"vandwin", "Autorun", "y", 32, "yes"},
      {"VandWin", "minimize", "no", 32, "first"},
      {"VANDWIN", "Extra", "dflt", 32, "dflt"},
      {"VANDWIN", "NoEquals line", "dflt", 32, "dflt"},
      {"Other", "Long", "", 32, "0123456789012345678901234567890"},
      {"Other", "Long", "", 1, ""},
      {"Other", "Empty", "dflt", 32, ""},
      {" other ", " spaced KEY ", "", 32, "spaced value ; not a comment"},
      {"Other", "Quoted", "", 32, "as is"},
      {"Missing", "Key", "default text", 32, "default text"},
      {"Missing", "Key", " default text \t ", 32, " default text"},
      {"Missing", "Key", "0123456789", 5, "0123"},
      {"Other", "Missing", nullptr, 32, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + " size " + std::to_string(c.size));
    // The buffer is 4 bytes longer than the size passed and filled with '#', so a write past the
    // end shows at buffer[c.size].
    std::vector<char> buffer(static_cast<size_t>(c.size) + 4, '#');
    int copied = win::GetProfileString(c.section, c.key, c.default_value, buffer.data(), c.size);
    EXPECT_STREQ(buffer.data(), c.expected);
    EXPECT_EQ(copied, static_cast<int>(std::string(c.expected).size()));
    EXPECT_EQ(buffer[static_cast<size_t>(c.size)], '#');  // nothing written beyond the buffer
  }
  // A size of 0 returns 0 and writes nothing at all, not even the terminating zero.
  char untouched[2] = {'#', '#'};
  EXPECT_EQ(win::GetProfileString("Vandwin", "autorun", "", untouched, 0), 0);
  EXPECT_EQ(untouched[0], '#');
}

// How the file's text reads: quotes around values, line ends and the end of the text at ^Z.
TEST_F(ProfileTest, TextRules) {
  struct Case {
    const char* name;
    std::string file;
    const char* key;
    const char* expected;  // with the default "dflt"
  };
  const Case cases[] = {
      {"double quotes removed", "[s]\r\nk=\"yes\"\r\n", "k", "yes"},
      {"single quotes removed", "[s]\r\nk='no'\r\n", "k", "no"},
      {"one pair only", "[s]\r\nk=\"\"a\"\"\r\n", "k", "\"a\""},
      {"blanks inside the quotes stay", "[s]\r\nk = \" a b \"  \r\n", "k", " a b "},
      {"empty quotes are an empty value", "[s]\r\nk=\"\"\r\n", "k", ""},
      {"quotes that differ stay", "[s]\r\nk=\"a'\r\n", "k", "\"a'"},
      {"a lone quote stays", "[s]\r\nk=\"\r\n", "k", "\""},
      {"quotes not around the whole value stay", "[s]\r\nk=\"a\" b\r\n", "k", "\"a\" b"},
      {"CR ends lines", "[s]\ricon=x\ropen=SETUP.EXE\r", "open", "SETUP.EXE"},
      {"CR and LF mixed", "[s]\nj=1\rk=2\r\nl=3", "k", "2"},
      {"LF CR is two line ends", "[s]\n\rk=2\n\r", "k", "2"},
      {"^Z ends the last value", "[s]\r\nk=yes\x1A", "k", "yes"},
      {"nothing after ^Z is read", "[s]\r\n\x1A\r\nk=hidden\r\n", "k", "dflt"},
      {"a section after ^Z is not there", "[t]\r\n\x1A[s]\r\nk=hidden\r\n", "k", "dflt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHost("D/AUTORUN.INF", c.file);
    char buffer[32];
    int copied = win::GetPrivateProfileString("s", c.key, "dflt", buffer, sizeof buffer, "D:\\AUTORUN.INF");
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(copied, static_cast<int>(std::string(c.expected).size()));
  }
  // The quotes come off before the value is cut to the buffer.
  WriteHost("D/AUTORUN.INF", "[s]\r\nk=\"abcdef\"\r\n");
  // The quoted value has 8 bytes and abcdef has 6. The quotes come off first, and then 3
  // characters and the zero fill the 4 bytes, giving "abc". Cutting first would leave a quote in
  // the result.
  char small[4];
  EXPECT_EQ(win::GetPrivateProfileString("s", "k", "", small, sizeof small, "D:\\AUTORUN.INF"), 3);
  EXPECT_STREQ(small, "abc");
}

TEST_F(ProfileTest, MissingFileGivesTheDefaultCut) {
  char buffer[32];
  // With no WIN.INI at all, the default is returned and cut like a found value: "abcdef" in 4
  // bytes gives "abc" and returns 3.
  EXPECT_EQ(win::GetProfileString("VANDWIN", "Minimize", "no", buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "no");
  EXPECT_EQ(win::GetPrivateProfileString("AUTORUN", "open", "abcdef", buffer, 4, "D:\\AUTORUN.INF"), 3);
  EXPECT_STREQ(buffer, "abc");
}

TEST_F(ProfileTest, PrivateFileOnADiscWithKeysHoldingBackslashes) {
  WriteHost("D/AUTORUN.INF",
            "[autorun]\r\n"
            "shell\\sym=&Play Title\r\n"
            "shell\\sym\\command=PLAYER.EXE\r\n"
            "open=SETUP.EXE " +
                std::string(70, 'x') + "\r\n");
  char buffer[64];
  // A backslash is an ordinary character of a key name, and the names still match without case.
  EXPECT_EQ(win::GetPrivateProfileString("AUTORUN", "shell\\sym", "", buffer, 64, "D:\\AUTORUN.INF"), 11);
  EXPECT_STREQ(buffer, "&Play Title");
  EXPECT_EQ(win::GetPrivateProfileString("AUTORUN", "Shell\\Sym\\Command", "", buffer, 64, "D:\\AUTORUN.INF"), 10);
  EXPECT_STREQ(buffer, "PLAYER.EXE");
  // The value is 10 + 70 = 80 characters, and a 64-byte buffer keeps 63 of them: "SETUP.EXE " plus
  // 53 x.
  EXPECT_EQ(win::GetPrivateProfileString("AUTORUN", "open", "", buffer, 64, "D:\\AUTORUN.INF"), 63);
  EXPECT_EQ(std::string(buffer), "SETUP.EXE " + std::string(53, 'x'));
  // A bare name is a file of the Windows directory, a drive-relative one follows D:'s current
  // directory.
  EXPECT_EQ(win::GetPrivateProfileString("AUTORUN", "open", "none", buffer, 64, "AUTORUN.INF"), 4);
  EXPECT_EQ(win::GetPrivateProfileString("AUTORUN", "shell\\sym", "", buffer, 64, "d:autorun.inf"), 11);
}

TEST_F(ProfileTest, NullKeyListsKeysAndNullSectionListsSections) {
  WriteHost(kWinIni, "[a]\r\nOne=1\r\n;x=0\r\nTwo = 2\r\n[B]\r\nThree=3\r\n");
  char buffer[32];
  // With a null key the buffer holds each key name with its own zero and then one more zero. The
  // commented ;x is not listed, and "Two = 2" lists as "Two". The count excludes the final zero.
  int n = win::GetProfileString("A", nullptr, "", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n) + 1), std::string("One\0Two\0", 8) + '\0');
  n = win::GetProfileString(nullptr, nullptr, "", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n) + 1), std::string("a\0B\0\0", 5));
  // Too small: the last name is cut, the list still ends with two zeros.
  n = win::GetProfileString("A", nullptr, "", buffer, 7);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(std::string(buffer, 7), std::string("One\0T\0\0", 7));
  // A missing section returns 0 and still writes the two zeros of an empty list.
  n = win::GetProfileString("Missing", nullptr, "", buffer, sizeof buffer);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0\0", 2));
}

// One write: before is the file's text beforehand, with nullopt meaning no file, and after is the
// exact text afterwards, with nullopt meaning no file is expected.
struct WriteCase {
  const char* name;
  std::optional<std::string> before;  // nothing: no file
  const char* section;
  const char* key;
  const char* value;
  std::optional<std::string> after;
};

// A key is added after the section's last non-blank line. A new section comes after a blank line,
// unless the file already ends with one. Line ends copy the file's own, whether CR LF, LF or CR.
// Deleting a section removes its header, keys and comment, but the blank lines around it stay.
// Deleting a missing key in a missing file still returns 1 without creating the file.
TEST_F(ProfileTest, WritesKeepTheRestOfTheFileByteForByte) {
  const WriteCase cases[] = {
      {"value replaced in place", "; c\r\n[VANDWIN]\r\nXferMonitor = no\r\n\r\n[Other]\r\nx=1\r\n", "VANDWIN",
       "xfermonitor", "yes", "; c\r\n[VANDWIN]\r\nXferMonitor = yes\r\n\r\n[Other]\r\nx=1\r\n"},
      {"names compared without case", "[VandWin]\r\nMINIMIZE=no\r\n", "VANDWIN", "Minimize", "yes",
       "[VandWin]\r\nMINIMIZE=yes\r\n"},
      {"first of duplicate keys and sections", "[s]\r\nk=1\r\nk=2\r\n[s]\r\nk=3\r\n", "S", "K", "9",
       "[s]\r\nk=9\r\nk=2\r\n[s]\r\nk=3\r\n"},
      {"key added after the section's last non-blank line", "[VANDWIN]\nA=1\n; note\n\n[Other]\nB=2\n", "VANDWIN",
       "Minimize", "yes", "[VANDWIN]\nA=1\n; note\nMinimize=yes\n\n[Other]\nB=2\n"},
      {"mixed line endings stay", "[a]\r\nx=1\n[b]\r\ny=2\r\n", "b", "y", "3", "[a]\r\nx=1\n[b]\r\ny=3\r\n"},
      {"last line without line ending replaced", "[s]\r\nk=old", "s", "k", "new", "[s]\r\nk=new"},
      {"key added to a file without final line ending", "[s]\r\nk=v", "s", "j", "w", "[s]\r\nk=v\r\nj=w"},
      {"new section at the end", "[a]\r\nx=1\r\n", "VANDWIN", "Minimize", "yes",
       "[a]\r\nx=1\r\n\r\n[VANDWIN]\r\nMinimize=yes\r\n"},
      {"new section after a blank last line", "[a]\nx=1\n\n", "VANDWIN", "Minimize", "yes",
       "[a]\nx=1\n\n[VANDWIN]\nMinimize=yes\n"},
      {"new section in a file without final line ending", "[a]\nx=1", "b", "k", "v", "[a]\nx=1\n\n[b]\nk=v"},
      {"missing file created", std::nullopt, "VANDWIN", "Minimize", "yes", "[VANDWIN]\r\nMinimize=yes\r\n"},
      {"null value deletes the key", "[s]\r\na=1\r\nK = 2\r\nb=3\r\n", "s", "k", nullptr, "[s]\r\na=1\r\nb=3\r\n"},
      {"null key deletes the section", "[a]\r\nx=1\r\n\r\n[s]\r\nk=1\r\n; c\r\n\r\n[b]\r\ny=2\r\n", "S", nullptr,
       nullptr, "[a]\r\nx=1\r\n\r\n\r\n[b]\r\ny=2\r\n"},
      {"deleting a missing key creates no file", std::nullopt, "s", "k", nullptr, std::nullopt},
      {"CR-only file keeps its line ends", "[a]\rx=1\r", "a", "y", "2", "[a]\rx=1\ry=2\r"},
      {"new section in a CR-only file", "[a]\rx=1\r", "b", "k", "v", "[a]\rx=1\r\r[b]\rk=v\r"},
      {"new key before the ^Z", "[s]\r\nk=v\r\n\x1A", "s", "j", "w", "[s]\r\nk=v\r\nj=w\r\n\x1A"},
      {"new key after a last line ended by ^Z", "[s]\nk=v\x1A", "s", "j", "w", "[s]\nk=v\nj=w\x1A"},
      {"new section before the ^Z", "[a]\r\nx=1\r\n\x1A", "b", "k", "v", "[a]\r\nx=1\r\n\r\n[b]\r\nk=v\r\n\x1A"},
      {"what follows the ^Z stays as it is", "[a]\r\nx=1\r\n\x1A[b]\r\nk=old\r\n", "b", "k", "new",
       "[a]\r\nx=1\r\n\r\n[b]\r\nk=new\r\n\x1A[b]\r\nk=old\r\n"},
      {"value ended by ^Z replaced", "[s]\r\nk=old\x1A", "s", "k", "new", "[s]\r\nk=new\x1A"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the state its before field gives, without WIN.INI left over from the
    // previous case.
    std::filesystem::remove(Host(kWinIni));
    if (c.before) WriteHost(kWinIni, *c.before);
    EXPECT_EQ(win::WriteProfileString(c.section, c.key, c.value), 1);
    EXPECT_EQ(ReadHost(kWinIni), c.after);
  }
}

TEST_F(ProfileTest, WrittenValueIsReadBackFromTheConfiguredWindowsDirectory) {
  std::filesystem::create_directories(Host("C/WIN31"));
  // Setting the configured Windows directory moves WIN.INI to C:\WIN31 for both writes and reads.
  // The private path C:\WIN31\..\VANDREL.INI resolves to C:\VANDREL.INI.
  win::control::System().windows_directory = "C:\\WIN31";
  ASSERT_EQ(win::WriteProfileString("VANDWIN", "Autorun", "no"), 1);
  EXPECT_EQ(ReadHost("C/WIN31/WIN.INI"), "[VANDWIN]\r\nAutorun=no\r\n");
  EXPECT_FALSE(ReadHost(kWinIni).has_value());
  char buffer[32];
  EXPECT_EQ(win::GetProfileString("vandwin", "AUTORUN", "y", buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "no");
  ASSERT_EQ(win::WritePrivateProfileString("Drives", "Last", "E", "C:\\WIN31\\..\\VANDREL.INI"), 1);
  EXPECT_EQ(ReadHost("C/VANDREL.INI"), "[Drives]\r\nLast=E\r\n");
}

TEST_F(ProfileTest, FailedWriteLeavesTheOldFileAndReportsFalse) {
  const std::string before = "[VANDWIN]\r\nMinimize=no\r\n; keep me\r\n";
  WriteHost(kWinIni, before);
  // While writes to WIN.INI fail, both setting and deleting a key return 0 and the file stays byte
  // for byte. After the faults are cleared, the same write works and the other lines are kept.
  dos::control::FailWrites("C:\\WINDOWS\\WIN.INI");
  EXPECT_EQ(win::WriteProfileString("VANDWIN", "Minimize", "yes"), 0);
  EXPECT_EQ(win::WriteProfileString("VANDWIN", "Minimize", nullptr), 0);
  EXPECT_EQ(ReadHost(kWinIni), before);
  dos::control::ClearWriteFaults();
  EXPECT_EQ(win::WriteProfileString("VANDWIN", "Minimize", "yes"), 1);
  EXPECT_EQ(ReadHost(kWinIni), "[VANDWIN]\r\nMinimize=yes\r\n; keep me\r\n");
}

// Another program's write that ends just before this one takes the lock must be kept, and
// this write must be in the file before the lock is given back.
TEST_F(ProfileTest, WritesHoldTheFileLockFromReadToRename) {
  WriteHost(kWinIni, "[windows]\r\nload=\r\n");
  int locked = 0;
  // The hook appends an other=N line before running the work, as if another program's write had
  // finished just before the lock was taken. It then checks that KeyN is already in the file
  // before the lock is given back. other=2 lands inside [VANDWIN], so Key2 follows it as the
  // section's last line.
  win::control::System().with_file_lock = [&](const std::function<void()>& work) {
    ++locked;
    WriteHost(kWinIni, *ReadHost(kWinIni) + "other=" + std::to_string(locked) + "\r\n");
    work();
    EXPECT_NE(ReadHost(kWinIni)->find("Key" + std::to_string(locked) + "="), std::string::npos);
    return true;
  };
  ASSERT_EQ(win::WriteProfileString("VANDWIN", "Key1", "a"), 1);
  ASSERT_EQ(win::WritePrivateProfileString("VANDWIN", "Key2", "b", "C:\\WINDOWS\\WIN.INI"), 1);
  EXPECT_EQ(locked, 2);
  EXPECT_EQ(ReadHost(kWinIni), "[windows]\r\nload=\r\nother=1\r\n\r\n[VANDWIN]\r\nKey1=a\r\nother=2\r\nKey2=b\r\n");

  // A lock that cannot be taken: the write fails and changes nothing; reads need no lock.
  const std::string before = *ReadHost(kWinIni);
  // When the lock is refused, the write returns 0 and changes nothing. The read needs no lock and
  // still finds Key1=a, length 1.
  win::control::System().with_file_lock = [](const std::function<void()>&) { return false; };
  EXPECT_EQ(win::WriteProfileString("VANDWIN", "Key1", "changed"), 0);
  EXPECT_EQ(ReadHost(kWinIni), before);
  char buffer[8];
  EXPECT_EQ(win::GetProfileString("VANDWIN", "Key1", "", buffer, sizeof buffer), 1);
}

// A rewrite of WIN.INI stopped between deleting it and renaming WIN$TEMP.INI to it, while other
// programs run on: their next write of a setting starts from the copy, never from an empty file
// that would push the copy's settings aside for good.
TEST_F(ProfileTest, WriteWithWinIniLeftAsItsCopyStartsFromTheCopy) {
  const std::string settings = "[windows]\r\nload=nwpopup.exe\r\n";
  // The loop runs twice: once through WriteProfileString, marked by the null, and once naming
  // WIN.INI as a private file. Both must take the settings from WIN$TEMP.INI and then remove that
  // copy.
  for (const char* file : {static_cast<const char*>(nullptr), "C:\\WINDOWS\\WIN.INI"}) {
    SCOPED_TRACE(file == nullptr ? "WIN.INI" : file);
    std::filesystem::remove(Host(kWinIni));
    WriteHost("C/WINDOWS/WIN$TEMP.INI", settings);
    ASSERT_EQ(file == nullptr ? win::WriteProfileString("VANDWIN", "Minimize", "yes")
                              : win::WritePrivateProfileString("VANDWIN", "Minimize", "yes", file),
              1);
    EXPECT_EQ(ReadHost(kWinIni), settings + "\r\n[VANDWIN]\r\nMinimize=yes\r\n");
    EXPECT_FALSE(ReadHost("C/WINDOWS/WIN$TEMP.INI").has_value());
  }
}

TEST_F(ProfileTest, WriteToAMissingDirectoryFails) {
  EXPECT_EQ(win::WritePrivateProfileString("s", "k", "v", "C:\\NODIR\\X.INI"), 0);
  // A null section with a key is refused, and no file is created.
  EXPECT_EQ(win::WritePrivateProfileString(nullptr, "k", "v", "C:\\X.INI"), 0);
  EXPECT_FALSE(ReadHost("C/X.INI").has_value());
}

}  // namespace
}  // namespace win
