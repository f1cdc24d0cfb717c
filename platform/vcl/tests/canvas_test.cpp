// The canvas and the device contexts under it, and painting of custom controls.
#include "fixture.h"

namespace vcl {
namespace {

using namespace testing;

using CanvasTest = VclTest;

// A control that paints a frame and counts its paints.
struct Frame : TCustomControl {
  explicit Frame(TComponent* owner) : TCustomControl(owner) {}
  void Paint() override {
    ++paints;
    Canvas().Pen.Color = clBlack;
    Canvas().Brush.Color = clWhite;
    Canvas().Rectangle(0, 0, Width(), Height());
  }
  int paints = 0;
};

// "#" where the pixel has `color`, "." elsewhere, row by row.
std::vector<std::string> Picture(const TCanvas& c, int w, int h, TColor color) {
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string row;
    for (int x = 0; x < w; ++x) row += c.Pixels(x, y) == static_cast<TColor>(ColorToRGB(color)) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST_F(CanvasTest, RectanglesAndLinesLeaveOutTheirEndEdges) {
  TBitmap bmp;
  bmp.SetSize(6, 5);
  TCanvas& c = bmp.Canvas();
  c.Brush.Color = clSilver;
  c.FillRect(Rect(0, 0, 6, 5));
  c.Pen.Color = clBlack;
  c.Brush.Color = clWhite;
  c.Rectangle(1, 1, 5, 4);
  EXPECT_EQ(Picture(c, 6, 5, clBlack), (std::vector<std::string>{"......", ".####.", ".#..#.", ".####.", "......"}));
  EXPECT_EQ(Picture(c, 6, 5, clWhite), (std::vector<std::string>{"......", "......", "..##..", "......", "......"}));

  c.FillRect(Rect(0, 0, 6, 5));  // white
  c.Pen.Color = clBtnShadow;     // a system colour, drawn as its RGB value
  c.MoveTo(0, 0);
  c.LineTo(4, 0);
  c.LineTo(4, 3);
  // The second line starts where the first one stopped, so (4, 0) is drawn by it; (4, 3) is not.
  EXPECT_EQ(Picture(c, 6, 5, clGray), (std::vector<std::string>{"#####.", "....#.", "....#.", "......", "......"}));
  EXPECT_EQ(c.PenPos(), (TPoint{4, 3}));
  c.Pen.Color = clRed;
  c.LineTo(0, 3);  // diagonal-free: a row
  EXPECT_EQ(Picture(c, 6, 5, clRed)[3], ".####.");
  EXPECT_EQ(c.Pixels(6, 0), -1);
}

TEST_F(CanvasTest, BlockCopiesThroughAMemoryDeviceContext) {
  int objects = test::GdiObjects();
  TBitmap screen;
  screen.SetSize(8, 4);
  screen.Canvas().Brush.Color = clBlue;
  screen.Canvas().FillRect(Rect(0, 0, 8, 4));
  screen.Canvas().SetPixels(2, 1, clYellow);

  // Save the pixels under a 3 x 2 block, draw over it, and put them back.
  HDC mem = CreateCompatibleDC(screen.Canvas().Handle());
  HBITMAP saved = CreateCompatibleBitmap(screen.Canvas().Handle(), 3, 2);
  HGDIOBJ old = SelectObject(mem, saved);
  ASSERT_NE(old, 0);
  EXPECT_TRUE(BitBlt(mem, 0, 0, 3, 2, screen.Canvas().Handle(), 1, 1, SRCCOPY));
  screen.Canvas().Brush.Color = clRed;
  screen.Canvas().FillRect(Rect(1, 1, 4, 3));
  EXPECT_EQ(screen.Pixel(2, 1), clRed);
  EXPECT_TRUE(BitBlt(screen.Canvas().Handle(), 1, 1, 3, 2, mem, 0, 0, SRCCOPY));
  EXPECT_EQ(screen.Pixel(2, 1), clYellow);
  EXPECT_EQ(screen.Pixel(3, 2), clBlue);

  EXPECT_FALSE(DeleteObject(saved)) << "still selected";
  EXPECT_EQ(SelectObject(mem, old), saved);
  EXPECT_TRUE(DeleteObject(saved));
  EXPECT_TRUE(DeleteDC(mem));
  // Copies are clipped to both surfaces.
  HDC other = CreateCompatibleDC(0);
  EXPECT_TRUE(BitBlt(screen.Canvas().Handle(), 6, 3, 5, 5, screen.Canvas().Handle(), 0, 0, SRCCOPY));
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_EQ(test::GdiObjects(), objects + 2);  // the screen bitmap and its device context
}

TEST_F(CanvasTest, InvalidatePaintsFromTheMessageLoopOnceTheControlIsShown) {
  EventForm* f;
  Application->CreateForm(f);
  auto* frame = new Frame(f);
  frame->SetParent(f->notebook->Page(1));
  frame->SetBounds(0, 0, 4, 3);
  frame->SetColor(clBtnFace);
  frame->Invalidate();
  Application->ProcessMessages();
  EXPECT_EQ(frame->paints, 0) << "not on the screen";

  f->Show();
  Application->ProcessMessages();
  EXPECT_EQ(frame->paints, 0) << "its page is not shown";
  f->notebook->SetPageIndex(1);
  Application->ProcessMessages();
  EXPECT_EQ(frame->paints, 1);
  EXPECT_EQ(frame->Canvas().Pixels(1, 1), clWhite);
  EXPECT_EQ(frame->Canvas().Pixels(3, 2), clBlack);

  frame->Canvas().SetPixels(1, 1, clRed);
  frame->Repaint();  // erased and painted at once
  EXPECT_EQ(frame->paints, 2);
  EXPECT_EQ(frame->Canvas().Pixels(1, 1), clWhite);
  Application->ProcessMessages();
  EXPECT_EQ(frame->paints, 2);
}

}  // namespace
}  // namespace vcl
