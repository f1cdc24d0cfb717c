// Programs as separate processes on one machine: the front panel and a program that talks to
// the drives through the CD-ROM extensions.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "machine/machine.h"

namespace {

using namespace machine_test;

class ProcessTest : public ::testing::Test {
 protected:
  fs::path folder() const { return tmp_.path() / "pc"; }
  Finished Panel(std::vector<std::string> args) {
    args.insert(args.begin(), {"--machine", folder().string()});
    return RunProgram(VANDPC_PATH, args, folder());
  }
  Finished Program(const std::vector<std::string>& args) { return RunProgram(PROGRAM_PATH, args, folder()); }

  TempFolder tmp_;
};

TEST_F(ProcessTest, AnEjectByOneProgramIsSeenByAnother) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  EXPECT_EQ(Program({"door", "E:"}).output, "closed\n");
  Finished eject = Panel({"eject", "E:"});
  EXPECT_EQ(eject.status, 0) << eject.output;
  EXPECT_EQ(Program({"door", "E:"}).output, "open\n");
  EXPECT_EQ(Panel({"close", "E:"}).status, 0);
  EXPECT_EQ(Program({"door", "E:"}).output, "closed\n");

  ASSERT_EQ(Program({"lock", "D:"}).status, 0);
  Finished refused = Panel({"eject", "D:"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("locked"), std::string::npos) << refused.output;
  Finished drives = Panel({"drives"});
  EXPECT_NE(drives.output.find("VN-UMBA       1.10  closed locked   discs/audio.cue         Audio CD, 3 tracks"),
            std::string::npos)
      << drives.output;
  EXPECT_NE(drives.output.find("VN-TOBIN      2.04  closed unlocked discs/data.iso          SAMPLE_DISC"),
            std::string::npos)
      << drives.output;
}

TEST_F(ProcessTest, ProgramsRunningAtOnceLoseNoUpdate) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  constexpr int kRequests = 300;
  fs::path out1 = tmp_ / "one.txt";
  fs::path out2 = tmp_ / "two.txt";
  int one = Start(PROGRAM_PATH, {"read", "E:", std::to_string(kRequests)}, folder(), out1);
  int two = Start(PROGRAM_PATH, {"read", "E:", std::to_string(kRequests)}, folder(), out2);
  Finished first = Wait(one, out1);
  Finished second = Wait(two, out2);
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(second.status, 0) << second.output;
  std::unique_ptr<machine::Machine> m = machine::Machine::Open(folder(), {});
  EXPECT_EQ(m->cdrom().maker_driver().data_sectors_read, 2u * kRequests);
  EXPECT_NE(Panel({"driver"}).output.find("Sectors read:      600 data (2048 bytes), 0 audio"), std::string::npos);
}

// Windows programs writing keys into the same profile at once: every write that reports success
// is in the file, and what no program touched stays as it was.
TEST_F(ProcessTest, ProfileWritersRunningAtOnceLoseNothing) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  const fs::path windows = machine::Machine::Open(folder(), {})->windows_directory_host();
  const std::string win_ini = ReadFile(windows / "WIN.INI");
  ASSERT_NE(win_ini.find("[windows]"), std::string::npos);
  struct Case {
    int writers;
    int keys;
    const char* file;
    fs::path host;
  };
  const Case cases[] = {
      {2, 30, "WIN.INI", windows / "WIN.INI"},
      {4, 50, "WIN.INI", windows / "WIN.INI"},
      {4, 50, "VANDREL.INI", windows / "VANDREL.INI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.writers) + " writers x " + std::to_string(c.keys) + " keys into " + c.file);
    WriteFile(windows / "WIN.INI", win_ini);
    std::error_code ec;
    fs::remove(windows / "VANDREL.INI", ec);
    std::vector<std::pair<int, fs::path>> started;
    for (int w = 1; w <= c.writers; ++w) {
      fs::path out = tmp_ / ("writer" + std::to_string(w) + ".txt");
      started.emplace_back(Start(PROFILE_WRITER_PATH, {std::to_string(w), std::to_string(c.keys), c.file}, folder(), out),
                           out);
    }
    for (const auto& [pid, out] : started) {
      Finished run = Wait(pid, out);
      EXPECT_EQ(run.status, 0) << run.output;
    }
    const std::string text = ReadFile(c.host);
    int missing = 0;
    for (int w = 1; w <= c.writers; ++w) {
      for (int k = 1; k <= c.keys; ++k) {
        const std::string line = "\r\nW" + std::to_string(w) + "K" + std::to_string(k) + "=" + std::to_string(k) + "\r\n";
        missing += text.find(line) == std::string::npos;
      }
    }
    EXPECT_EQ(missing, 0) << text;
    EXPECT_EQ(ReadFile(windows / "WIN.INI").substr(0, win_ini.size()), win_ini) << "WIN.INI's other sections changed";
  }
}

TEST_F(ProcessTest, TheFrontPanelRefusesWrongCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{}, 2, "no command given"},
      {{"fly"}, 2, "unknown command \"fly\""},
      {{"insert", "D:"}, 2, "usage: vandpc insert X: IMAGE"},
      {{"eject", "D"}, 2, "\"D\" is no drive letter"},
      {{"driver", "--sideways"}, 2, "usage: vandpc driver"},
      {{"mscdex", "maybe"}, 2, "usage: vandpc mscdex on|off"},
      {{"drives"}, 1, "there is no machine in"},
  };
  for (const Case& c : cases) {
    Finished run = Panel(c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  Finished help = RunProgram(VANDPC_PATH, {"--help"}, folder());
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"init", "drives", "insert X: IMAGE", "eject X:", "close X:", "driver --unload", "driver --load",
                              "driver --version TEXT", "mscdex on|off", "--machine DIR"}) {
    EXPECT_NE(help.output.find(command), std::string::npos) << command;
  }

  ASSERT_EQ(Panel({"init"}).status, 0);
  Finished again = Panel({"init"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("holds a machine already"), std::string::npos);
  Finished missing_drive = Panel({"close", "Q:"});
  EXPECT_EQ(missing_drive.status, 1);
  EXPECT_NE(missing_drive.output.find("no CD-ROM drive Q:"), std::string::npos);
  Finished bad_image = Panel({"insert", "D:", (tmp_ / "nothing.iso").string()});
  EXPECT_EQ(bad_image.status, 1);
  EXPECT_NE(bad_image.output.find("nothing.iso\" does not exist"), std::string::npos) << bad_image.output;
}

}  // namespace
