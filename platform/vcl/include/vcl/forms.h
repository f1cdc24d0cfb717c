// Forms, the application object and message dialogs.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "vcl/controls.h"

namespace vcl {

enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog };
enum TBorderIcon : uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };
using TBorderIcons = uint8_t;
enum TPosition : uint8_t { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter };
enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };

using TCloseQueryEvent = std::function<void(TObject* sender, bool& can_close)>;
using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;

// A form: a top-level USER window whose text is the caption. Left, Top, Width and Height are the
// whole window on the screen; the controls lie in the client area. A form is built in its
// constructor (loading), and FinishCreate (called by CreateForm) ends the loading, places it by
// Position and raises OnCreate.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  TFormBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TFormBorderStyle s);
  TBorderIcons BorderIcons() const { return border_icons_; }
  void SetBorderIcons(TBorderIcons icons);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition p) { position_ = p; }

  int ClientWidth() const override;
  int ClientHeight() const override;
  void SetClientWidth(int w);
  void SetClientHeight(int h);
  TPoint ClientOrigin() const override;
  // The window style that the border style and icons give.
  win::DWORD FormStyleBits() const;

  void SetVisible(bool visible) override;
  bool Showing() const override;
  // Asks OnCloseQuery; when allowed, OnClose, then the main form ends the application and any
  // other form is hidden (caHide) or left (caNone).
  void Close();
  bool CloseQuery();

  void FinishCreate();

  TNotifyEvent OnCreate;
  TNotifyEvent OnPaint;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseQueryEvent OnCloseQuery;
  TCloseEvent OnClose;

  // The user chooses Close, Minimize or Restore from the system menu (or the title bar's boxes);
  // Close only when the form has a system menu.
  void UserClose();
  void UserMinimize();
  void UserRestore();

 protected:
  void CreateHandle() override;
  win::LRESULT WndProc(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) override;
  void PaintWindow() override;
  const char* WindowClassName() const override { return "TForm"; }

 private:
  friend class TApplication;
  void FrameSize(int& left, int& top, int& right, int& bottom) const;
  TFormBorderStyle border_style_ = bsSizeable;
  TBorderIcons border_icons_ = biSystemMenu | biMinimize | biMaximize;
  TPosition position_ = poDesigned;
};

// ---- Message dialogs ---------------------------------------------------------------------------

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint16_t {
  mbYes = 1,
  mbNo = 2,
  mbOK = 4,
  mbCancel = 8,
  mbHelp = 16,
  mbAbort = 32,
  mbRetry = 64,
  mbIgnore = 128,
  mbAll = 256,
};
using TMsgDlgButtons = uint16_t;
constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;
constexpr TMsgDlgButtons mbAbortRetryIgnore = mbAbort | mbRetry | mbIgnore;

constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;
constexpr int mrAll = 8;

// What a message dialog shows.
struct DialogInfo {
  TMsgDlgType kind = mtCustom;
  std::string caption;
  std::string text;  // a CR (0Dh) starts a new line
  TMsgDlgButtons buttons = mbOK;
  bool exception_report = false;  // the application's standard error report
};

// A modal message dialog: its caption names the kind ("Warning", "Error", "Information",
// "Confirm"; the application's title for mtCustom). The other windows are disabled while it is
// open, and the message loop keeps running (timers go on). Returns the modal result of the button.
int MessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons, int help_context = 0);
// Without a view nobody sees a dialog: with an echo set, each one's caption and text (its CR line
// breaks as new lines) are written to it, so that a program run without windows still tells why
// it ends. nullptr (the start) writes nothing.
void SetDialogEcho(std::ostream* out);
// The result that a dialog with these buttons gives when it is closed without a choice: Cancel,
// else No, else OK, else the first button.
int DefaultAnswer(TMsgDlgButtons buttons);

// ---- Application -------------------------------------------------------------------------------

// The application: its own top-level window (whose text is Title and which is minimised while the
// program is), its forms, and the message loop.
class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  win::HWND Handle() const { return handle_; }
  std::string Title() const;
  void SetTitle(const std::string& title);

  // Creates a form owned by the application: the reference is set before OnCreate runs, and the
  // first form created becomes the main form.
  template <class T>
  void CreateForm(T*& reference) {
    T* form = new T(this);
    reference = form;
    form->FinishCreate();
    if (main_form_ == nullptr) main_form_ = form;
  }
  TForm* MainForm() const { return main_form_; }

  // Shows the main form and runs the message loop until the program is asked to end (the main
  // form closed, Terminate) or nothing can ever arrive (see GetMessage).
  void Run();
  // Takes one message and dispatches it (waiting for it).
  void HandleMessage();
  // Dispatches every waiting message without waiting.
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return terminated_; }

  // Minimises the program: WS_MINIMIZE on the application window, its forms minimised with it.
  void Minimize();
  void Restore();
  bool Minimized() const;

  // The standard report of an exception that escaped an event handler: a message box with the
  // exception's message, the application's title as its caption, and an OK button.
  void HandleException(const std::exception& e);
  void ShowException(const std::exception& e);

 private:
  friend class TForm;
  bool ProcessMessage(win::MSG& msg);
  win::LRESULT WndProc(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam);
  win::HWND handle_ = 0;
  TForm* main_form_ = nullptr;
  bool terminated_ = false;
};

// The application object, made at first use.
class ApplicationRef {
 public:
  TApplication* operator->() const { return Get(); }
  TApplication& operator*() const { return *Get(); }
  operator TApplication*() const { return Get(); }
  static TApplication* Get();
};
inline constexpr ApplicationRef Application{};

// Builds a form of class T owned by `owner` outside CreateForm (FinishCreate included).
template <class T>
T* NewForm(TComponent* owner) {
  T* form = new T(owner);
  form->FinishCreate();
  return form;
}

}  // namespace vcl
