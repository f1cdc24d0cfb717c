/*
 * Tests the emulated Windows user layer on a test clock that starts at 1000 ms: queues with window
 * filters, timers that do not pile up, the quit request, message boxes, the bounded log of sent
 * messages, system commands, geometry, titles, destruction and painting. UserTest's SetUp and
 * TearDown reset the user state, and TearDown also puts the real clock back, so tests that switch
 * to the real clock need no cleanup of their own. Recorder wraps a window procedure and keeps
 * every message the window receives, so a test can count them after the calls it makes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "realmode/bounded_log.h"
#include "realmode/clock.h"
#include "win/msgbox.h"
#include "win/msgbox_control.h"
#include "win/user.h"
#include "win/user_control.h"

namespace win {
namespace {

// A window procedure that records what it receives and leaves the rest to DefWindowProc.
struct Recorder {
  // Every message in arrival order, sent ones included; tests clear it to leave out what window
  // creation or setup produced.
  std::vector<MSG> seen;
  // The lambda captures this, so the Recorder must stay alive while its window can still receive
  // messages.
  WNDPROC Proc() {
    return [this](HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) -> LRESULT {
      MSG m;
      m.hwnd = hwnd;
      m.message = msg;
      m.wParam = wparam;
      m.lParam = lparam;
      seen.push_back(m);
      return DefWindowProc(hwnd, msg, wparam, lparam);
    };
  }
  // Each matching message adds 1, because the bool converts to 0 or 1.
  int Count(UINT msg) const {
    int n = 0;
    for (const auto& m : seen) n += m.message == msg;
    return n;
  }
};

class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock starts at 1000 ms, which lets a test check that a wait let no time pass.
    realmode::UseTestClock(1000);
    control::ResetUser();
  }
  void TearDown() override {
    control::ResetUser();
    realmode::UseRealClock();
  }
  // WS_VISIBLE gives the new window a pending paint, so tests that count only their own messages
  // call ValidateRect first.
  HWND TopLevel(const char* title, WNDPROC proc = {}) {
    return CreateWindow("TestWindow", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20, 300, 200, 0, 0, std::move(proc));
  }
};

// The error window's wait: one window's timer ends the loop; other windows' messages and the
// quit message stay queued; its own messages are dispatched on the way.
TEST_F(UserTest, FilteredWaitForATimerTakesExactlyItsIntervalInVirtualTime) {
  Recorder own;
  HWND error_window = TopLevel("Vandrel Manager", own.Proc());
  HWND other = TopLevel("Other");
  PostMessage(other, WM_USER, 1, 0);
  PostMessage(error_window, WM_USER + 2, 0, 0);
  PostQuitMessage(0);
  // Timer id 0 still gives a non-zero result; the test only checks that it is not 0.
  ASSERT_NE(SetTimer(error_window, 0, 7500), 0);

  const int64_t start = realmode::NowMilliseconds();
  MSG msg;
  int dispatched = 0;
  for (;;) {
    // The wait is filtered on error_window, so the other window's message and WM_QUIT are passed
    // over; with nothing else due, the test clock jumps straight to the timer at 1000 + 7500.
    ASSERT_EQ(GetMessage(&msg, error_window, 0, 0), 1);
    if (msg.message == WM_TIMER) break;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
    ++dispatched;
  }
  KillTimer(error_window, 0);

  EXPECT_EQ(realmode::NowMilliseconds() - start, 7500);
  EXPECT_EQ(msg.hwnd, error_window);
  EXPECT_EQ(own.Count(WM_USER + 2), 1);
  EXPECT_EQ(own.Count(WM_PAINT), 1);  // shown, so painted once before the timer
  // The two dispatched messages are WM_USER + 2 and the WM_PAINT; the WM_TIMER that ends the loop
  // is not dispatched.
  EXPECT_EQ(dispatched, 2);
  auto left = control::QueuedMessages();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].hwnd, other);
  EXPECT_EQ(left[1].message, WM_QUIT);
  EXPECT_TRUE(control::Timers().empty());
}

TEST_F(UserTest, TimerRepeatsWithoutPilingUp) {
  HWND w = TopLevel("T");
  // This clears the pending paint, so the only thing that can come is the timer.
  ValidateRect(w, nullptr);
  ASSERT_EQ(SetTimer(w, 7, 250), 7);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  realmode::AdvanceTestClock(1000);  // four intervals pass unserved: one WM_TIMER only
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, 7);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  // The next WM_TIMER falls due one whole interval after the one just taken, so GetMessage moves
  // the clock from t to t + 250.
  const int64_t t = realmode::NowMilliseconds();
  ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
  EXPECT_EQ(realmode::NowMilliseconds() - t, 250);
  EXPECT_TRUE(KillTimer(w, 7));
  // The timer is already gone, so the second kill fails.
  EXPECT_FALSE(KillTimer(w, 7));
}

// The capture engine's drain: everything comes out, WM_QUIT included, and dispatching the quit
// message does nothing.
TEST_F(UserTest, PeekMessageRemovesQuitLikeAnyOtherMessage) {
  Recorder rec;
  HWND w = TopLevel("Capture", rec.Proc());
  // With no paint pending, the drain yields only the three queued messages.
  ValidateRect(w, nullptr);
  PostMessage(w, WM_USER, 0, 0);
  PostQuitMessage(3);
  PostMessage(w, WM_USER + 1, 0, 0);

  std::vector<UINT> order;
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    order.push_back(msg.message);
    if (msg.message == WM_QUIT) {
      EXPECT_EQ(msg.wParam, 3);
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  // WM_QUIT was posted between the two user messages, yet it comes last: the quit request is
  // handed out only after every posted message.
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_USER + 1, WM_QUIT}));
  // Dispatching WM_QUIT reaches no window procedure.
  EXPECT_EQ(rec.Count(WM_QUIT), 0);
  EXPECT_TRUE(control::QueuedMessages().empty());
  // The quit request is gone: the loop would not end now.
  EXPECT_EQ(GetMessage(&msg, 0, 0, 0), -1);
}

TEST_F(UserTest, APendingQuitEndsAMessageBoxAtOnceAndStaysPending) {
  control::ResetMessageBoxes();
  // One scripted Yes answer is waiting for the next message box.
  control::AnswerMessageBoxes({IDYES});
  PostQuitMessage(4);
  EXPECT_EQ(MessageBox(0, "Go on?", "Question", MB_YESNO), 0);  // no answer, the scripted one is kept
  MSG msg;
  // The box did not take the quit request: GetMessage still returns 0, with exit code 4 in wParam.
  EXPECT_EQ(GetMessage(&msg, 0, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 4);
  EXPECT_EQ(MessageBox(0, "Go on?", "Question", MB_YESNO), IDYES);  // with the quit taken, it waits again
  ASSERT_EQ(control::MessageBoxes().size(), 2u);
  // Both boxes are recorded; the first one, ended by the pending quit, has answer 0.
  EXPECT_EQ(control::MessageBoxes()[0].answer, 0);
  control::ResetMessageBoxes();
}

TEST_F(UserTest, GetMessageWithNothingToComeReturnsAtOnce) {
  HWND a = TopLevel("A");
  HWND b = TopLevel("B");
  ValidateRect(a, nullptr);
  ValidateRect(b, nullptr);
  // A timer exists, but only on b.
  SetTimer(b, 1, 100);
  MSG msg;
  // b's timer cannot end a wait filtered on a: no time passes.
  EXPECT_EQ(GetMessage(&msg, a, 0, 0), -1);
  EXPECT_EQ(realmode::NowMilliseconds(), 1000);
  KillTimer(b, 1);
  // With no timer left anywhere, an unfiltered wait also has nothing to wait for.
  EXPECT_EQ(GetMessage(&msg, 0, 0, 0), -1);
  // IdleReturns counts the waits that ended with -1: two so far.
  EXPECT_EQ(control::IdleReturns(), 2);

  // The same holds on the real clock without a view or a session to wake it.
  realmode::UseRealClock();
  EXPECT_EQ(GetMessage(&msg, 0, 0, 0), -1);
  // The real-clock wait counts as a third.
  EXPECT_EQ(control::IdleReturns(), 3);
}

// The record of sent messages keeps the newest; a send whose handler sent so many that its own
// entry was dropped still ends well, and entries made afterwards are recorded whole.
TEST_F(UserTest, TheSentLogStaysBoundedWhileASendIsUnderWay) {
  // The inner sends alone go past the log's bound of 2 * kLogKeep, so the outer send's own entry
  // is pushed out before that send ends.
  constexpr int kInner = 2 * static_cast<int>(realmode::kLogKeep) + 5;
  HWND inner =
      TopLevel("Inner", [](HWND, UINT msg, WPARAM, LPARAM lparam) -> LRESULT { return msg == WM_USER ? lparam : 0; });
  HWND outer = TopLevel("Outer", [inner](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg != WM_USER + 1) return 0;
    // i runs from 0 to kInner - 1, so the newest entry has lparam kInner - 1.
    for (int i = 0; i < kInner; ++i) SendMessage(inner, WM_USER, 0, i);
    return 7;
  });
  // Only entries from this one outer send are looked at.
  control::ClearSentLog();
  EXPECT_EQ(SendMessage(outer, WM_USER + 1, 0, 0), 7);
  EXPECT_LE(control::SentLog().size(), 2 * realmode::kLogKeep);
  EXPECT_EQ(control::SentLog().back().lparam, kInner - 1);
  for (const control::SentEntry& e : control::SentLog()) {
    if (e.msg == WM_USER) {
      EXPECT_EQ(e.result, e.lparam) << "an entry made inside took the outer send's result";
    }
  }
  // Posting is recorded in the same log, with PostMessage's result of 1 as its result.
  EXPECT_EQ(PostMessage(outer, WM_USER + 2, 0, 0), 1);
  EXPECT_EQ(control::SentLog().back().msg, WM_USER + 2u);
  EXPECT_EQ(control::SentLog().back().result, 1);
}

TEST_F(UserTest, RealClockWaitPumpsTheViewUntilItPostsSomething) {
  realmode::UseRealClock();
  HWND w = TopLevel("Drawn");
  ValidateRect(w, nullptr);
  std::vector<int64_t> slices;
  // The waiter stands in for real waiting; each call gets the longest slice the loop will wait,
  // and the third call posts a click that ends the wait.
  control::SetEventWaiter([&](int64_t max_wait_ms, int) {
    slices.push_back(max_wait_ms);
    if (slices.size() == 3) PostMessage(w, WM_LBUTTONDOWN, 0, 0);
  });
  MSG msg;
  ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
  EXPECT_EQ(msg.message, WM_LBUTTONDOWN);
  ASSERT_EQ(slices.size(), 3u);
  for (int64_t s : slices) EXPECT_TRUE(s >= 1 && s <= control::User().longest_wait_ms) << s;

  // With a waiter that never posts anything, the wait ends with -1; a 30 ms limit keeps that
  // short.
  control::User().idle_limit_ms = 30;
  control::SetEventWaiter([](int64_t, int) {});
  EXPECT_EQ(GetMessage(&msg, 0, 0, 0), -1);
}

TEST_F(UserTest, SetTimerFailsWhenWindowsHasNoTimerLeft) {
  HWND w = TopLevel("T");
  // This switch makes SetTimer fail even with timers to spare.
  control::User().set_timer_fails = true;
  EXPECT_EQ(SetTimer(w, 1, 100), 0);
  control::User().set_timer_fails = false;
  // Two timers at most: window timer 1 and the thread timer below use both.
  control::User().max_timers = 2;
  EXPECT_EQ(SetTimer(w, 1, 100), 1);
  // With no window, the id argument is 0 and the system chooses a non-zero id.
  UINT thread_timer = SetTimer(0, 0, 100);
  EXPECT_NE(thread_timer, 0);
  EXPECT_EQ(SetTimer(w, 2, 100), 0);
  EXPECT_EQ(SetTimer(w, 1, 50), 1);        // restarting a running timer needs no new one
  EXPECT_EQ(SetTimer(0x7777, 3, 100), 0);  // no such window
  EXPECT_EQ(SetTimer(w, 0, 100), 0) << "not with two timers running";
  // Freeing the thread timer leaves room for a new window timer.
  KillTimer(0, thread_timer);
  EXPECT_NE(SetTimer(w, 0, 100), 0) << "timer id 0 of a window still gives a non-zero result";
}

// The expected result of one WM_SYSCOMMAND: the minimised and maximised state afterwards, whether
// the window still exists, and the wParam of the single WM_SIZE; name becomes the test's suffix.
struct SysCommandCase {
  const char* name;
  WPARAM command;
  bool iconic;
  bool zoomed;
  bool exists;
  WPARAM size_kind;
};

class SysCommandTest : public UserTest, public ::testing::WithParamInterface<SysCommandCase> {};

TEST_P(SysCommandTest, DefaultHandling) {
  const auto& c = GetParam();
  Recorder rec;
  HWND w = TopLevel("W", rec.Proc());
  // SC_RESTORE starts from a minimised window, so there is something to undo.
  if (c.command == SC_RESTORE) ShowWindow(w, SW_MINIMIZE);
  // Only messages caused by the command are counted.
  rec.seen.clear();
  EXPECT_EQ(SendMessage(w, WM_SYSCOMMAND, c.command, 0), 0);
  EXPECT_EQ(IsWindow(w) != 0, c.exists);
  if (!c.exists) {
    EXPECT_EQ(rec.Count(WM_CLOSE), 1);
    EXPECT_EQ(rec.Count(WM_DESTROY), 1);
    return;
  }
  const DWORD style = static_cast<DWORD>(GetWindowLong(w, GWL_STYLE));
  EXPECT_EQ((style & WS_MINIMIZE) != 0, c.iconic);
  EXPECT_EQ(IsIconic(w) != 0, c.iconic);
  EXPECT_EQ(IsZoomed(w) != 0, c.zoomed);
  EXPECT_TRUE(IsWindowVisible(w));
  // Each command that leaves the window alive produces exactly one WM_SIZE.
  ASSERT_EQ(rec.Count(WM_SIZE), 1);
  for (const auto& m : rec.seen) {
    if (m.message == WM_SIZE) {
      EXPECT_EQ(m.wParam, c.size_kind);
    }
  }
}

// MinimizeWithLowBits shows that the low bits of wParam are ignored: SC_MINIMIZE | 2 acts as
// SC_MINIMIZE. For Close, size_kind is never read.
INSTANTIATE_TEST_SUITE_P(Commands, SysCommandTest,
                         ::testing::Values(SysCommandCase{"Minimize", SC_MINIMIZE, true, false, true, SIZE_MINIMIZED},
                                           SysCommandCase{"MinimizeWithLowBits", SC_MINIMIZE | 2, true, false, true,
                                                          SIZE_MINIMIZED},
                                           SysCommandCase{"Restore", SC_RESTORE, false, false, true, SIZE_RESTORED},
                                           SysCommandCase{"Maximize", SC_MAXIMIZE, false, true, true, SIZE_MAXIMIZED},
                                           SysCommandCase{"Close", SC_CLOSE, false, false, false, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(UserTest, CloseGoesThroughTheProcedureWhichMayRefuse) {
  bool allow = false;
  HWND w = TopLevel("Capture", [&](HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) -> LRESULT {
    // Returning 0 without calling DefWindowProc refuses the close, so the first SC_CLOSE leaves
    // the window alive.
    if (msg == WM_CLOSE && !allow) return 0;
    return DefWindowProc(hwnd, msg, wparam, lparam);
  });
  SendMessage(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(IsWindow(w));
  allow = true;
  SendMessage(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(w));
  const auto& log = control::SentLog();
  // Only the two SendMessage calls made by the test are logged; the WM_CLOSE and WM_DESTROY that
  // the default handling produces are not.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].kind, control::Sent::kSend);
  EXPECT_EQ(log[1].msg, WM_SYSCOMMAND);
  EXPECT_EQ(log[1].wparam, SC_CLOSE);
  EXPECT_FALSE(log[1].other_program);
}

TEST_F(UserTest, WindowPlacedAtTheDesktopsBottomRightCorner) {
  RECT desk;
  ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desk));
  // The desktop is 640 by 480 until SetDesktopSize changes it.
  EXPECT_EQ(desk, (RECT{0, 0, 640, 480}));
  control::SetDesktopSize(1024, 768);
  ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desk));
  EXPECT_EQ(desk, (RECT{0, 0, 1024, 768}));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);

  Recorder rec;
  const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT outer{0, 0, 305, 125};
  // The 305 by 125 rectangle is the client area; AdjustWindowRect grows it to the outer size for
  // this style, so width and height include the frame and caption.
  AdjustWindowRect(&outer, style, 0);
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  HWND form = CreateWindow("TForm1", "Vandrel Manager", style, 0, 0, width, height, 0, 0, rec.Proc());
  // For example, the left edge is 1024 - width. The size stays the same, so the move produces a
  // WM_MOVE and no WM_SIZE.
  MoveWindow(form, desk.right - width, desk.bottom - height, width, height, 1);
  RECT r, client;
  GetWindowRect(form, &r);
  GetClientRect(form, &client);
  EXPECT_EQ(r, (RECT{1024 - width, 768 - height, 1024, 768}));
  EXPECT_EQ(client, (RECT{0, 0, 305, 125}));
  EXPECT_EQ(rec.Count(WM_MOVE), 1);
  EXPECT_EQ(rec.Count(WM_SIZE), 0);

  // A child lies in its parent's client area.
  HWND child = CreateWindow("TButton", "OK", WS_CHILD | WS_VISIBLE, 5, 6, 50, 20, form, 9, {});
  RECT cr;
  GetWindowRect(child, &cr);
  POINT origin{0, 0};
  ClientToScreen(form, &origin);
  // The child is 50 by 20 at 5, 6 in client coordinates, so its screen rectangle runs from origin
  // + (5, 6) to origin + (55, 26).
  EXPECT_EQ(cr, (RECT{origin.x + 5, origin.y + 6, origin.x + 55, origin.y + 26}));
  EXPECT_EQ(GetWindowWord(child, GWW_ID), 9);
  EXPECT_TRUE(IsChild(form, child));
  // The form has no WS_VISIBLE and is never shown.
  EXPECT_FALSE(IsWindowVisible(child)) << "its parent is hidden";
}

TEST_F(UserTest, TextStyleAndFindWindow) {
  HWND app = CreateWindow("TApplication", "Vandrel Manager", WS_POPUP | WS_CAPTION, 0, 0, 0, 0, 0, 0, {});
  HWND form = TopLevel("Vandrel 600kps");
  char buffer[8];
  // An 8-byte buffer holds 7 characters and the terminating zero; the return value is the number
  // copied, while GetWindowTextLength gives all 15.
  EXPECT_EQ(GetWindowText(app, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "Vandrel");
  EXPECT_EQ(GetWindowTextLength(app), 15);

  EXPECT_EQ(FindWindow(nullptr, "Vandrel Manager"), app);
  // Titles match regardless of case, but they must match in full and the class must match when one
  // is given.
  EXPECT_EQ(FindWindow(nullptr, "VANDREL MANAGER"), app);
  EXPECT_EQ(FindWindow("TForm1", "Vandrel Manager"), 0);
  EXPECT_EQ(FindWindow(nullptr, "Vandrel Manage"), 0);
  SetWindowText(form, "Vandrel Manager");
  // The form was created later, so it is above the app in z-order and is found first.
  EXPECT_EQ(FindWindow(nullptr, "Vandrel Manager"), form) << "the topmost of two";
  EXPECT_TRUE(BringWindowToTop(app));
  EXPECT_EQ(FindWindow(nullptr, "Vandrel Manager"), app);
  EXPECT_EQ(GetActiveWindow(), app);
  EXPECT_EQ(control::ZOrder(), (std::vector<HWND>{app, form}));

  // SetWindowLong returns the old style; without WS_VISIBLE in the new style, the app becomes
  // iconic and hidden.
  LONG old = SetWindowLong(app, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_MINIMIZE));
  EXPECT_EQ(static_cast<DWORD>(old), WS_POPUP | WS_CAPTION);
  EXPECT_TRUE(IsIconic(app));
  EXPECT_FALSE(IsWindowVisible(app));
}

TEST_F(UserTest, DestroyTakesChildrenOwnedWindowsTimersAndMessages) {
  Recorder rec;
  HWND app = CreateWindow("TApplication", "App", WS_POPUP, 0, 0, 0, 0, 0, 0, rec.Proc());
  // The form is not WS_CHILD, so app becomes its owner; child is a true child of form.
  HWND form = CreateWindow("TForm", "Form", WS_OVERLAPPED, 0, 0, 10, 10, app, 0, rec.Proc());
  HWND child = CreateWindow("TEdit", "", WS_CHILD, 0, 0, 10, 10, form, 1, rec.Proc());
  SetTimer(child, 1, 100);
  PostMessage(form, WM_USER, 0, 0);
  // A message posted to window 0 goes to the program itself and is not tied to any window.
  PostMessage(0, WM_USER, 0, 0);
  SetFocus(child);
  rec.seen.clear();

  EXPECT_TRUE(DestroyWindow(app));
  EXPECT_FALSE(DestroyWindow(app));
  for (HWND h : {app, form, child}) EXPECT_FALSE(IsWindow(h));
  std::vector<HWND> destroyed;
  for (const auto& m : rec.seen) {
    if (m.message == WM_DESTROY) destroyed.push_back(m.hwnd);
  }
  // The owner gets WM_DESTROY first, then the owned form, then the form's child.
  EXPECT_EQ(destroyed, (std::vector<HWND>{app, form, child}));
  EXPECT_TRUE(control::Timers().empty());
  ASSERT_EQ(control::QueuedMessages().size(), 1u);  // the message for the program itself stays
  // Focus was on the destroyed child, so no window has focus now.
  EXPECT_EQ(GetFocus(), 0);
  EXPECT_EQ(PostMessage(form, WM_USER, 0, 0), 0);
  EXPECT_EQ(SendMessage(form, WM_USER, 0, 0), 0);
}

TEST_F(UserTest, PaintComesOnceAfterShowingAndAfterPostedMessages) {
  Recorder rec;
  HWND w = CreateWindow("TForm", "F", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0, rec.Proc());
  MSG msg;
  // A hidden window gets no WM_PAINT.
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "hidden windows are not painted";
  ShowWindow(w, SW_SHOWNORMAL);
  PostMessage(w, WM_USER, 0, 0);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  // The paint comes after the posted message, because WM_PAINT is handed out only when no posted
  // message is waiting.
  EXPECT_EQ(msg.message, WM_PAINT);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));

  ShowWindow(w, SW_MINIMIZE);
  InvalidateRect(w, nullptr, 1);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "minimised windows are not painted";
  ShowWindow(w, SW_RESTORE);
  // Restoring makes the window paintable again, and its pending paint can be taken with a filtered
  // peek.
  EXPECT_TRUE(PeekMessage(&msg, w, WM_PAINT, WM_PAINT, PM_REMOVE));
  InvalidateRect(w, nullptr, 1);
  // The paints above were taken by PeekMessage and never dispatched, so this one, delivered by
  // UpdateWindow, is the only WM_PAINT that reaches the recorder.
  UpdateWindow(w);
  EXPECT_EQ(rec.Count(WM_PAINT), 1);  // sent directly; the dispatched ones went nowhere
}

TEST_F(UserTest, WithoutSessionThereIsNoPreviousInstance) {
  // Without AttachSession there is no earlier copy to report, but the program's own instance is
  // still non-zero.
  EXPECT_EQ(GetPrevInstance(), 0);
  EXPECT_NE(GetInstance(), 0);
  EXPECT_FALSE(control::SessionAttached());
  EXPECT_TRUE(control::SessionWindows().empty());
}

}  // namespace
}  // namespace win
