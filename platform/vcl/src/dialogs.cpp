// Message dialogs, posted actions, the view's notifications and the test controls.
#include <deque>
#include <memory>

#include "gdi.h"
#include "internal.h"
#include "realmode/clock.h"
#include "vcl/forms.h"
#include "vcl/testing.h"
#include "vcl/view.h"

namespace vcl {

namespace {

// Everything the library keeps between calls sits in this one record: the view, the queue of
// posted actions, the scripted dialog answers and the log of dialogs shown.
struct LibraryState {
  std::unique_ptr<View> view;
  std::deque<std::function<void()>> actions;
  test::DialogScript script;
  std::vector<test::DialogRecord> log;
};

// The record is a function-local static, so it is built on the first call and every function here
// shares that one instance.
LibraryState& State() {
  static LibraryState state;
  return state;
}

}  // namespace

// ---- View --------------------------------------------------------------------------------------

void SetView(std::unique_ptr<View> view) { State().view = std::move(view); }
// This returns null when no view is set. Each notifier below, and both branches of RunDialog,
// depend on that null.
View* CurrentView() { return State().view.get(); }

namespace detail {

// Each notifier forwards to the current view and does nothing when there is none, so controls can
// report changes whether or not a view is attached.
void NotifyChanged(TControl& control) {
  if (View* v = CurrentView()) v->ControlChanged(control);
}
void NotifyDestroyed(TControl& control) {
  if (View* v = CurrentView()) v->ControlDestroyed(control);
}
void NotifyPixels(TControl& control) {
  if (View* v = CurrentView()) v->PixelsChanged(control);
}
void NotifyApplication() {
  if (View* v = CurrentView()) v->ApplicationChanged();
}

// Any std::exception is routed to the application's handler, which shows it as an error dialog.
// Exceptions not derived from std::exception pass through.
void Guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Application->HandleException(e);
  }
}

// ---- Posted actions ----------------------------------------------------------------------------

void RunNextAction() {
  auto& actions = State().actions;
  if (actions.empty()) return;
  // The action is moved out and popped before it runs, so it can post further actions without
  // disturbing the queue. The empty check covers a CM_ACTION that arrives after ResetActions
  // cleared the queue.
  std::function<void()> action = std::move(actions.front());
  actions.pop_front();
  Guarded(action);
}

void ResetActions() { State().actions.clear(); }

}  // namespace detail

// Each posted action adds exactly one CM_ACTION message, and each such message runs one action
// from the front. Actions therefore run in the order they were posted.
void PostAction(std::function<void()> action) {
  State().actions.push_back(std::move(action));
  win::PostMessage(Application->Handle(), detail::CM_ACTION, 0, 0);
}

// ---- Message dialogs ---------------------------------------------------------------------------

int DefaultAnswer(TMsgDlgButtons buttons) {
  // This gives the answer that closing the dialog stands for. Cancel wins, then No, then OK, then
  // the table order. For example, mbYes|mbNo gives mrNo, mbYes|mbHelp gives mrYes, and mbHelp
  // alone gives mrNone.
  if (buttons & mbCancel) return mrCancel;
  if (buttons & mbNo) return mrNo;
  if (buttons & mbOK) return mrOk;
  static constexpr std::pair<TMsgDlgBtn, int> kOrder[] = {{mbYes, mrYes},       {mbAbort, mrAbort}, {mbRetry, mrRetry},
                                                          {mbIgnore, mrIgnore}, {mbAll, mrAll},     {mbHelp, mrNone}};
  for (auto [button, result] : kOrder)
    if (buttons & button) return result;
  return mrNone;
}

int MessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons, int /*help_context*/) {
  static constexpr const char* kCaptions[] = {"Warning", "Error", "Information", "Confirm"};
  DialogInfo info;
  info.kind = kind;
  // kCaptions is indexed by the kind's value, so every kind other than mtCustom must be one of the
  // first four values, in the array's order.
  info.caption = kind == mtCustom ? Application->Title() : kCaptions[kind];
  info.text = text;
  info.buttons = buttons;
  return detail::RunDialog(info);
}

namespace detail {

std::ostream*& DialogEcho() {
  static std::ostream* echo = nullptr;
  return echo;
}

}  // namespace detail

void SetDialogEcho(std::ostream* out) { detail::DialogEcho() = out; }

namespace detail {

int RunDialog(const DialogInfo& info) {
  LibraryState& state = State();
  // With no view, an echo stream receives "caption: text" with each carriage return turned into a
  // newline. For example, caption "Error" and text "A\rB" print "Error: A" and "B" on separate
  // lines.
  if (CurrentView() == nullptr && DialogEcho() != nullptr) {
    std::string text = info.caption + ": ";
    for (char c : info.text) text += c == '\r' ? '\n' : c;
    *DialogEcho() << text << std::endl;
  }
  // The record is found again by index, not by reference. Dialogs opened while this one waits push
  // onto the log and may reallocate it.
  size_t entry = state.log.size();
  state.log.push_back({info, mrNone, false});

  // The dialog is a window of its own; the program's other windows are disabled while it is open.
  int answer = -1;
  // An answer of -1 means none has arrived yet. A CM_ANSWER message carries the chosen result, and
  // any close request counts as mrCancel.
  win::HWND dialog = win::CreateWindowEx(
      win::WS_EX_DLGMODALFRAME, "TMessageForm", info.caption.c_str(),
      win::WS_POPUP | win::WS_CAPTION | win::WS_SYSMENU | win::WS_VISIBLE, 0, 0, 0, 0, 0, 0,
      [&answer](win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) -> win::LRESULT {
        if (msg == CM_ANSWER) {
          answer = wparam;
          return 0;
        }
        if (msg == win::WM_CLOSE || (msg == win::WM_SYSCOMMAND && (wparam & 0xFFF0) == win::SC_CLOSE)) {
          answer = mrCancel;
          return 0;
        }
        return win::DefWindowProc(hwnd, msg, wparam, lparam);
      });
  // Only visible, enabled forms are disabled and remembered. The loop at the end re-enables just
  // those, leaving alone forms that were already disabled.
  std::vector<win::HWND> disabled;
  for (TComponent* c : Application->Components())
    if (auto* form = dynamic_cast<TForm*>(c); form != nullptr && form->HandleAllocated()) {
      win::HWND h = form->Handle();
      if (win::IsWindowVisible(h) && win::IsWindowEnabled(h)) {
        win::EnableWindow(h, 0);
        disabled.push_back(h);
      }
    }

  bool scripted = false;
  if (View* view = CurrentView()) {
    view->OpenDialog(
        info, [dialog](int result) { win::PostMessage(dialog, CM_ANSWER, static_cast<win::WPARAM>(result), 0); });
    while (answer < 0) {
      win::MSG msg;
      win::BOOL got = win::GetMessage(&msg, 0, 0, 0);
      // On WM_QUIT the quit is posted again so the application's own loop also ends. This dialog
      // then takes its default answer.
      if (got == 0) {
        win::PostQuitMessage(msg.wParam);  // for the loop outside
        break;
      }
      if (got == -1) break;
      win::TranslateMessage(&msg);
      win::DispatchMessage(&msg);
    }
    view->CloseDialog();
  } else {
    std::optional<test::ScriptedAnswer> scripted_answer = state.script.Next();
    // Scripted answers are used in order. The while_open hook runs while the other forms are
    // disabled, and then pending messages are processed once.
    if (scripted_answer && scripted_answer->while_open) scripted_answer->while_open();
    Application->ProcessMessages();
    if (scripted_answer) {
      scripted = true;
      answer = scripted_answer->result;
    }
  }
  // A dialog left unanswered gets the same answer that closing it would give. This covers the case
  // with no script, a quit, or a failed message loop.
  if (answer < 0) answer = DefaultAnswer(info.buttons);

  for (win::HWND h : disabled) win::EnableWindow(h, 1);
  // The procedure is cleared before the window is destroyed, so no later message reaches the
  // lambda that holds a reference to the local answer.
  win::SetWindowProc(dialog, {});
  win::DestroyWindow(dialog);
  state.log[entry].answer = answer;
  state.log[entry].scripted = scripted;
  return answer;
}

void ResetDialogs() {
  State().script.Clear();
  State().log.clear();
}

}  // namespace detail

// ---- Test controls -----------------------------------------------------------------------------

namespace test {

void DialogScript::Answer(int result, std::function<void()> while_open) {
  answers_.push_back({result, std::move(while_open)});
}

std::optional<ScriptedAnswer> DialogScript::Next() {
  if (answers_.empty()) return std::nullopt;
  ScriptedAnswer a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

DialogScript& Dialogs() { return State().script; }
const std::vector<DialogRecord>& DialogLog() { return State().log; }
void ClearDialogLog() { State().log.clear(); }

// The clock advances in steps of at most step_ms, and messages are processed after each step. For
// example, ms 25 with step 10 gives steps of 10, 10 and 5. A step of zero or less becomes 1, and
// an ms of zero or less does nothing.
void Elapse(int64_t ms, int64_t step_ms) {
  if (step_ms <= 0) step_ms = 1;
  while (ms > 0) {
    int64_t step = std::min(ms, step_ms);
    realmode::AdvanceTestClock(step);
    ms -= step;
    Application->ProcessMessages();
  }
}

TControl* CapturedControl() { return detail::Capture(); }
int GdiObjects() { return detail::GdiObjectCount(); }

void Reset(const win::control::UserSettings& settings) {
  // Clearing the view first means the notifications raised while the application and its forms are
  // destroyed reach no view.
  SetView(nullptr);
  detail::DestroyApplication();
  detail::ResetActions();
  detail::ResetDialogs();
  detail::Capture() = nullptr;
  win::control::ResetUser(settings);
  detail::ResetGdi();
}

}  // namespace test

}  // namespace vcl
