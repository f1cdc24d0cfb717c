// The entry of the drawn view's module, looked up by name when a program loads it.
#include "vcl/drawn.h"

extern "C" __attribute__((visibility("default"))) bool vcl_use_drawn_view(const char* window_class) {
  return vcl::UseDrawnView(window_class);
}
