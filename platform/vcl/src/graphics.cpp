/*
 * Emulates a small set of GDI calls over in-memory pixel surfaces and builds the font, canvas and
 * bitmap classes on top of them. One process-wide table, reached through TheGdi, maps 16-bit
 * handles to device contexts and bitmaps. A window DC points at a Surface it does not own, while a
 * memory DC draws into whichever bitmap is selected into it, starting with a shared 1x1 stock
 * bitmap. SurfaceOf turns a DC into the pixels that the drawing calls write, and those calls end
 * with Touch on the surface. TBitmap owns one memory DC and one bitmap, and must select its
 * original bitmap back before deleting either, because a bitmap that is still selected cannot be
 * deleted.
 */
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>

#include "gdi.h"
#include "vcl/graphics.h"

namespace vcl {

namespace detail {

// Keeps the overlapping top-left block of pixels and fills any new area with `fill`; for example,
// 2x2 resized to 3x1 keeps (0,0) and (1,0) and sets (2,0) to `fill`.
void Surface::Resize(int new_width, int new_height, uint32_t fill) {
  // Negative sizes clamp to an empty surface rather than an overflowing allocation.
  new_width = std::max(new_width, 0);
  new_height = std::max(new_height, 0);
  // An unchanged size returns early, so `fill` is not applied to existing pixels.
  if (new_width == width && new_height == height) return;
  std::vector<uint32_t> grown(static_cast<size_t>(new_width) * new_height, fill);
  for (int y = 0; y < std::min(height, new_height); ++y)
    for (int x = 0; x < std::min(width, new_width); ++x) grown[static_cast<size_t>(y) * new_width + x] = Get(x, y);
  pixels = std::move(grown);
  width = new_width;
  height = new_height;
}

namespace {

// selected_in is the DC that holds this bitmap, or 0 when it is free; the stock bitmap never
// records one, so it can sit in many DCs at once.
struct Bitmap {
  Surface surface;
  HDC selected_in = 0;
};

// Only one of the two sources is used: SurfaceOf prefers window_surface, and SelectObject refuses
// window DCs. pos is the pen position shared by every canvas drawing on this DC.
struct DeviceContext {
  Surface* window_surface = nullptr;  // a window's DC
  HBITMAP selected = 0;               // a memory DC's bitmap
  TPoint pos;
};

// The graphics objects of the process: one table, as the graphics interface keeps them.
struct Gdi {
  std::map<uint16_t, std::unique_ptr<Bitmap>> bitmaps;
  std::map<uint16_t, DeviceContext> dcs;
  uint16_t next = 1;
  HBITMAP stock = 0;

  // Hands out 1..65535, wrapping past 65535 back to 1 and skipping 0 and any handle still held by
  // either map, so bitmaps and DCs never share a handle.
  uint16_t NewHandle() {
    for (;;) {
      uint16_t h = next++;
      if (next == 0) next = 1;
      if (h != 0 && !bitmaps.contains(h) && !dcs.contains(h)) return h;
    }
  }
  // Creates the stock bitmap lazily on first use; ResetGdi clears it so that the next call makes a
  // new one.
  HBITMAP Stock() {
    if (stock == 0) {
      stock = NewHandle();
      auto b = std::make_unique<Bitmap>();
      b->surface.Resize(1, 1, 0);
      bitmaps[stock] = std::move(b);
    }
    return stock;
  }
  DeviceContext* Dc(HDC dc) {
    auto it = dcs.find(dc);
    return it == dcs.end() ? nullptr : &it->second;
  }
  Bitmap* Bmp(HGDIOBJ h) {
    auto it = bitmaps.find(h);
    return it == bitmaps.end() ? nullptr : it->second.get();
  }
};

Gdi& TheGdi() {
  static Gdi gdi;
  return gdi;
}

// Steps the error term on both axes; a line from a point to itself draws nothing, and the last
// pixel is left for the next segment.
void DrawLine(Surface& s, int x0, int y0, int x1, int y1, uint32_t c) {
  // Bresenham; the end point is not drawn.
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  while (x0 != x1 || y0 != y1) {
    s.Put(x0, y0, c);
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// Right and bottom are exclusive and the rectangle is clipped to the surface, so an inverted or
// fully outside rectangle writes nothing.
void Fill(Surface& s, int left, int top, int right, int bottom, uint32_t c) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, s.width);
  bottom = std::min(bottom, s.height);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) s.pixels[static_cast<size_t>(y) * s.width + x] = c;
}

}  // namespace

// Registers a window DC over a caller-owned surface; the table never frees the surface.
HDC CreateSurfaceDC(Surface* surface) {
  Gdi& g = TheGdi();
  HDC h = g.NewHandle();
  g.dcs[h] = DeviceContext{surface, 0, {}};
  return h;
}

// Returns nullptr for an unknown DC or for a memory DC whose selected handle has no bitmap.
Surface* SurfaceOf(HDC dc) {
  Gdi& g = TheGdi();
  DeviceContext* d = g.Dc(dc);
  if (d == nullptr) return nullptr;
  if (d->window_surface != nullptr) return d->window_surface;
  Bitmap* b = g.Bmp(d->selected);
  return b == nullptr ? nullptr : &b->surface;
}

int GdiObjectCount() {
  Gdi& g = TheGdi();
  // The stock bitmap is internal and not counted, so a fresh TBitmap adds exactly its DC and its
  // bitmap.
  return static_cast<int>(g.dcs.size() + g.bitmaps.size()) - (g.stock != 0 ? 1 : 0);
}

// Restarting `next` at 1 makes handle numbering repeat from one reset to the next.
void ResetGdi() {
  Gdi& g = TheGdi();
  g.dcs.clear();
  g.bitmaps.clear();
  g.stock = 0;
  g.next = 1;
}

}  // namespace detail

using detail::DrawLine;
using detail::Fill;
using detail::Surface;
using detail::TheGdi;

uint32_t ColorToRGB(TColor color) {
  // Colours without the top bit are plain RGB values; colours with it set are system colours
  // looked up by their low byte, and an index past the table gives 0.
  if ((static_cast<uint32_t>(color) & 0x80000000u) == 0) return static_cast<uint32_t>(color) & 0xFFFFFF;
  // The standard Windows 3.1 colour scheme.
  static constexpr uint32_t kScheme[] = {0xC0C0C0, 0xC0C0C0, 0x800000, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x000000,
                                         0x000000, 0x000000, 0xFFFFFF, 0xC0C0C0, 0xC0C0C0, 0xC0C0C0, 0x800000,
                                         0xFFFFFF, 0xC0C0C0, 0x808080, 0x808080, 0x000000, 0x000000, 0xFFFFFF};
  uint32_t index = static_cast<uint32_t>(color) & 0xFF;
  return index < std::size(kScheme) ? kScheme[index] : 0;
}

// ---- Fonts -------------------------------------------------------------------------------------

int TFont::Size() const { return -height_ * 72 / 96; }
void TFont::SetName(std::string name) {
  if (name == name_) return;
  name_ = std::move(name);
  Changed();
}
void TFont::SetHeight(int height) {
  if (height == height_) return;
  height_ = height;
  Changed();
}
// Rounds by adding half of 72 before dividing; 10 points gives -(960 + 36) / 72 = -13, and 8
// points gives -11.
void TFont::SetSize(int points) { SetHeight(-(points * 96 + 36) / 72); }
void TFont::SetStyle(TFontStyles style) {
  if (style == style_) return;
  style_ = style;
  Changed();
}
void TFont::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  Changed();
}
// Copies all four fields and raises a single Changed, and none when the fonts already match.
void TFont::Assign(const TFont& other) {
  if (SameAs(other)) return;
  name_ = other.name_;
  height_ = other.height_;
  style_ = other.style_;
  color_ = other.color_;
  Changed();
}
bool TFont::SameAs(const TFont& o) const {
  return name_ == o.name_ && height_ == o.height_ && style_ == o.style_ && color_ == o.color_;
}
void TFont::Changed() {
  if (OnChange) OnChange();
}

// ---- Device contexts and bitmaps ---------------------------------------------------------------

HDC CreateCompatibleDC(HDC compatible_with) {
  auto& g = TheGdi();
  // Handle 0 is accepted as compatible with everything; any other handle must name a known DC.
  if (compatible_with != 0 && g.Dc(compatible_with) == nullptr) return 0;
  // A new memory DC starts with the stock bitmap, so it always has a surface.
  HBITMAP stock = g.Stock();
  HDC h = g.NewHandle();
  g.dcs[h] = detail::DeviceContext{nullptr, stock, {}};
  return h;
}

HBITMAP CreateCompatibleBitmap(HDC compatible_with, int width, int height) {
  auto& g = TheGdi();
  if (g.Dc(compatible_with) == nullptr || width < 0 || height < 0) return 0;
  HBITMAP h = g.NewHandle();
  auto b = std::make_unique<detail::Bitmap>();
  b->surface.Resize(width, height, 0);
  g.bitmaps[h] = std::move(b);
  return h;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto& g = TheGdi();
  detail::DeviceContext* d = g.Dc(dc);
  detail::Bitmap* b = g.Bmp(object);
  if (d == nullptr || b == nullptr || d->window_surface != nullptr) return 0;
  // A bitmap already held by another DC is refused; the stock bitmap is exempt.
  if (b->selected_in != 0 && b->selected_in != dc && object != g.stock) return 0;  // selected elsewhere
  HBITMAP old = d->selected;
  // Frees the previously selected bitmap so that it can be deleted or selected elsewhere.
  if (detail::Bitmap* ob = g.Bmp(old); ob != nullptr && old != g.stock) ob->selected_in = 0;
  d->selected = object;
  if (object != g.stock) b->selected_in = dc;
  return old;
}

bool DeleteDC(HDC dc) {
  auto& g = TheGdi();
  detail::DeviceContext* d = g.Dc(dc);
  if (d == nullptr) return false;
  // Deleting a DC releases its bitmap but leaves the bitmap in the table for DeleteObject.
  if (detail::Bitmap* b = g.Bmp(d->selected); b != nullptr && d->selected != g.stock) b->selected_in = 0;
  g.dcs.erase(dc);
  return true;
}

bool DeleteObject(HGDIOBJ object) {
  auto& g = TheGdi();
  detail::Bitmap* b = g.Bmp(object);
  // Refuses unknown handles, the stock bitmap and any bitmap still selected into a DC.
  if (b == nullptr || object == g.stock || b->selected_in != 0) return false;
  g.bitmaps.erase(object);
  return true;
}

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, uint32_t rop) {
  Surface* d = detail::SurfaceOf(dest);
  Surface* s = detail::SurfaceOf(source);
  // Only SRCCOPY is supported; any other raster operation fails without copying.
  if (d == nullptr || s == nullptr || rop != SRCCOPY) return false;
  // Copy through a buffer so that overlapping blocks of one surface come out right.
  std::vector<std::pair<size_t, uint32_t>> moved;
  // Each pixel is kept only if it lies inside both surfaces, which clips the block on every side;
  // a negative width or height copies nothing but still returns true.
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      int sx = source_x + i, sy = source_y + j, dx = x + i, dy = y + j;
      if (s->Inside(sx, sy) && d->Inside(dx, dy))
        moved.emplace_back(static_cast<size_t>(dy) * d->width + dx, s->Get(sx, sy));
    }
  for (auto [at, c] : moved) d->pixels[at] = c;
  d->Touch();
  return true;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  Surface* s = detail::SurfaceOf(dc);
  // 0xFFFFFFFF marks no surface or a point outside it, and TCanvas::Pixels maps it to -1.
  if (s == nullptr || !s->Inside(x, y)) return 0xFFFFFFFF;
  return s->Get(x, y);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  Surface* s = detail::SurfaceOf(dc);
  if (s == nullptr || !s->Inside(x, y)) return 0xFFFFFFFF;
  // The top byte is masked off, so the stored and returned value is plain RGB.
  s->Put(x, y, color & 0xFFFFFF);
  s->Touch();
  return color & 0xFFFFFF;
}

// ---- Canvas ------------------------------------------------------------------------------------

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
  Surface* s = detail::SurfaceOf(dc_);
  if (s == nullptr) return;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  // The outline is drawn inside the rectangle: Rectangle(1, 1, 5, 4) sets columns 1 and 4 and rows
  // 1 and 3, and the brush fills only (2, 2) and (3, 2).
  if (Pen.Style == psClear) {
    // Without an outline the filled area is one pixel smaller at the right and bottom.
    if (Brush.Style == bsSolid) Fill(*s, left, top, right - 1, bottom - 1, ColorToRGB(Brush.Color));
  } else {
    if (Brush.Style == bsSolid) Fill(*s, left + 1, top + 1, right - 1, bottom - 1, ColorToRGB(Brush.Color));
    uint32_t pen = ColorToRGB(Pen.Color);
    Fill(*s, left, top, right, top + 1, pen);
    Fill(*s, left, bottom - 1, right, bottom, pen);
    Fill(*s, left, top, left + 1, bottom, pen);
    Fill(*s, right - 1, top, right, bottom, pen);
  }
  s->Touch();
}

void TCanvas::FillRect(const TRect& r) {
  Surface* s = detail::SurfaceOf(dc_);
  if (s == nullptr) return;
  Fill(*s, r.Left, r.Top, r.Right, r.Bottom, ColorToRGB(Brush.Color));
  s->Touch();
}

void TCanvas::MoveTo(int x, int y) {
  // The position is stored in the DC, not in the canvas, and an unknown DC ignores the move.
  if (auto* d = TheGdi().Dc(dc_)) d->pos = {x, y};
}

void TCanvas::LineTo(int x, int y) {
  auto* d = TheGdi().Dc(dc_);
  Surface* s = detail::SurfaceOf(dc_);
  if (d == nullptr || s == nullptr) return;
  // A clear pen draws nothing but still moves the pen position.
  if (Pen.Style != psClear) DrawLine(*s, d->pos.X, d->pos.Y, x, y, ColorToRGB(Pen.Color));
  d->pos = {x, y};
  s->Touch();
}

TPoint TCanvas::PenPos() const {
  auto* d = TheGdi().Dc(dc_);
  return d == nullptr ? TPoint{} : d->pos;
}

TColor TCanvas::Pixels(int x, int y) const {
  COLORREF c = GetPixel(dc_, x, y);
  return c == 0xFFFFFFFF ? -1 : static_cast<TColor>(c);
}

void TCanvas::SetPixels(int x, int y, TColor color) { SetPixel(dc_, x, y, ColorToRGB(color)); }

void TCanvas::CopyRect(const TRect& dest, const TCanvas& source, const TRect& source_rect) {
  // The copied size is the smaller of the two rectangles on each axis, and the block is clipped
  // again inside BitBlt.
  BitBlt(dc_, dest.Left, dest.Top, std::min(dest.Right - dest.Left, source_rect.Right - source_rect.Left),
         std::min(dest.Bottom - dest.Top, source_rect.Bottom - source_rect.Top), source.Handle(), source_rect.Left,
         source_rect.Top, SRCCOPY);
}

// ---- Bitmaps -----------------------------------------------------------------------------------

TBitmap::TBitmap() {
  // Starts with a memory DC holding the stock bitmap; no bitmap of its own exists until SetSize.
  dc_ = CreateCompatibleDC(0);
  canvas_.SetHandle(dc_);
}

TBitmap::~TBitmap() {
  if (dc_ != 0) {
    // Putting the original bitmap back releases bitmap_, which DeleteObject would otherwise
    // refuse.
    SelectObject(dc_, original_);
    DeleteDC(dc_);
  }
  if (bitmap_ != 0) DeleteObject(bitmap_);
}

void TBitmap::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  // The new bitmap is filled with 0 and then receives the old top-left block through a temporary
  // DC.
  HBITMAP fresh = CreateCompatibleBitmap(dc_, width, height);
  HDC tmp = CreateCompatibleDC(dc_);
  HGDIOBJ tmp_old = SelectObject(tmp, fresh);
  if (bitmap_ != 0) BitBlt(tmp, 0, 0, width, height, dc_, 0, 0, SRCCOPY);
  // Deselecting `fresh` from the temporary DC is needed before SelectObject will accept it for
  // dc_.
  SelectObject(tmp, tmp_old);
  DeleteDC(tmp);
  HGDIOBJ old = SelectObject(dc_, fresh);
  // The first call saves the stock bitmap for the destructor; later calls delete the old bitmap,
  // which SelectObject has just released.
  if (bitmap_ == 0) {
    original_ = old;
  } else {
    DeleteObject(bitmap_);
  }
  bitmap_ = fresh;
  width_ = width;
  height_ = height;
  // Each surface change is forwarded to OnChange; the lambda holds `this`, and the surface is
  // deleted no later than the destructor deletes bitmap_.
  if (Surface* s = detail::SurfaceOf(dc_))
    s->on_change = [this] {
      if (OnChange) OnChange();
    };
  if (OnChange) OnChange();
}

// Uses the pixel at the left end of the bottom row.
TColor TBitmap::TransparentColor() const { return Empty() ? clBlack : Pixel(0, height_ - 1); }

void TBitmap::LoadFromRows(const std::vector<std::string>& rows, const std::function<TColor(char)>& palette) {
  Surface* s = detail::SurfaceOf(dc_);
  // Characters beyond the bitmap's width or rows beyond its height are ignored; each character
  // becomes a colour through `palette` and then ColorToRGB.
  if (s == nullptr || s->width == 0) return;
  for (int y = 0; y < static_cast<int>(rows.size()) && y < height_; ++y)
    for (int x = 0; x < static_cast<int>(rows[y].size()) && x < width_; ++x)
      s->Put(x, y, ColorToRGB(palette(rows[y][x])));
  s->Touch();
}

std::ostream& operator<<(std::ostream& os, const TPoint& p) { return os << "(" << p.X << ", " << p.Y << ")"; }

std::ostream& operator<<(std::ostream& os, const TRect& r) {
  return os << TPoint{r.Left, r.Top} << "-" << TPoint{r.Right, r.Bottom};
}

}  // namespace vcl
