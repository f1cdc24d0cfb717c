// ObjectWindows: application and window objects over USER. A program derives its window type
// from TWindow and its application from TApplication, starts the application with Init (which
// makes the main window through InitMainWindow, creates it and shows it as the program was
// started), and ends it with Done.
#pragma once

#include <string>

#include "win/types.h"
#include "win/user.h"

namespace owl {

// What a window type asks of its window class.
struct TWindowClass {
  win::UINT style = 0;
  std::string icon = "IDI_APPLICATION";
  std::string cursor = "IDC_ARROW";
  int background = 5;  // COLOR_WINDOW + 1
};

class TWindow {
 public:
  TWindow(TWindow* parent, std::string title);
  virtual ~TWindow();  // destroys the window when it exists
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;

  virtual std::string GetClassName();
  virtual void GetWindowClass(TWindowClass& window_class);
  // Called once the window exists.
  virtual void SetupWindow();

  // Creates the window (a top-level overlapped window without a parent) and runs SetupWindow.
  bool Create();
  void Show(int show_command);

  win::HWND HWindow = 0;
  TWindow* Parent = nullptr;
  std::string Title;
  TWindowClass WindowClass;
};

class TApplication {
 public:
  explicit TApplication(std::string name);
  virtual ~TApplication();  // Done
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Makes MainWindow; the default makes a plain TWindow titled with the name.
  virtual void InitMainWindow();
  // Starts the application: InitMainWindow, then the main window created and shown with the show
  // state the program was started with. Status is 0, or -1 when the window could not be made.
  void Init();
  // The message loop until WM_QUIT; its exit code.
  int Run();
  // Destroys the main window (its object is deleted).
  void DestroyMainWindow();
  // Ends the application.
  void Done();

  std::string Name;
  TWindow* MainWindow = nullptr;
  int Status = 0;
};

}  // namespace owl
