#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dos/control.h"
#include "dos/dos.h"
#include "dos/host_backend.h"
#include "test_support/assertions.h"
#include "test_support/temp_folder.h"

namespace dos {
namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// C: is a host folder with a few entries and links, D: a read-only folder with a volume label,
// and next to them a folder that no drive may reach.
class DosFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "c" / "Sub");
    fs::create_directories(root_ / "d" / "disc");
    fs::create_directories(root_ / "outside");
    Put("c/readme.txt", "hello");
    Put("c/Sub/Inner.Txt", "inner");
    Put("c/longfilename.txt", "long");
    Put("d/autorun.inf", "[autorun]\r\nopen=setup.exe\r\n");
    Put("outside/secret.txt", "secret");
    fs::create_symlink("../outside/secret.txt", root_ / "c" / "LINK.TXT");
    fs::create_symlink("../outside", root_ / "c" / "LINKDIR");
    fs::create_symlink("readme.txt", root_ / "c" / "INLINK.TXT");
    control::Reset();
    control::MapDrive('C',
                      std::make_shared<HostFolderBackend>(root_ / "c", HostFolderOptions{.volume_label = "VANDREL"}));
    control::MapDrive('d', std::make_shared<HostFolderBackend>(
                               root_ / "d", HostFolderOptions{.read_only = true, .volume_label = "DATADISC123"}));
  }
  void TearDown() override { control::Reset(); }

  void Put(const std::string& relative, std::string_view contents) {
    std::ofstream(root_ / relative, std::ios::binary) << contents;
  }
  std::string Get(const std::string& relative) {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The host names in a folder, sorted.
  std::vector<std::string> HostNames(const std::string& relative) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / relative)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Opens, reads the whole file and closes; the error of the open.
  uint16_t ReadThrough(std::string_view path, std::string& contents) {
    uint16_t handle = 0;
    const uint16_t error = OpenFile(path, kOpenRead, handle);
    contents.clear();
    if (error != kErrorNone) return error;
    uint8_t buffer[64];
    uint32_t count = 0;
    while (ReadFile(handle, buffer, count) == kErrorNone && count > 0) contents.append(buffer, buffer + count);
    EXPECT_HEX_EQ(CloseFile(handle), kErrorNone);
    return error;
  }

  // The names that a find-first / find-next walk returns.
  std::vector<std::string> Find(std::string_view pattern, uint8_t mask, uint16_t* error = nullptr) {
    std::vector<std::string> found;
    SearchRecord record;
    uint16_t result = FindFirst(pattern, mask, record);
    if (error != nullptr) *error = result;
    while (result == kErrorNone) {
      found.push_back(record.name);
      result = FindNext(record);
    }
    EXPECT_HEX_EQ(FindNext(record), kErrorNoMoreFiles);
    FindClose(record);
    return found;
  }

  // Waits a bounded time for a forked process to end; false when it had to be killed.
  static bool WaitForChild(pid_t child, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  test_support::TempFolder root_{"dosfs"};
};

TEST_F(DosFileSystemTest, NamesAndPathsResolveAsOnDosAndStayInsideTheDrive) {
  struct Case {
    std::string_view path;
    uint16_t error;
    std::string_view contents;
  };
  const Case cases[] = {
      {"C:\\README.TXT", kErrorNone, "hello"},
      {"c:\\readme.txt", kErrorNone, "hello"},
      {"C:/SUB/INNER.TXT", kErrorNone, "inner"},
      {"C:\\sub\\inner.txt", kErrorNone, "inner"},
      {"README.TXT", kErrorNone, "hello"},
      {"\\SUB\\..\\README.TXT", kErrorNone, "hello"},
      {"C:\\SUB\\.\\INNER.TXT", kErrorNone, "inner"},
      {"C:\\..\\..\\README.TXT", kErrorNone, "hello"},  // ".." at the root stays there
      {"C:\\..\\outside\\secret.txt", kErrorPathNotFound, ""},
      {"C:\\README.TXTX", kErrorNone, "hello"},          // cut to 8.3, as DOS does
      {"C:\\LONGFILENAME.TXT", kErrorFileNotFound, ""},  // LONGFILE.TXT; the host name is invisible
      {"C:\\INLINK.TXT", kErrorNone, "hello"},           // a link inside the drive
      {"C:\\LINK.TXT", kErrorFileNotFound, ""},          // a link out of it
      {"C:\\LINKDIR\\SECRET.TXT", kErrorPathNotFound, ""},
      {"C:\\READ*.TXT", kErrorFileNotFound, ""},
      {"C:\\READ?E.TXT", kErrorFileNotFound, ""},
      {"C:\\A<B.TXT", kErrorFileNotFound, ""},
      {"C:\\A|B", kErrorFileNotFound, ""},
      {"C:\\A\"B", kErrorFileNotFound, ""},
      {"C:\\A+B", kErrorFileNotFound, ""},
      {"C:\\A=B;C", kErrorFileNotFound, ""},
      {"C:\\A,B[1]", kErrorFileNotFound, ""},
      {"C:\\A\001B", kErrorFileNotFound, ""},
      {"C:\\A.B.C", kErrorFileNotFound, ""},
      {"C:\\.dosattr", kErrorFileNotFound, ""},
      {"C:\\", kErrorFileNotFound, ""},
      {"C:\\SUB", kErrorAccessDenied, ""},
      {"C:\\BAD|DIR\\README.TXT", kErrorPathNotFound, ""},
      {"C:\\S*\\INNER.TXT", kErrorPathNotFound, ""},
      {"C:\\NODIR\\README.TXT", kErrorPathNotFound, ""},
      {"C:\\README.TXT\\X", kErrorPathNotFound, ""},
      {"Q:\\README.TXT", kErrorPathNotFound, ""},
      {"1:\\README.TXT", kErrorPathNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string contents;
    EXPECT_HEX_EQ(ReadThrough(c.path, contents), c.error);
    EXPECT_EQ(contents, c.contents);
  }
  EXPECT_EQ(control::OpenHandleCount(), 0);
}

// A lookup reads only the entries that can bear the name, yet finds the one a listing shows:
// among host names that differ only in case the upper-case one, else the first by name, and
// never an entry that is no DOS file; a path through a link inside the drive is followed, and a
// folder replaced by a link out of the drive is not, however often it was looked up before.
TEST_F(DosFileSystemTest, ALookupFindsTheEntryThatTheListingShows) {
  fs::create_directories(root_ / "c" / "Case");
  Put("c/Case/dup.txt", "lower");
  Put("c/Case/DUP.TXT", "upper");
  Put("c/Case/Dup.txt", "mixed");
  Put("c/Case/mixed.TXT", "second");
  Put("c/Case/Mixed.txt", "first");
  ASSERT_EQ(::mkfifo((root_ / "c" / "Case" / "PIPE.TXT").c_str(), 0644), 0);
  Put("c/Case/pipe.txt", "file");
  fs::create_symlink("Sub", root_ / "c" / "INDIR");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C:\\CASE\\DUP.TXT", "upper"},
      {"C:\\CASE\\MIXED.TXT", "first"},
      {"C:\\CASE\\PIPE.TXT", "file"},
      {"C:\\INDIR\\INNER.TXT", "inner"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    std::string contents;
    EXPECT_HEX_EQ(ReadThrough(path, contents), kErrorNone);
    EXPECT_EQ(contents, expected);
  }
  EXPECT_EQ(Find("C:\\CASE\\*.*", 0), (std::vector<std::string>{"DUP.TXT", "MIXED.TXT", "PIPE.TXT"}));

  std::string contents;
  ASSERT_HEX_EQ(ReadThrough("C:\\SUB\\INNER.TXT", contents), kErrorNone);
  Put("outside/Inner.Txt", "secret");
  fs::rename(root_ / "c" / "Sub", root_ / "c" / "Moved");
  fs::create_symlink("../outside", root_ / "c" / "Sub");
  EXPECT_HEX_EQ(ReadThrough("C:\\SUB\\INNER.TXT", contents), kErrorPathNotFound);
  EXPECT_HEX_EQ(ReadThrough("C:\\INDIR\\INNER.TXT", contents), kErrorPathNotFound);
  EXPECT_EQ(contents, "");
  uint16_t handle = 0;
  EXPECT_HEX_EQ(CreateFile("C:\\SUB\\NEW.TXT", 0, handle), kErrorPathNotFound);
  EXPECT_FALSE(fs::exists(root_ / "outside" / "NEW.TXT"));
}

TEST_F(DosFileSystemTest, CreatedNamesAreUpperCaseAndBadNamesCreateNothing) {
  uint16_t handle = 0;
  ASSERT_HEX_EQ(CreateFile("c:\\sub\\new.dat", 0, handle), kErrorNone);
  EXPECT_HEX_EQ(CloseFile(handle), kErrorNone);
  EXPECT_TRUE(fs::exists(root_ / "c" / "Sub" / "NEW.DAT"));
  // An existing file is found and rewritten under its own host name, whatever its case.
  ASSERT_HEX_EQ(CreateFile("C:\\Readme.Txt", 0, handle), kErrorNone);
  EXPECT_HEX_EQ(CloseFile(handle), kErrorNone);
  EXPECT_EQ(Get("c/readme.txt"), "");
  const auto host_names = HostNames("c");
  EXPECT_EQ(std::count(host_names.begin(), host_names.end(), "README.TXT"), 0);

  struct Case {
    std::string_view path;
    uint16_t error;
  };
  const Case refused[] = {
      {"C:\\NEW*.TXT", kErrorPathNotFound}, {"C:\\A<B.TXT", kErrorPathNotFound},
      {"C:\\A B.TXT", kErrorPathNotFound},  {"C:\\NODIR\\NEW.TXT", kErrorPathNotFound},
      {"C:\\SUB", kErrorAccessDenied},      {"C:\\LINK.TXT", kErrorAccessDenied},
      {"D:\\NEW.TXT", kErrorAccessDenied},  {"D:\\AUTORUN.INF", kErrorAccessDenied},
      {"C:\\SUB\\", kErrorPathNotFound},
  };
  const auto before = HostNames("c");
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    EXPECT_HEX_EQ(CreateFile(c.path, 0, handle), c.error);
  }
  EXPECT_EQ(HostNames("c"), before);
  EXPECT_EQ(Get("outside/secret.txt"), "secret");
  EXPECT_EQ(Get("d/autorun.inf"), "[autorun]\r\nopen=setup.exe\r\n");
  EXPECT_EQ(control::OpenHandleCount(), 0);
}

TEST_F(DosFileSystemTest, FindFirstFollowsTheAttributeMask) {
  ASSERT_HEX_EQ(MakeDirectory("C:\\WINDOWS"), kErrorNone);
  uint16_t handle = 0;
  ASSERT_HEX_EQ(CreateFile("C:\\HIDDEN.SYS", kAttrHidden | kAttrSystem, handle), kErrorNone);
  CloseFile(handle);
  ASSERT_HEX_EQ(CreateFile("C:\\NOEXT", 0, handle), kErrorNone);
  CloseFile(handle);

  using Names = std::vector<std::string>;
  EXPECT_EQ(Find("C:\\*.*", 0), (Names{"INLINK.TXT", "NOEXT", "README.TXT"}));
  EXPECT_EQ(Find("C:\\*.*", kAttrHidden), (Names{"INLINK.TXT", "NOEXT", "README.TXT"}));  // system too is needed
  EXPECT_EQ(Find("C:\\*.*", 0x3F),
            (Names{"VANDREL", "HIDDEN.SYS", "INLINK.TXT", "NOEXT", "README.TXT", "SUB", "WINDOWS"}));
  EXPECT_EQ(Find("C:\\*.*", kAttrVolumeLabel), (Names{"VANDREL"}));
  EXPECT_EQ(Find("D:\\*.*", kAttrVolumeLabel), (Names{"DATADISC.123"}));
  EXPECT_EQ(Find("C:\\SUB\\*.*", kAttrDirectory), (Names{".", "..", "INNER.TXT"}));
  EXPECT_EQ(Find("C:\\SUB\\*.*", 0x3F), (Names{".", "..", "INNER.TXT"}));  // no label below the root
  EXPECT_EQ(Find("C:\\SUB\\*.*", 0), (Names{"INNER.TXT"}));
  // "*" has a blank extension: names without one match; "?" also matches the blank padding.
  EXPECT_EQ(Find("C:\\*", kAttrDirectory), (Names{"NOEXT", "SUB", "WINDOWS"}));
  EXPECT_EQ(Find("C:\\S??.*", kAttrDirectory), (Names{"SUB"}));
  EXPECT_EQ(Find("C:\\readme.tx?", 0), (Names{"README.TXT"}));
  EXPECT_EQ(Find("C:\\????????.???", 0), (Names{"INLINK.TXT", "NOEXT", "README.TXT"}));
  EXPECT_EQ(Find("C:\\R*.T*", 0), (Names{"README.TXT"}));

  // FileIsPresent's search: hidden files and directories are found with 3Fh, not with 0.
  uint16_t error = 0;
  EXPECT_EQ(Find("C:\\WINDOWS", 0x3F), (Names{"WINDOWS"}));
  EXPECT_EQ(Find("C:\\windows", 0, &error), Names{});
  EXPECT_HEX_EQ(error, kErrorNoMoreFiles);
  EXPECT_EQ(Find("C:\\HIDDEN.SYS", 0x3F), (Names{"HIDDEN.SYS"}));
  EXPECT_EQ(Find("C:\\HIDDEN.SYS", 0), Names{});
  Find("C:\\NODIR\\*.*", 0x3F, &error);
  EXPECT_HEX_EQ(error, kErrorPathNotFound);
  Find("Q:\\*.*", 0x3F, &error);
  EXPECT_HEX_EQ(error, kErrorPathNotFound);
  Find("C:\\A|B", 0x3F, &error);
  EXPECT_HEX_EQ(error, kErrorFileNotFound);

  SearchRecord record;
  ASSERT_HEX_EQ(FindFirst("c:\\sub\\inner.*", 0, record), kErrorNone);
  EXPECT_EQ(record.name, "INNER.TXT");
  EXPECT_EQ(record.size, 5u);
  EXPECT_EQ(record.attribute, kAttrArchive);
  EXPECT_GE(record.date >> 9, 40);  // after 2020
  ASSERT_HEX_EQ(FindFirst("C:\\WIN*.*", kAttrDirectory, record), kErrorNone);
  EXPECT_EQ(record.attribute, kAttrDirectory);
  EXPECT_EQ(record.size, 0u);
}

TEST_F(DosFileSystemTest, AttributesLiveInTheSidecarThatDosNeverSees) {
  uint8_t attributes = 0;
  ASSERT_HEX_EQ(SetFileAttributes("C:\\README.TXT", kAttrReadOnly | kAttrHidden), kErrorNone);
  ASSERT_HEX_EQ(GetFileAttributes("c:\\readme.txt", attributes), kErrorNone);
  EXPECT_EQ(attributes, kAttrReadOnly | kAttrHidden);
  EXPECT_TRUE(fs::exists(root_ / "c" / HostFolderBackend::kAttributeFile));
  EXPECT_EQ(Find("C:\\*.*", 0x3F), (std::vector<std::string>{"VANDREL", "INLINK.TXT", "README.TXT", "SUB"}));

  ASSERT_HEX_EQ(SetFileAttributes("C:\\SUB", kAttrHidden | kAttrDirectory), kErrorNone);
  ASSERT_HEX_EQ(GetFileAttributes("C:\\SUB", attributes), kErrorNone);
  EXPECT_EQ(attributes, kAttrHidden | kAttrDirectory);
  EXPECT_HEX_EQ(SetFileAttributes("C:\\README.TXT", kAttrDirectory), kErrorAccessDenied);
  EXPECT_HEX_EQ(SetFileAttributes("C:\\README.TXT", kAttrVolumeLabel), kErrorAccessDenied);
  EXPECT_HEX_EQ(SetFileAttributes("C:\\NONE.TXT", 0), kErrorFileNotFound);
  EXPECT_HEX_EQ(SetFileAttributes("D:\\AUTORUN.INF", 0), kErrorAccessDenied);

  // Back to the defaults: the sidecar goes away.
  ASSERT_HEX_EQ(SetFileAttributes("C:\\README.TXT", kAttrArchive), kErrorNone);
  ASSERT_HEX_EQ(SetFileAttributes("C:\\SUB", 0), kErrorNone);
  EXPECT_FALSE(fs::exists(root_ / "c" / HostFolderBackend::kAttributeFile));
}

TEST_F(DosFileSystemTest, DeleteRefusesWhatDosRefuses) {
  ASSERT_HEX_EQ(SetFileAttributes("C:\\SUB\\INNER.TXT", kAttrReadOnly), kErrorNone);
  EXPECT_HEX_EQ(DeleteFile("C:\\SUB\\INNER.TXT"), kErrorAccessDenied);
  EXPECT_EQ(Get("c/Sub/Inner.Txt"), "inner");
  EXPECT_HEX_EQ(DeleteFile("C:\\SUB"), kErrorAccessDenied);
  EXPECT_HEX_EQ(DeleteFile("C:\\MISSING.TXT"), kErrorFileNotFound);
  EXPECT_HEX_EQ(DeleteFile("C:\\NODIR\\MISSING.TXT"), kErrorPathNotFound);
  EXPECT_HEX_EQ(DeleteFile("C:\\*.TXT"), kErrorFileNotFound);
  EXPECT_HEX_EQ(DeleteFile("C:\\LINK.TXT"), kErrorFileNotFound);
  EXPECT_HEX_EQ(DeleteFile("D:\\AUTORUN.INF"), kErrorAccessDenied);
  EXPECT_HEX_EQ(DeleteFile("c:\\readme.txt"), kErrorNone);
  EXPECT_FALSE(fs::exists(root_ / "c" / "readme.txt"));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "secret.txt"));
}

// As DOS with file sharing loaded: a file that a handle holds open is neither deleted nor
// renamed, by whatever name it is given; once closed, it is.
TEST_F(DosFileSystemTest, AnOpenFileIsNeitherDeletedNorRenamed) {
  uint16_t reading = 0;
  ASSERT_HEX_EQ(OpenFile("C:\\SUB\\INNER.TXT", kOpenRead, reading), kErrorNone);
  uint16_t writing = 0;
  ASSERT_HEX_EQ(CreateFile("C:\\NEW.TXT", 0, writing), kErrorNone);
  ASSERT_HEX_EQ(ChangeDirectory("C:\\SUB"), kErrorNone);
  EXPECT_HEX_EQ(DeleteFile("C:\\SUB\\INNER.TXT"), kErrorSharingViolation);
  EXPECT_HEX_EQ(DeleteFile("inner.txt"), kErrorSharingViolation);
  EXPECT_HEX_EQ(RenameFile("c:\\sub\\inner.txt", "C:\\SUB\\OTHER.TXT"), kErrorSharingViolation);
  EXPECT_HEX_EQ(RenameFile("C:\\NEW.TXT", "C:\\NEWER.TXT"), kErrorSharingViolation);
  EXPECT_HEX_EQ(DeleteFile("..\\NEW.TXT"), kErrorSharingViolation);
  EXPECT_EQ(Get("c/Sub/Inner.Txt"), "inner");
  EXPECT_TRUE(fs::exists(root_ / "c" / "NEW.TXT"));

  ASSERT_HEX_EQ(CloseFile(reading), kErrorNone);
  ASSERT_HEX_EQ(CloseFile(writing), kErrorNone);
  EXPECT_HEX_EQ(RenameFile("C:\\NEW.TXT", "C:\\NEWER.TXT"), kErrorNone);
  EXPECT_HEX_EQ(DeleteFile("INNER.TXT"), kErrorNone);
  EXPECT_FALSE(fs::exists(root_ / "c" / "Sub" / "Inner.Txt"));
}

// DOS's own devices live in every directory and under any extension: opening or creating one
// of their names never makes or reads a file of the drive.
TEST_F(DosFileSystemTest, DeviceNamesOpenTheDevicesAndNeverFiles) {
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root_)) names.push_back(e.path().string());
    std::ranges::sort(names);
    return names;
  };
  const auto before = listing();
  const std::vector<uint8_t> data = {'R', 'I', 'F', 'F'};
  struct {
    const char* path;
    bool takes_writes;
  } const cases[] = {
      {"NUL", true},     {"C:\\SUB\\nul.wav", true}, {"CON", true},
      {"con.txt", true}, {"C:\\AUX.WAV", false},     {"prn", false},
      {"COM1", false},   {"C:\\SUB\\COM4.X", false}, {"LPT1.WAV", false},
      {"lpt3", false},   {"CLOCK$", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    uint16_t h = 0;
    ASSERT_HEX_EQ(CreateFile(c.path, 0, h), kErrorNone);
    uint32_t count = 0;
    EXPECT_HEX_EQ(WriteFile(h, data, count), c.takes_writes ? kErrorNone : kErrorWriteFault);
    EXPECT_EQ(count, c.takes_writes ? data.size() : 0u);
    EXPECT_HEX_EQ(CloseFile(h), kErrorNone);
    ASSERT_HEX_EQ(OpenFile(c.path, kOpenRead, h), kErrorNone);
    std::array<uint8_t, 8> buffer{};
    EXPECT_HEX_EQ(ReadFile(h, buffer, count), kErrorNone);
    EXPECT_EQ(count, 0u);
    EXPECT_HEX_EQ(CloseFile(h), kErrorNone);
    EXPECT_HEX_EQ(DeleteFile(c.path), kErrorAccessDenied);
    EXPECT_HEX_EQ(RenameFile("C:\\README.TXT", c.path), kErrorAccessDenied);
  }
  EXPECT_EQ(listing(), before);
  uint16_t h = 0;
  EXPECT_HEX_EQ(CreateFile("C:\\NODIR\\NUL", 0, h), kErrorPathNotFound);
  // Names that only look like devices are files.
  for (const char* name : {"NULL", "COM5", "LPT4", "CONS.WAV", "CLOCK"}) {
    SCOPED_TRACE(name);
    ASSERT_HEX_EQ(CreateFile(name, 0, h), kErrorNone);
    EXPECT_HEX_EQ(CloseFile(h), kErrorNone);
    EXPECT_HEX_EQ(DeleteFile(name), kErrorNone);
  }
}

TEST_F(DosFileSystemTest, HandlesReadWriteSeekAndRefuseWhatDosRefuses) {
  uint16_t h = 0;
  uint32_t count = 0;
  uint32_t position = 0;
  ASSERT_HEX_EQ(CreateFile("C:\\DATA.BIN", 0, h), kErrorNone);
  EXPECT_GE(h, 5);  // 0 to 4 are the standard devices
  ASSERT_HEX_EQ(WriteFile(h, Bytes("0123456789"), count), kErrorNone);
  EXPECT_EQ(count, 10u);
  ASSERT_HEX_EQ(SeekFile(h, -4, kSeekEnd, position), kErrorNone);
  EXPECT_EQ(position, 6u);
  uint8_t buffer[8] = {};
  ASSERT_HEX_EQ(ReadFile(h, buffer, count), kErrorNone);
  EXPECT_EQ(std::string(buffer, buffer + count), "6789");
  ASSERT_HEX_EQ(ReadFile(h, buffer, count), kErrorNone);
  EXPECT_EQ(count, 0u);
  // A write of no bytes cuts the file at the position.
  ASSERT_HEX_EQ(SeekFile(h, 3, kSeekSet, position), kErrorNone);
  ASSERT_HEX_EQ(WriteFile(h, {}, count), kErrorNone);
  EXPECT_HEX_EQ(SeekFile(h, 0, 7, position), kErrorInvalidFunction);
  ASSERT_HEX_EQ(CloseFile(h), kErrorNone);
  EXPECT_EQ(Get("c/DATA.BIN"), "012");
  EXPECT_HEX_EQ(CloseFile(h), kErrorInvalidHandle);
  EXPECT_HEX_EQ(ReadFile(h, buffer, count), kErrorInvalidHandle);
  EXPECT_HEX_EQ(WriteFile(1, Bytes("x"), count), kErrorInvalidHandle);

  // Access modes.
  ASSERT_HEX_EQ(OpenFile("C:\\DATA.BIN", kOpenRead | 0x40, h), kErrorNone);  // sharing bits are fine
  EXPECT_HEX_EQ(WriteFile(h, Bytes("x"), count), kErrorAccessDenied);
  CloseFile(h);
  ASSERT_HEX_EQ(OpenFile("C:\\DATA.BIN", kOpenWrite, h), kErrorNone);
  EXPECT_HEX_EQ(ReadFile(h, buffer, count), kErrorAccessDenied);
  ASSERT_HEX_EQ(WriteFile(h, Bytes("ab"), count), kErrorNone);
  CloseFile(h);
  EXPECT_EQ(Get("c/DATA.BIN"), "ab2");
  EXPECT_HEX_EQ(OpenFile("C:\\DATA.BIN", 3, h), kErrorInvalidAccessCode);
  EXPECT_HEX_EQ(OpenFile("D:\\AUTORUN.INF", kOpenReadWrite, h), kErrorAccessDenied);
  ASSERT_HEX_EQ(OpenFile("d:\\autorun.inf", kOpenRead, h), kErrorNone);
  CloseFile(h);

  // A file created read-only: its own handle writes, a later open for writing is refused.
  ASSERT_HEX_EQ(CreateFile("C:\\LOCKED.TXT", kAttrReadOnly, h), kErrorNone);
  EXPECT_HEX_EQ(WriteFile(h, Bytes("kept"), count), kErrorNone);
  CloseFile(h);
  EXPECT_HEX_EQ(OpenFile("C:\\LOCKED.TXT", kOpenReadWrite, h), kErrorAccessDenied);
  EXPECT_HEX_EQ(CreateFile("C:\\LOCKED.TXT", 0, h), kErrorAccessDenied);
  EXPECT_EQ(Get("c/LOCKED.TXT"), "kept");

  // The handle table holds 15 files.
  std::vector<uint16_t> open;
  while (OpenFile("C:\\README.TXT", kOpenRead, h) == kErrorNone) open.push_back(h);
  EXPECT_EQ(open.size(), 15u);
  EXPECT_HEX_EQ(OpenFile("C:\\README.TXT", kOpenRead, h), kErrorTooManyOpenFiles);
  EXPECT_HEX_EQ(CreateFile("C:\\MORE.TXT", 0, h), kErrorTooManyOpenFiles);
  EXPECT_FALSE(fs::exists(root_ / "c" / "MORE.TXT"));
  for (uint16_t each : open) CloseFile(each);
  control::Reset();
  EXPECT_EQ(control::OpenHandleCount(), 0);
}

TEST_F(DosFileSystemTest, RenameStaysOnItsDriveAndNeverReplaces) {
  ASSERT_HEX_EQ(SetFileAttributes("C:\\README.TXT", kAttrHidden), kErrorNone);
  ASSERT_HEX_EQ(RenameFile("C:\\README.TXT", "C:\\SUB\\MOVED.TXT"), kErrorNone);
  EXPECT_EQ(Get("c/Sub/MOVED.TXT"), "hello");
  uint8_t attributes = 0;
  ASSERT_HEX_EQ(GetFileAttributes("C:\\SUB\\MOVED.TXT", attributes), kErrorNone);
  EXPECT_EQ(attributes, kAttrHidden);  // the attributes went along

  EXPECT_HEX_EQ(RenameFile("C:\\SUB\\MOVED.TXT", "C:\\SUB\\INNER.TXT"), kErrorAccessDenied);
  EXPECT_HEX_EQ(RenameFile("C:\\SUB\\MOVED.TXT", "C:\\SUB\\moved.txt"), kErrorAccessDenied);
  EXPECT_EQ(Get("c/Sub/Inner.Txt"), "inner");
  EXPECT_HEX_EQ(RenameFile("C:\\SUB\\MOVED.TXT", "D:\\MOVED.TXT"), kErrorNotSameDevice);
  EXPECT_HEX_EQ(RenameFile("C:\\MISSING.TXT", "C:\\OTHER.TXT"), kErrorFileNotFound);
  EXPECT_HEX_EQ(RenameFile("C:\\SUB\\MOVED.TXT", "C:\\NODIR\\X.TXT"), kErrorPathNotFound);
  EXPECT_HEX_EQ(RenameFile("C:\\SUB\\MOVED.TXT", "C:\\X*.TXT"), kErrorPathNotFound);
  EXPECT_HEX_EQ(RenameFile("D:\\AUTORUN.INF", "D:\\X.INF"), kErrorAccessDenied);

  // A directory is renamed in its place, never moved.
  ASSERT_HEX_EQ(MakeDirectory("C:\\OTHER"), kErrorNone);
  EXPECT_HEX_EQ(RenameFile("C:\\SUB", "C:\\OTHER\\SUB"), kErrorAccessDenied);
  ASSERT_HEX_EQ(RenameFile("C:\\SUB", "C:\\SUB2"), kErrorNone);
  EXPECT_EQ(Get("c/SUB2/MOVED.TXT"), "hello");
}

TEST_F(DosFileSystemTest, EachDriveKeepsItsCurrentDirectory) {
  EXPECT_EQ(GetCurrentDrive(), 2);
  std::string path;
  ASSERT_HEX_EQ(ChangeDirectory("sub"), kErrorNone);
  ASSERT_HEX_EQ(GetCurrentDirectory(0, path), kErrorNone);
  EXPECT_EQ(path, "SUB");
  std::string contents;
  EXPECT_HEX_EQ(ReadThrough("inner.txt", contents), kErrorNone);
  EXPECT_HEX_EQ(ReadThrough("..\\README.TXT", contents), kErrorNone);

  // A drive letter changes that drive's directory, not the current drive.
  ASSERT_HEX_EQ(ChangeDirectory("D:\\DISC"), kErrorNone);
  EXPECT_EQ(GetCurrentDrive(), 2);
  ASSERT_HEX_EQ(GetCurrentDirectory(4, path), kErrorNone);
  EXPECT_EQ(path, "DISC");
  ASSERT_HEX_EQ(GetCurrentDirectory(3, path), kErrorNone);
  EXPECT_EQ(path, "SUB");
  EXPECT_HEX_EQ(ReadThrough("D:..\\AUTORUN.INF", contents), kErrorNone);

  // AutoPlay's move: drive D, then its root.
  ASSERT_HEX_EQ(SetCurrentDrive(3), kErrorNone);
  ASSERT_HEX_EQ(ChangeDirectory("D:\\"), kErrorNone);
  ASSERT_HEX_EQ(GetCurrentDirectory(0, path), kErrorNone);
  EXPECT_EQ(path, "");
  EXPECT_HEX_EQ(ReadThrough("AUTORUN.INF", contents), kErrorNone);

  EXPECT_HEX_EQ(SetCurrentDrive(16), kErrorInvalidDrive);
  EXPECT_HEX_EQ(SetCurrentDrive(200), kErrorInvalidDrive);
  EXPECT_EQ(GetCurrentDrive(), 3);
  EXPECT_HEX_EQ(GetCurrentDirectory(17, path), kErrorInvalidDrive);
  EXPECT_HEX_EQ(ChangeDirectory("C:\\README.TXT"), kErrorPathNotFound);
  EXPECT_HEX_EQ(ChangeDirectory("C:\\NODIR"), kErrorPathNotFound);
  EXPECT_HEX_EQ(ChangeDirectory("Q:\\"), kErrorPathNotFound);
  ASSERT_HEX_EQ(GetCurrentDirectory(3, path), kErrorNone);
  EXPECT_EQ(path, "SUB");

  // The current directory cannot be removed; a deep one still fits DOS's 64 characters.
  EXPECT_HEX_EQ(RemoveDirectory("C:\\SUB"), kErrorCurrentDirectory);
  std::string deep = "C:";
  for (int i = 0; i < 7; ++i) {
    deep += "\\ABCDEFGH";
    ASSERT_HEX_EQ(MakeDirectory(deep), kErrorNone);
  }
  ASSERT_HEX_EQ(ChangeDirectory(deep), kErrorNone);  // 63 characters
  deep += "\\X";
  ASSERT_HEX_EQ(MakeDirectory(deep), kErrorNone);
  EXPECT_HEX_EQ(ChangeDirectory(deep), kErrorPathNotFound);
}

TEST_F(DosFileSystemTest, DirectoriesAreMadeAndRemovedAsOnDos) {
  ASSERT_HEX_EQ(MakeDirectory("c:\\newdir"), kErrorNone);
  EXPECT_TRUE(fs::is_directory(root_ / "c" / "NEWDIR"));
  EXPECT_HEX_EQ(MakeDirectory("C:\\NEWDIR"), kErrorAccessDenied);
  EXPECT_HEX_EQ(MakeDirectory("C:\\README.TXT"), kErrorAccessDenied);
  EXPECT_HEX_EQ(MakeDirectory("C:\\NODIR\\X"), kErrorPathNotFound);
  EXPECT_HEX_EQ(MakeDirectory("D:\\X"), kErrorAccessDenied);
  EXPECT_HEX_EQ(RemoveDirectory("C:\\SUB"), kErrorAccessDenied);  // not empty
  EXPECT_HEX_EQ(RemoveDirectory("C:\\README.TXT"), kErrorPathNotFound);
  EXPECT_HEX_EQ(RemoveDirectory("C:\\MISSING"), kErrorPathNotFound);
  ASSERT_HEX_EQ(SetFileAttributes("C:\\NEWDIR", kAttrHidden), kErrorNone);
  ASSERT_HEX_EQ(RemoveDirectory("C:\\NEWDIR"), kErrorNone);
  EXPECT_FALSE(fs::exists(root_ / "c" / "NEWDIR"));
  EXPECT_FALSE(fs::exists(root_ / "c" / HostFolderBackend::kAttributeFile));
}

TEST_F(DosFileSystemTest, ReplaceWholeFileIsNeverHalfWritten) {
  std::string contents;
  ASSERT_HEX_EQ(control::ReplaceWholeFile("C:\\SUB\\app.ini", "[a]\r\nx=1\r\n"), kErrorNone);
  EXPECT_EQ(Get("c/Sub/APP.INI"), "[a]\r\nx=1\r\n");
  ASSERT_HEX_EQ(SetFileAttributes("C:\\SUB\\APP.INI", kAttrHidden), kErrorNone);
  ASSERT_HEX_EQ(control::ReplaceWholeFile("C:\\SUB\\APP.INI", "[a]\r\nx=2\r\n"), kErrorNone);
  ASSERT_HEX_EQ(control::ReadWholeFile("c:\\sub\\app.ini", contents), kErrorNone);
  EXPECT_EQ(contents, "[a]\r\nx=2\r\n");
  uint8_t attributes = 0;
  ASSERT_HEX_EQ(GetFileAttributes("C:\\SUB\\APP.INI", attributes), kErrorNone);
  EXPECT_EQ(attributes, kAttrHidden);

  // A write fault part way: the old file stays whole and nothing is left aside.
  const auto names_before = HostNames("c/Sub");
  control::FailWrites("C:\\SUB\\APP.INI", kErrorWriteFault, 4);
  EXPECT_HEX_EQ(control::ReplaceWholeFile("C:\\SUB\\APP.INI", "[a]\r\nx=3\r\n"), kErrorWriteFault);
  EXPECT_EQ(Get("c/Sub/APP.INI"), "[a]\r\nx=2\r\n");
  EXPECT_EQ(HostNames("c/Sub"), names_before);
  control::ClearWriteFaults();

  EXPECT_HEX_EQ(control::ReplaceWholeFile("D:\\AUTORUN.INF", "x"), kErrorAccessDenied);
  EXPECT_HEX_EQ(control::ReplaceWholeFile("C:\\SUB", "x"), kErrorAccessDenied);
  EXPECT_HEX_EQ(control::ReplaceWholeFile("C:\\NODIR\\A.INI", "x"), kErrorPathNotFound);
  EXPECT_HEX_EQ(control::ReplaceWholeFile("C:\\LINK.TXT", "x"), kErrorAccessDenied);
  EXPECT_EQ(Get("outside/secret.txt"), "secret");
  ASSERT_HEX_EQ(SetFileAttributes("C:\\README.TXT", kAttrReadOnly), kErrorNone);
  EXPECT_HEX_EQ(control::ReplaceWholeFile("C:\\README.TXT", "x"), kErrorAccessDenied);
  EXPECT_EQ(Get("c/readme.txt"), "hello");

  ASSERT_HEX_EQ(control::ReadWholeFile("D:\\AUTORUN.INF", contents), kErrorNone);
  EXPECT_EQ(contents, "[autorun]\r\nopen=setup.exe\r\n");
  EXPECT_HEX_EQ(control::ReadWholeFile("C:\\MISSING.INI", contents), kErrorFileNotFound);
  EXPECT_HEX_EQ(control::ReadWholeFile("C:\\SUB", contents), kErrorAccessDenied);
}

// Two processes replacing the same file at once each write an aside file of their own: no
// replacement fails, and the file always holds one of them whole.
TEST_F(DosFileSystemTest, ProcessesReplacingTheSameFileAtOnceNeverFail) {
  constexpr int kRounds = 300;
  auto replace_and_read = [](std::string_view mine) {
    int failures = 0;
    std::string contents;
    for (int i = 0; i < kRounds; ++i) {
      failures += control::ReplaceWholeFile("C:\\SHARED.INI", mine) != kErrorNone;
      failures += control::ReadWholeFile("C:\\SHARED.INI", contents) != kErrorNone ||
                  (contents != "[a]\r\nby=parent\r\n" && contents != "[a]\r\nby=child\r\n");
    }
    return failures;
  };
  ASSERT_HEX_EQ(control::ReplaceWholeFile("C:\\SHARED.INI", "[a]\r\nby=parent\r\n"), kErrorNone);
  const auto names = HostNames("c");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(std::min(replace_and_read("[a]\r\nby=child\r\n"), 100));
  const int failures = replace_and_read("[a]\r\nby=parent\r\n");
  int status = 0;
  ASSERT_TRUE(WaitForChild(child, status)) << "the other process did not end";
  EXPECT_EQ(failures, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failures in the other process";
  EXPECT_EQ(HostNames("c"), names) << "an aside file was left";
}

// Each process sets and clears the attributes of its own files in one directory, whose sidecar
// both rewrite: no change fails and none is lost to the other process's rewrite.
TEST_F(DosFileSystemTest, ProcessesChangingAttributesInOneDirectoryAtOnceLoseNothing) {
  constexpr int kRounds = 300;
  constexpr int kFiles = 3;
  constexpr uint8_t kValues[] = {kAttrReadOnly, kAttrHidden | kAttrSystem, kAttrArchive, kAttrReadOnly | kAttrArchive,
                                 0};
  auto file = [](char owner, int i) { return std::string("C:\\") + owner + std::to_string(i % kFiles) + ".TXT"; };
  auto value = [&](int i) { return kValues[i % std::size(kValues)]; };
  auto change = [&](char owner) {
    int failures = 0;
    for (int i = 0; i < kRounds; ++i) {
      uint8_t attributes = 0xFF;
      failures += SetFileAttributes(file(owner, i), value(i)) != kErrorNone;
      failures += GetFileAttributes(file(owner, i), attributes) != kErrorNone || attributes != value(i);
    }
    return failures;
  };
  for (const char owner : {'P', 'K'}) {
    for (int i = 0; i < kFiles; ++i) Put("c/" + std::string(1, owner) + std::to_string(i) + ".txt", "x");
  }
  ASSERT_HEX_EQ(SetFileAttributes("C:\\README.TXT", kAttrHidden), kErrorNone);  // a bystander keeps its own
  const auto names = HostNames("c");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(std::min(change('K'), 100));
  const int failures = change('P');
  int status = 0;
  ASSERT_TRUE(WaitForChild(child, status)) << "the other process did not end";
  EXPECT_EQ(failures, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failures in the other process";
  for (const char owner : {'P', 'K'}) {
    for (int i = kRounds - kFiles; i < kRounds; ++i) {
      uint8_t attributes = 0xFF;
      EXPECT_HEX_EQ(GetFileAttributes(file(owner, i), attributes), kErrorNone);
      EXPECT_EQ(attributes, value(i)) << file(owner, i);
    }
  }
  uint8_t attributes = 0;
  EXPECT_HEX_EQ(GetFileAttributes("C:\\README.TXT", attributes), kErrorNone);
  EXPECT_EQ(attributes, kAttrHidden);
  EXPECT_EQ(HostNames("c"), names) << "an aside file was left";
}

// A process that keeps a directory's sidecar locked makes a change there fail after a bounded
// wait, and one that ended while rewriting it leaves nothing that keeps the directory in use.
TEST_F(DosFileSystemTest, AHeldOrAbandonedSidecarNeitherHangsNorBlocks) {
  control::MapDrive('C', std::make_shared<HostFolderBackend>(
                             root_ / "c", HostFolderOptions{.attribute_lock_wait = std::chrono::milliseconds(50)}));
  const int held = ::open((root_ / "c").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  uint8_t attributes = 0;
  EXPECT_HEX_EQ(SetFileAttributes("C:\\README.TXT", kAttrReadOnly), kErrorAccessDenied);
  ASSERT_HEX_EQ(GetFileAttributes("C:\\README.TXT", attributes), kErrorNone);
  EXPECT_EQ(attributes, kAttrArchive);
  ::close(held);
  ASSERT_HEX_EQ(SetFileAttributes("C:\\README.TXT", kAttrReadOnly), kErrorNone);
  ASSERT_HEX_EQ(GetFileAttributes("C:\\README.TXT", attributes), kErrorNone);
  EXPECT_EQ(attributes, kAttrReadOnly);

  ASSERT_HEX_EQ(MakeDirectory("C:\\LEFT"), kErrorNone);
  Put("c/LEFT/" + std::string(HostFolderBackend::kAttributeFile) + ".4321.new", "1 GONE.TXT\n");
  EXPECT_HEX_EQ(RemoveDirectory("C:\\LEFT"), kErrorNone);
  EXPECT_FALSE(fs::exists(root_ / "c" / "LEFT"));
}

TEST_F(DosFileSystemTest, WriteFaultsFailTheWritesTheyName) {
  control::FailWrites("c:\\sub\\out.wav");
  uint16_t h = 0;
  uint32_t count = 7;
  ASSERT_HEX_EQ(ChangeDirectory("C:\\SUB"), kErrorNone);
  ASSERT_HEX_EQ(CreateFile("OUT.WAV", 0, h), kErrorNone);  // creating still works
  EXPECT_HEX_EQ(WriteFile(h, Bytes("RIFF"), count), kErrorWriteFault);
  EXPECT_EQ(count, 0u);
  CloseFile(h);
  EXPECT_EQ(Get("c/Sub/OUT.WAV"), "");
  ASSERT_HEX_EQ(CreateFile("OTHER.WAV", 0, h), kErrorNone);
  EXPECT_HEX_EQ(WriteFile(h, Bytes("RIFF"), count), kErrorNone);
  CloseFile(h);

  // Every file, from byte 6 on, with another error.
  control::ClearWriteFaults();
  control::FailWrites("", kErrorAccessDenied, 6);
  ASSERT_HEX_EQ(OpenFile("C:\\README.TXT", kOpenReadWrite, h), kErrorNone);
  EXPECT_HEX_EQ(WriteFile(h, Bytes("HELLO"), count), kErrorNone);
  EXPECT_HEX_EQ(WriteFile(h, Bytes("!!"), count), kErrorAccessDenied);
  EXPECT_EQ(count, 0u);
  CloseFile(h);
  EXPECT_EQ(Get("c/readme.txt"), "HELLO");
  control::ClearWriteFaults();
  ASSERT_HEX_EQ(control::ReplaceWholeFile("C:\\README.TXT", "fine again"), kErrorNone);
}

// A capture's pattern: a 44-byte header, then 37,632 bytes a write. Whatever a handle has
// written is what another handle, a directory search and the host see, at any moment.
TEST_F(DosFileSystemTest, WritesInARowAreSeenByEveryReaderAndLandAsWritten) {
  std::string model;
  std::vector<uint8_t> chunk(37632);
  uint32_t seed = 1;
  auto next_chunk = [&] {
    for (uint8_t& b : chunk) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  };
  uint16_t h = 0;
  uint32_t count = 0;
  uint32_t position = 0;
  ASSERT_HEX_EQ(CreateFile("C:\\REC.WAV", 0, h), kErrorNone);
  ASSERT_HEX_EQ(WriteFile(h, Bytes(std::string(44, 'H')), count), kErrorNone);
  model.assign(44, 'H');
  uint16_t reader = 0;
  ASSERT_HEX_EQ(OpenFile("C:\\REC.WAV", kOpenRead, reader), kErrorNone);
  auto read_all = [&] {
    std::string seen(model.size() + 10, '\0');
    EXPECT_HEX_EQ(SeekFile(reader, 0, kSeekSet, position), kErrorNone);
    EXPECT_HEX_EQ(ReadFile(reader, std::span(reinterpret_cast<uint8_t*>(seen.data()), seen.size()), count), kErrorNone);
    seen.resize(count);
    return seen;
  };
  auto size_found = [&] {
    SearchRecord record;
    EXPECT_HEX_EQ(FindFirst("C:\\REC.WAV", 0, record), kErrorNone);
    FindClose(record);
    return record.size;
  };
  for (int k = 1; k <= 70; ++k) {
    next_chunk();
    ASSERT_HEX_EQ(WriteFile(h, chunk, count), kErrorNone);
    ASSERT_EQ(count, chunk.size());
    model.append(chunk.begin(), chunk.end());
    if (k % 23 == 0) {
      // Another handle, a search and the header written in place, halfway through.
      EXPECT_BYTES_EQ(read_all(), model) << "after write " << k;
      EXPECT_EQ(size_found(), model.size());
      ASSERT_HEX_EQ(WriteFile(h, chunk, count), kErrorNone);
      model.append(chunk.begin(), chunk.end());
      ASSERT_HEX_EQ(SeekFile(reader, 0, kSeekEnd, position), kErrorNone);
      EXPECT_EQ(position, model.size()) << "the end seen through another handle";
      ASSERT_HEX_EQ(SeekFile(h, 4, kSeekSet, position), kErrorNone);
      ASSERT_HEX_EQ(WriteFile(h, Bytes("SIZE"), count), kErrorNone);
      model.replace(4, 4, "SIZE");
      ASSERT_HEX_EQ(SeekFile(h, 0, kSeekEnd, position), kErrorNone);
      EXPECT_EQ(position, model.size());
    }
  }
  // Cut back through the handle, then written on.
  ASSERT_HEX_EQ(SeekFile(h, 1000000, kSeekSet, position), kErrorNone);
  ASSERT_HEX_EQ(WriteFile(h, {}, count), kErrorNone);
  model.resize(1000000);
  ASSERT_HEX_EQ(WriteFile(h, Bytes("END"), count), kErrorNone);
  model += "END";
  EXPECT_EQ(size_found(), model.size());
  EXPECT_BYTES_EQ(read_all(), model);
  // Two handles writing the same bytes: the later write stands.
  uint16_t second = 0;
  ASSERT_HEX_EQ(OpenFile("C:\\REC.WAV", kOpenReadWrite, second), kErrorNone);
  for (const auto& [handle, text] : {std::pair{h, "first"}, {second, "later"}}) {
    ASSERT_HEX_EQ(SeekFile(handle, 100, kSeekSet, position), kErrorNone);
    ASSERT_HEX_EQ(WriteFile(handle, Bytes(text), count), kErrorNone);
  }
  model.replace(100, 5, "later");
  ASSERT_HEX_EQ(CloseFile(second), kErrorNone);
  ASSERT_HEX_EQ(CloseFile(h), kErrorNone);
  ASSERT_HEX_EQ(CloseFile(reader), kErrorNone);
  EXPECT_BYTES_EQ(Get("c/REC.WAV"), model);

  // Room set aside on the host for writes to come is given back at the close.
  auto allocated = [&] {
    struct stat st {};
    EXPECT_EQ(::stat((root_ / "c" / "SMALL.TXT").c_str(), &st), 0);
    return static_cast<uint64_t>(st.st_blocks) * 512;
  };
  ASSERT_HEX_EQ(CreateFile("C:\\SMALL.TXT", 0, h), kErrorNone);
  for (int k = 0; k < 10; ++k) ASSERT_HEX_EQ(WriteFile(h, Bytes(std::string(1000, 's')), count), kErrorNone);
  const uint64_t while_open = allocated();
  ASSERT_HEX_EQ(CloseFile(h), kErrorNone);
  EXPECT_EQ(Get("c/SMALL.TXT"), std::string(10000, 's'));
  EXPECT_LT(allocated(), uint64_t{1} << 16) << "while open: " << while_open;
  // ... also when a write of no bytes made the file longer before the close.
  ASSERT_HEX_EQ(CreateFile("C:\\SMALL.TXT", 0, h), kErrorNone);
  ASSERT_HEX_EQ(WriteFile(h, Bytes(std::string(1000, 's')), count), kErrorNone);
  ASSERT_HEX_EQ(SeekFile(h, 2000, kSeekSet, position), kErrorNone);
  ASSERT_HEX_EQ(WriteFile(h, {}, count), kErrorNone);
  ASSERT_HEX_EQ(CloseFile(h), kErrorNone);
  EXPECT_EQ(Get("c/SMALL.TXT"), std::string(1000, 's') + std::string(1000, '\0'));
  EXPECT_LT(allocated(), uint64_t{1} << 16);

  // Another handle's close gives back the room past the end that the first handle set aside too:
  // the first handle's held-back writes reach the host before, and it sets room aside again.
  ASSERT_HEX_EQ(CreateFile("C:\\SMALL.TXT", 0, h), kErrorNone);
  ASSERT_HEX_EQ(WriteFile(h, Bytes(std::string(100, 's')), count), kErrorNone);
  ASSERT_HEX_EQ(OpenFile("C:\\SMALL.TXT", kOpenReadWrite, second), kErrorNone);
  ASSERT_HEX_EQ(SeekFile(second, 100, kSeekSet, position), kErrorNone);
  ASSERT_HEX_EQ(WriteFile(second, Bytes(std::string(10, 't')), count), kErrorNone);
  ASSERT_HEX_EQ(SeekFile(h, 110, kSeekSet, position), kErrorNone);
  ASSERT_HEX_EQ(WriteFile(h, Bytes(std::string(10000, 'u')), count), kErrorNone);
  ASSERT_HEX_EQ(CloseFile(second), kErrorNone);
  EXPECT_EQ(Get("c/SMALL.TXT").size(), 10110u);
  ASSERT_HEX_EQ(WriteFile(h, Bytes(std::string(5000, 'v')), count), kErrorNone);
  EXPECT_GE(allocated(), 15110u) << "no room set aside for the bytes held back";
  ASSERT_HEX_EQ(CloseFile(h), kErrorNone);
  EXPECT_EQ(Get("c/SMALL.TXT"),
            std::string(100, 's') + std::string(10, 't') + std::string(10000, 'u') + std::string(5000, 'v'));
}

// Random runs of writes of every size class (none, small, gathered, handed over from the program's
// memory, too large to gather) at any place, seeks from all three origins, cuts, reads, searches
// and reopenings through two writing handles and a reader, checked step by step against a plain
// copy of what DOS leaves in the file.
TEST_F(DosFileSystemTest, MixedWritesThroughTwoHandlesLeaveWhatAPlainFileHolds) {
  uint32_t seed = 1;
  auto random = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  constexpr uint32_t kSizes[] = {0,     1,     44,    4095,  4096,  4097,  16383, 16384,
                                 16385, 37632, 40001, 65535, 65536, 65537, 131072};
  for (int round = 0; round < 40; ++round) {
    std::string model;
    std::array<uint16_t, 3> h{};  // two writers and a reader
    std::array<uint32_t, 3> at{};
    uint32_t count = 0;
    uint32_t position = 0;
    std::string steps;  // what was done, for the failure message
    ASSERT_HEX_EQ(CreateFile("C:\\MIX.BIN", 0, h[0]), kErrorNone);
    ASSERT_HEX_EQ(OpenFile("C:\\MIX.BIN", kOpenReadWrite, h[1]), kErrorNone);
    ASSERT_HEX_EQ(OpenFile("C:\\MIX.BIN", kOpenRead, h[2]), kErrorNone);
    for (int step = 0; step < 60; ++step) {
      const std::size_t w = random(2);
      const uint32_t what = random(10);
      if (what < 5) {
        std::vector<uint8_t> data(random(3) == 0 ? random(70000) : kSizes[random(std::size(kSizes))]);
        for (uint8_t& b : data) b = static_cast<uint8_t>(random(256));
        steps += " write " + std::to_string(w) + "@" + std::to_string(at[w]) + "+" + std::to_string(data.size());
        ASSERT_HEX_EQ(WriteFile(h[w], data, count), kErrorNone) << steps;
        ASSERT_EQ(count, data.size()) << steps;
        // A write of no bytes cuts or extends the file; others fill a gap before them with zeros.
        model.resize(data.empty() ? at[w] : std::max<std::size_t>(model.size(), at[w] + data.size()), '\0');
        std::copy(data.begin(), data.end(), model.begin() + at[w]);
        at[w] += count;
      } else if (what == 5) {
        const auto origin = static_cast<uint8_t>(random(3));
        const uint32_t base = origin == kSeekSet       ? 0
                              : origin == kSeekCurrent ? at[w]
                                                       : static_cast<uint32_t>(model.size());
        const auto target = static_cast<uint32_t>(random(static_cast<uint32_t>(model.size()) + 70000));
        steps += " seek " + std::to_string(w) + " " + std::to_string(origin) + ">" + std::to_string(target);
        ASSERT_HEX_EQ(SeekFile(h[w], static_cast<int32_t>(target - base), origin, position), kErrorNone);
        ASSERT_EQ(position, target) << steps;
        at[w] = target;
      } else if (what == 6) {
        const std::size_t r = random(3);
        std::vector<uint8_t> buffer(random(70000));
        steps += " read " + std::to_string(r) + "@" + std::to_string(at[r]) + "+" + std::to_string(buffer.size());
        ASSERT_HEX_EQ(ReadFile(h[r], buffer, count), kErrorNone) << steps;
        const std::string expected = at[r] < model.size() ? model.substr(at[r], buffer.size()) : "";
        ASSERT_BYTES_EQ(std::string(buffer.begin(), buffer.begin() + count), expected) << steps;
        at[r] += count;
      } else if (what == 7) {
        SearchRecord record;
        ASSERT_HEX_EQ(FindFirst("C:\\MIX.BIN", 0, record), kErrorNone);
        FindClose(record);
        ASSERT_EQ(record.size, model.size()) << steps;
      } else {
        steps += " reopen " + std::to_string(w);
        ASSERT_HEX_EQ(CloseFile(h[w]), kErrorNone) << steps;
        ASSERT_HEX_EQ(OpenFile("C:\\MIX.BIN", kOpenReadWrite, h[w]), kErrorNone);
        at[w] = 0;
      }
    }
    for (uint16_t handle : h) ASSERT_HEX_EQ(CloseFile(handle), kErrorNone) << steps;
    ASSERT_BYTES_EQ(Get("c/MIX.BIN"), model) << "round " << round << ":" << steps;
  }
}

// The process's file size limit stands for a full disk: writes past it come back short. Set for the
// guard's life, with the signal that would end the process at such a write ignored.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Possible(uint64_t bytes) const { return before_.rlim_max == RLIM_INFINITY || before_.rlim_max >= bytes; }
  bool Set(uint64_t bytes) {
    struct rlimit limit = before_;
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }

 private:
  struct rlimit before_ {};
  sighandler_t old_handler_ = SIG_DFL;
};

// The write that does not fit comes back short at once, even while writes are gathered.
TEST_F(DosFileSystemTest, AFullDiskShortensTheWriteThatDoesNotFit) {
  constexpr uint64_t kLimit = 3 * (1 << 20) + 1000;
  std::optional<FileSizeLimit> full_disk(std::in_place);
  if (!full_disk->Possible(kLimit)) GTEST_SKIP() << "file size limit too low";
  ASSERT_TRUE(full_disk->Set(kLimit));

  uint16_t h = 0;
  uint32_t count = 0;
  std::vector<uint8_t> chunk(37632, 0x5A);
  ASSERT_HEX_EQ(CreateFile("C:\\FULL.WAV", 0, h), kErrorNone);
  ASSERT_HEX_EQ(WriteFile(h, Bytes(std::string(44, 'H')), count), kErrorNone);
  uint64_t written = 44;
  std::vector<uint32_t> counts;
  while (written < kLimit + chunk.size()) {
    ASSERT_HEX_EQ(WriteFile(h, chunk, count), kErrorNone);
    counts.push_back(count);
    written += chunk.size();
  }
  const uint16_t closed = CloseFile(h);
  full_disk.reset();
  EXPECT_HEX_EQ(closed, kErrorNone);

  const std::size_t full = (kLimit - 44) / chunk.size();
  ASSERT_EQ(counts.size(), full + 2);
  for (std::size_t k = 0; k < full; ++k) EXPECT_EQ(counts[k], chunk.size()) << k;
  EXPECT_EQ(counts[full], (kLimit - 44) % chunk.size());
  EXPECT_EQ(counts[full + 1], 0u);
  const std::string host = Get("c/FULL.WAV");
  ASSERT_EQ(host.size(), kLimit);
  EXPECT_EQ(host.find_first_not_of('Z', 44), std::string::npos);
}

// Bytes held back that the host then refuses (the disk failed after room was set aside) are not
// lost in silence: the failure is the answer of the handle's next write, or of its close.
TEST_F(DosFileSystemTest, HeldBackWritesThatFailLaterAreReported) {
  FileSizeLimit failing_disk;
  uint16_t h = 0;
  uint32_t count = 0;
  // Found at the close.
  ASSERT_HEX_EQ(CreateFile("C:\\LATE.TXT", 0, h), kErrorNone);
  ASSERT_HEX_EQ(WriteFile(h, Bytes(std::string(100, 'a')), count), kErrorNone);
  ASSERT_EQ(count, 100u);
  ASSERT_TRUE(failing_disk.Set(50));
  EXPECT_HEX_EQ(CloseFile(h), kErrorWriteFault);
  EXPECT_HEX_EQ(CloseFile(h), kErrorInvalidHandle);  // the handle is gone all the same
  EXPECT_EQ(Get("c/LATE.TXT"), std::string(50, 'a'));

  // Found by a directory search: the handle's next write answers it, once.
  ASSERT_TRUE(failing_disk.Set(RLIM_INFINITY));
  ASSERT_HEX_EQ(CreateFile("C:\\LATE2.TXT", 0, h), kErrorNone);
  ASSERT_HEX_EQ(WriteFile(h, Bytes(std::string(100, 'b')), count), kErrorNone);
  ASSERT_TRUE(failing_disk.Set(50));
  SearchRecord record;
  ASSERT_HEX_EQ(FindFirst("C:\\LATE2.TXT", 0, record), kErrorNone);
  FindClose(record);
  EXPECT_EQ(record.size, 50u);
  EXPECT_HEX_EQ(WriteFile(h, Bytes("c"), count), kErrorWriteFault);
  EXPECT_EQ(count, 0u);
  EXPECT_HEX_EQ(CloseFile(h), kErrorNone);

  // A write too large to be gathered goes through at once, after the bytes held back before it:
  // their failure is its answer, and nothing of it is written.
  ASSERT_TRUE(failing_disk.Set(RLIM_INFINITY));
  ASSERT_HEX_EQ(CreateFile("C:\\LATE3.TXT", 0, h), kErrorNone);
  ASSERT_HEX_EQ(WriteFile(h, Bytes(std::string(100, 'd')), count), kErrorNone);
  ASSERT_TRUE(failing_disk.Set(50));
  EXPECT_HEX_EQ(WriteFile(h, std::vector<uint8_t>(70000, 'e'), count), kErrorWriteFault);
  EXPECT_EQ(count, 0u);
  EXPECT_HEX_EQ(CloseFile(h), kErrorNone);
  EXPECT_EQ(Get("c/LATE3.TXT"), std::string(50, 'd'));
}

TEST_F(DosFileSystemTest, DiskFreeAndNamesForTheMachine) {
  EXPECT_GT(DiskFree(0), 0);
  EXPECT_LE(DiskFree(3), 0x7FFF8000);  // what DOS can report
  EXPECT_EQ(DiskFree(5), -1);
  EXPECT_EQ(DiskFree(27), -1);

  ASSERT_HEX_EQ(ChangeDirectory("C:\\SUB"), kErrorNone);
  struct Case {
    std::string_view path;
    std::string_view full;
  };
  const Case expanded[] = {
      {"capture.wav", "C:\\SUB\\CAPTURE.WAV"},
      {"..\\longfilename.wave", "C:\\LONGFILE.WAV"},
      {"\\a\\.\\b\\..\\c.txt", "C:\\A\\C.TXT"},
      {"d:autorun.inf", "D:\\AUTORUN.INF"},
      {"q:x", "Q:\\X"},
      {"C:\\", "C:\\"},
      {"C:..", "C:\\"},
      {"*.inf", "C:\\SUB\\????????.INF"},
  };
  for (const Case& c : expanded) {
    SCOPED_TRACE(c.path);
    std::string full;
    ASSERT_HEX_EQ(ExpandPath(c.path, full), kErrorNone);
    EXPECT_EQ(full, c.full);
  }
  std::string full;
  EXPECT_HEX_EQ(ExpandPath("C:\\A|B\\C", full), kErrorPathNotFound);

  EXPECT_EQ(control::HostPath("C:\\README.TXT"), root_ / "c" / "readme.txt");
  EXPECT_EQ(control::HostPath("inner.txt"), root_ / "c" / "Sub" / "Inner.Txt");
  EXPECT_EQ(control::HostPath("new.txt"), root_ / "c" / "Sub" / "NEW.TXT");
  EXPECT_EQ(control::HostPath("C:\\"), root_ / "c");
  uint16_t error = 0;
  EXPECT_EQ(control::HostPath("C:\\LINK.TXT", &error), std::nullopt);
  EXPECT_NE(error, kErrorNone);
  EXPECT_EQ(control::HostPath("C:\\NODIR\\X", &error), std::nullopt);
  EXPECT_HEX_EQ(error, kErrorPathNotFound);

  // Remapping and unmapping.
  control::UnmapDrive('d');
  EXPECT_EQ(control::Drive('D'), nullptr);
  EXPECT_HEX_EQ(SetCurrentDrive(3), kErrorInvalidDrive);
  control::MapDrive('E', root_ / "d", true);
  std::string contents;
  EXPECT_HEX_EQ(ReadThrough("E:\\AUTORUN.INF", contents), kErrorNone);
  EXPECT_HEX_EQ(DeleteFile("E:\\AUTORUN.INF"), kErrorAccessDenied);
}

}  // namespace
}  // namespace dos
