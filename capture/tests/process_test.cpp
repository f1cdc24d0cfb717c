// vandcap as a program on a machine: one copy at a time across processes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "fixture.h"
#include "machine/default_machine.h"
#include "machine/front_panel.h"
#include "machine/windows_program.h"
#include "test_support/assertions.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"
#include "win/user.h"
#include "win/user_control.h"

namespace vandcap {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh temporary machine folder and environment, and both SetUp and TearDown
// reset the user-interface control state, so a session attached in one test is not left attached
// for the next.
class VandcapProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any copy is started, so it is already in place for every Start in the test.
    env_.Set(machine::kHeadlessVariable, "1");
    win::control::ResetUser();
  }
  void TearDown() override { win::control::ResetUser(); }

  // Returns the started copy's process id, which the restore test compares with the pid of each
  // session window; the copy's output goes to the named file in the machine folder, where Wait
  // later reads it.
  int Start(const std::string& output_name, std::vector<std::string> args = {}) {
    return machine::testing::Start(VANDCAP_PATH, args, machine_ / "pc", machine_ / output_name);
  }

  // The capture window of the running copy, found through the machine's Windows session.
  win::HWND WaitForWindow(std::chrono::milliseconds limit) {
    // Polls every 50 ms until the deadline, so a 60 s limit allows about 1200 tries, and returns 0
    // if the window never appears.
    auto deadline = std::chrono::steady_clock::now() + limit;
    const auto session = machine_ / "pc" / "state" / "windows";
    while (std::chrono::steady_clock::now() < deadline) {
      // The session is attached only once its state folder exists and only while nothing is
      // attached yet; the window search waits until a session is attached.
      if (!win::control::SessionAttached() && std::filesystem::exists(session)) {
        win::control::AttachSession(session, "VANDTEST");
      }
      if (win::control::SessionAttached()) {
        if (win::HWND w = win::FindWindow(nullptr, "Vandrel Audio Capture")) return w;
      }
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }

  test_support::Environment env_;
  test_support::TempFolder machine_{"vandcap-process"};
};

// The first copy is started with "D"; the second, started with no arguments while the first runs,
// must end with status 0, restore the first copy's window and leave no window of its own.
TEST_F(VandcapProcessTest, ASecondCopyRestoresTheFirstAndEnds) {
  const int first = Start("first.txt", {"D"});
  win::HWND window = WaitForWindow(60s);
  ASSERT_NE(window, 0);
  // Minimizing first makes the restore visible: IsIconic turns false only if the second copy
  // brought the window back.
  win::SendMessage(window, win::WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
  ASSERT_TRUE(win::IsIconic(window));

  // Wait blocks until the second copy has ended, so any window it had opened and left would show
  // up in the pid check below.
  machine::testing::Finished second = machine::testing::Wait(Start("second.txt"), machine_ / "second.txt");
  EXPECT_EQ(second.status, 0);
  EXPECT_FALSE(win::IsIconic(window));
  for (const auto& w : win::control::SessionWindows()) {
    EXPECT_EQ(w.pid, first) << "the second copy showed " << w.title;
  }

  // Closing through the system menu lets the first copy end normally, and its status must then be
  // 0.
  win::SendMessage(window, win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
  EXPECT_EQ(machine::testing::Wait(first, machine_ / "first.txt").status, 0);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// capture_bench on a fresh default machine: drive D: holds three tracks of four seconds.
class CaptureBenchTest : public ::testing::Test {
 protected:
  void SetUp() override { machine::CreateDefaultMachine(machine_ / "pc"); }
  machine::testing::Finished Bench(std::vector<std::string> args) {
    return machine::testing::RunProgram(CAPTURE_BENCH_PATH, args, machine_ / "pc");
  }
  // Args("D", "2", "C:\\VANDREL\\T2.WAV") gives the 12 strings of one capture at 44100 Hz, stereo,
  // 16 bits; tests append or replace options as needed.
  static std::vector<std::string> Args(const std::string& drive, const std::string& track, const std::string& out) {
    return {"--drive",    drive,    "--track", track, "--rate", "44100",
            "--channels", "stereo", "--bits",  "16",  "--out",  out};
  }
  std::string HostFile(const std::string& name) {
    return machine::testing::ReadFile(machine_ / "pc" / "C" / "VANDREL" / name);
  }

  test_support::TempFolder machine_{"capture-bench"};
};

TEST_F(CaptureBenchTest, CapturesTheTrackAndPrintsTheSecondsOfEachRun) {
  std::vector<std::string> args = Args("D", "2", "C:\\VANDREL\\T2.WAV");
  // With --repeat 2 the bench captures twice and prints one positive number of seconds per run;
  // the loop reads numbers until the stream fails and counts them.
  args.insert(args.end(), {"--repeat", "2"});
  machine::testing::Finished run = Bench(args);
  ASSERT_EQ(run.status, 0) << run.output;
  std::istringstream lines(run.output);
  double seconds = -1;
  int count = 0;
  while (lines >> seconds) {
    EXPECT_GT(seconds, 0.0);
    ++count;
  }
  EXPECT_EQ(count, 2) << run.output;
  // The file holds track 2 of the tone disc byte for byte.
  std::string disc = machine::testing::ReadFile(machine_ / "pc" / "discs" / "audio.bin");
  // 4 seconds × 75 sectors per second × 2352 bytes per sector gives 705,600 bytes per track, so
  // the three-track image holds 2,116,800 bytes and track 2 starts at byte 705,600; the WAV file
  // is that track after a 44-byte header.
  const std::size_t track = 4 * 75 * 2352;
  ASSERT_EQ(disc.size(), 3 * track);
  std::string wave = HostFile("T2.WAV");
  ASSERT_EQ(wave.size(), 44 + track);
  EXPECT_BYTES_EQ(wave.substr(44), disc.substr(track, track));
}

TEST_F(CaptureBenchTest, FaultsSetOnTheFrontPanelAreCapturedExactlyOrEndItWithVandcapsMessage) {
  const fs::path pc = machine_ / "pc";
  auto fault = [&](std::vector<std::string> args) {
    std::ostringstream out, err;
    // Every call becomes "--machine <pc> aspi fault D: …", so the listed arguments only name the
    // fault and its value.
    args.insert(args.begin(), {"--machine", pc.string(), "aspi", "fault", "D:"});
    EXPECT_EQ(machine::RunFrontPanel(args, out, err), 0) << err.str();
  };
  // Refused requests and a shifted read position must still yield the exact bytes of track 1.
  fault({"refuse-every", "3"});
  fault({"shift", "-30"});
  ASSERT_EQ(Bench(Args("D", "1", "C:\\VANDREL\\T1.WAV")).status, 0);
  const std::string disc = machine::testing::ReadFile(pc / "discs" / "audio.bin");
  const std::size_t track = 4 * 75 * 2352;
  EXPECT_BYTES_EQ(HostFile("T1.WAV").substr(44), disc.substr(0, track));

  // E:, a drive of the class that delivers frames byte-reversed, with the tone disc; it reads the
  // disc at once instead of spinning it up for a second first.
  std::ostringstream out, err;
  // A spin-up time of 0 on E: means the capture of track 3 does not depend on any wait.
  ASSERT_EQ(machine::RunFrontPanel({"--machine", pc.string(), "spinup", "E:", "0"}, out, err), 0) << err.str();
  ASSERT_EQ(machine::RunFrontPanel({"--machine", pc.string(), "insert", "E:", (pc / "discs" / "audio.cue").string()},
                                   out, err),
            0)
      << err.str();
  ASSERT_EQ(Bench(Args("E", "3", "C:\\VANDREL\\T3.WAV")).status, 0);
  EXPECT_BYTES_EQ(HostFile("T3.WAV").substr(44), disc.substr(2 * track, track));

  // With a read error at sector 100 the run must fail with status 1 and report both the error and
  // how much the file holds.
  fault({"error-at", "100"});
  machine::testing::Finished run = Bench(Args("D", "1", "C:\\VANDREL\\T1.WAV"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("The capture ended early: the drive reported a read error in sectors"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\nThe file holds "), std::string::npos) << run.output;
}

// A disc put in just before: the capture waits as long as the drive takes to spin it up and the
// window to look again, and no longer.
TEST_F(CaptureBenchTest, ADiscStillSpinningUpIsCapturedOnceReadyOrTheDriveSaidToBeNotReady) {
  const fs::path pc = machine_ / "pc";
  auto panel = [&](std::vector<std::string> args) {
    std::ostringstream out, err;
    args.insert(args.begin(), {"--machine", pc.string()});
    EXPECT_EQ(machine::RunFrontPanel(args, out, err), 0) << err.str();
  };
  const std::string image = (pc / "discs" / "audio.cue").string();
  // The spin-up time is set before the insert, so the disc is still spinning up when the bench
  // starts and the capture must wait for it.
  panel({"spinup", "D:", "2000"});
  panel({"insert", "D:", image});
  machine::testing::Finished run = Bench(Args("D", "1", "C:\\VANDREL\\T1.WAV"));
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string disc = machine::testing::ReadFile(pc / "discs" / "audio.bin");
  const std::size_t track = 4 * 75 * 2352;
  const std::string wave = HostFile("T1.WAV");
  ASSERT_EQ(wave.size(), 44 + track);
  EXPECT_BYTES_EQ(wave.substr(44), disc.substr(0, track));

  // The drive takes longer than it says: the wait ends after its spin-up time and a little more.
  panel({"spinup", "D:", "30000"});
  panel({"insert", "D:", image});
  panel({"spinup", "D:", "0"});
  const auto start = std::chrono::steady_clock::now();
  run = Bench(Args("D", "1", "C:\\VANDREL\\T1.WAV"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("capture_bench: drive D: did not become ready within 1.5 s"), std::string::npos)
      << run.output;
}

// Without a display the Capture click takes the drawn program's path: the ASPI manager left out,
// VANDCAP's own message says so on standard error and the run ends.
TEST_F(CaptureBenchTest, WithTheAspiManagerLeftOutTheCaptureEndsWithVandcapsMessage) {
  const fs::path pc = machine_ / "pc";
  std::ostringstream out, err;
  // With the ASPI manager off the bench must fail with status 1 and create no output file.
  ASSERT_EQ(machine::RunFrontPanel({"--machine", pc.string(), "aspi", "off"}, out, err), 0) << err.str();
  machine::testing::Finished run = Bench(Args("D", "1", "C:\\VANDREL\\T1.WAV"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("Not enough low DOS memory for audio capture."), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(pc / "C" / "VANDREL" / "T1.WAV"));
}

TEST_F(CaptureBenchTest, ABadChoiceOrCommandLineEndsWithAMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // A bad track, the data disc in E: and a missing folder each end with status 1; a missing
  // --track option ends with status 2.
  for (const Case& c : {
           Case{"no such track", Args("D", "9", "C:\\VANDREL\\T.WAV"), 1, "has no audio track 9"},
           Case{"data disc", Args("E", "1", "C:\\VANDREL\\T.WAV"), 1, "has no audio track 1"},
           Case{"invalid file name", Args("D", "1", "C:\\NOWHERE\\T.WAV"), 1, "Invalid filename."},
           Case{"option missing", {"--drive", "D"}, 2, "--track is missing"},
       }) {
    // SCOPED_TRACE names the failing case in the message of any expectation below.
    SCOPED_TRACE(c.name);
    machine::testing::Finished run = Bench(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace vandcap
