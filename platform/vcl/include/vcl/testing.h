// Test controls of the class library: scripted answers for message dialogs, the log of the
// dialogs shown, the test clock moved with the message loop running, and a fresh start.
//
// Without a view (headless), a dialog takes the next scripted answer: while it is "open" the
// answer's callback runs (for instance to advance the test clock), then the waiting messages are
// dispatched (timers included), then the dialog closes with the answer. A dialog with no scripted
// answer answers DefaultAnswer(buttons): Cancel, else No, else OK, so that an unexpected question
// never says Yes. Every dialog is logged, drawn or headless.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "vcl/forms.h"
#include "win/user_control.h"

namespace vcl::test {

struct ScriptedAnswer {
  int result = mrOk;
  std::function<void()> while_open;
};

class DialogScript {
 public:
  // Queues the answer to the next dialog.
  void Answer(int result, std::function<void()> while_open = {});
  std::optional<ScriptedAnswer> Next();
  size_t Pending() const { return answers_.size(); }
  void Clear() { answers_.clear(); }

 private:
  std::deque<ScriptedAnswer> answers_;
};
DialogScript& Dialogs();

struct DialogRecord {
  DialogInfo shown;
  int answer = mrNone;
  bool scripted = false;  // false: the default answer
};
const std::vector<DialogRecord>& DialogLog();
void ClearDialogLog();

// Advances the test clock by `ms` in steps of at most `step_ms`, dispatching the waiting messages
// (timers included) after every step.
void Elapse(int64_t ms, int64_t step_ms = 10);

// The control that holds the mouse capture, or nullptr.
TControl* CapturedControl();
// Live device contexts and bitmaps.
int GdiObjects();

// Starts afresh: the application and its forms destroyed, the window system reset with the given
// settings, dialog script and log emptied, capture released, graphics objects freed, no view.
void Reset(const win::control::UserSettings& settings = {});

}  // namespace vcl::test
