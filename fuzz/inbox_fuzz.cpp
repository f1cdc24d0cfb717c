// Requests in a program's inbox of the Windows session (state/windows/inbox-*), as anybody with
// the machine folder could drop them: posts, sends (which are answered) and bring-to-tops for a
// window of the program ("$H" in the input), one request per zero-separated part of the input. Nothing is written
// outside the session folder (a marker beside it must survive).
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "win/user.h"
#include "win/user_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const fs::path session = fuzz::Scratch() / "session";
  const fs::path marker = fuzz::Scratch() / "keep";
  static fs::path inbox = [&] {
    fs::create_directories(session);
    fuzz::WriteBytes(marker, "keep");
    if (!win::control::AttachSession(session, "FUZZ")) __builtin_trap();
    for (const fs::directory_entry& e : fs::directory_iterator(session)) {
      if (e.path().filename().string().starts_with("inbox-")) return e.path();
    }
    __builtin_trap();
  }();
  static win::HWND hwnd = 0;
  if (!win::IsWindow(hwnd)) {
    hwnd = win::CreateWindow("FuzzClass", "Fuzz Window", 0, 0, 0, 100, 100, 0, 0,
                             [](win::HWND, win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT { return 0; });
  }
  const std::string_view input = fuzz::AsText(data, size);
  std::size_t at = 0;
  for (int n = 0; at <= input.size() && n < 16; ++n) {
    std::size_t end = input.find('\0', at);
    if (end == std::string_view::npos) end = input.size();
    std::string text(input.substr(at, end - at));
    // "$H" stands for the program's window, whose handle the input cannot know.
    for (std::size_t h = text.find("$H"); h != std::string::npos; h = text.find("$H", h)) {
      text.replace(h, 2, std::to_string(hwnd));
    }
    char name[32];
    std::snprintf(name, sizeof name, "m-%020d", n);
    fuzz::WriteBytes(inbox / name, text);
    at = end + 1;
  }
  win::MSG msg;
  for (int i = 0; i < 64 && win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE); ++i) {
  }
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(inbox, ec)) fs::remove(e.path(), ec);
  if (!fs::exists(marker)) __builtin_trap();
  return 0;
}
