/*
 * Implements the control tree and the standard controls. TControl keeps place, caption, font,
 * colour and enabled and visible state and reports every change through Changed; TWinControl adds
 * a window of the window system, made on demand by Handle and for the children once the parent has
 * one, and lays out its aligned children. Simulated user input is filtered by AcceptsUserInput and
 * passes through one shared mouse capture, so the control pressed with the left button gets the
 * moves and the release that follow. WndProc turns window messages into the same user input calls.
 */
#include "vcl/controls.h"

#include <algorithm>

#include "gdi.h"
#include "internal.h"
#include "vcl/forms.h"

namespace vcl {

namespace detail {

// One capture for the whole program: taken by a left-button press, dropped by a left-button
// release or when the captured control is destroyed.
TControl*& Capture() {
  static TControl* captured = nullptr;
  return captured;
}

win::WORD NextChildId() {
  static win::WORD next = 100;
  // The first id handed out is 101; when the counter wraps to 0 it restarts at 100, so 0 is never
  // returned.
  if (++next == 0) next = 100;
  return next;
}

}  // namespace detail

// ---- TControl ----------------------------------------------------------------------------------

TControl::TControl(TComponent* owner) : TComponent(owner) {
  font_.OnChange = [this] {
    // A font change made directly on this control stops inheritance from the parent; a change
    // copied in by ParentFontChanged, which sets inheriting_font_, keeps it. Child controls are
    // then asked to copy the new font.
    if (!inheriting_font_) parent_font_ = false;
    FontChanged();
    if (auto* w = dynamic_cast<TWinControl*>(this))
      for (TControl* c : w->controls_) c->ParentFontChanged();
    Changed();
  };
}

TControl::~TControl() {
  // Dropping the capture keeps later moves and releases from going to a destroyed control.
  if (detail::Capture() == this) detail::Capture() = nullptr;
  if (parent_ != nullptr) std::erase(parent_->controls_, this);
  detail::NotifyDestroyed(*this);
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_ != nullptr) std::erase(parent_->controls_, this);
  parent_ = parent;
  if (parent_ != nullptr) {
    parent_->controls_.push_back(this);
    ParentFontChanged();
    // An aligned control joining a parent makes the parent lay out its children again.
    if (align_ != alNone) parent_->Realign();
  }
  Changed();
}

TForm* TControl::ParentForm() const {
  const TControl* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return dynamic_cast<TForm*>(const_cast<TControl*>(c));
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  // Negative sizes are clamped to zero.
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  BoundsChanged();
  // When the parent itself is laying out, Realign returns at once through its realigning_ guard,
  // so SetBounds calls made by Realign do not recurse.
  if (parent_ != nullptr && align_ != alNone) parent_->Realign();
  Changed();
}

TPoint TControl::ClientOrigin() const {
  if (parent_ == nullptr) return {left_, top_};
  TPoint p = parent_->ClientOrigin();
  return {p.X + left_, p.Y + top_};
}

void TControl::SetAlign(TAlign align) {
  if (align == align_) return;
  align_ = align;
  if (parent_ != nullptr) parent_->Realign();
  Changed();
}

void TControl::SetCaption(std::string caption) {
  if (caption == caption_) return;
  caption_ = std::move(caption);
  if (auto* w = dynamic_cast<TWinControl*>(this); w != nullptr && w->HandleAllocated())
    win::SetWindowText(w->handle_, caption_.c_str());
  TextChanged();
  Changed();
}

void TControl::SetParentFont(bool on) {
  parent_font_ = on;
  if (on) ParentFontChanged();
}

void TControl::ParentFontChanged() {
  if (!parent_font_ || parent_ == nullptr) return;
  inheriting_font_ = true;
  font_.Assign(parent_->font_);
  inheriting_font_ = false;
}

TColor TControl::Color() const {
  // While parent_color_ is on, the colour is read up the parent chain on every call and color_ is
  // left as it was.
  if (parent_color_ && parent_ != nullptr) return parent_->Color();
  return color_;
}

void TControl::SetColor(TColor color) {
  // The same colour still passes when inherited, because setting a colour turns inheritance off.
  if (color == color_ && !parent_color_) return;
  color_ = color;
  parent_color_ = false;
  Invalidate();
  Changed();
}

void TControl::SetParentColor(bool on) {
  if (on == parent_color_) return;
  parent_color_ = on;
  Invalidate();
  Changed();
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Invalidate();
  Changed();
}

void TControl::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  VisibleChanged();
  // Only visible controls take part in the alignment.
  if (parent_ != nullptr && align_ != alNone) parent_->Realign();
  Changed();
}

bool TControl::Showing() const { return visible_ && parent_ != nullptr && parent_->Showing(); }

bool TControl::AcceptsUserInput() const {
  // Walks from this control to the top: any disabled control on the way, any hidden control below
  // the top, or a top window disabled by a modal dialog blocks input.
  for (const TControl* c = this; c != nullptr; c = c->parent_) {
    if (!c->enabled_) return false;
    if (c->parent_ == nullptr) {
      // The form: a modal dialog disables it.
      auto* w = dynamic_cast<const TWinControl*>(c);
      if (w != nullptr && w->HandleAllocated() && !win::IsWindowEnabled(w->handle_)) return false;
    } else if (!c->visible_) {
      return false;
    }
  }
  return true;
}

void TControl::Changed() { detail::NotifyChanged(*this); }

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

namespace {

TShiftState ButtonShift(TMouseButton button) {
  switch (button) {
    case mbLeft: return ssLeft;
    case mbRight: return ssRight;
    case mbMiddle: return ssMiddle;
  }
  return 0;
}

// The point (x, y) of `from`'s client area in `to`'s.
TPoint Translate(const TControl& from, const TControl& to, int x, int y) {
  if (&from == &to) return {x, y};
  TPoint a = from.ClientOrigin(), b = to.ClientOrigin();
  return {x + a.X - b.X, y + a.Y - b.Y};
}

}  // namespace

void TControl::UserClick() {
  if (!AcceptsUserInput()) return;
  // The click lands in the middle: an 89 x 33 button gets press and release at (44, 16), inside
  // its bounds, so it counts as a click.
  int x = width_ / 2, y = height_ / 2;
  UserMouseDown(x, y);
  UserMouseUp(x, y);
}

void TControl::UserMouseDown(int x, int y, TMouseButton button, TShiftState shift) {
  if (!AcceptsUserInput()) return;
  detail::Guarded([&] {
    if (button == mbLeft) {
      // Only the left button takes the capture and arms a click.
      detail::Capture() = this;
      pressed_inside_ = true;
    }
    MouseDown(button, static_cast<TShiftState>(shift | ButtonShift(button)), x, y);
  });
}

void TControl::UserMouseMove(int x, int y, TShiftState shift) {
  // While a control holds the capture, moves reported on any control go to it, in its client
  // coordinates; the input check applies only when no other control has the capture.
  TControl* target = detail::Capture() != nullptr ? detail::Capture() : this;
  if (target == this && !AcceptsUserInput()) return;
  TPoint p = Translate(*this, *target, x, y);
  detail::Guarded([&] { target->MouseMove(shift, p.X, p.Y); });
}

void TControl::UserMouseUp(int x, int y, TMouseButton button, TShiftState shift) {
  TControl* target = detail::Capture() != nullptr ? detail::Capture() : this;
  if (target == this && !AcceptsUserInput()) return;
  TPoint p = Translate(*this, *target, x, y);
  detail::Guarded([&] {
    bool click = false;
    if (button == mbLeft) {
      detail::Capture() = nullptr;
      // A click needs a press on this control and a release inside it: for an 89 pixel wide target
      // a release at p.X 89 is outside, so no click.
      click = target->pressed_inside_ && p.X >= 0 && p.Y >= 0 && p.X < target->width_ && p.Y < target->height_;
      target->pressed_inside_ = false;
    }
    // Clicked runs before the MouseUp handler.
    if (click) target->Clicked();
    target->MouseUp(button, shift, p.X, p.Y);
  });
}

// ---- TWinControl -------------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
  while (!controls_.empty()) delete controls_.back();
  DestroyHandle();
}

win::HWND TWinControl::Handle() {
  if (handle_ == 0) CreateHandle();
  return handle_;
}

win::WNDPROC TWinControl::MakeWindowProc() {
  return [this](win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) -> win::LRESULT {
    // Messages sent while CreateWindow is still running arrive before handle_ is set, so the
    // handle is taken from the first one.
    if (handle_ == 0) handle_ = hwnd;
    win::LRESULT result = 0;
    detail::Guarded([&] { result = WndProc(msg, wparam, lparam); });
    return result;
  };
}

void TWinControl::CreateHandle() {
  if (parent_ == nullptr) throw EInvalidOperation("Control has no parent window");
  win::HWND parent = parent_->Handle();
  win::DWORD style = win::WS_CHILD | win::WS_CLIPSIBLINGS | ExtraStyle();
  if (visible_) style |= win::WS_VISIBLE;
  if (!enabled_) style |= win::WS_DISABLED;
  win::HWND h = win::CreateWindow(WindowClassName(), caption_.c_str(), style, left_, top_, width_, height_, parent,
                                  detail::NextChildId(), MakeWindowProc());
  if (h == 0) throw EOutOfResources("Error creating window");
  handle_ = h;
  // Child windows are made only now, because each child's CreateHandle asks parent_->Handle(),
  // which would otherwise create this window again.
  CreateChildHandles();
  if (Showing()) ShowingChanged();
}

void TWinControl::CreateChildHandles() {
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c); w != nullptr && w->handle_ == 0) w->CreateHandle();
}

namespace {
// Forgets the windows of a subtree whose top window is being destroyed.
void ForgetHandles(TWinControl& control, std::vector<win::HWND>& handles, std::vector<TWinControl*>& owners) {
  for (TControl* c : control.Controls())
    if (auto* w = dynamic_cast<TWinControl*>(c); w != nullptr && w->HandleAllocated()) {
      // Handle() only returns the existing window here, since HandleAllocated was checked.
      handles.push_back(w->Handle());
      owners.push_back(w);
      ForgetHandles(*w, handles, owners);
    }
}
}  // namespace

void TWinControl::DestroyHandle() {
  if (handle_ == 0) return;
  std::vector<win::HWND> handles{handle_};
  std::vector<TWinControl*> owners{this};
  ForgetHandles(*this, handles, owners);
  // Window procedures of the whole subtree are cleared and the handles zeroed before destroying,
  // so messages sent during destruction reach no control; only the top window is passed to
  // DestroyWindow.
  for (win::HWND h : handles) win::SetWindowProc(h, {});
  for (TWinControl* w : owners) w->handle_ = 0;
  win::DestroyWindow(handles.front());
}

void TWinControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  // The window is destroyed before the move and made again under the new parent only if that
  // parent already has a window.
  DestroyHandle();
  TControl::SetParent(parent);
  if (parent_ != nullptr && parent_->HandleAllocated()) CreateHandle();
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  bool resized = width != width_ || height != height_;
  TControl::SetBounds(left, top, width, height);
  if (handle_ != 0) win::MoveWindow(handle_, left_, top_, width_, height_, 1);
  // Only a change of size lays out this control's own aligned children again; a move alone does
  // not.
  if (resized) Realign();
}

void TWinControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  if (handle_ != 0) win::EnableWindow(handle_, enabled ? 1 : 0);
  TControl::SetEnabled(enabled);
}

void TWinControl::SetVisible(bool visible) {
  if (visible == visible_) return;
  if (handle_ != 0) win::ShowWindow(handle_, visible ? win::SW_SHOWNA : win::SW_HIDE);
  TControl::SetVisible(visible);
  ShowingChanged();
}

bool TWinControl::Showing() const { return TControl::Showing(); }

void TWinControl::ShowingChanged() {
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->ShowingChanged();
}

void TWinControl::Realign() {
  if (realigning_) return;
  realigning_ = true;
  // Passes run top, bottom, left, right, client, each taking space from the remaining rectangle r.
  // For example, in a 200 x 100 client area a top control 20 high gets (0, 0) at 200 x 20 and an
  // alClient control gets (0, 20) at 200 x 80. Each alClient control gets the same remaining
  // rectangle.
  TRect r = Rect(0, 0, ClientWidth(), ClientHeight());
  for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient})
    for (TControl* c : controls_) {
      if (c->align_ != pass || !c->visible_) continue;
      switch (pass) {
        case alTop:
          c->SetBounds(r.Left, r.Top, r.Right - r.Left, c->height_);
          r.Top += c->height_;
          break;
        case alBottom:
          c->SetBounds(r.Left, r.Bottom - c->height_, r.Right - r.Left, c->height_);
          r.Bottom -= c->height_;
          break;
        case alLeft:
          c->SetBounds(r.Left, r.Top, c->width_, r.Bottom - r.Top);
          r.Left += c->width_;
          break;
        case alRight:
          c->SetBounds(r.Right - c->width_, r.Top, c->width_, r.Bottom - r.Top);
          r.Right -= c->width_;
          break;
        default: c->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); break;
      }
    }
  realigning_ = false;
}

win::LRESULT TWinControl::WndProc(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  // Signed 16-bit halves of lparam, so points left of or above the window come out negative.
  auto x = static_cast<int16_t>(win::LOWORD(static_cast<win::DWORD>(lparam)));
  auto y = static_cast<int16_t>(win::HIWORD(static_cast<win::DWORD>(lparam)));
  TShiftState shift = 0;
  if (wparam & detail::MK_SHIFT) shift |= ssShift;
  if (wparam & detail::MK_CONTROL) shift |= ssCtrl;
  if (wparam & detail::MK_LBUTTON) shift |= ssLeft;
  if (wparam & detail::MK_RBUTTON) shift |= ssRight;
  if (wparam & detail::MK_MBUTTON) shift |= ssMiddle;
  switch (msg) {
    case win::WM_PAINT: PaintWindow(); return 0;
    case win::WM_LBUTTONDOWN: UserMouseDown(x, y, mbLeft, shift); return 0;
    case win::WM_RBUTTONDOWN: UserMouseDown(x, y, mbRight, shift); return 0;
    case win::WM_MOUSEMOVE: UserMouseMove(x, y, shift); return 0;
    case win::WM_LBUTTONUP: UserMouseUp(x, y, mbLeft, shift); return 0;
    case win::WM_RBUTTONUP: UserMouseUp(x, y, mbRight, shift); return 0;
    // Middle-button messages go to DefWindowProc, though the middle button still shows in `shift`.
    default: return win::DefWindowProc(handle_, msg, wparam, lparam);
  }
}

// ---- TCustomControl ----------------------------------------------------------------------------

struct TCustomControl::SurfaceBox {
  detail::Surface surface;
  HDC dc = 0;
};

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner), surface_(new SurfaceBox) {
  // The canvas draws into a surface owned by this control, and each change of the surface reports
  // new pixels to the view.
  surface_->dc = detail::CreateSurfaceDC(&surface_->surface);
  surface_->surface.on_change = [this] { detail::NotifyPixels(*this); };
  canvas_.SetHandle(surface_->dc);
}

TCustomControl::~TCustomControl() {
  DeleteDC(surface_->dc);
  delete surface_;
}

// The surface follows the control's size; the current colour is passed to Resize with it.
void TCustomControl::BoundsChanged() { surface_->surface.Resize(Width(), Height(), ColorToRGB(Color())); }

void TCustomControl::Invalidate() {
  // paint_due_ keeps the request while the control is hidden or has no window, so ShowingChanged
  // repaints it once shown.
  paint_due_ = true;
  if (HandleAllocated() && Showing()) win::InvalidateRect(Handle(), nullptr, 1);
}

void TCustomControl::Update() {
  if (paint_due_ && Showing()) {
    // Validating the window clears the pending WM_PAINT, so painting now does not happen twice.
    if (HandleAllocated()) win::ValidateRect(Handle(), nullptr);
    PaintWindow();
  }
}

void TCustomControl::PaintWindow() {
  if (!Showing()) {
    paint_due_ = true;
    return;
  }
  paint_due_ = false;
  detail::Surface& s = surface_->surface;
  // Each paint first clears the whole surface to the control's colour, so Paint draws on a fresh
  // background before Touch reports it.
  std::fill(s.pixels.begin(), s.pixels.end(), ColorToRGB(Color()));
  Paint();
  s.Touch();
}

void TCustomControl::ShowingChanged() {
  TWinControl::ShowingChanged();
  if (paint_due_ && Showing()) Invalidate();
}

// ---- Standard controls -------------------------------------------------------------------------

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
  SetParentColor(true);
  SetBounds(0, 0, 65, 17);
}
void TLabel::SetAlignment(TAlignment a) {
  if (a == alignment_) return;
  alignment_ = a;
  Changed();
}
void TLabel::SetTransparent(bool on) {
  if (on == transparent_) return;
  transparent_ = on;
  Changed();
}

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  SetColor(clBtnFace);
  SetBounds(0, 0, 89, 33);
}
void TButton::SetDefault(bool on) {
  if (on == default_) return;
  default_ = on;
  Changed();
}

TBitBtn::TBitBtn(TComponent* owner) : TButton(owner) {
  glyph_.OnChange = [this] { detail::NotifyPixels(*this); };
}
void TBitBtn::SetLayout(TButtonLayout l) {
  if (l == layout_) return;
  layout_ = l;
  Changed();
}
void TBitBtn::SetSpacing(int s) {
  if (s == spacing_) return;
  spacing_ = s;
  Changed();
}
void TBitBtn::SetMargin(int m) {
  if (m == margin_) return;
  margin_ = m;
  Changed();
}

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner) {
  SetParentColor(true);
  SetBounds(0, 0, 97, 17);
}
void TCheckBox::SetChecked(bool on) {
  if (on == checked_) return;
  checked_ = on;
  Changed();
  // While a form is being built its handlers are not connected yet.
  if (!Loading()) Click();
}
void TCheckBox::SetAlignment(TAlignment a) {
  if (a == alignment_) return;
  alignment_ = a;
  Changed();
}

TEdit::TEdit(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 121, 24); }
void TEdit::TextChanged() {
  if (OnChange && !Loading()) OnChange(this);
}
void TEdit::UserType(std::string text) {
  if (!AcceptsUserInput()) return;
  detail::Guarded([&] { SetText(std::move(text)); });
}

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 145, 24);
  items_.OnChange = [this] {
    // A change of items that leaves the index past the end, or empties the list, drops the
    // selection: with three items and index 2, deleting one gives -1.
    if (item_index_ >= items_.Count() || items_.Count() == 0) item_index_ = -1;
    Changed();
  };
}
void TComboBox::SetStyle(TComboBoxStyle s) {
  if (s == style_) return;
  style_ = s;
  Changed();
}
void TComboBox::SetItemIndex(int index) {
  // Indices out of range select nothing instead of throwing.
  if (index < 0 || index >= items_.Count()) index = -1;
  if (index == item_index_) return;
  item_index_ = index;
  Changed();
}
void TComboBox::SetItemHeight(int h) {
  if (h == item_height_) return;
  item_height_ = h;
  Changed();
}
std::string TComboBox::SelectedText() const {
  if (item_index_ >= 0) return items_[item_index_];
  // With nothing selected, a drop-down list shows empty text and the other styles show the
  // caption.
  return style_ == csDropDownList ? std::string() : Caption();
}
void TComboBox::UserPick(int index) {
  if (!AcceptsUserInput() || index < 0 || index >= items_.Count()) return;
  detail::Guarded([&] {
    SetItemIndex(index);
    // OnChange is called from UserPick only; SetItemIndex alone does not call it.
    if (OnChange) OnChange(this);
  });
}

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner) {
  SetParentColor(true);
  SetBounds(0, 0, 185, 105);
}

// ---- Notebook and tab set ----------------------------------------------------------------------

TPage::TPage(TNotebook* notebook) : TWinControl(notebook) {
  SetParentColor(true);
  // TControl::SetVisible skips TWinControl's window work; the page starts hidden, so only ShowPage
  // reveals it.
  TControl::SetVisible(false);
  SetParent(notebook);
  SetAlign(alClient);
}

TNotebook::TNotebook(TComponent* owner) : TWinControl(owner) {
  SetParentColor(true);
  SetBounds(0, 0, 150, 150);
  SetPages({"Default"});
}

void TNotebook::SetPages(const std::vector<std::string>& names) {
  for (TPage* p : pages_) delete p;
  pages_.clear();
  for (const std::string& name : names) {
    auto* page = new TPage(this);
    page->SetCaption(name);
    pages_.push_back(page);
  }
  // The old index is kept if still valid, else it becomes 0, or -1 when there are no pages.
  if (pages_.empty()) {
    page_index_ = -1;
  } else if (page_index_ < 0 || page_index_ >= PageCount()) {
    page_index_ = 0;
  }
  ShowPage();
  Changed();
}

std::vector<std::string> TNotebook::Pages() const {
  std::vector<std::string> names;
  for (TPage* p : pages_) names.push_back(p->Caption());
  return names;
}

TPage* TNotebook::Page(int index) const {
  return index >= 0 && index < PageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

TPage* TNotebook::Page(const std::string& name) const {
  for (TPage* p : pages_)
    if (p->Caption() == name) return p;
  return nullptr;
}

void TNotebook::SetPageIndex(int index) {
  if (Loading()) {
    // While loading the index is stored unchecked; Loaded checks it and shows the page.
    page_index_ = index;
    return;
  }
  if (index == page_index_ || index < 0 || index >= PageCount()) return;
  page_index_ = index;
  ShowPage();
  Changed();
  if (OnPageChanged) OnPageChanged(this);
}

void TNotebook::Loaded() {
  if (page_index_ < 0 || page_index_ >= PageCount()) page_index_ = pages_.empty() ? -1 : 0;
  ShowPage();
}

void TNotebook::ShowPage() {
  if (Loading()) return;
  // The new page is shown before the others are hidden.
  if (TPage* shown = Page(page_index_)) shown->SetVisible(true);
  for (int i = 0; i < PageCount(); ++i)
    if (i != page_index_) pages_[static_cast<size_t>(i)]->SetVisible(false);
}

TTabSet::TTabSet(TComponent* owner) : TWinControl(owner) {
  SetColor(clBtnFace);
  SetBounds(0, 0, 185, 21);
}

void TTabSet::SetTabs(const std::vector<std::string>& tabs) {
  tabs_ = tabs;
  // The index is reset to -1 first so that SetTabIndex(0) always changes it and calls Click, even
  // when tab 0 was selected before.
  tab_index_ = -1;
  Changed();
  if (!tabs_.empty()) SetTabIndex(0);
}

void TTabSet::SetTabIndex(int index) {
  if (index == tab_index_) return;
  // -1 means no tab; any other index out of range throws, whereas UserSelectTab ignores it.
  if (index < -1 || index >= static_cast<int>(tabs_.size())) throw EInvalidOperation("Tab index out of bounds");
  tab_index_ = index;
  Changed();
  if (!Loading()) Click();
}

void TTabSet::UserSelectTab(int index) {
  if (!AcceptsUserInput() || index < 0 || index >= static_cast<int>(tabs_.size())) return;
  detail::Guarded([&] { SetTabIndex(index); });
}

// ---- String grid -------------------------------------------------------------------------------

TStringGrid::TStringGrid(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 320, 120); }

void TStringGrid::SetColCount(int n) {
  // The count never drops below the fixed columns plus one: with one fixed column, SetColCount(0)
  // gives 2. Cells of removed columns are dropped and the current column is pulled inside.
  n = std::max(n, fixed_cols_ + 1);
  if (n == col_count_) return;
  col_count_ = n;
  std::erase_if(cells_, [n](const auto& kv) { return kv.first.first >= n; });
  if (col_ >= n) col_ = n - 1;
  Changed();
}

void TStringGrid::SetRowCount(int n) {
  n = std::max(n, fixed_rows_ + 1);
  if (n == row_count_) return;
  row_count_ = n;
  std::erase_if(cells_, [n](const auto& kv) { return kv.first.second >= n; });
  if (row_ >= n) row_ = n - 1;
  Changed();
}

void TStringGrid::SetFixedCols(int n) {
  // Fixed columns must leave at least one column to scroll.
  if (n < 0 || n >= col_count_) throw EInvalidOperation("Fixed column count must be less than column count");
  fixed_cols_ = n;
  col_ = std::max(col_, n);
  Changed();
}

void TStringGrid::SetFixedRows(int n) {
  if (n < 0 || n >= row_count_) throw EInvalidOperation("Fixed row count must be less than row count");
  fixed_rows_ = n;
  row_ = std::max(row_, n);
  Changed();
}

void TStringGrid::SetDefaultColWidth(int w) {
  default_col_width_ = w;
  // A new default width discards every width set per column.
  col_widths_.clear();
  Changed();
}

void TStringGrid::SetDefaultRowHeight(int h) {
  default_row_height_ = h;
  Changed();
}

int TStringGrid::ColWidths(int col) const {
  auto it = col_widths_.find(col);
  return it == col_widths_.end() ? default_col_width_ : it->second;
}

void TStringGrid::SetColWidths(int col, int width) {
  if (col < 0 || col >= col_count_) return;
  col_widths_[col] = width;
  Changed();
}

void TStringGrid::SetOptions(TGridOptions o) {
  options_ = o;
  Changed();
}

void TStringGrid::SetScrollBars(TScrollStyle s) {
  scroll_bars_ = s;
  Changed();
}

std::string TStringGrid::Cells(int col, int row) const {
  auto it = cells_.find({col, row});
  return it == cells_.end() ? std::string() : it->second;
}

void TStringGrid::SetCells(int col, int row, std::string text) {
  if (col < 0 || row < 0 || col >= col_count_ || row >= row_count_) return;
  if (text == Cells(col, row)) return;  // the same text: nothing to redraw
  // Empty text is stored by erasing, so cells_ holds only non-empty cells and Cells returns "" for
  // the rest.
  if (text.empty()) {
    cells_.erase({col, row});
  } else {
    cells_[{col, row}] = std::move(text);
  }
  Changed();
}

void TStringGrid::SetRow(int row) {
  if (row < fixed_rows_ || row >= row_count_) throw EInvalidOperation("Grid index out of range");
  if (row == row_) return;
  row_ = row;
  Changed();
}

void TStringGrid::SetCol(int col) {
  if (col < fixed_cols_ || col >= col_count_) throw EInvalidOperation("Grid index out of range");
  if (col == col_) return;
  col_ = col;
  Changed();
}

void TStringGrid::UserSelectCell(int col, int row) {
  if (!AcceptsUserInput() || row < fixed_rows_ || row >= row_count_ || col < fixed_cols_ || col >= col_count_) return;
  detail::Guarded([&] {
    SetRow(row);
    // With goRowSelect the current column stays as it was.
    if ((options_ & goRowSelect) == 0) SetCol(col);
    Click();
  });
}

// ---- Timer -------------------------------------------------------------------------------------

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  window_ = win::CreateWindow("TPUtilWindow", "", win::WS_POPUP, 0, 0, 0, 0, 0, 0,
                              [this](win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
                                if (msg != win::WM_TIMER) return win::DefWindowProc(hwnd, msg, wparam, lparam);
                                detail::Guarded([&] {
                                  // WM_TIMER reaches OnTimer only while the timer is enabled.
                                  if (enabled_ && OnTimer) OnTimer(this);
                                });
                                return win::LRESULT{0};
                              });
  if (window_ == 0) throw EOutOfResources("Error creating window");
  UpdateTimer();
}

TTimer::~TTimer() {
  // running_ tells whether a timer is set, so KillTimer is called only for one.
  if (running_) win::KillTimer(window_, 1);
  // The procedure is cleared before DestroyWindow, so no message reaches the timer being
  // destroyed.
  win::SetWindowProc(window_, {});
  win::DestroyWindow(window_);
}

void TTimer::SetInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  UpdateTimer();
}

void TTimer::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  // Every change kills the running timer and sets a new one, so changing the interval starts the
  // count afresh.
  if (running_) win::KillTimer(window_, 1);
  running_ = false;
  if (Loading() || !enabled_ || interval_ == 0) return;
  // The interval is clamped to 65535 ms: 100000 becomes 65535.
  if (win::SetTimer(window_, 1, static_cast<win::UINT>(std::min(interval_, 65535u)), nullptr) == 0)
    throw EOutOfResources("Not enough timers available");
  running_ = true;
}

}  // namespace vcl
