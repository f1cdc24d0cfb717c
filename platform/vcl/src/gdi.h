// The graphics interface under the canvas: pixel surfaces, device contexts and bitmaps.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vcl/graphics.h"

namespace vcl::detail {

// Pixels in 00BBGGRR, row by row.
struct Surface {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  std::function<void()> on_change;

  void Resize(int new_width, int new_height, uint32_t fill);
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  uint32_t Get(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  void Put(int x, int y, uint32_t c) {
    if (Inside(x, y)) pixels[static_cast<size_t>(y) * width + x] = c;
  }
  void Touch() const {
    if (on_change) on_change();
  }
};

// A device context that draws on a window's surface (owned by the window's control).
HDC CreateSurfaceDC(Surface* surface);
Surface* SurfaceOf(HDC dc);

// Live device contexts and bitmaps (the stock bitmap not counted).
int GdiObjectCount();
void ResetGdi();

}  // namespace vcl::detail
