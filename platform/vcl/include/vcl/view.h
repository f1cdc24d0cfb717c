// The view that draws the model for people. Headless (no view) unless a program installs one,
// as the drawn view does (vcl/drawn.h).
#pragma once

#include <functional>
#include <memory>

#include "vcl/forms.h"

namespace vcl {

class View {
 public:
  virtual ~View() = default;
  // A control was made or changed (place, caption, font, state, items, children).
  virtual void ControlChanged(TControl& control) = 0;
  virtual void ControlDestroyed(TControl& control) = 0;
  // The pixels of a custom control's canvas or of a button's glyph changed.
  virtual void PixelsChanged(TControl& control) = 0;
  // The application was minimised or restored.
  virtual void ApplicationChanged() = 0;
  // The form was brought to the top of the other windows (BringWindowToTop, activation).
  virtual void FormRaised(TForm& /*form*/) {}
  // Shows a modal message dialog; `answer` is to be called once with the user's choice.
  virtual void OpenDialog(const DialogInfo& dialog, std::function<void(int result)> answer) = 0;
  virtual void CloseDialog() = 0;
  // Takes the view's pending events (and draws) without waiting.
  virtual void Poll() = 0;
};

void SetView(std::unique_ptr<View> view);
View* CurrentView();

// Runs `action` from the message loop (a message posted to the application window). The drawn
// view turns the user's actions into these, so that they run as the window system's messages do.
void PostAction(std::function<void()> action);

}  // namespace vcl
