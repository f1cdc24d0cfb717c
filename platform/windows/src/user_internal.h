// The USER stand-in's own state, shared by its windows, its queue and its session parts.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "text.h"
#include "win/user.h"
#include "win/user_control.h"

namespace win::detail {

struct Window {
  HWND hwnd = 0;
  HWND parent = 0;  // the parent of a child window, the owner of a top-level one
  WORD id = 0;
  std::string class_name;
  std::string title;
  DWORD style = 0;
  DWORD ex_style = 0;
  RECT rect;         // top-level: screen; child: the parent's client area
  RECT normal_rect;  // where a maximised window goes back to
  WNDPROC proc;
  bool needs_paint = false;
  bool destroying = false;
  int64_t z = 0;         // higher is nearer the top
  uint64_t created = 0;  // creation order
};

struct Timer {
  HWND hwnd = 0;
  UINT id = 0;
  UINT elapse_ms = 0;
  int64_t due_ms = 0;
};

struct UserState {
  control::UserSettings settings;
  std::map<HWND, Window> windows;
  std::deque<MSG> posted;
  std::optional<int> quit_code;
  std::vector<Timer> timers;
  HWND active = 0;
  HWND focus = 0;
  int64_t local_z = 0;
  uint64_t created = 0;
  uint32_t next_local_handle = 0x0100;
  UINT next_thread_timer = 0x7F00;
  std::vector<control::SentEntry> log;
  uint64_t log_first = 0;  // the number of log[0]: entries are numbered from the first ever made
  int idle_returns = 0;
  std::function<void(int64_t, int)> waiter;
};

UserState& U();
// Records a message sent or posted; returns the entry's number, by which it is found again after
// the calls it led to (which may have dropped the oldest entries).
uint64_t LogSent(control::SentEntry entry);
// The entry of that number; nullptr once it was dropped or the log cleared.
control::SentEntry* SentEntry(uint64_t number);
Window* Find(HWND hwnd);
bool IsTopLevel(const Window& w);
// Calls the window's procedure (DefWindowProc when it has none); 0 for a window that is gone.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// BringWindowToTop of one of this program's windows, as asked by another program.
void BringToTopHere(HWND hwnd);
// Destroys every window without sending anything (reset).
void DropAllWindows();

// Queue side.
void ResetQueue();
void ForgetWindowInQueue(HWND hwnd);
// Puts a message at the end of the queue, stamped with the clock's time.
void QueueMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Session side. Without an attached session these work on this program alone.
constexpr HWND kDesktopWindow = 0x0010;
bool SessionActive();
void ResetSession();
HWND AllocateHandle();
int64_t NextZ();
// Keeps the session's registry in step with a top-level window (registered while it has a
// title, removed otherwise); a no-op without a session.
void Publish(const Window& w);
void Unpublish(HWND hwnd);
// Another live program's registered window.
std::optional<control::SessionWindow> OtherWindow(HWND hwnd);
// The topmost other program's window that matches (class may be null).
HWND FindOtherWindow(LPCSTR class_name, LPCSTR title);
enum class Delivery { kPost, kSend, kBringToTop };
// Hands the request to the program that owns another program's window `hwnd`; for kSend waits
// for the answer (bounded). False when the request could not be delivered or no answer came.
bool Deliver(HWND hwnd, Delivery kind, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result);
// The other live programs of the session, and whether one of them still runs.
struct ProgramId {
  int pid = 0;
  std::string token;
};
std::vector<ProgramId> OtherPrograms();
bool ProgramAlive(const ProgramId& program);
// Takes in what other programs sent: posted messages join the queue, sent messages and
// bring-to-top requests are carried out at once. A look `in_passing` (PeekMessage's, which a
// busy loop makes thousands of times a second) asks the inbox's watch at most every few
// milliseconds.
void PollInbox(bool in_passing = false);
// The descriptor that becomes readable when a request arrives in the inbox; -1 without a session
// or when arrivals cannot be watched (the inbox is then listed at every look).
int InboxWakeFd();
// Waits at most max_wait_ms, returning early when a request arrives in the inbox.
void WaitForInbox(int64_t max_wait_ms);

using text::EqualNoCase;

}  // namespace win::detail
