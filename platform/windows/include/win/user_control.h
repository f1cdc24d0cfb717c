// Test and machine controls of the USER stand-in: settings, the Windows session shared by the
// programs of one simulated PC, the view's event pump, and what the program's windows hold and
// what it sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "win/types.h"
#include "win/user.h"

namespace win::control {

struct UserSettings {
  // The desktop (GetDesktopWindow's rectangle, SM_CXSCREEN / SM_CYSCREEN).
  int desktop_width = 640;
  int desktop_height = 480;
  // Non-client metrics of a VGA Windows 3.1 (GetSystemMetrics, AdjustWindowRect).
  int caption_height = 20;
  int border = 1;
  int dialog_frame = 4;
  int sizing_frame = 4;
  int menu_height = 18;
  // Timers that Windows has for this program; SetTimer fails beyond that.
  int max_timers = 32;
  // Every SetTimer fails as if Windows had no timer left.
  bool set_timer_fails = false;
  // How long SendMessage waits for another program to answer.
  int64_t send_timeout_ms = 2000;
  // Real clock: the longest sleep between two looks at the inbox from another program when its
  // arrivals cannot be watched.
  int64_t poll_slice_ms = 50;
  // Real clock: the longest single wait of GetMessage otherwise (it waits again after it, so
  // nothing is missed; the bound only keeps every wait finite).
  int64_t longest_wait_ms = 1000;
  // Real clock: when set, GetMessage that has waited that long with nothing arriving returns -1
  // (a test program's safety net); unset, it waits as long as the user does.
  std::optional<int64_t> idle_limit_ms;
};

// Starts afresh: every window and timer gone without messages, queue and log empty, the session
// detached, the event waiter removed, the given settings in force.
void ResetUser(const UserSettings& settings = {});
UserSettings& User();
void SetDesktopSize(int width, int height);

// The drawn view's event pump. With the real clock, GetMessage with nothing to return calls it
// with the longest time it may block (until the next timer, or the next look at the inbox) and
// a descriptor (-1 for none) that becomes readable when another program's message arrives; it
// returns early when a GUI event came in (which the view turns into PostMessage calls) or the
// descriptor became readable. Without a waiter GetMessage waits on the descriptor alone.
// An empty function removes the waiter.
void SetEventWaiter(std::function<void(int64_t max_wait_ms, int wake_fd)> waiter);

// ---- The session -------------------------------------------------------------------------------

// Joins the Windows session kept in `state_folder` (created when missing) as an instance of
// `module_name` (compared without regard to case). Top-level windows with a title are then
// visible to the other programs of the session, and messages from them are taken in by
// GetMessage / PeekMessage. Attach before the program creates its first window: handles made
// before then come from the program's own range and may repeat another program's. Returns
// false when the folder cannot be used; errno then says why.
bool AttachSession(const std::filesystem::path& state_folder, std::string module_name);
// Leaves the session: the program's windows and instance are removed from it.
void DetachSession();
bool SessionAttached();
// The previous-instance handle that the attach found (0 without a session or without another
// live instance of the module); same as win::GetPrevInstance().
HINSTANCE PreviousInstance();

// A top-level window of the session as the other programs see it.
struct SessionWindow {
  int pid = 0;
  HWND hwnd = 0;
  std::string module;
  std::string class_name;
  std::string title;
  DWORD style = 0;
  RECT rect;
};
// The live programs' registered windows, topmost first (empty without a session).
std::vector<SessionWindow> SessionWindows();

// ---- Inspection --------------------------------------------------------------------------------

struct WindowInfo {
  HWND hwnd = 0;
  HWND parent = 0;
  WORD id = 0;
  std::string class_name;
  std::string title;
  DWORD style = 0;
  DWORD ex_style = 0;
  RECT rect;  // screen coordinates
  bool needs_paint = false;
};
// This program's windows in creation order.
std::vector<WindowInfo> Windows();
std::optional<WindowInfo> Window(HWND hwnd);
// This program's top-level windows, topmost first.
std::vector<HWND> ZOrder();

// Messages waiting in this program's queue (posted ones and a pending quit), in order.
std::vector<MSG> QueuedMessages();
// Timers running: window, id, interval and next due time on realmode::NowMilliseconds().
struct TimerInfo {
  HWND hwnd = 0;
  UINT id = 0;
  UINT elapse_ms = 0;
  int64_t due_ms = 0;
};
std::vector<TimerInfo> Timers();

// What this program sent: every SendMessage, PostMessage, PostQuitMessage and BringWindowToTop
// call, in order.
enum class Sent { kSend, kPost, kQuit, kBringToTop };
struct SentEntry {
  Sent kind = Sent::kSend;
  HWND hwnd = 0;
  UINT msg = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  bool other_program = false;  // the window belongs to another program of the session
  LRESULT result = 0;          // SendMessage's result; for the others TRUE / FALSE
};
const std::vector<SentEntry>& SentLog();
void ClearSentLog();

// How often GetMessage returned -1 because nothing could ever come.
int IdleReturns();

}  // namespace win::control
