// Programs as separate processes on one machine: the front panel and a program that talks to
// the drives through the CD-ROM extensions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "machine/machine.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"

namespace machine {
namespace {

using namespace testing;

class ProcessTest : public ::testing::Test {
 protected:
  fs::path folder() const { return tmp_.path() / "pc"; }
  Finished Panel(std::vector<std::string> args) {
    // Prepends --machine so every front-panel run addresses this test's machine; args is taken by
    // value, so the caller's vector stays as it was.
    args.insert(args.begin(), {"--machine", folder().string()});
    return RunProgram(VANDPC_PATH, args, folder());
  }
  // Unlike Panel, no --machine option is added; the program gets only the given arguments and the
  // folder passed to RunProgram.
  Finished Program(const std::vector<std::string>& args) { return RunProgram(PROGRAM_PATH, args, folder()); }

  test_support::Environment env_;  // the programs find no machine but the one they are given
  test_support::TempFolder tmp_{"machine-process"};
};

TEST_F(ProcessTest, AnEjectByOneProgramIsSeenByAnother) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  // Right after init, E:'s door is closed, so the first query from a separate process reads
  // "closed".
  EXPECT_EQ(Program({"door", "E:"}).output, "closed\n");
  // The eject is made by the panel process and then observed by a new program process, so the door
  // state must be stored between runs.
  Finished eject = Panel({"eject", "E:"});
  EXPECT_EQ(eject.status, 0) << eject.output;
  EXPECT_EQ(Program({"door", "E:"}).output, "open\n");
  EXPECT_EQ(Panel({"close", "E:"}).status, 0);
  EXPECT_EQ(Program({"door", "E:"}).output, "closed\n");

  // While a program holds D:'s door locked, no disc goes in or out and the door stays shut,
  // unless forced.
  ASSERT_EQ(Program({"lock", "D:"}).status, 0);
  // After init, the image used here lies in the machine's discs folder, and it serves as the disc
  // to insert into the locked D:.
  const std::string data_iso = (folder() / "discs" / "data.iso").string();
  // Each of these panel commands would move a disc or open D:'s door, so each must end with status
  // 1 while the earlier "lock D:" holds.
  const std::vector<std::vector<std::string>> door_commands = {
      {"eject", "D:"}, {"remove", "D:"}, {"insert", "D:", data_iso}};
  for (const auto& command : door_commands) {
    Finished refused = Panel(command);
    EXPECT_EQ(refused.status, 1) << command[0];
    // The refusal must also point at the --force way out, not just name the lock.
    EXPECT_NE(refused.output.find("drive D: is locked by a program"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("--force"), std::string::npos) << refused.output;
  }
  Finished drives = Panel({"drives"});
  // The rows are matched with their exact spacing, so any change in a column width or in the order
  // of columns fails these finds.
  EXPECT_NE(
      drives.output.find("D:     2     maker   VN-UMBA   1.10  closed  locked    discs/audio.cue  Audio CD, 3 tracks"),
      std::string::npos)
      << drives.output;
  EXPECT_NE(drives.output.find("E:     3     maker   VN-TOBIN  2.04  closed  unlocked  discs/data.iso   SAMPLE_DISC"),
            std::string::npos)
      << drives.output;

  // Forced, the disc changes; a long image path widens its column instead of running into the next.
  fs::path long_name = tmp_ / (std::string(40, 'n') + ".iso");
  // The copy's file name is 40 'n' plus ".iso", 44 characters, inside the temporary folder, so its
  // full path is far longer than "discs/data.iso".
  fs::copy_file(data_iso, long_name);
  // The lock from "lock D:" is still held, so remove and insert only go through because of
  // --force.
  EXPECT_EQ(Panel({"remove", "D:", "--force"}).status, 0);
  Finished inserted = Panel({"insert", "D:", long_name.string(), "--force"});
  EXPECT_EQ(inserted.status, 0) << inserted.output;
  drives = Panel({"drives"});
  std::istringstream lines(drives.output);
  std::string line;
  std::vector<std::string> table;
  // Only the header row (starting "Drive ") and the two drive rows are kept; rfind(x, 0) == 0 is a
  // starts-with test.
  while (std::getline(lines, line)) {
    if (line.rfind("Drive ", 0) == 0 || line.rfind("D: ", 0) == 0 || line.rfind("E: ", 0) == 0) table.push_back(line);
  }
  ASSERT_EQ(table.size(), 3u) << drives.output;
  // The header's "Disc" sits above the label column: with the long path in D:'s row, E:'s row must
  // be padded so both labels start at that same position.
  const std::size_t disc_column = table[0].find("Disc");
  EXPECT_EQ(table[1].find("SAMPLE_DISC"), disc_column) << drives.output;
  EXPECT_EQ(table[2].find("SAMPLE_DISC"), disc_column) << drives.output;
  // The full path is printed followed by two blanks, so the column grows to the longest path plus
  // its separator instead of overlapping the label.
  EXPECT_NE(table[1].find(long_name.string() + "  SAMPLE_DISC"), std::string::npos) << drives.output;
}

TEST_F(ProcessTest, ProgramsRunningAtOnceLoseNoUpdate) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  constexpr int kRequests = 300;
  fs::path out1 = tmp_ / "one.txt";
  fs::path out2 = tmp_ / "two.txt";
  // Start does not wait, so both readers run at once; Wait later collects each by the returned id
  // and reads its output file.
  int one = Start(PROGRAM_PATH, {"read", "E:", std::to_string(kRequests)}, folder(), out1);
  int two = Start(PROGRAM_PATH, {"read", "E:", std::to_string(kRequests)}, folder(), out2);
  Finished first = Wait(one, out1);
  Finished second = Wait(two, out2);
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(second.status, 0) << second.output;
  // Opening the machine directly reads the stored counters, independent of either process.
  std::unique_ptr<machine::Machine> m = machine::Machine::Open(folder(), {});
  // Both processes' 300 requests must be counted: 2 × 300 = 600; an update lost between the two
  // would leave the total lower.
  EXPECT_EQ(m->cdrom().maker_driver().data_sectors_read, 2u * kRequests);
  // The panel's own driver report must show the same total of 600 data sectors.
  EXPECT_NE(Panel({"driver"}).output.find("Sectors read:      600 data (2048 bytes), 0 audio"), std::string::npos);
}

// vandpc log -f shows the log, then what is added to it, until it is ended.
TEST_F(ProcessTest, TheLogIsShownAndFollowed) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  const fs::path log = folder() / "machine.log";
  // A new machine's log holds nothing, and the panel prints a placeholder line instead of empty
  // output.
  EXPECT_EQ(Panel({"log"}).output, "(the machine has recorded nothing yet)\n");
  // The log is written directly, standing for a record the machine made.
  WriteFile(log, "WinExec A:\\SETUP.EXE [show 1]\n");
  EXPECT_EQ(Panel({"log"}).output, "WinExec A:\\SETUP.EXE [show 1]\n");

  const fs::path shown = tmp_ / "shown.txt";
  // "log -f" does not end on its own, so it runs in a forked child whose stdout goes to shown.txt,
  // and the test polls that file.
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    execl(VANDPC_PATH, VANDPC_PATH, "--machine", folder().c_str(), "log", "-f", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit leaves without running the parent's exit handlers in the
    // child.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Polls every 100 ms, up to 100 times; the whole file must equal the text, so missing, doubled
  // or extra lines all fail.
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
  // SIGTERM ends the follower, and waitpid reaps it so no zombie outlives the test.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Listening on a host without sound says so and fails at once; a sound output that takes the
// samples (ALSA's null device) is played to for the time asked.
TEST_F(ProcessTest, ListeningWithoutSoundIsHarmless) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  ::setenv("VANDREL_SOUND_DEVICE", "vandrel-no-such-device", 1);
  // Five seconds of listening are asked below, yet with no sound device the run must end in under
  // 3 s.
  const auto started = std::chrono::steady_clock::now();
  Finished silent = Panel({"listen", "D:", "5"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(silent.status, 1);
  // The device name taken from VANDREL_SOUND_DEVICE is quoted in the message.
  EXPECT_NE(silent.output.find("vandpc: nothing to hear: no sound output \"vandrel-no-such-device\""),
            std::string::npos)
      << silent.output;
  ::setenv("VANDREL_SOUND_DEVICE", "null", 1);
  // With the null device the one-second listen must play through and succeed; the variable is
  // cleared right after, so later tests do not see it.
  Finished played = Panel({"listen", "D:", "1"});
  ::unsetenv("VANDREL_SOUND_DEVICE");
  EXPECT_EQ(played.status, 0) << played.output;
  EXPECT_NE(played.output.find("Playing the audio output of D: for 1 s"), std::string::npos) << played.output;
}

// Windows programs writing keys into the same profile at once: every write that reports success
// is in the file, and what no program touched stays as it was.
TEST_F(ProcessTest, ProfileWritersRunningAtOnceLoseNothing) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  // The host folder standing for the Windows directory is asked of the machine rather than built
  // from a path.
  const fs::path windows = machine::Machine::Open(folder(), {})->windows_directory_host();
  // WIN.INI as init left it is kept, so each case can restore it and later check that it is still
  // the file's start.
  const std::string win_ini = ReadFile(windows / "WIN.INI");
  ASSERT_NE(win_ini.find("[windows]"), std::string::npos);
  // Each case gives how many writers run, how many keys each writes, the file name they are told,
  // and the host file to check.
  struct Case {
    int writers;
    int keys;
    const char* file;
    fs::path host;
  };
  // Two cases write into WIN.INI, which already has content; the third writes into VANDREL.INI,
  // which is removed first so the writers must create it.
  const Case cases[] = {
      {2, 30, "WIN.INI", windows / "WIN.INI"},
      {4, 50, "WIN.INI", windows / "WIN.INI"},
      {4, 50, "VANDREL.INI", windows / "VANDREL.INI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.writers) + " writers x " + std::to_string(c.keys) + " keys into " + c.file);
    // Both files are reset before each case, so keys from one case never count for the next.
    WriteFile(windows / "WIN.INI", win_ini);
    std::error_code ec;
    // The error_code form keeps an absent VANDREL.INI, as in the first case, from throwing.
    fs::remove(windows / "VANDREL.INI", ec);
    std::vector<std::pair<int, fs::path>> started;
    for (int w = 1; w <= c.writers; ++w) {
      fs::path out = tmp_ / ("writer" + std::to_string(w) + ".txt");
      // Writer w gets its number, the key count and the file name; all start before any is waited
      // for, so their writes overlap.
      started.emplace_back(
          Start(PROFILE_WRITER_PATH, {std::to_string(w), std::to_string(c.keys), c.file}, folder(), out), out);
    }
    for (const auto& [pid, out] : started) {
      Finished run = Wait(pid, out);
      EXPECT_EQ(run.status, 0) << run.output;
    }
    const std::string text = ReadFile(c.host);
    int missing = 0;
    for (int w = 1; w <= c.writers; ++w) {
      for (int k = 1; k <= c.keys; ++k) {
        // Writer w's key k is the line "WwKk=k" with CRLF on both sides, e.g. writer 2, key 7
        // gives "\r\nW2K7=7\r\n"; the CRLFs make each match a whole line.
        const std::string line =
            "\r\nW" + std::to_string(w) + "K" + std::to_string(k) + "=" + std::to_string(k) + "\r\n";
        // Absent lines are counted instead of failing at the first, so one message shows the whole
        // file.
        missing += text.find(line) == std::string::npos;
      }
    }
    EXPECT_EQ(missing, 0) << text;
    // The original text must remain the file's prefix, so any key placed inside the existing
    // sections, or any edit to them, fails here.
    EXPECT_EQ(ReadFile(windows / "WIN.INI").substr(0, win_ini.size()), win_ini) << "WIN.INI's other sections changed";
  }
}

// Status 2 marks a malformed command line; status 1 marks a well-formed command that cannot be
// done, such as "drives" before any init.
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
  // --help and --version run before init here, so they must succeed without any machine.
  Finished help = RunProgram(VANDPC_PATH, {"--help"}, folder());
  EXPECT_EQ(help.status, 0);
  Finished version = RunProgram(VANDPC_PATH, {"--version"}, folder());
  EXPECT_EQ(version.status, 0);
  // VANDREL_VERSION is pasted in by literal concatenation, so the output must be exactly "vandpc",
  // a blank, the version and a newline.
  EXPECT_EQ(version.output, "vandpc " VANDREL_VERSION "\n");
  // Every listed command form must appear somewhere in the help text.
  for (const char* command :
       {"init", "drives", "insert X: IMAGE", "eject X:", "close X:", "driver --unload", "driver --load",
        "driver --version TEXT", "mscdex on|off", "--machine DIR", "log [-f]", "--version"}) {
    EXPECT_NE(help.output.find(command), std::string::npos) << command;
  }

  ASSERT_EQ(Panel({"init"}).status, 0);
  // A second init on an existing machine fails with 1 instead of making it anew.
  Finished again = Panel({"init"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("holds a machine already"), std::string::npos);
  Finished missing_drive = Panel({"close", "Q:"});
  EXPECT_EQ(missing_drive.status, 1);
  EXPECT_NE(missing_drive.output.find("no CD-ROM drive Q:"), std::string::npos);
  // This image path was never created, so the insert must fail and name it.
  Finished bad_image = Panel({"insert", "D:", (tmp_ / "nothing.iso").string()});
  EXPECT_EQ(bad_image.status, 1);
  EXPECT_NE(bad_image.output.find("nothing.iso\" does not exist"), std::string::npos) << bad_image.output;
}

TEST_F(ProcessTest, BadArgumentsAndValuesGetAMessageAndLeaveTheMachineWhole) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  // machine.ini is saved so the end of the test can show that no refused command rewrote it.
  const std::string config = ReadFile(folder() / "machine.ini");
  // The file name holds a real newline; the file exists, so the refusal is about the name, not a
  // missing file.
  const fs::path odd_name = tmp_ / "two\nlines.iso";
  fs::copy_file(folder() / "discs" / "data.iso", odd_name);
  // Arguments are given in full instead of through Panel, because two cases test an empty or
  // missing --machine value.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--machine", folder().string(), "insert", "D:", ""}, 2, "the image file name is empty"},
      {{"--machine=", "drives"}, 2, "--machine needs a folder"},
      {{"--machine", "", "drives"}, 2, "--machine needs a folder"},
      {{"--machine", folder().string(), "driver", "--version", "1.64\n[x"}, 2, "it holds a line break"},
      {{"--machine", folder().string(), "driver", "--version", " 1.64"}, 2, "it begins or ends with a blank"},
      {{"--machine", folder().string(), "insert", "D:", odd_name.string()}, 1, "two\\nlines.iso\" holds a line break"},
      {{"--machine", folder().string(), "fly\x1b[2J"}, 2, "unknown command \"fly\\x1B[2J\""},
  };
  // Control characters are echoed as text: the escape byte shows as \x1B and the newline in the
  // image name as \n.
  for (const Case& c : cases) {
    Finished run = RunProgram(VANDPC_PATH, c.args, folder());
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // No case wrote the configuration: it is byte for byte as before, and the machine still loads
  // below.
  EXPECT_EQ(ReadFile(folder() / "machine.ini"), config);
  EXPECT_EQ(Panel({"drives"}).status, 0);
}

TEST_F(ProcessTest, RepairMakesARefusedConfigurationReadableAgain) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  // A freshly made configuration needs no repair, and the message names its full path.
  EXPECT_EQ(Panel({"repair"}).output, (folder() / "machine.ini").string() + " needs no repair.\n");
  std::string config = ReadFile(folder() / "machine.ini");
  // What an unescaped line break in a value once left, a hand edit, and a section at fault.
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"maker_driver_version=1.64", "maker_driver_version=1.64\n[x"},
        {"extensions=yes", "extensions=maybe"},
        {"[drive E]", "[drive 1]"}}) {
    // Each "from" text must be present in init's file, so a change to the default configuration
    // fails here instead of testing nothing.
    std::size_t at = config.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    config.replace(at, from.size(), to);
  }
  WriteFile(folder() / "machine.ini", config);
  // Any command that loads the broken configuration refuses it and points at "vandpc repair".
  Finished refused = Panel({"drives"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("\"vandpc repair\" turns what is at fault into comments"), std::string::npos)
      << refused.output;

  // Repair reports each fault with its reason, one for each of the three edits.
  Finished repair = Panel({"repair"});
  EXPECT_EQ(repair.status, 0) << repair.output;
  for (const char* reason : {"a section name must stand in brackets: [x", "[cdrom] extensions: expected yes or no",
                             "[drive 1] (section): a drive section is named [drive X]"}) {
    EXPECT_NE(repair.output.find(reason), std::string::npos) << repair.output;
  }
  const std::string repaired = ReadFile(folder() / "machine.ini");
  // Faulty lines are kept as comments with the "; vandpc repair: " prefix instead of being
  // deleted; the model line of the bad drive section is commented out too.
  EXPECT_NE(repaired.find("; vandpc repair: [x\n"), std::string::npos) << repaired;
  EXPECT_NE(repaired.find("; vandpc repair: extensions=maybe\n"), std::string::npos) << repaired;
  EXPECT_NE(repaired.find("; vandpc repair: model=VN-TOBIN\n"), std::string::npos) << repaired;
  Finished drives = Panel({"drives"});
  EXPECT_EQ(drives.status, 0) << drives.output;
  // With the [drive E] section turned into comments, E: no longer appears in the drive table.
  EXPECT_EQ(drives.output.find("E:"), std::string::npos) << drives.output;
  // A second repair finds nothing left to do.
  EXPECT_EQ(Panel({"repair"}).output, (folder() / "machine.ini").string() + " needs no repair.\n");
}

TEST_F(ProcessTest, FrontPanelsRunAtOnceLoseNoChangeAndNeverFailSpuriously) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  for (int round = 0; round < 6; ++round) {
    const bool odd = round % 2 == 1;
    // The version differs in each round ("1.60" to "1.65"), so a value left over from an earlier
    // round is caught.
    const std::string version = "1.6" + std::to_string(round);
    std::vector<std::vector<std::string>> commands = {
        {"driver", "--version", version},
        {"mscdex", odd ? "on" : "off"},
        {"aspi", odd ? "on" : "off"},
        {"driver", odd ? "--load" : "--unload"},
        odd ? std::vector<std::string>{"insert", "E:", (folder() / "discs" / "data.iso").string()}
            : std::vector<std::string>{"remove", "E:"},
        {odd ? "close" : "eject", "D:"},
    };
    std::vector<std::pair<int, fs::path>> running;
    // Six panels, each changing a different setting, all start before any is waited for, so their
    // reads and writes of the machine overlap.
    for (std::size_t i = 0; i < commands.size(); ++i) {
      std::vector<std::string> args = commands[i];
      args.insert(args.begin(), {"--machine", folder().string()});
      fs::path out = tmp_ / ("panel" + std::to_string(i) + ".txt");
      running.emplace_back(Start(VANDPC_PATH, args, folder(), out), out);
    }
    for (auto& [pid, out] : running) {
      Finished run = Wait(pid, out);
      // A clash between concurrent writers must never show as a failed command.
      EXPECT_EQ(run.status, 0) << "round " << round << ": " << run.output;
    }
    // Every change of the round must be stored together: e.g. round 3 is odd, so version "1.63",
    // extensions and ASPI on, driver loaded, data.iso in E:, D:'s door closed.
    std::unique_ptr<machine::Machine> m = machine::Machine::Open(folder(), {});
    EXPECT_EQ(m->config().maker.version, version);
    EXPECT_EQ(m->config().extensions, odd);
    EXPECT_EQ(m->config().aspi_manager, odd);
    EXPECT_EQ(m->config().maker.loaded, odd);
    EXPECT_EQ(m->config().FindDrive('E')->image, odd ? "discs/data.iso" : "");
    // Even rounds eject D: and odd rounds close it, so the door is open exactly when the round is
    // even.
    EXPECT_EQ(m->cdrom().drive('D').door_open, !odd);
    EXPECT_EQ(m->cdrom().maker_driver().version, version);
  }
}

TEST_F(ProcessTest, AChangeThatCannotBeStoredIsReportedAsFailedNeverAsDone) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  ASSERT_EQ(Panel({"drives"}).status, 0);
  const fs::path state = folder() / "state" / "hardware.ini";
  ASSERT_TRUE(fs::exists(state));
  // Written by hand in another form: every step would write it over in its own.
  std::string before = ReadFile(state);
  // 12 is the length of "door_open=no"; the replacement keeps the value and changes only its
  // spacing.
  const std::size_t at = before.find("door_open=no");
  ASSERT_NE(at, std::string::npos) << before;
  before.replace(at, 12, "door_open = no");
  WriteFile(state, before);
  // Mode 0444: no one may write the state file from here on.
  fs::permissions(state, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  // Looking changes nothing, so it goes on.
  Finished drives = Panel({"drives"});
  // Only reading is needed to list the drives, so the read-only state file does not stop it.
  EXPECT_EQ(drives.status, 0) << drives.output;
  EXPECT_NE(drives.output.find("VN-UMBA"), std::string::npos) << drives.output;

  Finished eject = Panel({"eject", "D:"});
  // Storing the open door fails, so the eject reports status 1, never claims the door opened, and
  // names the file with its mode.
  EXPECT_EQ(eject.status, 1) << eject.output;
  EXPECT_EQ(eject.output.find("door open"), std::string::npos) << eject.output;
  EXPECT_NE(eject.output.find("hardware.ini\" is read-only (mode 0444)"), std::string::npos) << eject.output;

  // A program whose request changed the drive stops before it can tell of it.
  Finished lock = Program({"lock", "D:"});
  // The program's lock changed the drive but could not be stored, so it ends with status 1 and
  // says so.
  EXPECT_EQ(lock.status, 1) << lock.output;
  EXPECT_NE(lock.output.find("was not stored, so it stops"), std::string::npos) << lock.output;
  // The state file keeps its hand-written spacing and its 0444 mode, so the failed attempt neither
  // rewrote it nor changed its permissions.
  EXPECT_EQ(ReadFile(state), before);
  EXPECT_EQ(fs::status(state).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  // A front panel change of machine.ini keeps the file's mode.
  fs::permissions(state, fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(folder() / "machine.ini", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(Panel({"mscdex", "off"}).status, 0);
  EXPECT_EQ(fs::status(folder() / "machine.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProcessTest, InitThatRunsOutOfSpaceSaysWhyAndLeavesNoHalfWrittenFile) {
  // A file size limit stands for a full disk: writes past it fail (EFBIG) instead of the process
  // being stopped, since SIGXFSZ is ignored.
  const fs::path output = tmp_ / "init.txt";
  // The fork confines the file size limit and the ignored signal to the child that runs init.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A soft and hard limit of 64 KiB on any file the child writes; init is expected to need more
    // than that.
    rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    // stdout and stderr both go to init.txt, so the error is captured whichever stream it is
    // printed on.
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execl(VANDPC_PATH, VANDPC_PATH, "--machine", folder().c_str(), "init", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The child must exit normally, not die of SIGXFSZ, which is why that signal is ignored.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string said = ReadFile(output);
  EXPECT_NE(said.find("cannot write"), std::string::npos) << said;
  // The message must carry the system's text for EFBIG, not just a generic failure.
  EXPECT_NE(said.find(std::strerror(EFBIG)), std::string::npos) << said;
  // No name containing ".new" may remain anywhere under the machine folder after the failed init.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder())) {
    EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
  }
  EXPECT_EQ(Panel({"init"}).status, 0);  // with room, the next attempt makes the machine
}

TEST_F(ProcessTest, TemporaryFilesOfAKilledWriterGoAtTheNextStart) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  // pid 4000003 does not run; this test's own pid does.
  const std::vector<fs::path> stale = {folder() / "machine.ini.new", folder() / "machine.ini.new-4000003",
                                       folder() / "state" / "hardware.ini.new-4000003",
                                       folder() / "discs" / "audio.bin.new"};
  // A temporary file named for this test's own, running pid counts as still being written and must
  // survive.
  const fs::path live = folder() / ("machine.ini.new-" + std::to_string(::getpid()));
  for (const fs::path& p : stale) WriteFile(p, "half");
  WriteFile(live, "being written");
  // ".new-" followed by non-digits is not a writer's temporary name, so this file is left alone.
  WriteFile(folder() / "notes.new-text", "mine");
  // Merely starting the panel, here for "drives", clears the stale files: one without a pid, two
  // with a pid that is not running, and one in discs.
  ASSERT_EQ(Panel({"drives"}).status, 0);
  for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(folder() / "notes.new-text"));
}

TEST_F(ProcessTest, TheDiscFolderOfAKilledInitGoesAtTheNextStart) {
  ASSERT_EQ(Panel({"init"}).status, 0);
  const fs::path discs = folder() / "discs";
  // Outside the machine: reached through a link in the stale folder and by a link named like one.
  const fs::path outside = tmp_ / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "keep.txt", "not the machine's");

  const fs::path stale = discs / ".staging-4000003";  // no such process runs
  fs::create_directories(stale / "DATA");
  WriteFile(stale / "DATA" / "TRACKS.TXT", "half");
  // A link inside the stale folder points outside the machine; removing the folder must delete the
  // link, not follow it.
  fs::create_directory_symlink(outside, stale / "DATA" / "elsewhere");
  const fs::path live = discs / (".staging-" + std::to_string(::getpid()));
  fs::create_directories(live);
  WriteFile(live / "README.TXT", "being gathered");
  const fs::path link = discs / ".staging-4000004";
  // A staging name that is itself a link to a folder outside must be left as a link, with its
  // target untouched.
  fs::create_directory_symlink(outside, link);
  // A suffix that is not all digits names no process, so this folder stays.
  const fs::path not_a_pid = discs / ".staging-4000005x";
  fs::create_directory(not_a_pid);

  ASSERT_EQ(Panel({"drives"}).status, 0);
  // symlink_status also counts a dangling link as existing, so anything left behind fails.
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale))) << stale;
  EXPECT_TRUE(fs::exists(live / "README.TXT"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), outside);
  // keep.txt intact proves that neither link was followed while the stale folder was removed.
  EXPECT_EQ(ReadFile(outside / "keep.txt"), "not the machine's");
  EXPECT_TRUE(fs::is_directory(not_a_pid));
}

}  // namespace
}  // namespace machine
