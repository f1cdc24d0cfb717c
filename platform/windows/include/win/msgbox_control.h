// Test and program controls of the message box: every box is recorded; its answer comes from a
// script of answers, else from the presenter (the program's real dialog), else it is the box's
// default answer (Cancel, else No, else OK, else the first button).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win/msgbox.h"

namespace win::control {

struct MessageBoxRecord {
  HWND owner = 0;
  std::string caption;
  std::string text;
  UINT flags = 0;
  int answer = 0;
};

// Starts afresh: no boxes recorded, no answers scripted, no presenter.
void ResetMessageBoxes();
// Queues answers for the next boxes, first in first out.
void AnswerMessageBoxes(std::vector<int> answers);
// Shows the box for real; its result is the box's answer.
void SetMessageBoxPresenter(std::function<int(const MessageBoxRecord&)> presenter);
const std::vector<MessageBoxRecord>& MessageBoxes();
// The answer of a box closed without a choice.
int DefaultMessageBoxAnswer(UINT flags);

}  // namespace win::control
