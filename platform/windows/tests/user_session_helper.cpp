// The other program in the session tests: joins the session, opens one top-level window and
// runs a message loop on the real clock until the window is destroyed.
//
//   win_user_session_helper <folder> <module> <title> <mode>
//   mode "normal"    : the window is shown normally
//   mode "minimized" : the window is shown minimised
//   mode "deaf"      : the window is shown, the program looks at its queue once (so that the other
//                      programs see the window), then sleeps without looking at it again
//   mode "stays"     : as "normal", but the window answers 0 when asked whether the session may end
//   mode "single"    : as a program that runs once: when an earlier copy runs and its window is
//                      found, exits with 5; otherwise it takes a while to make its window (as a
//                      program loading its forms) and shows it normally
//
// The window answers WM_USER + 1 with twice its lParam; on WM_USER + 2 it waits 200 ms, then
// posts WM_USER + 3 with the same lParam to the window wParam names. Exit code 0 after WM_QUIT, 2
// for bad arguments or a failed attach, 3 when the loop ran dry (idle limit), 5 when "single"
// found an earlier copy.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "win/user.h"
#include "win/user_control.h"

int main(int argc, char** argv) {
  using namespace win;
  if (argc != 5) return 2;
  const std::string mode = argv[4];
  control::User().idle_limit_ms = 20000;
  if (!control::AttachSession(argv[1], argv[2])) return 2;
  if (mode == "single") {
    if (GetPrevInstance() != 0 && FindWindow(nullptr, argv[3]) != 0) return 5;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  static bool stays = mode == "stays";
  HWND main_window = CreateWindow("HelperWindow", argv[3], WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, 0, 0,
                                  [](HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) -> LRESULT {
                                    if (msg == WM_USER + 1) return lparam * 2;
                                    if (msg == WM_QUERYENDSESSION && stays) return 0;
                                    if (msg == WM_USER + 2) {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                      PostMessage(static_cast<HWND>(wparam), WM_USER + 3, 0, lparam);
                                    }
                                    if (msg == WM_DESTROY) PostQuitMessage(0);
                                    return DefWindowProc(hwnd, msg, wparam, lparam);
                                  });
  if (!main_window) return 2;
  ShowWindow(main_window, mode == "minimized" ? SW_SHOWMINIMIZED : SW_SHOWNORMAL);
  if (mode == "deaf") {
    MSG once;
    PeekMessage(&once, 0, 0, 0, PM_NOREMOVE);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    return 0;
  }

  MSG msg;
  for (;;) {
    BOOL got = GetMessage(&msg, 0, 0, 0);
    if (got == 0) return 0;
    if (got < 0) return 3;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}
