/*
 * Gives programs a small window-and-application framework over the win calls. TApplication::Init
 * gets a main TWindow from InitMainWindow, then Create fills WindowClass, makes the window under
 * the parent's handle (0 without a parent) and calls SetupWindow only once a handle exists. Run
 * pumps messages, and destruction goes through Done, deleting the main window, which destroys its
 * handle if still alive.
 */
#include "win/owl.h"

#include "win/system_control.h"

namespace owl {

TWindow::TWindow(TWindow* parent, std::string title) : Parent(parent), Title(std::move(title)) {}

TWindow::~TWindow() {
  if (HWindow != 0 && win::IsWindow(HWindow)) win::DestroyWindow(HWindow);
  HWindow = 0;
}

std::string TWindow::GetClassName() { return "OWLWindow"; }

void TWindow::GetWindowClass(TWindowClass& window_class) { window_class = TWindowClass{}; }

void TWindow::SetupWindow() {}

bool TWindow::Create() {
  GetWindowClass(WindowClass);
  HWindow = win::CreateWindow(GetClassName().c_str(), Title.c_str(), win::WS_OVERLAPPEDWINDOW, win::CW_USEDEFAULT,
                              win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, Parent ? Parent->HWindow : 0,
                              0, {});
  if (HWindow == 0) return false;
  SetupWindow();
  return true;
}

void TWindow::Show(int show_command) {
  if (HWindow != 0) win::ShowWindow(HWindow, show_command);
}

TApplication::TApplication(std::string name) : Name(std::move(name)) {}

TApplication::~TApplication() { Done(); }

void TApplication::InitMainWindow() { MainWindow = new TWindow(nullptr, Name); }

void TApplication::Init() {
  InitMainWindow();
  if (MainWindow == nullptr || !MainWindow->Create()) {
    Status = -1;
    return;
  }
  MainWindow->Show(win::control::System().show_command);
}

int TApplication::Run() {
  win::MSG msg;
  while (win::GetMessage(&msg, 0, 0, 0) > 0) {
    win::TranslateMessage(&msg);
    win::DispatchMessage(&msg);
  }
  // GetMessage gives 0 for WM_QUIT, whose wParam is the exit code; when it gives -1 the message is
  // left empty, so the result is 0.
  return msg.message == win::WM_QUIT ? msg.wParam : 0;
}

void TApplication::DestroyMainWindow() {
  delete MainWindow;
  MainWindow = nullptr;
}

void TApplication::Done() { DestroyMainWindow(); }

}  // namespace owl
