#include <deque>

#include "win/msgbox_control.h"
#include "win/user.h"

namespace win {

namespace {

struct MessageBoxState {
  std::vector<control::MessageBoxRecord> shown;
  std::deque<int> answers;
  std::function<int(const control::MessageBoxRecord&)> presenter;
};

MessageBoxState& M() {
  static MessageBoxState state;
  return state;
}

}  // namespace

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT flags) {
  MessageBoxState& m = M();
  control::MessageBoxRecord record{owner, caption ? caption : "Error", text ? text : "", flags, 0};
  MSG quit;
  if (PeekMessage(&quit, 0, WM_QUIT, WM_QUIT, PM_NOREMOVE)) {
    // The box's modal loop takes a pending WM_QUIT as its first message: the box goes at once
    // without an answer, and the quit is put back for the program's own loop (it stays pending).
    record.answer = 0;
  } else if (!m.answers.empty()) {
    record.answer = m.answers.front();
    m.answers.pop_front();
  } else if (m.presenter) {
    record.answer = m.presenter(record);
  } else {
    record.answer = control::DefaultMessageBoxAnswer(flags);
  }
  m.shown.push_back(record);
  return record.answer;
}

namespace control {

void ResetMessageBoxes() { M() = MessageBoxState{}; }

void AnswerMessageBoxes(std::vector<int> answers) {
  M().answers.insert(M().answers.end(), answers.begin(), answers.end());
}

void SetMessageBoxPresenter(std::function<int(const MessageBoxRecord&)> presenter) {
  M().presenter = std::move(presenter);
}

const std::vector<MessageBoxRecord>& MessageBoxes() { return M().shown; }

int DefaultMessageBoxAnswer(UINT flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDOK;
  }
}

}  // namespace control

}  // namespace win
