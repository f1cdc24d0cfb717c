// Colours, fonts, pens, brushes and the canvas, on the device contexts and bitmaps of the
// graphics interface underneath (memory device contexts, compatible bitmaps, block copies).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "vcl/classes.h"

namespace vcl {

// ---- Colours -----------------------------------------------------------------------------------

// 00BBGGRR, or 80000000h + a system colour index.
using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

constexpr TColor SystemColor(int index) { return static_cast<TColor>(0x80000000u | static_cast<uint32_t>(index)); }
constexpr TColor clScrollBar = SystemColor(0);
constexpr TColor clBackground = SystemColor(1);
constexpr TColor clActiveCaption = SystemColor(2);
constexpr TColor clInactiveCaption = SystemColor(3);
constexpr TColor clMenu = SystemColor(4);
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clWindowFrame = SystemColor(6);
constexpr TColor clMenuText = SystemColor(7);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clCaptionText = SystemColor(9);
constexpr TColor clActiveBorder = SystemColor(10);
constexpr TColor clInactiveBorder = SystemColor(11);
constexpr TColor clAppWorkSpace = SystemColor(12);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnText = SystemColor(18);
constexpr TColor clInactiveCaptionText = SystemColor(19);
constexpr TColor clBtnHighlight = SystemColor(20);

// The RGB value (00BBGGRR) of a colour; system colours as the standard Windows 3.1 scheme has them.
uint32_t ColorToRGB(TColor color);

// ---- Geometry ----------------------------------------------------------------------------------

struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TPoint& p);  // "(4, 5)"

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TRect&) const = default;
  // Left and top edges inside, right and bottom edges outside.
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
};
std::ostream& operator<<(std::ostream& os, const TRect& r);  // "(0, 0)-(10, 20)"
constexpr TRect Rect(int left, int top, int right, int bottom) { return TRect{left, top, right, bottom}; }

// ---- Fonts, pens, brushes ----------------------------------------------------------------------

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

// A font by name, height (negative: character height in pixels), style and colour.
class TFont {
 public:
  const std::string& Name() const { return name_; }
  int Height() const { return height_; }
  // Points at 96 pixels an inch.
  int Size() const;
  TFontStyles Style() const { return style_; }
  bool Bold() const { return (style_ & fsBold) != 0; }
  TColor Color() const { return color_; }

  void SetName(std::string name);
  void SetHeight(int height);
  void SetSize(int points);
  void SetStyle(TFontStyles style);
  void SetColor(TColor color);
  // Copies name, height, style and colour.
  void Assign(const TFont& other);
  bool SameAs(const TFont& other) const;

  // Called after each change.
  std::function<void()> OnChange;

 private:
  void Changed();
  std::string name_ = "System";
  int height_ = -16;
  TFontStyles style_ = 0;
  TColor color_ = clWindowText;
};

enum TPenStyle : uint8_t { psSolid, psClear };
struct TPen {
  TColor Color = clBlack;
  TPenStyle Style = psSolid;
};

enum TBrushStyle : uint8_t { bsSolid, bsClear };
struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

// ---- Device contexts and bitmaps ---------------------------------------------------------------

using HDC = uint16_t;
using HBITMAP = uint16_t;
using HGDIOBJ = uint16_t;
using COLORREF = uint32_t;

constexpr uint32_t SRCCOPY = 0x00CC0020;

// A memory device context with a 1 x 1 bitmap selected; 0 when `compatible_with` is not a DC.
HDC CreateCompatibleDC(HDC compatible_with);
// A bitmap of that size, all black.
HBITMAP CreateCompatibleBitmap(HDC compatible_with, int width, int height);
// Selects a bitmap into a memory device context; returns the bitmap selected before, 0 on error.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
bool DeleteDC(HDC dc);
// Deletes a bitmap that is selected nowhere.
bool DeleteObject(HGDIOBJ object);
// Copies a block of pixels (SRCCOPY), clipped to both surfaces.
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, uint32_t rop);
COLORREF GetPixel(HDC dc, int x, int y);  // FFFFFFFFh outside the surface
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

// ---- Canvas ------------------------------------------------------------------------------------

// Drawing on a device context with the pen and brush at the moment of each call. Lines end before
// their end point; a rectangle covers its left and top edges but not its right and bottom ones.
class TCanvas : public TObject {
 public:
  explicit TCanvas(HDC dc = 0) : dc_(dc) {}
  HDC Handle() const { return dc_; }
  void SetHandle(HDC dc) { dc_ = dc; }

  TPen Pen;
  TBrush Brush;
  TFont Font;

  // Outline in the pen (unless psClear), inside filled with the brush (unless bsClear).
  void Rectangle(int left, int top, int right, int bottom);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  void FillRect(const TRect& r);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  TPoint PenPos() const;
  // Pixels as RGB colours (00BBGGRR); -1 outside the surface.
  TColor Pixels(int x, int y) const;
  void SetPixels(int x, int y, TColor color);
  // Copies from another canvas (SRCCOPY).
  void CopyRect(const TRect& dest, const TCanvas& source, const TRect& source_rect);

 private:
  HDC dc_ = 0;
};

// A bitmap with its own canvas (a memory device context with the bitmap selected).
class TBitmap : public TObject {
 public:
  TBitmap();
  ~TBitmap() override;
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  void SetSize(int width, int height);  // keeps the pixels of the common part
  TCanvas& Canvas() { return canvas_; }
  const TCanvas& Canvas() const { return canvas_; }
  HBITMAP Handle() const { return bitmap_; }
  // Pixel colour (00BBGGRR) at a point; the bottom-left pixel is the transparent colour of glyphs.
  TColor Pixel(int x, int y) const { return canvas_.Pixels(x, y); }
  TColor TransparentColor() const;
  // Fills the bitmap from rows of characters, each character mapped to a colour by `palette`
  // (for example a glyph drawn as text); rows shorter than the width leave the rest alone.
  void LoadFromRows(const std::vector<std::string>& rows, const std::function<TColor(char)>& palette);

  // Called after the pixels or the size changed.
  std::function<void()> OnChange;

 private:
  int width_ = 0;
  int height_ = 0;
  HDC dc_ = 0;
  HBITMAP bitmap_ = 0;
  HGDIOBJ original_ = 0;
  TCanvas canvas_;
};

}  // namespace vcl
