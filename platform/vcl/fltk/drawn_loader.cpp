// UseDrawnView for programs: loads the drawn view's module (and with it FLTK and the X libraries)
// only when a program is about to draw its windows.
#include <dlfcn.h>

#include <iostream>

#include "vcl/drawn.h"

namespace vcl {

bool UseDrawnView(const char* window_class) {
  void* module = ::dlopen(VCL_DRAWN_VIEW_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    std::cerr << "the drawn view cannot be loaded: " << (why != nullptr ? why : VCL_DRAWN_VIEW_MODULE) << std::endl;
    return false;
  }
  using Use = bool (*)(const char*);
  auto use = reinterpret_cast<Use>(::dlsym(module, "vcl_use_drawn_view"));
  if (use == nullptr) {
    std::cerr << "the drawn view cannot be loaded: " << VCL_DRAWN_VIEW_MODULE << " has no entry" << std::endl;
    return false;
  }
  return use(window_class);
}

}  // namespace vcl
