// vandcap as a program on a machine: one copy at a time across processes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <thread>

#include "fixture.h"
#include "machine/windows_program.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"
#include "win/user.h"
#include "win/user_control.h"

namespace {

using namespace std::chrono_literals;

class VandcapProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set(machine::kHeadlessVariable, "1");
    win::control::ResetUser();
  }
  void TearDown() override { win::control::ResetUser(); }

  int Start(const std::string& output_name, std::vector<std::string> args = {}) {
    return machine_test::Start(VANDCAP_PATH, args, machine_ / "pc", machine_ / output_name);
  }

  // The capture window of the running copy, found through the machine's Windows session.
  win::HWND WaitForWindow(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    const auto session = machine_ / "pc" / "state" / "windows";
    while (std::chrono::steady_clock::now() < deadline) {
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

TEST_F(VandcapProcessTest, ASecondCopyRestoresTheFirstAndEnds) {
  const int first = Start("first.txt", {"D"});
  win::HWND window = WaitForWindow(60s);
  ASSERT_NE(window, 0);
  win::SendMessage(window, win::WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
  ASSERT_TRUE(win::IsIconic(window));

  machine_test::Finished second = machine_test::Wait(Start("second.txt"), machine_ / "second.txt");
  EXPECT_EQ(second.status, 0);
  EXPECT_FALSE(win::IsIconic(window));
  for (const auto& w : win::control::SessionWindows()) {
    EXPECT_EQ(w.pid, first) << "the second copy showed " << w.title;
  }

  win::SendMessage(window, win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
  EXPECT_EQ(machine_test::Wait(first, machine_ / "first.txt").status, 0);
}

}  // namespace
