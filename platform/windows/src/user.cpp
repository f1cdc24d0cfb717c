// USER windows: creation, text, styles, geometry, showing, activation and the default procedure.
#include <algorithm>
#include <cstring>
#include <ostream>

#include "user_internal.h"

namespace win {

namespace detail {

UserState& U() {
  static UserState state;
  return state;
}

// Returns null for any handle that is not one of this program's windows, including the desktop and
// other programs' windows; callers that must answer for those check them separately.
Window* Find(HWND hwnd) {
  auto& windows = U().windows;
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : &it->second;
}

// Only WS_CHILD decides: an owned popup whose parent field holds its owner still counts as
// top-level.
bool IsTopLevel(const Window& w) { return (w.style & WS_CHILD) == 0; }

// Unknown handles answer 0, and a window with no procedure gets DefWindowProc.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  WNDPROC proc = w->proc;  // the procedure may replace itself or destroy the window
  if (!proc) return DefWindowProc(hwnd, msg, wparam, lparam);
  return proc(hwnd, msg, wparam, lparam);
}

// Windows are dropped without WM_DESTROY and without the other bookkeeping DestroyWindow does.
void DropAllWindows() {
  U().windows.clear();
  U().active = 0;
  U().focus = 0;
}

}  // namespace detail

using detail::Find;
using detail::U;
using detail::Window;

namespace {

// Widths of the non-client area on each side of a window, in pixels.
struct Insets {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The non-client area that a window of the style has around its client area.
Insets NonClient(DWORD style, DWORD ex_style, bool menu) {
  const auto& s = U().settings;
  // The frame is chosen by priority: a sizing frame wins over a dialog frame, which wins over a
  // thin border.
  int frame = 0;
  if (style & WS_THICKFRAME) {
    frame = s.sizing_frame;
  } else if ((ex_style & WS_EX_DLGMODALFRAME) || (style & WS_CAPTION) == WS_DLGFRAME) {
    frame = s.dialog_frame;
  } else if (style & WS_BORDER) {
    frame = s.border;
  }
  Insets in{frame, frame, frame, frame};
  // A full caption adds its height less one border, so with border 1 and caption 20 a captioned
  // window without sizing frame gets top 1 + 20 - 1 = 20 and 1 on the other sides.
  if ((style & WS_CAPTION) == WS_CAPTION) in.top += s.caption_height - s.border;
  if (menu) in.top += s.menu_height;
  return in;
}

// A stored window is measured as if it had no menu.
Insets NonClient(const Window& w) { return NonClient(w.style, w.ex_style, false); }

// The screen position of the window's client-area origin.
POINT ClientOrigin(const Window& w);

// A child's stored rect is relative to its parent's client origin, so this climbs the parent chain
// through ClientOrigin; a child whose parent is gone falls back to its stored rect.
RECT ScreenRect(const Window& w) {
  if (detail::IsTopLevel(w) || w.parent == 0) return w.rect;
  const Window* parent = Find(w.parent);
  if (!parent) return w.rect;
  POINT o = ClientOrigin(*parent);
  return RECT{w.rect.left + o.x, w.rect.top + o.y, w.rect.right + o.x, w.rect.bottom + o.y};
}

// With rect at (100,50) and the insets from above, the client origin is (101,70).
POINT ClientOrigin(const Window& w) {
  RECT r = ScreenRect(w);
  Insets in = NonClient(w);
  return POINT{r.left + in.left, r.top + in.top};
}

// Clamped at zero, so a window smaller than its own frame reports an empty client area rather than
// negative sizes.
RECT ClientRect(const Window& w) {
  Insets in = NonClient(w);
  int width = std::max(0, (w.rect.right - w.rect.left) - in.left - in.right);
  int height = std::max(0, (w.rect.bottom - w.rect.top) - in.top - in.bottom);
  return RECT{0, 0, width, height};
}

// X goes in the low word and y in the high word, each cut to 16 bits, so -1 travels as 0xFFFF.
LPARAM PackPoint(int x, int y) { return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y))); }

void SendSize(HWND hwnd, WPARAM kind) {
  Window* w = Find(hwnd);
  if (!w) return;
  // A minimized window reports a client size of 0 by 0.
  RECT c = kind == SIZE_MINIMIZED ? RECT{} : ClientRect(*w);
  detail::CallProc(hwnd, WM_SIZE, kind, PackPoint(c.right, c.bottom));
}

void SendMove(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w) return;
  // A top-level window reports its client origin in screen coordinates, a child relative to its
  // parent's client origin.
  POINT o = ClientOrigin(*w);
  if (!detail::IsTopLevel(*w)) {
    if (const Window* parent = Find(w->parent)) {
      POINT po = ClientOrigin(*parent);
      o = POINT{o.x - po.x, o.y - po.y};
    }
  }
  detail::CallProc(hwnd, WM_MOVE, 0, PackPoint(o.x, o.y));
}

HWND TopLevelOf(HWND hwnd) {
  Window* w = Find(hwnd);
  // Climbs until a top-level window or a missing parent; an unknown handle gives 0.
  while (w && !detail::IsTopLevel(*w) && w->parent) {
    Window* parent = Find(w->parent);
    if (!parent) break;
    w = parent;
  }
  return w ? w->hwnd : 0;
}

void Activate(HWND hwnd, bool force) {
  HWND old = U().active;
  // With force, an already active window hears WM_ACTIVATE again; the new active handle is stored
  // before either message so both procedures see it.
  if (old == hwnd && !force) return;
  U().active = hwnd;
  if (old && old != hwnd) detail::CallProc(old, WM_ACTIVATE, WA_INACTIVE, 0);
  if (hwnd) detail::CallProc(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
}

void RaiseToTop(Window& w) {
  // A higher z lies nearer the top, as FindWindow and ZOrder sort by z descending.
  w.z = detail::NextZ();
  detail::Publish(w);
}

void Invalidate(Window& w) { w.needs_paint = true; }

// Marks the window and its visible children for painting (a window that comes into view).
void InvalidateTree(HWND hwnd) {
  for (auto& [h, w] : U().windows) {
    // IsChild matches descendants at any depth, so grandchildren are marked too.
    if (h == hwnd || (!detail::IsTopLevel(w) && IsChild(hwnd, h))) Invalidate(w);
  }
}

void ApplyDefaultRect(int& x, int& y, int& width, int& height, bool top_level) {
  const auto& s = U().settings;
  // A default x sets both x and y, and a default width sets both width and height: on a 640 by 480
  // desktop a top-level window gets (80,60) and 480 by 360, a child 0 everywhere.
  if (x == CW_USEDEFAULT) {
    x = top_level ? s.desktop_width / 8 : 0;
    y = top_level ? s.desktop_height / 8 : 0;
  }
  if (width == CW_USEDEFAULT) {
    width = top_level ? s.desktop_width * 3 / 4 : 0;
    height = top_level ? s.desktop_height * 3 / 4 : 0;
  }
}

}  // namespace

HWND CreateWindow(LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height, HWND parent,
                  WORD id, WNDPROC proc) {
  // Same as CreateWindowEx with no extended style.
  return CreateWindowEx(0, class_name, title, style, x, y, width, height, parent, id, std::move(proc));
}

HWND CreateWindowEx(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width, int height,
                    HWND parent, WORD id, WNDPROC proc) {
  // A child must have a parent in this program; a top-level window's owner is dropped when it is
  // not one of ours.
  if (style & WS_CHILD) {
    if (!Find(parent)) return 0;  // a child needs one of this program's windows as its parent
  } else if (parent != 0 && !Find(parent)) {
    parent = 0;  // an owner from elsewhere is not kept
  }
  HWND hwnd = detail::AllocateHandle();
  // Handle allocation can fail, and then no window is made.
  if (hwnd == 0) return 0;
  const bool top_level = (style & WS_CHILD) == 0;
  ApplyDefaultRect(x, y, width, height, top_level);
  Window w;
  w.hwnd = hwnd;
  w.parent = parent;
  w.id = id;
  w.class_name = class_name ? class_name : "";
  w.title = title ? title : "";
  // Shown and size-state bits are held back so that ShowWindow below sees a change and sends its
  // messages.
  w.style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
  w.ex_style = ex_style;
  w.rect = RECT{x, y, x + width, y + height};
  w.normal_rect = w.rect;
  w.proc = std::move(proc);
  // Only top-level windows take part in stacking; children stay at z 0.
  w.z = top_level ? detail::NextZ() : 0;
  // The counter fixes creation order, which control::Windows reports in.
  w.created = ++U().created;
  U().windows.emplace(hwnd, std::move(w));
  detail::Publish(*Find(hwnd));

  // A WM_CREATE result of -1 aborts creation: the window is destroyed, with its WM_DESTROY, and 0
  // is returned.
  if (detail::CallProc(hwnd, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  // The procedure may have destroyed the window while handling WM_CREATE.
  if (!Find(hwnd)) return 0;
  if (style & WS_VISIBLE) {
    // Minimize wins over maximize when both bits are given.
    ShowWindow(hwnd, (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
  } else if (Window* hidden = Find(hwnd)) {
    hidden->style |= style & (WS_MINIMIZE | WS_MAXIMIZE);  // takes effect when shown
    detail::Publish(*hidden);
  }
  // Messages sent by ShowWindow may have destroyed the window.
  return Find(hwnd) ? hwnd : 0;
}

BOOL DestroyWindow(HWND hwnd) {
  Window* w = Find(hwnd);
  // The destroying flag stops re-entry, for example a WM_DESTROY handler that calls DestroyWindow
  // on the same window again.
  if (!w || w->destroying) return 0;
  w->destroying = true;
  detail::CallProc(hwnd, WM_DESTROY, 0, 0);
  // Children and owned windows go with it, each after its own WM_DESTROY.
  std::vector<HWND> dependants;
  // Dependants are gathered first because each recursive call erases from the map being walked.
  for (const auto& [h, other] : U().windows) {
    if (other.parent == hwnd) dependants.push_back(h);
  }
  for (HWND h : dependants) DestroyWindow(h);
  detail::Unpublish(hwnd);
  detail::ForgetWindowInQueue(hwnd);
  if (U().active == hwnd) U().active = 0;
  if (U().focus == hwnd) U().focus = 0;
  U().windows.erase(hwnd);
  return 1;
}

BOOL IsWindow(HWND hwnd) {
  // The desktop, our own windows and other programs' windows all count.
  if (hwnd == detail::kDesktopWindow || Find(hwnd)) return 1;
  return detail::OtherWindow(hwnd) ? 1 : 0;
}

HWND GetParent(HWND hwnd) {
  Window* w = Find(hwnd);
  return w ? w->parent : 0;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  Window* w = Find(hwnd);
  // The walk stops at the first top-level window, so an owned popup is never a child of its owner,
  // and a window is not its own child.
  while (w && !detail::IsTopLevel(*w)) {
    if (w->parent == parent) return 1;
    w = Find(w->parent);
  }
  return 0;
}

WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc) {
  Window* w = Find(hwnd);
  if (!w) return {};
  // The swap leaves the previous procedure in `proc`; an unknown handle returns an empty
  // procedure.
  std::swap(w->proc, proc);
  return proc;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM /*lparam*/) {
  switch (msg) {
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before matching.
      switch (wparam & 0xFFF0) {
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        // WM_CLOSE goes through the window's own procedure, whose default case destroys the
        // window.
        case SC_CLOSE: detail::CallProc(hwnd, WM_CLOSE, 0, 0); break;
        default: break;
      }
      return 0;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_QUERYENDSESSION: return 1;  // the session may end
    default: return 0;
  }
}

std::string GetWindowText(HWND hwnd) {
  if (Window* w = Find(hwnd)) return w->title;
  if (auto other = detail::OtherWindow(hwnd)) return other->title;
  return {};
}

int GetWindowText(HWND hwnd, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::string text = GetWindowText(hwnd);
  // Text is cut to size - 1 characters and zero-terminated; other programs' titles are read too.
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int GetWindowTextLength(HWND hwnd) { return static_cast<int>(GetWindowText(hwnd).size()); }

BOOL SetWindowText(HWND hwnd, LPCSTR text) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  w->title = text ? text : "";
  detail::Publish(*w);
  return 1;
}

LONG GetWindowLong(HWND hwnd, int index) {
  // Other programs' windows report their style with an extended style of 0, and the desktop a
  // fixed style.
  DWORD style = 0, ex_style = 0;
  if (Window* w = Find(hwnd)) {
    style = w->style;
    ex_style = w->ex_style;
  } else if (hwnd == detail::kDesktopWindow) {
    style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
  } else if (auto other = detail::OtherWindow(hwnd)) {
    style = other->style;
  } else {
    return 0;
  }
  if (index == GWL_STYLE) return static_cast<LONG>(style);
  if (index == GWL_EXSTYLE) return static_cast<LONG>(ex_style);
  return 0;
}

LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  // Only the style and extended style can be written; nothing else changes and no message is sent,
  // and 0 is returned both on failure and when the old value was 0.
  DWORD* field = index == GWL_STYLE ? &w->style : index == GWL_EXSTYLE ? &w->ex_style : nullptr;
  if (!field) return 0;
  LONG old = static_cast<LONG>(*field);
  *field = static_cast<DWORD>(value);
  detail::Publish(*w);
  return old;
}

WORD GetWindowWord(HWND hwnd, int index) {
  Window* w = Find(hwnd);
  // Only the identifier is readable; any other index gives 0.
  return (w && index == GWW_ID) ? w->id : 0;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return 0;
  if (hwnd == detail::kDesktopWindow) {
    *rect = RECT{0, 0, U().settings.desktop_width, U().settings.desktop_height};
    return 1;
  }
  if (Window* w = Find(hwnd)) {
    *rect = ScreenRect(*w);
    return 1;
  }
  if (auto other = detail::OtherWindow(hwnd)) {
    *rect = other->rect;
    return 1;
  }
  return 0;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) return 0;
  if (hwnd == detail::kDesktopWindow) return GetWindowRect(hwnd, rect);
  Window* w = Find(hwnd);
  // Always based at (0,0); other programs' windows get no answer here.
  if (!w) return 0;
  *rect = ClientRect(*w);
  return 1;
}

namespace {

// Moves the point by the window's client origin, forward (+1) or back (-1).
BOOL ShiftByClientOrigin(HWND hwnd, POINT* point, int direction) {
  Window* w = Find(hwnd);
  // Fails on a null point or an unknown handle, other programs' windows included. With client
  // origin (101,70), ClientToScreen turns (5,5) into (106,75).
  if (!point || (!w && hwnd != detail::kDesktopWindow)) return 0;
  if (!w) return 1;  // the desktop's client area starts at the screen's origin
  POINT o = ClientOrigin(*w);
  point->x += direction * o.x;
  point->y += direction * o.y;
  return 1;
}

}  // namespace

BOOL ClientToScreen(HWND hwnd, POINT* point) { return ShiftByClientOrigin(hwnd, point, 1); }
BOOL ScreenToClient(HWND hwnd, POINT* point) { return ShiftByClientOrigin(hwnd, point, -1); }

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style) {
  if (!rect) return 0;
  // Grows a client rect into a window rect: with border 1 and caption 20, a captioned
  // {0,0,100,100} becomes {-1,-20,101,101}.
  Insets in = NonClient(style, ex_style, menu != 0);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return 1;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

int GetSystemMetrics(int index) {
  const auto& s = U().settings;
  switch (index) {
    case SM_CXSCREEN: return s.desktop_width;
    case SM_CYSCREEN: return s.desktop_height;
    case SM_CYCAPTION: return s.caption_height;
    case SM_CXBORDER:
    case SM_CYBORDER: return s.border;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return s.dialog_frame;
    case SM_CXFRAME:
    case SM_CYFRAME: return s.sizing_frame;
    case SM_CXICON:
    // Icons are always 32 pixels; the paired X and Y metrics share one setting.
    case SM_CYICON: return 32;
    case SM_CYMENU: return s.menu_height;
    default: return 0;
  }
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  RECT old = w->rect;
  RECT r = old;
  // A move keeps the old size, then a resize keeps the new top-left corner.
  if (!(flags & SWP_NOMOVE)) r = RECT{x, y, x + (old.right - old.left), y + (old.bottom - old.top)};
  if (!(flags & SWP_NOSIZE)) {
    r.right = r.left + cx;
    r.bottom = r.top + cy;
  }
  w->rect = r;
  // The normal rect follows only while the window is neither minimized nor maximized, so the
  // position it had before maximizing is kept for the restore.
  if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) w->normal_rect = r;
  if (!(flags & SWP_NOZORDER) && detail::IsTopLevel(*w)) {
    // HWND_TOP takes the next highest z and HWND_BOTTOM its negative, below every raised window;
    // any other insert_after leaves stacking alone.
    if (insert_after == HWND_TOP) {
      w->z = detail::NextZ();
    } else if (insert_after == HWND_BOTTOM) {
      w->z = -detail::NextZ();
    }
  }
  detail::Publish(*w);
  // A pure move sends WM_MOVE only; a change of width or height also marks the window for painting
  // and sends WM_SIZE.
  const bool moved = r.left != old.left || r.top != old.top;
  const bool sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top);
  if (moved) SendMove(hwnd);
  if (sized) {
    // The WM_MOVE handler may have destroyed the window.
    if (Window* again = Find(hwnd)) Invalidate(*again);
    SendSize(hwnd, SIZE_RESTORED);
  }
  // When both flags are given the window is shown and then hidden.
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return 1;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL /*repaint*/) {
  // The repaint flag is ignored; a resize marks the window for painting anyway.
  return SetWindowPos(hwnd, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL ShowWindow(HWND hwnd, int command) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  // The return value is whether the window was visible before the call.
  const bool was_visible = (w->style & WS_VISIBLE) != 0;
  const DWORD old_state = w->style & (WS_MINIMIZE | WS_MAXIMIZE);
  DWORD state = old_state;
  bool visible = true;
  bool activate = false;
  switch (command) {
    case SW_HIDE: visible = false; break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      state = 0;
      activate = true;
      break;
    case SW_SHOWMINIMIZED:
      state = WS_MINIMIZE;
      activate = true;
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE: state = WS_MINIMIZE; break;
    case SW_SHOWMAXIMIZED:
      state = WS_MAXIMIZE;
      activate = true;
      break;
    case SW_SHOW: activate = true; break;
    default:  // SW_SHOWNOACTIVATE, SW_SHOWNA: as it was, without activating
      break;
  }

  if (state != old_state) {
    // Maximizing saves the normal rect only from the normal state, then fills the desktop with the
    // frame pushed off-screen: caption bits are dropped, so only a sizing frame of 4 on 640 by 480
    // gives {-4,-4,644,484}.
    if (state == WS_MAXIMIZE) {
      if (!old_state) w->normal_rect = w->rect;
      RECT full{0, 0, U().settings.desktop_width, U().settings.desktop_height};
      AdjustWindowRectEx(&full, w->style & ~WS_CAPTION, 0, 0);
      w->rect = full;
    } else if (old_state == WS_MAXIMIZE) {
      w->rect = w->normal_rect;
    }
    w->style = (w->style & ~(WS_MINIMIZE | WS_MAXIMIZE)) | state;
  }
  if (visible) {
    w->style |= WS_VISIBLE;
  } else {
    w->style &= ~WS_VISIBLE;
  }
  // Painting is requested when the window appears or leaves the minimized state.
  if (visible && (!was_visible || (old_state == WS_MINIMIZE && state != WS_MINIMIZE))) InvalidateTree(hwnd);
  detail::Publish(*w);

  // Messages follow in this order: WM_SHOWWINDOW, WM_SIZE, then WM_ACTIVATE.
  if (visible != was_visible) detail::CallProc(hwnd, WM_SHOWWINDOW, visible ? 1 : 0, 0);
  if (state != old_state) {
    SendSize(hwnd, state == WS_MINIMIZE ? SIZE_MINIMIZED : state == WS_MAXIMIZE ? SIZE_MAXIMIZED : SIZE_RESTORED);
  }
  if (activate) {
    // Handlers may have destroyed the window; only top-level windows are raised and activated.
    if (Window* again = Find(hwnd); again && detail::IsTopLevel(*again)) {
      RaiseToTop(*again);
      Activate(hwnd, false);
    }
  }
  return was_visible ? 1 : 0;
}

// Goes through GetWindowLong, so other programs' windows are answered too.
BOOL IsIconic(HWND hwnd) { return (static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)) & WS_MINIMIZE) ? 1 : 0; }
BOOL IsZoomed(HWND hwnd) { return (static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)) & WS_MAXIMIZE) ? 1 : 0; }

BOOL IsWindowVisible(HWND hwnd) {
  if (!(static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)) & WS_VISIBLE)) return 0;
  // A child shows only while all its parents do.
  Window* w = Find(hwnd);
  // Parents are checked only while they are our own and only up to the first top-level window.
  while (w && !detail::IsTopLevel(*w)) {
    w = Find(w->parent);
    if (w && !(w->style & WS_VISIBLE)) return 0;
  }
  return 1;
}

void detail::BringToTopHere(HWND hwnd) {
  // A child's top-level window is raised, and forced activation repeats WM_ACTIVATE even when it
  // is already active.
  HWND top = TopLevelOf(hwnd);
  if (Window* w = Find(top)) {
    RaiseToTop(*w);
    Activate(top, true);
  }
}

BOOL BringWindowToTop(HWND hwnd) {
  // The log entry is kept as a number and looked up again after each step, since delivery may grow
  // or clear the log.
  const uint64_t entry = detail::LogSent(control::SentEntry{control::Sent::kBringToTop, hwnd, 0, 0, 0, false, 0});
  BOOL ok = 0;
  if (Find(hwnd)) {
    detail::BringToTopHere(hwnd);
    ok = 1;
  } else if (detail::OtherWindow(hwnd)) {
    if (control::SentEntry* e = detail::SentEntry(entry)) e->other_program = true;
    ok = detail::Deliver(hwnd, detail::Delivery::kBringToTop, 0, 0, 0, nullptr) ? 1 : 0;
  }
  if (control::SentEntry* e = detail::SentEntry(entry)) e->result = ok;
  return ok;
}

HWND GetActiveWindow() { return U().active; }

HWND SetActiveWindow(HWND hwnd) {
  HWND old = U().active;
  Window* w = Find(hwnd);
  // Children and unknown handles return 0 and leave activation as it was; otherwise the previous
  // active window is returned, which may itself be 0.
  if (!w || !detail::IsTopLevel(*w)) return 0;
  RaiseToTop(*w);
  Activate(hwnd, false);
  return old;
}

HWND GetFocus() { return U().focus; }

HWND SetFocus(HWND hwnd) {
  HWND old = U().focus;
  // A handle of 0 clears the focus; an unknown handle returns 0 with nothing changed.
  if (hwnd != 0 && !Find(hwnd)) return 0;
  if (old == hwnd) return old;
  // Focus is stored before WM_KILLFOCUS and WM_SETFOCUS, so both handlers already see the new
  // focus.
  U().focus = hwnd;
  if (old) detail::CallProc(old, WM_KILLFOCUS, hwnd, 0);
  if (hwnd) detail::CallProc(hwnd, WM_SETFOCUS, old, 0);
  return old;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  const bool was_disabled = (w->style & WS_DISABLED) != 0;
  if (enable) {
    w->style &= ~WS_DISABLED;
  } else {
    w->style |= WS_DISABLED;
  }
  detail::Publish(*w);
  // WM_ENABLE is sent only when the state really changes; the result is whether the window was
  // disabled before.
  if (was_disabled == (enable != 0)) detail::CallProc(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  return was_disabled ? 1 : 0;
}

BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = Find(hwnd);
  return (w && !(w->style & WS_DISABLED)) ? 1 : 0;
}

BOOL InvalidateRect(HWND hwnd, const RECT* /*rect*/, BOOL /*erase*/) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  // The whole window is marked; the rect and erase flag are not used.
  Invalidate(*w);
  return 1;
}

BOOL ValidateRect(HWND hwnd, const RECT* /*rect*/) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  w->needs_paint = false;
  return 1;
}

BOOL UpdateWindow(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  // Hidden or minimized windows keep their flag; it is cleared before WM_PAINT, so an
  // InvalidateRect made during painting asks for another paint.
  if (w->needs_paint && IsWindowVisible(hwnd) && !(w->style & WS_MINIMIZE)) {
    w->needs_paint = false;
    detail::CallProc(hwnd, WM_PAINT, 0, 0);
  }
  return 1;
}

HWND GetDesktopWindow() { return detail::kDesktopWindow; }

HWND FindWindow(LPCSTR class_name, LPCSTR title) {
  std::vector<const Window*> own;
  for (const auto& [h, w] : U().windows) {
    if (detail::IsTopLevel(w)) own.push_back(&w);
  }
  // Own top-level windows are searched topmost first, case-insensitively, with a null name
  // matching anything; other programs are asked only when none of ours matches.
  std::sort(own.begin(), own.end(), [](const Window* a, const Window* b) { return a->z > b->z; });
  for (const Window* w : own) {
    if (class_name && !detail::EqualNoCase(w->class_name, class_name)) continue;
    if (title && !detail::EqualNoCase(w->title, title)) continue;
    return w->hwnd;
  }
  return detail::FindOtherWindow(class_name, title);
}

namespace control {

std::vector<WindowInfo> Windows() {
  std::vector<const detail::Window*> all;
  for (const auto& [h, w] : U().windows) all.push_back(&w);
  // Every window, children included, in creation order.
  std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->created < b->created; });
  std::vector<WindowInfo> out;
  for (const detail::Window* w : all) {
    out.push_back(
        {w->hwnd, w->parent, w->id, w->class_name, w->title, w->style, w->ex_style, ScreenRect(*w), w->needs_paint});
  }
  return out;
}

std::optional<WindowInfo> Window(HWND hwnd) {
  // Builds the whole list and searches it linearly.
  for (auto& info : Windows()) {
    if (info.hwnd == hwnd) return info;
  }
  return std::nullopt;
}

std::vector<HWND> ZOrder() {
  std::vector<const detail::Window*> top;
  for (const auto& [h, w] : U().windows) {
    if (detail::IsTopLevel(w)) top.push_back(&w);
  }
  // Topmost first; windows sent to HWND_BOTTOM come last because of their negative z.
  std::sort(top.begin(), top.end(), [](auto* a, auto* b) { return a->z > b->z; });
  std::vector<HWND> out;
  for (auto* w : top) out.push_back(w->hwnd);
  return out;
}

void ResetUser(const UserSettings& settings) {
  detail::ResetSession();
  detail::DropAllWindows();
  detail::ResetQueue();
  auto& u = U();
  u.settings = settings;
  u.local_z = 0;
  u.created = 0;
  u.next_local_handle = 0x0100;
  // The sent log is cleared while log_first advances by the number of entries dropped, so
  // numbering of later entries continues.
  u.log_first += u.log.size();
  u.log.clear();
  u.idle_returns = 0;
  u.waiter = nullptr;
}

UserSettings& User() { return U().settings; }

void SetDesktopSize(int width, int height) {
  U().settings.desktop_width = width;
  U().settings.desktop_height = height;
}

const std::vector<SentEntry>& SentLog() { return U().log; }
void ClearSentLog() {
  U().log_first += U().log.size();
  U().log.clear();
}

}  // namespace control

// Prints "(x, y)"; a RECT prints as "(left, top)-(right, bottom)".
std::ostream& operator<<(std::ostream& os, const POINT& p) { return os << "(" << p.x << ", " << p.y << ")"; }

std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << POINT{r.left, r.top} << "-" << POINT{r.right, r.bottom};
}

}  // namespace win
