// USER: windows, the message queue and timers of a Windows 3.1 program.
//
// One program is one host process with one thread and one message queue. Top-level windows of
// every program that runs in the same Windows session can be found by title and are told apart
// by handles that are unique across the session (see win/user_control.h for the session).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "win/types.h"

namespace win {

using WPARAM = WORD;
using LPARAM = LONG;
using LRESULT = LONG;

// A window procedure. An empty procedure stands for DefWindowProc.
using WNDPROC = std::function<LRESULT(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)>;

struct POINT {
  int x = 0;
  int y = 0;
  bool operator==(const POINT&) const = default;
};
std::ostream& operator<<(std::ostream& os, const POINT& p);  // "(4, 5)"

struct RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const RECT&) const = default;
};
std::ostream& operator<<(std::ostream& os, const RECT& r);  // "(0, 0)-(10, 20)"

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;  // low 32 bits of the clock's milliseconds when the message was queued
  POINT pt;
};

// ---- Messages --------------------------------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;      // lParam: MAKELONG(x, y) of the client area
constexpr UINT WM_SIZE = 0x0005;      // wParam: SIZE_*; lParam: MAKELONG(client width, height)
constexpr UINT WM_ACTIVATE = 0x0006;  // wParam: WA_*
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;  // wParam: TRUE when enabled
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;  // wParam: the exit code given to PostQuitMessage
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_SHOWWINDOW = 0x0018;  // wParam: TRUE when shown
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;  // wParam: SC_* (the low 4 bits are the system's own)
constexpr UINT WM_TIMER = 0x0113;       // wParam: timer id; lParam: 0
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;

// ---- Window styles (GWL_STYLE) -----------------------------------------------------------------
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;  // WS_BORDER | WS_DLGFRAME
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;

constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;

// GetWindowLong / SetWindowLong / GetWindowWord indexes.
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWW_ID = -12;  // the child id given to CreateWindow as its menu argument

// ---- ShowWindow ------------------------------------------------------------------------------
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// ---- SetWindowPos ----------------------------------------------------------------------------
constexpr HWND HWND_TOP = 0;
constexpr HWND HWND_BOTTOM = 1;
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// ---- PeekMessage -----------------------------------------------------------------------------
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// ---- GetSystemMetrics ------------------------------------------------------------------------
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;

// Creation position or size that leaves the choice to Windows.
constexpr int CW_USEDEFAULT = -32768;

// ---- Windows ---------------------------------------------------------------------------------

// Creates a window: top-level when parent is 0 (x, y in screen coordinates), a child when
// WS_CHILD is set (x, y in the parent's client area). `id` is the child id (GWW_ID). The procedure
// receives WM_CREATE before CreateWindow returns; a WM_CREATE result of -1 destroys the window
// and makes the result 0. WS_VISIBLE in the style shows the window at once.
HWND CreateWindow(LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height, HWND parent,
                  WORD id, WNDPROC proc);
HWND CreateWindowEx(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                    HWND parent, WORD id, WNDPROC proc);
// Sends WM_DESTROY to the window, then destroys its children (each gets WM_DESTROY), removes its
// timers and its queued messages. FALSE for a handle that is not one of this program's windows.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
// Replaces the window procedure; returns the previous one.
WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc);

// The default handling: WM_SYSCOMMAND SC_MINIMIZE / SC_MAXIMIZE / SC_RESTORE show the window
// minimised, maximised or restored; SC_CLOSE sends WM_CLOSE; WM_CLOSE destroys the window;
// WM_QUERYENDSESSION gives 1 (the session may end); everything else gives 0.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Window text. GetWindowText copies at most size - 1 characters and a terminating zero and
// returns the number copied; another program's top-level window is read from the session.
int GetWindowText(HWND hwnd, LPSTR buffer, int size);
int GetWindowTextLength(HWND hwnd);
std::string GetWindowText(HWND hwnd);
BOOL SetWindowText(HWND hwnd, LPCSTR text);

LONG GetWindowLong(HWND hwnd, int index);
// Sets the long (GWL_STYLE, GWL_EXSTYLE) and returns the previous value; changing the style bits
// changes no state by itself (use ShowWindow to minimise).
LONG SetWindowLong(HWND hwnd, int index, LONG value);
WORD GetWindowWord(HWND hwnd, int index);

// The rectangle of the whole window in screen coordinates (the desktop's for GetDesktopWindow).
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// The client area: left and top are 0.
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// Grows a client rectangle to the window rectangle that a window of that style has.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style);
int GetSystemMetrics(int index);

// Moves and sizes the window (child windows: in the parent's client area). Sends WM_MOVE and
// WM_SIZE when the position or size changes.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);

// Shows, hides, minimises, maximises or restores. Returns TRUE when the window was visible
// before. Visibility changes send WM_SHOWWINDOW; changes between minimised, maximised and normal
// send WM_SIZE with SIZE_MINIMIZED, SIZE_MAXIMIZED or SIZE_RESTORED.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
// Puts the top-level window (or a child's top-level ancestor) above all others and activates it
// (WM_ACTIVATE). Works on another program's window through that program's queue.
BOOL BringWindowToTop(HWND hwnd);
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
HWND GetFocus();
HWND SetFocus(HWND hwnd);                   // sends WM_KILLFOCUS and WM_SETFOCUS; returns the previous focus
BOOL EnableWindow(HWND hwnd, BOOL enable);  // returns TRUE when the window was disabled before
BOOL IsWindowEnabled(HWND hwnd);

// Marks the whole window for painting: WM_PAINT comes from GetMessage / PeekMessage when no
// posted message is waiting. Handing out WM_PAINT validates the window (as BeginPaint would).
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// Sends WM_PAINT at once when the window is marked.
BOOL UpdateWindow(HWND hwnd);

// The desktop window: GetWindowRect gives (0, 0, desktop width, desktop height).
HWND GetDesktopWindow();
// A top-level window with that title (the whole text, case ignored as Windows does; the class
// name too when given), among this program's windows first and then, in a session, every live
// program's registered windows, topmost first; 0 when none.
HWND FindWindow(LPCSTR class_name, LPCSTR title);

// ---- Messages and the queue ------------------------------------------------------------------

// Calls the window procedure and returns its result. Another program's window gets the message
// through that program's queue; the call waits for its answer (bounded; 0 when none comes).
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Queues the message for the window (hwnd 0: for the program itself). FALSE for an unknown window.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);

// Waits for a message for `hwnd` and its children (0: any, including WM_QUIT) in the range
// [min, max] (0, 0: all). Order: posted messages, then WM_QUIT, then WM_PAINT, then WM_TIMER.
// Returns 0 for WM_QUIT, 1 for other messages and -1 when nothing can ever come (see
// win/user_control.h: the test clock with nothing pending, or the idle limit).
BOOL GetMessage(MSG* msg, HWND hwnd, UINT min, UINT max);
// As GetMessage without waiting: TRUE when a message was found.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove);
// Keyboard translation; this USER has no keyboard layout, so nothing is produced.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of msg->hwnd; WM_QUIT and messages for no or a gone window give 0.
LRESULT DispatchMessage(const MSG* msg);

// ---- Timers ----------------------------------------------------------------------------------

// Starts (or restarts) timer `id` of the window; WM_TIMER comes every `elapse_ms` when the queue
// is otherwise empty, at most one waiting per timer. Returns the id (1 for id 0, so that success
// is never 0), or a new id when hwnd is 0; 0 when Windows has no timer left or the window is not
// one of this program's. Timer callbacks are not supported.
UINT SetTimer(HWND hwnd, UINT id, UINT elapse_ms, std::nullptr_t callback = nullptr);
BOOL KillTimer(HWND hwnd, UINT id);

// ---- Instances -------------------------------------------------------------------------------

// The previous-instance handle that Windows gives the program at start: non-zero when another
// copy of the same module was running in the session when this one started.
HINSTANCE GetPrevInstance();
// This program's instance handle.
HINSTANCE GetInstance();

}  // namespace win
