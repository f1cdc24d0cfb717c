// The programs as a user runs them from a shell: options, messages on standard error with their
// reasons and exit codes, the WAV that vandpc listen leaves whatever stops it, the machine's log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/default_machine.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

uint32_t LittleEndian32(const std::string& bytes, std::size_t at) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<std::size_t>(k)]);
  return v;
}

struct Ran {
  int status = -1;  // the exit status; -1 when a signal ended the program
  std::string out;
  std::string err;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Unset("DISPLAY");
    env_.Set("VANDREL_MACHINE", machine_.string());
  }

  // Runs a program to its end (at most 60 s) in the test's environment; `in_child` runs in the
  // new process before the program starts; `stop` (a signal) is sent after `stop_after`.
  Ran Run(const std::vector<std::string>& args, const std::function<void()>& in_child = {}, int stop = 0,
          std::chrono::milliseconds stop_after = {}) {
    // Pipes, not files: a file size limit set for the program must not cut its messages.
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::dup2(in, 0);
      if (in_child) in_child();
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    ::close(out[1]);
    ::close(err[1]);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    Ran ran;
    auto drain = [](int fd, std::string& text) {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    };
    const auto started = std::chrono::steady_clock::now();
    bool stopped = stop == 0;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      drain(out[0], ran.out);
      drain(err[0], ran.err);
      const auto now = std::chrono::steady_clock::now();
      if (!stopped && now - started >= stop_after) {
        ::kill(pid, stop);
        stopped = true;
      }
      if (now - started > std::chrono::seconds(60)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << args[0] << " did not end in time";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    drain(out[0], ran.out);
    drain(err[0], ran.err);
    ::close(out[0]);
    ::close(err[0]);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
  }
  Ran Panel(std::vector<std::string> args, const std::function<void()>& in_child = {}) {
    args.insert(args.begin(), VANDPC_PATH);
    return Run(args, in_child);
  }
  void MakeMachine() { machine::CreateDefaultMachine(machine_); }

  test_support::Environment env_;
  test_support::TempFolder tmp_{"shell"};
  const fs::path machine_ = tmp_ / "machine";
};

// --help and --version answer at once: no machine is made, no display is needed.
TEST_F(ShellTest, EveryProgramAnswersHelpAndVersionWithoutTouchingAnything) {
  const std::pair<const char*, const char*> programs[] = {{VANDWIN_PATH, "vandwin"},
                                                          {VANDCAP_PATH, "vandcap"},
                                                          {MKGRPVD_PATH, "mkgrpvd"},
                                                          {VANDPC_PATH, "vandpc"},
                                                          {CAPTURE_BENCH_PATH, "capture_bench"}};
  for (const auto& [path, name] : programs) {
    SCOPED_TRACE(name);
    const Ran version = Run({path, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string(name) + " " + SUITE_VERSION + "\n");
    EXPECT_EQ(version.err, "");
    const Ran help = Run({path, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(std::string(name) + " "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("sage: "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_FALSE(fs::exists(machine_));
  }
}

// A program that reads no command line refuses a word that looks like an option (a mistyped
// --help, say) as a usage error, before it touches the machine.
TEST_F(ShellTest, AnOptionAProgramDoesNotKnowIsAUsageErrorThatChangesNothing) {
  MakeMachine();
  const std::string win_ini = ReadFile(machine_ / "C" / "WINDOWS" / "WIN.INI");
  env_.Set("VANDREL_HEADLESS", "1");
  const std::pair<const char*, const char*> programs[] = {{MKGRPVD_PATH, "mkgrpvd"}, {VANDWIN_PATH, "vandwin"}};
  for (const auto& [path, name] : programs) {
    for (const char* typed : {"--hlep", "-V"}) {
      SCOPED_TRACE(std::string(name) + " " + typed);
      const Ran ran = Run({path, typed});
      EXPECT_EQ(ran.status, 2);
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(ran.err,
                std::string(name) + ": unknown option \"" + typed + "\" (" + name + " --help lists the options)\n");
    }
  }
  EXPECT_EQ(ReadFile(machine_ / "C" / "WINDOWS" / "WIN.INI"), win_ini);
  EXPECT_FALSE(fs::exists(machine_ / "C" / "WINDOWS" / "VANDREL.GRP"));
  EXPECT_FALSE(fs::exists(machine_ / "machine.log"));
}

// However the recording ends, the file is a WAV whose header counts the bytes that follow it.
TEST_F(ShellTest, ARecordingEndedAnyWayIsAWholeWav) {
  MakeMachine();
  struct Case {
    const char* name;
    int signal;
    const char* seconds;
  };
  const Case cases[] = {{"Ctrl-C", SIGINT, "30"}, {"kill", SIGTERM, "30"}, {"the time given", 0, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path wav = tmp_ / "heard.wav";
    const Ran ran =
        Run({VANDPC_PATH, "listen", "D:", wav.string(), c.seconds}, {}, c.signal, std::chrono::milliseconds(1500));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("Recorded "), std::string::npos) << ran.out;
    const std::string bytes = ReadFile(wav);
    ASSERT_GE(bytes.size(), 44u);
    auto u32 = [&](std::size_t at) { return LittleEndian32(bytes, at); };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32(40), bytes.size() - 44);
    EXPECT_EQ(u32(40) % 4, 0u);
    if (c.signal == 0) {
      EXPECT_EQ(u32(40), 44100u * 4);  // one second of 16-bit stereo
    } else {
      EXPECT_GT(u32(40), 0u);
      EXPECT_LT(u32(40), 10u * 44100 * 4);  // stopped long before the 30 s
    }
  }
}

// A listening that cannot be done ends with exit status 1 and its reason on standard error.
TEST_F(ShellTest, AListeningThatCannotBeDoneSaysWhyOnStandardError) {
  MakeMachine();
  env_.Set("VANDREL_SOUND_DEVICE", "vandrel-no-such-device");
  const Ran silent = Panel({"listen", "D:", "5"});
  EXPECT_EQ(silent.status, 1);
  EXPECT_EQ(silent.out, "");
  EXPECT_NE(silent.err.find("vandpc: nothing to hear: no sound output \"vandrel-no-such-device\""), std::string::npos)
      << silent.err;

  const Ran unwritable = Panel({"listen", "D:", (tmp_ / "nowhere" / "x.wav").string(), "1"});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err,
            "vandpc: cannot write \"" + (tmp_ / "nowhere" / "x.wav").string() + "\": No such file or directory\n");

  // The disk fills in the middle of a block: the file keeps the whole blocks before it, and its
  // header still counts exactly what follows.
  const fs::path wav = tmp_ / "full.wav";
  const Ran full = Run({VANDPC_PATH, "listen", "D:", wav.string(), "5"}, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit room{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &room);
  });
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "vandpc: cannot write \"" + wav.string() + "\": File too large\n");
  const std::string bytes = ReadFile(wav);
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_LT(bytes.size(), 100000u);
  EXPECT_EQ(LittleEndian32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(LittleEndian32(bytes, 40), bytes.size() - 44);
  EXPECT_EQ(LittleEndian32(bytes, 40) % 4, 0u);
}

// Each line of the log says when, which program and which process, then what; VANDCAP's
// refused file name is among them with the name typed and the reason.
TEST_F(ShellTest, LogLinesNameTimeProgramAndProcess) {
  MakeMachine();
  struct Case {
    const char* typed;
    const char* why;
  };
  const Case cases[] = {{"C:\\NOWHERE\\T.WAV", "Path not found (DOS error 3)"},
                        {"C:\\VANDREL", "it names a directory or a volume label"}};
  for (const Case& c : cases) {
    const Ran ran = Run({CAPTURE_BENCH_PATH, "--drive", "D", "--track", "1", "--rate", "44100", "--channels", "stereo",
                         "--bits", "16", "--out", c.typed});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("Invalid filename."), std::string::npos) << ran.err;
  }
  const Ran log = Panel({"log"});
  ASSERT_EQ(log.status, 0);
  const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) capture_bench\[(\d+)\]: (.*))");
  const std::vector<std::string> lines = Lines(log.out);
  ASSERT_EQ(lines.size(), std::size(cases)) << log.out;
  std::set<std::string> processes;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[k], m, line)) << lines[k];
    processes.insert(m[2]);
    EXPECT_EQ(m[3], std::string("VANDCAP: Invalid filename \"") + cases[k].typed + "\": " + cases[k].why);
  }
  EXPECT_EQ(processes.size(), 2u);  // two runs, told apart
}

// A program on a folder that holds no machine makes one and says so, once.
TEST_F(ShellTest, AProgramOnAFolderWithoutMachineSaysItMadeOne) {
  const Ran first = Run({VANDREL_PATH, "/S"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "vandrel: there was no machine in \"" + machine_.string() +
                           "\", so a new default machine was made there\n");
  EXPECT_TRUE(fs::exists(machine_ / "machine.ini"));
  const Ran second = Run({VANDREL_PATH, "/S"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
}

// A machine folder that cannot be looked into is not taken for an empty one: each program says why.
TEST_F(ShellTest, AFolderThatCannotBeLookedIntoIsSaidWithTheReason) {
  const fs::path loop = tmp_ / "loop";
  fs::create_symlink(loop, loop);  // every look through it fails, even for root
  env_.Set("VANDREL_MACHINE", loop.string());
  const std::vector<std::string> commands[] = {
      {VANDPC_PATH, "drives"}, {VANDPC_PATH, "eject", "E:"}, {VANDREL_PATH, "/S"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[1]);
    const Ran ran = Run(command);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("\"" + loop.string() + "\": Too many levels of symbolic links\n"), std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.err.find("no machine"), std::string::npos) << ran.err;
  }
  // A file named instead of a folder is said to be one, not offered "vandpc init".
  const fs::path file = tmp_ / "machine.ini";
  std::ofstream(file) << "[memory]\n";
  env_.Set("VANDREL_MACHINE", file.string());
  const Ran drives = Panel({"drives"});
  EXPECT_EQ(drives.status, 1);
  EXPECT_EQ(drives.err, "vandpc: \"" + file.string() + "\" is no folder, so it holds no machine\n");
}

// A value typed wrong is the command line's fault (exit 2), named as typed, and changes nothing.
TEST_F(ShellTest, ABadValueTypedIsAUsageErrorThatChangesNothing) {
  MakeMachine();
  const std::string config = ReadFile(machine_ / "machine.ini");
  const std::string state = ReadFile(machine_ / "state" / "hardware.ini");
  const std::string too_long(20, 'v');
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"env", "version", "abc"}, "\"abc\" is no DOS version"},
      {{"env", "version", "1.00"}, "\"1.00\" is no DOS version"},
      {{"env", "version", "6"}, "\"6\" is no DOS version"},
      {{"env", "version", "6.222"}, "\"6.222\" is no DOS version"},
      {{"driver", "--version", too_long}, "\"" + too_long + "\" cannot be the driver's version text: it has more"},
  };
  for (const auto& [command, said] : cases) {
    SCOPED_TRACE(command.back());
    const Ran ran = Panel(command);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err.rfind("vandpc: " + said, 0), 0u) << ran.err;
    EXPECT_EQ(ran.err.find("machine.ini"), std::string::npos) << ran.err;
    EXPECT_EQ(ReadFile(machine_ / "machine.ini"), config);
    EXPECT_EQ(ReadFile(machine_ / "state" / "hardware.ini"), state);
  }
  EXPECT_EQ(Panel({"env", "version", "5.00"}).status, 0);
  EXPECT_NE(ReadFile(machine_ / "machine.ini").find("version=5.00"), std::string::npos);
}

// A repair says what each drive it touched falls back to, and warns of two drives on one ID.
TEST_F(ShellTest, RepairSaysWhatADriveFallsBackToAndWarnsOfASharedId) {
  struct Case {
    const char* name;
    const char* d_id;  // D:'s scsi_id as written
    bool clash;
  };
  const Case cases[] = {{"E: falls back onto D:'s ID", "2", true}, {"D: has another ID", "5", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(machine_);
    MakeMachine();
    std::string ini = ReadFile(machine_ / "machine.ini");
    const std::size_t d = ini.find("scsi_id=2");
    const std::size_t e = ini.find("scsi_id=3");
    ASSERT_TRUE(d != std::string::npos && e != std::string::npos);
    ini.replace(e, 9, "scsi_id=9");
    ini.replace(d, 9, std::string("scsi_id=") + c.d_id);
    std::ofstream(machine_ / "machine.ini", std::ios::trunc) << ini;

    const Ran ran = Panel({"repair"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("[drive E] scsi_id"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("  E: SCSI ID 2 on host adapter 0, maker's driver, VN-TOBIN"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("  D: SCSI ID"), std::string::npos) << ran.out;  // D: was not touched
    if (c.clash) {
      EXPECT_NE(ran.err.find("vandpc: warning: D: and E: both have SCSI ID 2 on host adapter 0"), std::string::npos)
          << ran.err;
    } else {
      EXPECT_EQ(ran.err, "");
    }
  }
}

// A machine folder the user may read but not write (another user's, a read-only copy): a program
// says once why it cannot take the machine's lock and does not start; the front panel can still
// look. Run as root, the programs run as the unprivileged user "nobody", for whom the folder is
// read-only; otherwise the folder is made read-only for the test.
TEST_F(ShellTest, AMachineWhoseLockCannotBeOpenedIsSaidOnceWithTheReason) {
  MakeMachine();
  std::ofstream(machine_ / "machine.lock").close();  // the lock file exists: only opening it for writing fails
  const bool root = ::geteuid() == 0;
  std::vector<fs::path> folders{machine_.parent_path()};
  for (const auto& entry : fs::recursive_directory_iterator(machine_))
    if (entry.is_directory() && !entry.is_symlink()) folders.push_back(entry.path());
  folders.push_back(machine_);
  for (const fs::path& folder : folders) fs::permissions(folder, root ? fs::perms(0755) : fs::perms(0555));
  if (!root) fs::permissions(machine_ / "machine.lock", fs::perms(0444));
  auto as_reader = [root] {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
  };
  const std::string cause =
      "cannot open the lock file \"" + (machine_ / "machine.lock").string() + "\": Permission denied";

  env_.Set("VANDREL_HEADLESS", "1");
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{VANDREL_PATH, "/S"}, "vandrel: "}, {{VANDWIN_PATH}, "vandwin: "}, {{VANDPC_PATH, "eject", "E:"}, "vandpc: "}};
  for (const auto& [command, prefix] : refused) {
    SCOPED_TRACE(command[0]);
    const Ran ran = Run(command, as_reader);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, prefix + cause + "\n");
  }
  const std::pair<std::vector<std::string>, const char*> looks[] = {
      {{"drives"}, "E:     3     maker   VN-TOBIN"},
      {{"driver"}, "Acceleration:      not active"},
      {{"env"}, "DOS version:       6.22"},
      {{"aspi", "fault", "D:"}, "D: no faults"},
      {{"log"}, "(the machine has recorded nothing yet)"}};
  for (const auto& [command, shown] : looks) {
    SCOPED_TRACE(command[0]);
    const Ran look = Panel(command, as_reader);
    EXPECT_EQ(look.status, 0) << look.err;
    EXPECT_NE(look.out.find(shown), std::string::npos) << look.out;
  }
  for (const fs::path& folder : folders) fs::permissions(folder, fs::perms(0755));
}

// A Windows program that cannot write the session it joins (a full disk, a file size limit)
// says which folder and why, and says nothing twice.
TEST_F(ShellTest, AWindowsProgramThatCannotWriteSaysWhy) {
  MakeMachine();
  env_.Set("VANDREL_HEADLESS", "1");
  auto no_room = [] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
  };
  for (const char* program : {VANDWIN_PATH, MKGRPVD_PATH}) {
    SCOPED_TRACE(program);
    const Ran ran = Run({program}, no_room);
    EXPECT_EQ(ran.status, 1);
    // Each file that could not be written once, with the reason.
    const std::vector<std::string> lines = Lines(ran.err);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_NE(line.find(": File too large"), std::string::npos) << line;
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size()) << ran.err;
    EXPECT_NE(lines.back().find("cannot join the Windows session in " + (machine_ / "state" / "windows").string()),
              std::string::npos)
        << ran.err;
  }
}

}  // namespace
