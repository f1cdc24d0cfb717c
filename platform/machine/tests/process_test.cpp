// Programs as separate processes on one machine: the front panel and a program that talks to
// the drives through the CD-ROM extensions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <sstream>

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

  // While a program holds D:'s door locked, no disc goes in or out and the door stays shut,
  // unless forced.
  ASSERT_EQ(Program({"lock", "D:"}).status, 0);
  const std::string data_iso = (folder() / "discs" / "data.iso").string();
  const std::vector<std::vector<std::string>> door_commands = {{"eject", "D:"}, {"remove", "D:"}, {"insert", "D:", data_iso}};
  for (const auto& command : door_commands) {
    Finished refused = Panel(command);
    EXPECT_EQ(refused.status, 1) << command[0];
    EXPECT_NE(refused.output.find("drive D: is locked by a program"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("--force"), std::string::npos) << refused.output;
  }
  Finished drives = Panel({"drives"});
  EXPECT_NE(drives.output.find("D:     2     maker   VN-UMBA   1.10  closed  locked    discs/audio.cue  Audio CD, 3 tracks"),
            std::string::npos)
      << drives.output;
  EXPECT_NE(drives.output.find("E:     3     maker   VN-TOBIN  2.04  closed  unlocked  discs/data.iso   SAMPLE_DISC"),
            std::string::npos)
      << drives.output;

  // Forced, the disc changes; a long image path widens its column instead of running into the next.
  fs::path long_name = tmp_ / (std::string(40, 'n') + ".iso");
  fs::copy_file(data_iso, long_name);
  EXPECT_EQ(Panel({"remove", "D:", "--force"}).status, 0);
  Finished inserted = Panel({"insert", "D:", long_name.string(), "--force"});
  EXPECT_EQ(inserted.status, 0) << inserted.output;
  drives = Panel({"drives"});
  std::istringstream lines(drives.output);
  std::string line;
  std::vector<std::string> table;
  while (std::getline(lines, line)) {
    if (line.rfind("Drive ", 0) == 0 || line.rfind("D: ", 0) == 0 || line.rfind("E: ", 0) == 0) table.push_back(line);
  }
  ASSERT_EQ(table.size(), 3u) << drives.output;
  const std::size_t disc_column = table[0].find("Disc");
  EXPECT_EQ(table[1].find("SAMPLE_DISC"), disc_column) << drives.output;
  EXPECT_EQ(table[2].find("SAMPLE_DISC"), disc_column) << drives.output;
  EXPECT_NE(table[1].find(long_name.string() + "  SAMPLE_DISC"), std::string::npos) << drives.output;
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

// vandpc log -f shows the log, then what is added to it, until it is ended.
TEST_F(ProcessTest, TheLogIsShownAndFollowed) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  const fs::path log = folder() / "machine.log";
  EXPECT_EQ(Panel({"log"}).output, "(the machine has recorded nothing yet)\n");
  WriteFile(log, "WinExec A:\\SETUP.EXE [show 1]\n");
  EXPECT_EQ(Panel({"log"}).output, "WinExec A:\\SETUP.EXE [show 1]\n");

  const fs::path shown = tmp_ / "shown.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    execl(VANDPC_PATH, VANDPC_PATH, "--machine", folder().c_str(), "log", "-f", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 100; ++i) {  // up to 10 s
      if (fs::exists(shown) && ReadFile(shown) == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  EXPECT_TRUE(wait_for("WinExec A:\\SETUP.EXE [show 1]\n")) << ReadFile(shown);
  { std::ofstream(log, std::ios::app) << "Windows started again\n"; }
  EXPECT_TRUE(wait_for("WinExec A:\\SETUP.EXE [show 1]\nWindows started again\n")) << ReadFile(shown);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Listening on a host without sound says so and ends at once; a sound output that takes the
// samples (ALSA's null device) is played to for the time asked.
TEST_F(ProcessTest, ListeningWithoutSoundIsHarmless) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  ::setenv("VANDREL_SOUND_DEVICE", "vandrel-no-such-device", 1);
  const auto started = std::chrono::steady_clock::now();
  Finished silent = Panel({"listen", "D:", "5"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(silent.status, 0);
  EXPECT_NE(silent.output.find("Nothing to hear: no sound output \"vandrel-no-such-device\""), std::string::npos)
      << silent.output;
  ::setenv("VANDREL_SOUND_DEVICE", "null", 1);
  Finished played = Panel({"listen", "D:", "1"});
  ::unsetenv("VANDREL_SOUND_DEVICE");
  EXPECT_EQ(played.status, 0) << played.output;
  EXPECT_NE(played.output.find("Playing the audio output of D: for 1 s"), std::string::npos) << played.output;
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
      {{"log", "-x"}, 2, "usage: vandpc log [-f]"},
      {{"listen"}, 2, "usage: vandpc listen X: [FILE.WAV] [SECONDS]"},
      {{"listen", "D:", "a.wav", "0"}, 2, "SECONDS lies between 1 and 4800"},
      {{"listen", "D:", "5", "a.wav"}, 2, "usage: vandpc listen"},
      {{"remove", "D:", "--hard"}, 2, "usage: vandpc remove X: [--force]"},
  };
  for (const Case& c : cases) {
    Finished run = Panel(c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  Finished help = RunProgram(VANDPC_PATH, {"--help"}, folder());
  EXPECT_EQ(help.status, 0);
  Finished version = RunProgram(VANDPC_PATH, {"--version"}, folder());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "vandpc " VANDREL_VERSION "\n");
  for (const char* command : {"init", "drives", "insert X: IMAGE", "eject X:", "close X:", "driver --unload", "driver --load",
                              "driver --version TEXT", "mscdex on|off", "--machine DIR", "log [-f]", "--version"}) {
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
