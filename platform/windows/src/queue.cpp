// The program's message queue and timers.
//
// Posted messages wait in order; WM_QUIT, WM_PAINT and WM_TIMER are not queued but made when
// nothing posted is waiting, as Windows makes them. Waiting follows realmode's clock: the test
// clock jumps to the next timer (tests never sleep), the real clock sleeps or lets the view pump
// GUI events, waking when a message from another program arrives.
#include <algorithm>
#include <chrono>

#include "realmode/bounded_log.h"
#include "realmode/clock.h"
#include "user_internal.h"

namespace win {

using detail::Find;
using detail::U;

namespace detail {

void ResetQueue() {
  auto& u = U();
  u.posted.clear();
  u.quit_code.reset();
  u.timers.clear();
  u.next_thread_timer = 0x7F00;
}

void ForgetWindowInQueue(HWND hwnd) {
  auto& u = U();
  std::erase_if(u.posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
  std::erase_if(u.timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
}

}  // namespace detail

namespace {

MSG MakeMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  MSG m;
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wparam;
  m.lParam = lparam;
  m.time = static_cast<DWORD>(realmode::NowMilliseconds());
  return m;
}

bool MatchesWindow(HWND filter, HWND target) { return filter == 0 || target == filter || IsChild(filter, target); }

bool InRange(UINT msg, UINT min, UINT max) { return (min == 0 && max == 0) || (msg >= min && msg <= max); }

// The window's own style is looked at before its parents': hidden windows that wait for a paint
// (pages not shown, utility windows) are passed over at every look for messages.
bool Paintable(const detail::Window& w) {
  return w.needs_paint && (w.style & WS_VISIBLE) && !(w.style & WS_MINIMIZE) && IsWindowVisible(w.hwnd);
}

// The earliest timer that the filter lets through.
detail::Timer* NextTimer(HWND filter) {
  detail::Timer* best = nullptr;
  for (auto& t : U().timers) {
    if (!MatchesWindow(filter, t.hwnd)) continue;
    if (!best || t.due_ms < best->due_ms) best = &t;
  }
  return best;
}

// Looks for a message now, in Windows' order: posted, quit, paint, timer. A peek looks at what
// other programs sent only every few milliseconds.
bool Take(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool peek = false) {
  detail::PollInbox(peek);
  auto& u = U();
  for (auto it = u.posted.begin(); it != u.posted.end(); ++it) {
    if (!MatchesWindow(filter, it->hwnd) || !InRange(it->message, min, max)) continue;
    *out = *it;
    if (remove) u.posted.erase(it);
    return true;
  }
  if (u.quit_code && filter == 0 && InRange(WM_QUIT, min, max)) {
    *out = MakeMessage(0, WM_QUIT, static_cast<WPARAM>(*u.quit_code), 0);
    if (remove) u.quit_code.reset();
    return true;
  }
  if (InRange(WM_PAINT, min, max)) {
    for (auto& [h, w] : u.windows) {
      if (!MatchesWindow(filter, h) || !Paintable(w)) continue;
      *out = MakeMessage(h, WM_PAINT, 0, 0);
      if (remove) w.needs_paint = false;
      return true;
    }
  }
  if (InRange(WM_TIMER, min, max)) {
    detail::Timer* t = NextTimer(filter);
    const int64_t now = realmode::NowMilliseconds();
    if (t && t->due_ms <= now) {
      *out = MakeMessage(t->hwnd, WM_TIMER, static_cast<WPARAM>(t->id), 0);
      if (remove) t->due_ms = now + t->elapse_ms;
      return true;
    }
  }
  return false;
}

BOOL NothingCanCome(MSG* msg) {
  ++U().idle_returns;
  *msg = MSG{};
  return -1;
}

uint64_t Log(control::Sent kind, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return detail::LogSent(control::SentEntry{kind, hwnd, msg, wparam, lparam, false, 0});
}

// Marks what became of a logged call.
void Settle(uint64_t entry, LRESULT result, bool other_program) {
  if (control::SentEntry* e = detail::SentEntry(entry)) {
    e->result = result;
    e->other_program = other_program;
  }
}

}  // namespace

uint64_t detail::LogSent(control::SentEntry entry) {
  auto& u = U();
  u.log_first += realmode::AppendToLog(u.log, std::move(entry));
  return u.log_first + u.log.size() - 1;
}

control::SentEntry* detail::SentEntry(uint64_t number) {
  auto& u = U();
  if (number < u.log_first || number - u.log_first >= u.log.size()) return nullptr;
  return &u.log[number - u.log_first];
}

void detail::QueueMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  U().posted.push_back(MakeMessage(hwnd, msg, wparam, lparam));
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT min, UINT max) {
  MSG scratch;
  if (!msg) msg = &scratch;
  const auto started = std::chrono::steady_clock::now();
  // The first look takes the inbox in passing: a program back for its next message has usually
  // just looked, and a request that came since wakes the wait below at once, after which the
  // inbox is looked at in full. Virtual time has no wait to wake, so there every look is full.
  bool in_passing = !realmode::UsingTestClock();
  for (;;) {
    if (Take(msg, hwnd, min, max, true, in_passing)) return msg->message == WM_QUIT ? 0 : 1;
    in_passing = false;
    const detail::Timer* next = InRange(WM_TIMER, min, max) ? NextTimer(hwnd) : nullptr;
    const int64_t now = realmode::NowMilliseconds();
    if (realmode::UsingTestClock()) {
      // Virtual time: nothing else can happen before the next timer is due.
      if (!next) return NothingCanCome(msg);
      realmode::AdvanceTestClock(next->due_ms - now);
      continue;
    }
    const auto& s = U().settings;
    if (!next && !detail::SessionActive() && !U().waiter) return NothingCanCome(msg);
    // Arrivals in the inbox wake the wait when they can be watched; otherwise the inbox is looked
    // at every poll slice.
    const int wake_fd = detail::InboxWakeFd();
    int64_t wait = wake_fd >= 0 || !detail::SessionActive() ? s.longest_wait_ms : s.poll_slice_ms;
    if (next) wait = std::min(wait, next->due_ms - now);
    if (s.idle_limit_ms) {
      auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      if (waited >= *s.idle_limit_ms) return NothingCanCome(msg);
      wait = std::min<int64_t>(wait, *s.idle_limit_ms - waited);
    }
    wait = std::max<int64_t>(wait, 1);
    if (U().waiter) {
      auto waiter = U().waiter;  // the view may replace the waiter while it runs
      waiter(wait, wake_fd);
    } else {
      detail::WaitForInbox(wait);
    }
  }
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  MSG scratch;
  return Take(msg ? msg : &scratch, hwnd, min, max, (remove & PM_REMOVE) != 0, true) ? 1 : 0;
}

BOOL TranslateMessage(const MSG* /*msg*/) { return 0; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || msg->hwnd == 0 || msg->message == WM_QUIT) return 0;
  return detail::CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  const uint64_t entry = Log(control::Sent::kSend, hwnd, msg, wparam, lparam);
  LRESULT result = 0;
  bool other = false;
  if (Find(hwnd)) {
    result = detail::CallProc(hwnd, msg, wparam, lparam);
  } else if (detail::OtherWindow(hwnd)) {
    other = true;
    if (!detail::Deliver(hwnd, detail::Delivery::kSend, msg, wparam, lparam, &result)) result = 0;
  }
  Settle(entry, result, other);
  return result;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  const uint64_t entry = Log(control::Sent::kPost, hwnd, msg, wparam, lparam);
  BOOL ok = 0;
  bool other = false;
  if (hwnd == 0 || Find(hwnd)) {
    detail::QueueMessage(hwnd, msg, wparam, lparam);
    ok = 1;
  } else if (detail::OtherWindow(hwnd)) {
    other = true;
    ok = detail::Deliver(hwnd, detail::Delivery::kPost, msg, wparam, lparam, nullptr) ? 1 : 0;
  }
  Settle(entry, ok, other);
  return ok;
}

void PostQuitMessage(int exit_code) {
  Settle(Log(control::Sent::kQuit, 0, WM_QUIT, static_cast<WPARAM>(exit_code), 0), 1, false);
  U().quit_code = exit_code;
}

UINT SetTimer(HWND hwnd, UINT id, UINT elapse_ms, std::nullptr_t /*callback*/) {
  auto& u = U();
  if (u.settings.set_timer_fails) return 0;
  if (hwnd != 0 && !Find(hwnd)) return 0;
  const int64_t due = realmode::NowMilliseconds() + std::max<UINT>(elapse_ms, 1);
  auto same = std::find_if(u.timers.begin(), u.timers.end(),
                           [&](const detail::Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (same != u.timers.end()) {
    same->elapse_ms = std::max<UINT>(elapse_ms, 1);
    same->due_ms = due;
    return hwnd ? std::max<UINT>(id, 1) : id;
  }
  if (static_cast<int>(u.timers.size()) >= u.settings.max_timers) return 0;
  if (hwnd == 0) {
    id = u.next_thread_timer++;
    if (u.next_thread_timer == 0) u.next_thread_timer = 0x7F00;
  }
  u.timers.push_back({hwnd, id, std::max<UINT>(elapse_ms, 1), due});
  return hwnd ? std::max<UINT>(id, 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT id) {
  return std::erase_if(U().timers, [&](const detail::Timer& t) { return t.hwnd == hwnd && t.id == id; }) ? 1 : 0;
}

namespace control {

void SetEventWaiter(std::function<void(int64_t max_wait_ms, int wake_fd)> waiter) { U().waiter = std::move(waiter); }

std::vector<MSG> QueuedMessages() {
  std::vector<MSG> out(U().posted.begin(), U().posted.end());
  if (U().quit_code) out.push_back(MakeMessage(0, WM_QUIT, static_cast<WPARAM>(*U().quit_code), 0));
  return out;
}

std::vector<TimerInfo> Timers() {
  std::vector<TimerInfo> out;
  for (const auto& t : U().timers) out.push_back({t.hwnd, t.id, t.elapse_ms, t.due_ms});
  return out;
}

int IdleReturns() { return U().idle_returns; }

}  // namespace control

}  // namespace win
