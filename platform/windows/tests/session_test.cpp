// The Windows session across processes: a second program (the helper, a real process) and this
// test program share one session folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "realmode/clock.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"
#include "win/shell.h"
#include "win/system_control.h"
#include "win/user.h"
#include "win/user_control.h"

extern char** environ;

namespace win {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    realmode::UseRealClock();
    control::ResetUser();
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    control::ResetUser();
  }

  pid_t Spawn(const std::string& module, const std::string& title, const std::string& mode) {
    std::vector<std::string> args{WIN_USER_SESSION_HELPER, folder_.string(), module, title, mode};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
    children_.push_back(pid);
    return pid;
  }

  // The helper's window once it is registered (bounded wait).
  HWND WaitForWindow(const char* title) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (HWND h = FindWindow(nullptr, title)) return h;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

  template <typename Condition>
  bool WaitUntil(Condition condition) {
    return WaitUntilFor(std::chrono::seconds(10), condition);
  }
  template <typename Condition>
  bool WaitUntilFor(Clock::duration limit, Condition condition) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The exit code of the child, or -1 when it does not end in time.
  int WaitForExit(pid_t pid) {
    int status = 0;
    bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) return -1;
    std::erase(children_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  test_support::Environment env_;  // the helper inherits this process's environment
  test_support::TempFolder folder_{"win-session"};
  std::vector<pid_t> children_;
};

TEST_F(SessionTest, SecondInstanceRestoresTheFirstOnesMinimisedWindow) {
  ASSERT_TRUE(control::AttachSession(folder_.path(), "VANDWIN"));
  EXPECT_EQ(GetPrevInstance(), 0) << "alone in the session";
  pid_t first = Spawn("vandwin", "Vandrel Manager", "minimized");
  ASSERT_NE(first, 0);
  HWND h = WaitForWindow("Vandrel Manager");
  ASSERT_NE(h, 0);

  // A copy that starts now is told that another instance runs; another module is not.
  ASSERT_TRUE(control::AttachSession(folder_.path(), "VANDCAP"));
  EXPECT_EQ(GetPrevInstance(), 0);
  ASSERT_TRUE(control::AttachSession(folder_.path(), "VANDWIN"));
  EXPECT_NE(GetPrevInstance(), 0);
  EXPECT_NE(GetPrevInstance(), GetInstance());

  // Handles stay unique across the programs of the session.
  HWND mine = CreateWindow("Mine", "Mine", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, {});
  EXPECT_NE(mine, h);

  EXPECT_TRUE(IsWindow(h));
  EXPECT_TRUE(IsIconic(h));
  EXPECT_EQ(GetWindowText(h), "Vandrel Manager");
  auto listed = control::SessionWindows();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].hwnd, mine) << "the newest window is on top";
  EXPECT_EQ(listed[1].pid, first);
  EXPECT_EQ(listed[1].module, "vandwin");
  // Title changes reach the registry, whatever characters the title holds.
  SetWindowText(mine, "50% 600kps\t\xE9");
  EXPECT_EQ(control::SessionWindows()[0].title, "50% 600kps\t\xE9");

  EXPECT_EQ(SendMessage(h, WM_SYSCOMMAND, SC_RESTORE, 0), 0);
  EXPECT_FALSE(IsIconic(h)) << "restored before the answer came back";
  ASSERT_FALSE(control::SentLog().empty());
  EXPECT_TRUE(control::SentLog().back().other_program);
  EXPECT_EQ(SendMessage(h, WM_USER + 1, 0, 21), 42);

  EXPECT_TRUE(BringWindowToTop(h));
  EXPECT_TRUE(WaitUntil([&] { return control::SessionWindows().front().hwnd == h; }))
      << "the other program's window comes to the top";

  EXPECT_TRUE(PostMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0));
  EXPECT_EQ(WaitForExit(first), 0);
  EXPECT_EQ(FindWindow(nullptr, "Vandrel Manager"), 0);
}

TEST_F(SessionTest, OfTwoCopiesStartedAtOnceOnlyOneStays) {
  for (int round = 0; round < 3; ++round) {
    const std::string title = "Single " + std::to_string(round);
    pid_t one = Spawn("SINGLE", title, "single");
    pid_t two = Spawn("SINGLE", title, "single");
    ASSERT_NE(one, 0);
    ASSERT_NE(two, 0);
    // One of them ends at once, having found the other's window; the other stays.
    siginfo_t info{};
    ASSERT_TRUE(WaitUntil([&] {
      info = {};
      return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    })) << "round "
        << round << ": both copies stay";
    const pid_t ended = info.si_pid;
    const pid_t stays = ended == one ? two : one;
    EXPECT_EQ(WaitForExit(ended), 5) << "round " << round;
    EXPECT_EQ(::kill(stays, 0), 0);
    ASSERT_TRUE(control::AttachSession(folder_.path(), "TEST"));
    HWND h = FindWindow(nullptr, title.c_str());
    ASSERT_NE(h, 0);
    EXPECT_TRUE(PostMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0));
    EXPECT_EQ(WaitForExit(stays), 0);
    control::DetachSession();
  }
}

TEST_F(SessionTest, WindowOfAKilledProgramIsNotFound) {
  ASSERT_TRUE(control::AttachSession(folder_.path(), "VANDCAP"));
  pid_t first = Spawn("VANDCAP", "Vandrel Audio Capture", "normal");
  ASSERT_NE(first, 0);
  HWND h = WaitForWindow("Vandrel Audio Capture");
  ASSERT_NE(h, 0);
  EXPECT_FALSE(IsIconic(h));

  // Dead but not yet reaped, its pid still answers kill(pid, 0): the program's lock tells.
  ::kill(first, SIGKILL);
  siginfo_t info{};
  ASSERT_TRUE(WaitUntil([&] {
    return ::waitid(P_PID, static_cast<id_t>(first), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == first;
  }));
  EXPECT_EQ(::kill(first, 0), 0);
  EXPECT_EQ(FindWindow(nullptr, "Vandrel Audio Capture"), 0);
  EXPECT_EQ(WaitForExit(first), 128 + SIGKILL);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(SendMessage(h, WM_USER + 1, 0, 1), 0);
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
  ASSERT_TRUE(control::AttachSession(folder_.path(), "VANDCAP"));
  EXPECT_EQ(GetPrevInstance(), 0);
  // The dead program's files went with the next change of the registry.
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.rfind("proc-" + std::to_string(first) + "-", 0), 0u) << name;
    EXPECT_NE(name.rfind("inbox-" + std::to_string(first) + "-", 0), 0u) << name;
  }
}

// What a program does to its windows before it lets others run (looks for messages, sends to
// another program, looks at the session's windows) reaches the registry in one write, as the
// windows stand then; until then the registry keeps what it held.
TEST_F(SessionTest, WindowChangesReachTheRegistryTogetherWhenTheProgramLooksForMessages) {
  ASSERT_TRUE(control::AttachSession(folder_.path(), "TEST"));
  const fs::path registry = folder_.path() / "registry";
  auto windows_listed = [&] {
    std::ifstream in(registry);
    std::vector<std::string> titles;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("window ", 0) == 0) titles.push_back(line.substr(line.rfind(' ') + 1));
    }
    return titles;
  };
  const auto written = fs::last_write_time(registry);
  HWND mine = CreateWindow("Mine", "First", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, {});
  SetWindowText(mine, "Second");
  HWND gone = CreateWindow("Mine", "Gone", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, {});
  DestroyWindow(gone);
  EXPECT_TRUE(windows_listed().empty());
  EXPECT_EQ(fs::last_write_time(registry), written);
  MSG msg;
  PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE);
  EXPECT_EQ(windows_listed(), std::vector<std::string>{"=Second"});
  DestroyWindow(mine);
  SetWindowText(CreateWindow("Mine", "Third", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, {}), "Fourth");
  ASSERT_EQ(control::SessionWindows().size(), 1u);
  EXPECT_EQ(windows_listed(), std::vector<std::string>{"=Fourth"});
}

// A request that another program carries out while it waits for messages (here: come to the
// top) reaches the registry as soon as it is carried out, not when that program next wakes.
TEST_F(SessionTest, AWindowBroughtToTopByAnotherProgramIsListedOnTopAtOnce) {
  ASSERT_TRUE(control::AttachSession(folder_.path(), "TEST"));
  ASSERT_NE(Spawn("helper", "Behind", "normal"), 0);
  HWND behind = WaitForWindow("Behind");
  ASSERT_NE(behind, 0);
  HWND mine = CreateWindow("Mine", "In front", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, {});
  ASSERT_EQ(control::SessionWindows().front().hwnd, mine);

  // The helper has nothing else to do: it sleeps until its next message, up to a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(BringWindowToTop(behind));
  const auto deadline = Clock::now() + std::chrono::milliseconds(400);
  while (control::SessionWindows().front().hwnd != behind && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(control::SessionWindows().front().hwnd, behind);
}

TEST_F(SessionTest, AWaitingProgramSleepsUntilAnotherProgramsMessageArrives) {
  ASSERT_TRUE(control::AttachSession(folder_.path(), "TEST"));
  HWND mine = CreateWindow("Mine", "Waiting", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, {});
  ValidateRect(mine, nullptr);
  ASSERT_NE(Spawn("OTHER", "Poster", "normal"), 0);
  HWND poster = WaitForWindow("Poster");
  ASSERT_NE(poster, 0);

  // The waiter is told to block for as long as it likes, and wakes on the descriptor it is given.
  struct Wait {
    int64_t max_wait_ms;
    int wake_fd;
  };
  std::vector<Wait> waits;
  control::SetEventWaiter([&](int64_t max_wait_ms, int wake_fd) {
    waits.push_back({max_wait_ms, wake_fd});
    pollfd p{wake_fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(max_wait_ms));
  });
  control::User().idle_limit_ms = 5000;
  ASSERT_TRUE(PostMessage(poster, WM_USER + 2, mine, 77));  // answered 200 ms later
  MSG msg;
  ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_USER + 3u);
  EXPECT_EQ(msg.lParam, 77);
  ASSERT_FALSE(waits.empty());
  EXPECT_LE(waits.size(), 2u) << "woken without cause";
  for (const Wait& w : waits) {
    EXPECT_GE(w.wake_fd, 0);
    EXPECT_EQ(w.max_wait_ms, control::User().longest_wait_ms);
  }
}

// A program back for its next message has just looked at its inbox and does not list it again
// at once; a request that came in since still wakes its wait at once and is taken then.
TEST_F(SessionTest, ARequestThatCameJustAfterTheLastLookIsTakenWithoutWaitingForATimer) {
  ASSERT_TRUE(control::AttachSession(folder_.path(), "TEST"));
  HWND mine = CreateWindow("Mine", "Waiting", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, {});
  ValidateRect(mine, nullptr);
  ASSERT_NE(SetTimer(mine, 1, 60000, nullptr), 0u);
  fs::path inbox;
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    if (entry.path().filename().string().rfind("inbox-" + std::to_string(::getpid()) + "-", 0) == 0)
      inbox = entry.path();
  }
  ASSERT_FALSE(inbox.empty());
  int waits = 0;
  control::SetEventWaiter([&](int64_t max_wait_ms, int wake_fd) {
    ++waits;
    pollfd p{wake_fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(max_wait_ms));
  });
  control::User().idle_limit_ms = 5000;
  MSG msg;
  ASSERT_TRUE(PostMessage(mine, WM_USER + 1, 0, 0));
  ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);  // looks at the inbox in full
  ASSERT_EQ(msg.message, WM_USER + 1u);
  std::ofstream(inbox / "t-request") << "post 1 0123456789abcdef 0 " << mine << ' ' << WM_USER + 2 << " 5 6\n"
                                     << std::flush;
  fs::rename(inbox / "t-request", inbox / "m-00000000000000000001-0000000001-0000000001");
  const auto asked = Clock::now();
  ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_USER + 2u);
  EXPECT_EQ(msg.lParam, 6);
  EXPECT_LE(waits, 1);
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500)) << "the request waited for a timeout";
}

TEST_F(SessionTest, TheCleanUpAfterAGoneProgramNeverLeavesTheSessionFolder) {
  // Files outside the session that an edited registry points at.
  const fs::path victim = folder_.string() + "-victim";
  fs::create_directories(victim / "deep");
  { std::ofstream(victim / "deep" / "keep.txt") << "mine"; }
  // A token that climbs out of the folder, and a well-formed one whose inbox is a link to it.
  fs::create_directories(folder_ / "inbox-4000001-x");
  const std::string climbing = "x/../../" + victim.filename().string();
  const std::string linked = "0123456789abcdef";
  fs::create_directory_symlink(victim, folder_ / ("inbox-4000002-" + linked));
  {
    std::ofstream registry(folder_ / "registry");
    registry << "instance 4000001 " << climbing << " 4096 =EVIL\n"
             << "window 4000001 " << climbing << " 256 0 0 0 10 10 1 =C =Evil\n"
             << "instance 4000002 " << linked << " 4112 =LINKED\n";
  }
  ASSERT_TRUE(control::AttachSession(folder_.path(), "TEST"));
  EXPECT_EQ(FindWindow(nullptr, "Evil"), 0);
  EXPECT_EQ(GetPrevInstance(), 0);
  EXPECT_TRUE(fs::exists(victim / "deep" / "keep.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / ("inbox-4000002-" + linked))));  // only the link went
  fs::remove_all(victim);
}

TEST_F(SessionTest, SendToAProgramThatDoesNotAnswerGivesUpAfterTheBound) {
  ASSERT_TRUE(control::AttachSession(folder_.path(), "TEST"));
  control::User().send_timeout_ms = 300;
  pid_t deaf = Spawn("OTHER", "Deaf", "deaf");
  ASSERT_NE(deaf, 0);
  HWND h = WaitForWindow("Deaf");
  ASSERT_NE(h, 0);
  const auto start = Clock::now();
  EXPECT_EQ(SendMessage(h, WM_USER + 1, 0, 5), 0);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(waited, 300);
  EXPECT_LT(waited, 5000);
}

}  // namespace

// Leaving Windows asks the other programs too: one that says no keeps Windows running; once all
// agree, the others have ended before the DOS program runs.
TEST_F(SessionTest, LeavingWindowsAsksAndEndsEveryProgramOfTheSession) {
  control::ResetSystem();
  std::vector<int> still_running_at_exit;
  pid_t other = 0;
  control::System().exit_windows = [&](const std::string&, const std::string&) {
    // Its lock goes as the process ends, a moment before the process is seen to have ended.
    siginfo_t info{};
    bool ended = WaitUntilFor(std::chrono::milliseconds(500), [&] {
      return ::waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == other;
    });
    still_running_at_exit.push_back(ended && FindWindow(nullptr, "Vandrel Audio Capture") == 0 ? 0 : 1);
    return true;
  };
  ASSERT_TRUE(control::AttachSession(folder_.path(), "VANDWIN"));
  CreateWindow("Main", "Vandrel Manager", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, 0, 0, {});
  other = Spawn("VANDCAP", "Vandrel Audio Capture", "normal");
  pid_t refuser = Spawn("NOTEPAD", "Notes", "stays");
  ASSERT_NE(WaitForWindow("Vandrel Audio Capture"), 0);
  HWND notes = WaitForWindow("Notes");
  ASSERT_NE(notes, 0);

  EXPECT_EQ(ExitWindowsExec("C:\\VANDREL\\VANDREL.EXE", "/A"), 0);
  EXPECT_EQ(control::Log().back(), "ExitWindowsExec refused by a window of NOTEPAD");
  EXPECT_TRUE(still_running_at_exit.empty());
  EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0) << "a refused exit ends nobody";
  EXPECT_NE(FindWindow(nullptr, "Vandrel Audio Capture"), 0);

  PostMessage(notes, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForExit(refuser), 0);
  EXPECT_EQ(ExitWindowsExec("C:\\VANDREL\\VANDREL.EXE", "/A"), 1);
  EXPECT_EQ(still_running_at_exit, std::vector<int>{0}) << "the other program ran on into DOS";
  EXPECT_EQ(WaitForExit(other), 0);
  control::ResetSystem();
}
}  // namespace win
