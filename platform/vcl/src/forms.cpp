/*
 * Implements forms, the top-level windows, and the single application object that owns them. A
 * form derives its window style from its border style and border icons. Client size and origin
 * come from the frame that style implies, and changing the frame keeps the client size. Every
 * close request goes through CloseQuery and then OnClose, whether it comes from the user, a system
 * command or WM_CLOSE; closing the main form ends the application with a quit message. The
 * application is created on first use, runs posted actions and minimize or restore for all visible
 * forms through its own window, and loops over messages until WM_QUIT.
 */
#include "vcl/forms.h"

#include <cctype>
#include <filesystem>
#include <memory>

#include "internal.h"

namespace vcl {

// ---- TForm -------------------------------------------------------------------------------------

TForm::TForm(TComponent* owner) : TWinControl(owner) {
  // BeginLoading is paired with the EndLoading in FinishCreate, so FinishCreate must run once the
  // form is built.
  BeginLoading();
  visible_ = false;
  parent_font_ = false;
  SetColor(clBtnFace);
  SetBounds(0, 0, 435, 300);
}

TForm::~TForm() {
  // Clearing the pointer keeps Run, WM_CLOSE and Terminate checks from reaching a deleted main
  // form. Application.Get() creates an application if none exists.
  if (Application.Get()->main_form_ == this) Application.Get()->main_form_ = nullptr;
}

// For example, bsSizeable with biSystemMenu|biMinimize gives
// WS_CLIPCHILDREN|WS_CAPTION|WS_THICKFRAME|WS_SYSMENU|WS_MINIMIZEBOX. bsNone ignores the icons,
// and bsDialog never gets minimize or maximize boxes.
win::DWORD TForm::FormStyleBits() const {
  win::DWORD style = win::WS_CLIPCHILDREN;
  switch (border_style_) {
    case bsNone: style |= win::WS_POPUP; break;
    case bsSingle: style |= win::WS_CAPTION | win::WS_BORDER; break;
    case bsSizeable: style |= win::WS_CAPTION | win::WS_THICKFRAME; break;
    case bsDialog: style |= win::WS_POPUP | win::WS_CAPTION; break;
  }
  if (border_style_ != bsNone) {
    if (border_icons_ & biSystemMenu) style |= win::WS_SYSMENU;
    if (border_style_ != bsDialog) {
      if (border_icons_ & biMinimize) style |= win::WS_MINIMIZEBOX;
      if (border_icons_ & biMaximize) style |= win::WS_MAXIMIZEBOX;
    }
  }
  return style;
}

void TForm::FrameSize(int& left, int& top, int& right, int& bottom) const {
  win::RECT r{0, 0, 0, 0};
  // Adjusting an empty rectangle yields the frame on each side, with negative left and top values,
  // which are returned here as positive thicknesses. The extended style matches the one
  // CreateHandle uses, so the computed sizes agree with the real window.
  win::AdjustWindowRectEx(&r, FormStyleBits(), 0, border_style_ == bsDialog ? win::WS_EX_DLGMODALFRAME : 0);
  left = -r.left;
  top = -r.top;
  right = r.right;
  bottom = r.bottom;
}

int TForm::ClientWidth() const {
  int l, t, r, b;
  FrameSize(l, t, r, b);
  // The window width minus both side frames. For example, a 435-wide form with 4-pixel sides has a
  // client width of 427.
  return Width() - l - r;
}

int TForm::ClientHeight() const {
  int l, t, r, b;
  FrameSize(l, t, r, b);
  return Height() - t - b;
}

void TForm::SetClientWidth(int w) {
  int l, t, r, b;
  FrameSize(l, t, r, b);
  SetWidth(w + l + r);
}

void TForm::SetClientHeight(int h) {
  int l, t, r, b;
  FrameSize(l, t, r, b);
  SetHeight(h + t + b);
}

TPoint TForm::ClientOrigin() const {
  int l, t, r, b;
  FrameSize(l, t, r, b);
  // The screen position of the client area is the form's position moved past the left and top
  // frame.
  return {Left() + l, Top() + t};
}

namespace {
// Changes the frame and keeps the client area's size, as the designer shows it.
template <class F>
void ChangeFrame(TForm& form, F change) {
  // Client size depends on the frame, so it is read before the change and set again afterwards.
  // The outer size then grows or shrinks by the change in frame.
  int cw = form.ClientWidth(), ch = form.ClientHeight();
  change();
  form.SetClientWidth(cw);
  form.SetClientHeight(ch);
  if (form.HandleAllocated()) {
    // The live window takes the new style bits but keeps only its visible, minimized and disabled
    // state from the old style.
    auto keep = static_cast<win::DWORD>(win::GetWindowLong(form.Handle(), win::GWL_STYLE)) &
                (win::WS_VISIBLE | win::WS_MINIMIZE | win::WS_DISABLED);
    win::SetWindowLong(form.Handle(), win::GWL_STYLE, static_cast<win::LONG>(form.FormStyleBits() | keep));
  }
}
}  // namespace

void TForm::SetBorderStyle(TFormBorderStyle s) {
  if (s == border_style_) return;
  ChangeFrame(*this, [&] { border_style_ = s; });
  Changed();
}

void TForm::SetBorderIcons(TBorderIcons icons) {
  if (icons == border_icons_) return;
  ChangeFrame(*this, [&] { border_icons_ = icons; });
  Changed();
}

void TForm::CreateHandle() {
  int x = Left(), y = Top();
  // Default positions let the window system place the form. The place it chooses is read back
  // below and stored through TControl::SetBounds.
  if (position_ == poDefault || position_ == poDefaultPosOnly) x = y = win::CW_USEDEFAULT;
  win::HWND h =
      win::CreateWindowEx(border_style_ == bsDialog ? win::WS_EX_DLGMODALFRAME : 0, WindowClassName(),
                          Caption().c_str(), FormStyleBits(), x, y, Width(), Height(), 0, 0, MakeWindowProc());
  // A failed creation throws before SetHandle, so no child handles are created.
  if (h == 0) throw EOutOfResources("Error creating window");
  SetHandle(h);
  if (x == win::CW_USEDEFAULT) {
    win::RECT r;
    win::GetWindowRect(h, &r);
    TControl::SetBounds(r.left, r.top, Width(), Height());
  }
  CreateChildHandles();
}

void TForm::FinishCreate() {
  EndLoading();
  Handle();
  // Centering uses integer halves. For example, a 1024x768 screen and a 435x300 form give left 294
  // and top 234.
  if (position_ == poScreenCenter) {
    int sw = win::GetSystemMetrics(win::SM_CXSCREEN), sh = win::GetSystemMetrics(win::SM_CYSCREEN);
    SetBounds((sw - Width()) / 2, (sh - Height()) / 2, Width(), Height());
  }
  Changed();
  // OnCreate runs last, after loading has ended and the form has been positioned.
  if (OnCreate) OnCreate(this);
}

void TForm::SetVisible(bool visible) {
  if (visible == visible_) return;
  // Handle() is called before visible_ changes. If the application is minimized, a newly shown
  // form appears minimized without being activated.
  win::HWND h = Handle();
  visible_ = visible;
  if (visible) {
    win::ShowWindow(h, Application->Minimized() ? win::SW_SHOWMINNOACTIVE : win::SW_SHOW);
    win::InvalidateRect(h, nullptr, 1);
  } else {
    win::ShowWindow(h, win::SW_HIDE);
  }
  Changed();
  ShowingChanged();
  // OnShow and OnHide run after Changed and ShowingChanged.
  if (visible && OnShow) OnShow(this);
  if (!visible && OnHide) OnHide(this);
}

bool TForm::Showing() const {
  // A minimized form counts as not showing. The const_cast is there because Handle() is not const.
  return Visible() && HandleAllocated() && !win::IsIconic(const_cast<TForm*>(this)->Handle());
}

bool TForm::CloseQuery() {
  bool can_close = true;
  if (OnCloseQuery) OnCloseQuery(this, can_close);
  return can_close;
}

void TForm::Close() {
  if (!CloseQuery()) return;
  // The default action is caHide, which OnClose may change. Closing the main form with any action
  // except caNone terminates the application instead of hiding or freeing the form.
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  if (Application->MainForm() == this) {
    Application->Terminate();
  } else if (action == caMinimize) {
    win::ShowWindow(Handle(), win::SW_MINIMIZE);
  } else {
    Hide();
    // caFree hides the form now and deletes it later through a posted action, so the delete
    // happens after the current call has returned.
    if (action == caFree) PostAction([this] { delete this; });
  }
}

void TForm::PaintWindow() {
  if (Showing() && OnPaint) OnPaint(this);
}

win::LRESULT TForm::WndProc(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  switch (msg) {
    // A close request is settled entirely by Close and returns 0 without reaching the default
    // handling.
    case win::WM_CLOSE: Close(); return 0;
    case win::WM_QUERYENDSESSION:
      // Windows is about to end: the form's close query decides, as for a close.
      return CloseQuery() ? 1 : 0;
    case win::WM_ACTIVATE:
      if (wparam != win::WA_INACTIVE) {
        if (View* view = CurrentView()) view->FormRaised(*this);
      }
      break;
    case win::WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before comparing. Minimizing the main
      // form minimizes the whole application.
      switch (wparam & 0xFFF0) {
        case win::SC_CLOSE: Close(); return 0;
        case win::SC_MINIMIZE:
          if (Application->MainForm() == this) {
            Application->Minimize();
          } else {
            win::ShowWindow(Handle(), win::SW_MINIMIZE);
          }
          Changed();
          return 0;
        case win::SC_RESTORE:
          if (Application->Minimized()) {
            Application->Restore();
          } else {
            win::ShowWindow(Handle(), win::SW_RESTORE);
          }
          Changed();
          ShowingChanged();
          return 0;
        default: break;
      }
      break;
    default: break;
  }
  return TWinControl::WndProc(msg, wparam, lparam);
}

void TForm::UserClose() {
  // The request is ignored when the form has no system menu, has no border, or accepts no input.
  // Otherwise it is sent as SC_CLOSE and takes the same path as the window's own close button, and
  // Guarded shows any exception as an error dialog.
  if ((border_icons_ & biSystemMenu) == 0 || border_style_ == bsNone || !AcceptsUserInput()) return;
  detail::Guarded([&] { win::SendMessage(Handle(), win::WM_SYSCOMMAND, win::SC_CLOSE, 0); });
}

void TForm::UserMinimize() {
  // The check uses the computed style, so forms with bsNone or bsDialog, and forms without
  // biMinimize, cannot be minimized this way.
  if ((FormStyleBits() & win::WS_MINIMIZEBOX) == 0 || !AcceptsUserInput()) return;
  detail::Guarded([&] { win::SendMessage(Handle(), win::WM_SYSCOMMAND, win::SC_MINIMIZE, 0); });
}

void TForm::UserRestore() {
  detail::Guarded([&] { win::SendMessage(Handle(), win::WM_SYSCOMMAND, win::SC_RESTORE, 0); });
}

// ---- TApplication ------------------------------------------------------------------------------

namespace {

// The application lives until the process ends (or a test's reset): destroying it among the
// static objects at exit would reach the view and the window system after they are gone.
TApplication*& Instance() {
  static TApplication* app = nullptr;
  return app;
}

// The program's name as Windows shows it: the file name of the program, in capitals.
std::string ProgramName() {
  std::error_code ec;
  // If read_symlink fails, it sets ec and returns an empty path, which makes the name empty. For
  // example, /usr/bin/editor.bin gives EDITOR.
  std::string name = std::filesystem::read_symlink("/proc/self/exe", ec).stem().string();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

TApplication* ApplicationRef::Get() {
  TApplication*& app = Instance();
  // The application is created on the first Get and is never deleted by static destruction.
  if (app == nullptr) app = new TApplication();
  return app;
}

namespace detail {
void DestroyApplication() {
  // The instance stays reachable while its forms are destroyed.
  if (TApplication* app = Instance()) {
    delete app;
    // The pointer is cleared after the delete, so the next Get builds a fresh application.
    Instance() = nullptr;
  }
}
}  // namespace detail

TApplication::TApplication() : TComponent(nullptr) {
  std::string title = ProgramName();
  // The title starts as the program name. The window procedure runs inside Guarded, so an
  // exception from any handler becomes an error dialog.
  handle_ =
      win::CreateWindow("TApplication", title.c_str(),
                        win::WS_POPUP | win::WS_CAPTION | win::WS_CLIPSIBLINGS | win::WS_SYSMENU | win::WS_MINIMIZEBOX,
                        win::GetSystemMetrics(win::SM_CXSCREEN) / 2, win::GetSystemMetrics(win::SM_CYSCREEN) / 2, 0, 0,
                        0, 0, [this](win::HWND, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
                          win::LRESULT result = 0;
                          detail::Guarded([&] { result = WndProc(msg, wparam, lparam); });
                          return result;
                        });
}

TApplication::~TApplication() {
  // main_form_ is cleared first, so forms destroyed by DestroyComponents are not treated as the
  // main form.
  main_form_ = nullptr;
  DestroyComponents();
  if (handle_ != 0) {
    // The window procedure captures this, so it is cleared before the window is destroyed.
    win::SetWindowProc(handle_, {});
    win::DestroyWindow(handle_);
  }
}

std::string TApplication::Title() const { return win::GetWindowText(handle_); }

void TApplication::SetTitle(const std::string& title) {
  win::SetWindowText(handle_, title.c_str());
  detail::NotifyApplication();
}

void TApplication::Run() {
  // The main form is shown, and then messages are handled one at a time until WM_QUIT is seen or
  // GetMessage fails.
  if (main_form_ != nullptr) main_form_->Show();
  while (!terminated_) HandleMessage();
}

bool TApplication::ProcessMessage(win::MSG& msg) {
  // WM_QUIT is never dispatched; it only sets terminated_.
  if (msg.message == win::WM_QUIT) {
    terminated_ = true;
    return true;
  }
  win::TranslateMessage(&msg);
  win::DispatchMessage(&msg);
  return true;
}

void TApplication::HandleMessage() {
  win::MSG msg;
  win::BOOL got = win::GetMessage(&msg, 0, 0, 0);
  if (got == -1) {
    // Nothing can ever arrive: end instead of waiting for ever.
    terminated_ = true;
    return;
  }
  ProcessMessage(msg);
}

void TApplication::ProcessMessages() {
  // The view is polled first, and then every queued message is handled without waiting for more.
  if (View* view = CurrentView()) view->Poll();
  win::MSG msg;
  while (win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE)) ProcessMessage(msg);
}

// Termination happens only when a message loop retrieves WM_QUIT, not at once.
void TApplication::Terminate() { win::PostQuitMessage(0); }

namespace {
std::vector<TForm*> Forms(const TApplication& app) {
  std::vector<TForm*> forms;
  for (TComponent* c : app.Components())
    if (auto* f = dynamic_cast<TForm*>(c)) forms.push_back(f);
  return forms;
}
}  // namespace

void TApplication::Minimize() {
  // Minimized() reads the application window's state, so a second call does nothing. Each visible
  // form is shown minimized without being activated.
  if (Minimized()) return;
  win::ShowWindow(handle_, win::SW_MINIMIZE);
  for (TForm* f : Forms(*this))
    if (f->Visible()) {
      win::ShowWindow(f->Handle(), win::SW_SHOWMINNOACTIVE);
      f->ShowingChanged();
    }
  detail::NotifyApplication();
}

void TApplication::Restore() {
  if (!Minimized()) return;
  win::ShowWindow(handle_, win::SW_RESTORE);
  for (TForm* f : Forms(*this))
    if (f->Visible()) {
      win::ShowWindow(f->Handle(), win::SW_RESTORE);
      // Restored forms are invalidated so they repaint in full.
      win::InvalidateRect(f->Handle(), nullptr, 1);
      f->ShowingChanged();
    }
  detail::NotifyApplication();
}

bool TApplication::Minimized() const { return handle_ != 0 && win::IsIconic(handle_); }

void TApplication::HandleException(const std::exception& e) { ShowException(e); }

void TApplication::ShowException(const std::exception& e) {
  DialogInfo info;
  info.kind = mtError;
  info.caption = Title();
  // Library exceptions show their Message, and other exceptions show what(). The dialog always
  // offers only OK.
  auto* own = dynamic_cast<const Exception*>(&e);
  info.text = own != nullptr ? own->Message : std::string(e.what());
  info.buttons = mbOK;
  info.exception_report = true;
  detail::RunDialog(info);
}

win::LRESULT TApplication::WndProc(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  switch (msg) {
    // Each CM_ACTION runs exactly one posted action.
    case detail::CM_ACTION: detail::RunNextAction(); return 0;
    case win::WM_CLOSE:
      // A close or SC_CLOSE sent to the application window is passed on as a close of the main
      // form, and is ignored when there is none.
      if (main_form_ != nullptr) main_form_->Close();
      return 0;
    case win::WM_SYSCOMMAND:
      switch (wparam & 0xFFF0) {
        case win::SC_MINIMIZE: Minimize(); return 0;
        case win::SC_RESTORE: Restore(); return 0;
        case win::SC_CLOSE:
          if (main_form_ != nullptr) main_form_->Close();
          return 0;
        default: break;
      }
      break;
    default: break;
  }
  return win::DefWindowProc(handle_, msg, wparam, lparam);
}

}  // namespace vcl
