// vandwin as a program on a machine: one copy at a time across processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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

namespace vandwin {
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

  // Starts vandwin on the test's machine, headless unless `display` is given: then with DISPLAY
  // set to it (unset for an empty text). Standard error goes to `errors` when given.
  pid_t Start(const char* display = nullptr, const fs::path& errors = {}) {
    if (display != nullptr) {
      env_.Unset(machine::kHeadlessVariable);
      if (*display == '\0') {
        env_.Unset("DISPLAY");
      } else {
        env_.Set("DISPLAY", display);
      }
    } else {
      env_.Set(machine::kHeadlessVariable, "1");
    }
    char* argv[] = {const_cast<char*>(VANDWIN_PATH), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errors.empty())
      posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, VANDWIN_PATH, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    children_.push_back(pid);
    return pid;
  }
  static std::string ReadText(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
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

  // A duplicate CTL3DV2.DLL beside the program: the second copy ends before it would look for one.
  fs::path own_copy = machine_.path() / "C" / "VANDREL" / "CTL3DV2.DLL";
  std::ofstream(own_copy) << "x";
  std::ofstream(machine_.path() / "C" / "WINDOWS" / "SYSTEM" / "CTL3DV2.DLL") << "x";

  pid_t second = Start();
  EXPECT_EQ(WaitExit(second, 20s), 0);
  EXPECT_FALSE(win::IsIconic(window));
  EXPECT_EQ(win::FindWindow(kFormClass, "Vandrel Manager"), window);  // the second showed nothing
  EXPECT_TRUE(fs::exists(own_copy));

  win::SendMessage(window, win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
  EXPECT_EQ(WaitExit(first, 20s), 0);
}

TEST_F(VandwinProcessTest, WithoutAUsableDisplayItEndsWithAMessage) {
  fs::path errors = machine_.path() / "errors.txt";
  for (const char* display : {"", ":9999"}) {
    SCOPED_TRACE(display);
    pid_t pid = Start(display, errors);
    EXPECT_EQ(WaitExit(pid, 20s), 1);
    EXPECT_NE(ReadText(errors).find("vandwin: no window can be shown"), std::string::npos) << ReadText(errors);
  }
}

TEST_F(VandwinProcessTest, HeadlessItWritesItsMessageBoxesToStandardError) {
  fs::path errors = machine_.path() / "errors.txt";
  ASSERT_EQ(WaitExit(Start("", errors), 20s), 1);  // makes the machine
  fs::path config = machine_.path() / "machine.ini";
  std::string text = ReadText(config);
  size_t version = text.find("maker_driver_version=1.64");
  ASSERT_NE(version, std::string::npos) << text;
  text.replace(version, 25, "maker_driver_version=1.63");
  std::ofstream(config, std::ios::trunc) << text;
  EXPECT_EQ(WaitExit(Start(nullptr, errors), 20s), 0);
  EXPECT_NE(ReadText(errors).find("Version mismatch - Vandrel driver version 1.63 found.\nVersion 1.64 required."),
            std::string::npos)
      << ReadText(errors);
}

}  // namespace
}  // namespace vandwin
