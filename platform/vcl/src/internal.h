// What the parts of the class library share among themselves.
#pragma once

#include <exception>
#include <functional>

#include "vcl/controls.h"
#include "vcl/view.h"
#include "win/user.h"

namespace vcl::detail {

// Private messages of the library's windows.
constexpr win::UINT CM_ACTION = win::WM_USER + 0x100;  // application window: run a posted action
constexpr win::UINT CM_ANSWER = win::WM_USER + 0x101;  // dialog window: wParam = modal result

// Mouse key flags of mouse messages.
constexpr win::WPARAM MK_LBUTTON = 0x0001;
constexpr win::WPARAM MK_RBUTTON = 0x0002;
constexpr win::WPARAM MK_SHIFT = 0x0004;
constexpr win::WPARAM MK_CONTROL = 0x0008;
constexpr win::WPARAM MK_MBUTTON = 0x0010;

void NotifyChanged(TControl& control);
void NotifyDestroyed(TControl& control);
void NotifyPixels(TControl& control);
void NotifyApplication();

// Runs `f` as the message loop runs a handler: an exception that escapes goes to the
// application's standard error report.
void Guarded(const std::function<void()>& f);

TControl*& Capture();
win::WORD NextChildId();

// Runs the modal message dialog.
int RunDialog(const DialogInfo& info);
// Runs the oldest posted action.
void RunNextAction();
void ResetActions();
void ResetDialogs();
void DestroyApplication();

}  // namespace vcl::detail
