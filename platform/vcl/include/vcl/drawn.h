// The drawn view: every form as a real window (FLTK), each control at its place with its caption
// and font; the user's actions there reach the model as the same user actions that tests use, and
// message dialogs are real modal windows. Executables call UseDrawnView at start; tests never do.
#pragma once

namespace vcl {

// Installs the drawn view and makes the window system's waits pump its events. Returns false,
// and the program stays headless, when no display can be opened. `window_class` is the X window
// class (WM_CLASS) of the program's windows, so that a window manager tells programs apart.
// Throws std::runtime_error, saying why, when the view itself cannot be loaded.
bool UseDrawnView(const char* window_class = "vcl");

}  // namespace vcl
