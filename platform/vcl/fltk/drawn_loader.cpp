// UseDrawnView for programs: loads the drawn view's module (and with it FLTK and the X libraries)
// only when a program is about to draw its windows.
#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "vcl/drawn.h"

namespace vcl {

namespace {

namespace fs = std::filesystem;

// The module stands in the build folder at VCL_DRAWN_VIEW_MODULE (a path within that folder), and
// the program somewhere below the same folder: it is looked for from the program's own folder
// upwards, so that a build folder that was moved or copied elsewhere still finds its own module.
fs::path FindModule() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    throw std::runtime_error("the drawn view cannot be loaded: the program's own path is unknown (" + ec.message() +
                             ")");
  for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    const fs::path candidate = folder / VCL_DRAWN_VIEW_MODULE;
    if (fs::exists(candidate, ec)) return candidate;
    if (folder == folder.root_path()) break;
  }
  throw std::runtime_error("the drawn view cannot be loaded: " + std::string(VCL_DRAWN_VIEW_MODULE) +
                           " is in no folder above " + program.string());
}

}  // namespace

bool UseDrawnView(const char* window_class) {
  const fs::path file = FindModule();
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    throw std::runtime_error("the drawn view cannot be loaded: " + (why != nullptr ? std::string(why) : file.string()));
  }
  using Use = bool (*)(const char*);
  auto use = reinterpret_cast<Use>(::dlsym(module, "vcl_use_drawn_view"));
  if (use == nullptr) throw std::runtime_error("the drawn view cannot be loaded: " + file.string() + " has no entry");
  return use(window_class);
}

}  // namespace vcl
