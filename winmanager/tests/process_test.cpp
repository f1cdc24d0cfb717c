// vandwin as a program on a machine: one copy at a time across processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "machine/layout.h"
#include "machine/windows_program.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"
#include "win/user.h"
#include "win/user_control.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kFormClass[] = "TForm";

class VandwinProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set(machine::kMachineVariable, machine_.string());
    env_.Set(machine::kHeadlessVariable, "1");
    win::control::ResetUser();
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    win::control::ResetUser();
  }

  pid_t Start() {
    char* argv[] = {const_cast<char*>(VANDWIN_PATH), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, VANDWIN_PATH, nullptr, nullptr, argv, environ), 0);
    children_.push_back(pid);
    return pid;
  }

  // Waits (bounded) for a process to end; its exit code, or -1 when it did not end in time.
  int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(children_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  win::HWND WaitForWindow(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(machine_ / "state" / "windows") && !win::control::SessionAttached()) {
        win::control::AttachSession(machine_ / "state" / "windows", "VANDTEST");
      }
      if (win::control::SessionAttached()) {
        // The main form, not the application window, which has the same title a little earlier.
        if (win::HWND w = win::FindWindow(kFormClass, "Vandrel Manager")) return w;
      }
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }

  test_support::Environment env_;
  test_support::TempFolder machine_{"vandwin-machine"};
  std::vector<pid_t> children_;
};

TEST_F(VandwinProcessTest, ASecondCopyRestoresTheFirstAndEnds) {
  pid_t first = Start();
  win::HWND window = WaitForWindow(60s);
  ASSERT_NE(window, 0);
  win::SendMessage(window, win::WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
  ASSERT_TRUE(win::IsIconic(window));

  pid_t second = Start();
  EXPECT_EQ(WaitExit(second, 20s), 0);
  EXPECT_FALSE(win::IsIconic(window));
  EXPECT_EQ(win::FindWindow(kFormClass, "Vandrel Manager"), window);  // the second showed nothing

  win::SendMessage(window, win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
  EXPECT_EQ(WaitExit(first, 20s), 0);
}

}  // namespace
