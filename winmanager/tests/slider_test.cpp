// The slider: its value rules, the thumb's geometry, dragging, and the pixels it draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "realmode/clock.h"
#include "slider.h"
#include "vcl/testing.h"
#include "vcl/vcl.h"

using namespace vcl;
using vandwin::TSlider;

namespace vandwin {
namespace {

// A slider that counts its paints and thumb drawings.
struct ProbeSlider : TSlider {
  using TSlider::TSlider;
  // Counts paints of the whole control, so a test can tell a full repaint from a thumb-only
  // redraw.
  void Paint() override {
    ++paints;
    TSlider::Paint();
  }
  // Counts thumb drawings, one for each paint and each change of value after the first paint.
  void DrawThumb() override {
    ++thumb_draws;
    TSlider::DrawThumb();
  }
  int paints = 0;
  int thumb_draws = 0;
};

struct HostForm : TForm {
  // A 300 by 300 client area holds the slider at its default 50 by 200 and at every size set here.
  explicit HostForm(TComponent* owner) : TForm(owner) {
    SetClientWidth(300);
    SetClientHeight(300);
  }
};

class SliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test clock starts at 0 and the form is shown before the slider is made, so the slider
    // has a window to live in.
    realmode::UseTestClock(0);
    test::Reset();
    Application->CreateForm(form);
    form->Show();
    slider = new ProbeSlider(form);
    slider->SetParent(form);
    // Records every value the event reports and checks that the slider itself is the sender.
    slider->OnValueChange = [this](TObject* sender) {
      EXPECT_EQ(sender, slider);
      changes.push_back(slider->Value());
    };
  }
  void TearDown() override {
    // Undoes the set-up in reverse order, the real clock last.
    test::Reset();
    realmode::UseRealClock();
  }

  // Paints the slider as the message loop does.
  void Paint() {
    // Invalidate only queues the paint; ProcessMessages delivers it, which is when paints rises.
    slider->Invalidate();
    Application->ProcessMessages();
  }
  // The VolumeSl slider of the main window.
  void MakeVolumeSlider() {
    // 133 wide with an 8-pixel thumb leaves 125 pixels of travel for the range 0..255.
    slider->SetBounds(8, 20, 133, 21);
    slider->SetTrackWidth(5);
    slider->SetThumbHeight(8);
    slider->SetThumbColor(clBtnText);
    slider->SetOrientation(vandwin::slHoriz);
    slider->SetMaximum(255);
    Paint();
  }
  // A left-button drag from the centre of the thumb by (dx, dy), left pressed.
  void DragBy(int dx, int dy) {
    // Pressing the thumb's centre lies inside ThumbRect, so the drag starts; the move is measured
    // from this press.
    TRect r = slider->ThumbRect();
    int x = (r.Left + r.Right) / 2, y = (r.Top + r.Bottom) / 2;
    slider->UserMouseDown(x, y);
    slider->UserMouseMove(x + dx, y + dy);
  }

  // One letter a pixel: W highlight, S shadow / gray, F face, K black, R red, Y yellow.
  std::vector<std::string> Picture() {
    std::vector<std::string> rows;
    for (int y = 0; y < slider->Height(); ++y) {
      std::string row;
      for (int x = 0; x < slider->Width(); ++x) {
        switch (static_cast<uint32_t>(slider->Canvas().Pixels(x, y))) {
          case 0xFFFFFF: row += 'W'; break;
          case 0x808080: row += 'S'; break;
          case 0xC0C0C0: row += 'F'; break;
          case 0x000000: row += 'K'; break;
          case 0x0000FF: row += 'R'; break;
          case 0x00FFFF: row += 'Y'; break;
          // Any colour outside the six shows as '?' and fails the comparison.
          default: row += '?';
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  HostForm* form = nullptr;
  ProbeSlider* slider = nullptr;
  std::vector<int> changes;
};

TEST_F(SliderTest, CreateGivesTheDefaults) {
  EXPECT_EQ(slider->Width(), 50);
  EXPECT_EQ(slider->Height(), 200);
  EXPECT_EQ(slider->TrackWidth(), 10);
  EXPECT_EQ(slider->TrackColor(), clBtnFace);
  EXPECT_EQ(slider->ThumbHeight(), 20);
  EXPECT_EQ(slider->ThumbColor(), clBtnFace);
  EXPECT_EQ(slider->Orientation(), vandwin::slVertical);
  EXPECT_EQ(slider->Minimum(), 0);
  EXPECT_EQ(slider->Maximum(), 100);
  EXPECT_EQ(slider->Value(), 0);
  EXPECT_TRUE(slider->Ctl3D());
  EXPECT_FALSE(slider->Painted());
  // Left is -1 until the first paint places the thumb.
  EXPECT_EQ(slider->ThumbRect().Left, -1);
}

TEST_F(SliderTest, SetValueClampsAndIgnoresTheCurrentValue) {
  Paint();
  struct Step {
    int set, stored;
    bool changed;
  };
  // Each step gives the value set, the value stored and whether an event and a thumb drawing
  // follow: -5 clamps to 0, 101 to 100, and a value equal to the stored one, before or after
  // clamping, does nothing.
  for (const Step& s : {Step{50, 50, true}, Step{50, 50, false}, Step{-5, 0, true}, Step{-5, 0, false},
                        Step{101, 100, true}, Step{32767, 100, false}}) {
    int draws = slider->thumb_draws;
    size_t events = changes.size();
    slider->SetValue(static_cast<int16_t>(s.set));
    EXPECT_EQ(slider->Value(), s.stored) << s.set;
    EXPECT_EQ(changes.size(), events + (s.changed ? 1 : 0)) << s.set;
    EXPECT_EQ(slider->thumb_draws, draws + (s.changed ? 1 : 0)) << s.set;
  }
  // Only the thumb was drawn again: no paint of the whole control.
  Application->ProcessMessages();
  // The one paint is the Paint at the start of the test.
  EXPECT_EQ(slider->paints, 1);
}

TEST_F(SliderTest, BeforeTheFirstPaintAValueIsStoredAndNothingDrawn) {
  // Taken before the first paint, so the count shows what the paint adds and what deletion
  // removes.
  int objects = test::GdiObjects();
  slider->SetValue(30);
  EXPECT_EQ(slider->Value(), 30);
  EXPECT_EQ(changes, (std::vector<int>{30}));
  EXPECT_EQ(slider->ThumbRect().Left, -1);
  EXPECT_EQ(test::GdiObjects(), objects) << "device context and bitmap come with the first paint";

  Paint();
  EXPECT_TRUE(slider->Painted());
  EXPECT_EQ(slider->ThumbRect(), Rect(0, 126, 50, 146));  // 180 * 30 / 100 = 54 up from the bottom
  EXPECT_EQ(test::GdiObjects(), objects + 2);
  Paint();
  slider->SetValue(31);
  EXPECT_EQ(test::GdiObjects(), objects + 2) << "made once, reused";
  delete slider;
  // The two objects of the first paint and one more are freed with the slider.
  EXPECT_EQ(test::GdiObjects(), objects - 1) << "the slider's own window surface went too";
}

TEST_F(SliderTest, WhileLoadingTheThumbIsNotDrawn) {
  Paint();
  // While loading, SetValue stores the value, but the thumb stays where it was until the next
  // paint after EndLoading.
  slider->BeginLoading();
  slider->SetValue(100);
  EXPECT_EQ(slider->ThumbRect(), Rect(0, 180, 50, 200));
  slider->EndLoading();
  Paint();
  EXPECT_EQ(slider->ThumbRect(), Rect(0, 0, 50, 20));
}

TEST_F(SliderTest, LimitsPullTheValueInThroughSetValue) {
  Paint();
  slider->SetValue(50);
  changes.clear();
  struct Step {
    bool maximum;
    int limit, value;
    std::vector<int> events;
    int paints;  // 0: an unchanged limit does nothing
  };
  // Lowering the maximum to 40, under the value 50, pulls the value to 40 with an event; raising
  // the minimum to 45 above 40 pulls it to 45; limits that leave the value inside change nothing
  // but still repaint, and a repeated limit repaints nothing.
  for (const Step& s : {Step{true, 80, 50, {}, 1}, Step{true, 40, 40, {40}, 1}, Step{true, 90, 40, {}, 1},
                        Step{false, 10, 40, {}, 1}, Step{false, 45, 45, {45}, 1}, Step{false, 45, 45, {}, 0}}) {
    changes.clear();
    int paints = slider->paints;
    if (s.maximum) {
      slider->SetMaximum(static_cast<int16_t>(s.limit));
    } else {
      slider->SetMinimum(static_cast<int16_t>(s.limit));
    }
    EXPECT_EQ(slider->Value(), s.value) << s.limit;
    EXPECT_EQ(changes, s.events) << s.limit;
    Application->ProcessMessages();
    EXPECT_EQ(slider->paints, paints + s.paints) << s.limit;
  }
}

TEST_F(SliderTest, NestedValueChangeRunsInFullAndTheThumbEndsAtTheFinalValue) {
  // Snaps to the centre as the balance handler does.
  slider->OnValueChange = [this](TObject*) {
    changes.push_back(slider->Value());
    // SetValue inside the change handler runs to the end, so both events are recorded.
    if (slider->Value() > 45 && slider->Value() < 55) slider->SetValue(50);
  };
  Paint();
  slider->SetValue(47);
  EXPECT_EQ(changes, (std::vector<int>{47, 50}));
  EXPECT_EQ(slider->Value(), 50);
  // One drawing from the paint and one each for 47 and 50; 180 * 50 / 100 = 90 up gives the top at
  // 200 - 20 - 90 = 90.
  EXPECT_EQ(slider->thumb_draws, 3);
  EXPECT_EQ(slider->ThumbRect(), Rect(0, 90, 50, 110));
}

TEST_F(SliderTest, VerticalThumbPlaceAndDrag) {
  Paint();
  // Vertical: the minimum sits at the bottom, 180 = 200 - 20, and the maximum at the top.
  EXPECT_EQ(slider->ThumbRect(), Rect(0, 180, 50, 200));
  slider->SetValue(100);
  EXPECT_EQ(slider->ThumbRect(), Rect(0, 0, 50, 20));

  slider->SetValue(50);
  // 18 pixels up is 18 * 100 / 180 = 10 more, so 50 becomes 60.
  DragBy(0, -18);
  EXPECT_TRUE(slider->Dragging());
  EXPECT_EQ(slider->Value(), 60);
  slider->UserMouseMove(25, 100 - 1);  // 1 px above the press: 100 / 180 truncates to 0
  EXPECT_EQ(slider->Value(), 50);
  struct Move {
    int y, value;
  };
  // The press was at y 100, the thumb's centre; far above clamps to 100, far below to 0, 18 below
  // gives 40 and the press point gives back 50.
  for (const Move& m : {Move{-1000, 100}, Move{100 + 18, 40}, Move{5000, 0}, Move{100, 50}}) {
    slider->UserMouseMove(25, m.y);
    EXPECT_EQ(slider->Value(), m.value) << m.y;
  }
  slider->UserMouseUp(25, 100);
  // After the left release, moves no longer change the value.
  EXPECT_FALSE(slider->Dragging());
  slider->UserMouseMove(25, 0);
  EXPECT_EQ(slider->Value(), 50);
}

TEST_F(SliderTest, VolumeSliderGeometry) {
  MakeVolumeSlider();
  EXPECT_EQ(slider->ThumbRect(), Rect(0, 0, 8, 21));
  DragBy(1, 0);
  EXPECT_EQ(slider->Value(), 2);  // 255 / 125 truncated
  slider->UserMouseMove(1000, 10);
  EXPECT_EQ(slider->Value(), 255);
  // At 255 the thumb's left edge is the full travel, 133 - 8 = 125.
  EXPECT_EQ(slider->ThumbRect(), Rect(125, 0, 133, 21));
  slider->UserMouseMove(-1000, 10);
  EXPECT_EQ(slider->Value(), 0);
  slider->UserMouseUp(-1000, 10);
}

TEST_F(SliderTest, OnlyALeftPressOnTheThumbStartsADragAndOnlyTheLeftReleaseEndsIt) {
  Paint();
  slider->SetValue(50);  // thumb rows 90..109
  int mouse_downs = 0;
  slider->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++mouse_downs; };

  // The press must be the left button within ThumbRect, whose bottom edge is exclusive, so only
  // rows 90..109 count.
  slider->UserMouseDown(25, 150);  // on the track below the thumb
  EXPECT_FALSE(slider->Dragging());
  slider->UserMouseMove(25, 20);
  slider->UserMouseUp(25, 20);
  slider->UserMouseDown(25, 110);  // the bottom edge lies outside
  EXPECT_FALSE(slider->Dragging());
  slider->UserMouseUp(25, 110);
  slider->UserMouseDown(25, 100, mbRight);
  EXPECT_FALSE(slider->Dragging());
  slider->UserMouseUp(25, 100, mbRight);
  EXPECT_EQ(slider->Value(), 50);
  // OnMouseDown fires for all three presses, even those that start no drag.
  EXPECT_EQ(mouse_downs, 3) << "the inherited handling runs first";

  slider->UserMouseDown(0, 90);  // the top-left corner lies inside
  EXPECT_TRUE(slider->Dragging());
  slider->UserMouseUp(0, 90, mbRight);
  EXPECT_TRUE(slider->Dragging()) << "a right release does not end the drag";
  // 72 is 18 above the press at 90, which is 10 more, so 60.
  slider->UserMouseMove(0, 72);
  EXPECT_EQ(slider->Value(), 60);
  slider->UserMouseUp(0, 72);
  EXPECT_FALSE(slider->Dragging());
}

// A small horizontal slider whose every pixel can be checked: 12 x 7, track 3, thumb 5, 0..7 so
// that the thumb's left edge is the value.
class SliderPixelTest : public SliderTest {
 protected:
  void SetUp() override {
    SliderTest::SetUp();
    // 12 wide with a 5-pixel thumb leaves 7 pixels of travel for 0..7, one pixel a value.
    slider->SetBounds(0, 0, 12, 7);
    slider->SetColor(clYellow);
    slider->SetOrientation(vandwin::slHoriz);
    slider->SetTrackWidth(3);
    slider->SetThumbHeight(5);
    slider->SetMaximum(7);
    slider->SetThumbColor(clBlack);
  }
};

TEST_F(SliderPixelTest, GrooveAndThumbFramesAndTheBackgroundPutBack) {
  Paint();
  // The groove runs over rows 2 to 4 with shadow above and highlight below; the thumb, at value 0,
  // fills the full height with a highlight on its top-left, a shadow on its bottom-right and the
  // black thumb colour inside.
  EXPECT_EQ(Picture(), (std::vector<std::string>{"WWWWSYYYYYYY",  //
                                                 "WSSWSYYYYYYY",  //
                                                 "WSKWSSSSSSSS",  //
                                                 "WSKWSFFFFFFW",  //
                                                 "WSKWSWWWWWWW",  //
                                                 "WWWWSYYYYYYY",  //
                                                 "SSSSSYYYYYYY"}));
  slider->SetValue(7);
  // Moving to 7 puts the saved background back where the thumb was and draws it at columns 7 to
  // 11.
  EXPECT_EQ(Picture(), (std::vector<std::string>{"YYYYYYYWWWWS",  //
                                                 "YYYYYYYWSSWS",  //
                                                 "SSSSSSSWSKWS",  //
                                                 "SFFFFFFWSKWS",  //
                                                 "SWWWWWWWSKWS",  //
                                                 "YYYYYYYWWWWS",  //
                                                 "YYYYYYYSSSSS"}));
  slider->SetValue(3);
  // At 3 the thumb covers columns 3 to 7, with groove face on either side, and still no second
  // full paint.
  EXPECT_EQ(Picture()[3], "SFFWSKWSFFFW");
  EXPECT_EQ(slider->paints, 1);
}

TEST_F(SliderPixelTest, WithoutCtl3DAPlainBarAndABlackOutline) {
  slider->SetCtl3D(false);
  slider->SetThumbColor(clRed);
  Paint();
  // Without Ctl3D the thumb is a black outline filled with its colour, and the groove a plain face
  // bar with no shadow or highlight rows.
  EXPECT_EQ(Picture(), (std::vector<std::string>{"KKKKKYYYYYYY",  //
                                                 "KRRRKYYYYYYY",  //
                                                 "KRRRKFFFFFFF",  //
                                                 "KRRRKFFFFFFF",  //
                                                 "KRRRKFFFFFFF",  //
                                                 "KRRRKYYYYYYY",  //
                                                 "KKKKKYYYYYYY"}));
}

TEST_F(SliderPixelTest, DisabledThumbIsGray) {
  slider->SetThumbColor(clRed);
  slider->SetEnabled(false);
  Paint();
  // Disabled, the thumb's inside is gray whatever its own colour.
  for (int y = 2; y <= 4; ++y) EXPECT_EQ(slider->Canvas().Pixels(2, y), clGray);
  slider->SetEnabled(true);
  Paint();
  EXPECT_EQ(slider->Canvas().Pixels(2, 3), clRed);
}

TEST_F(SliderPixelTest, AStripOfANewSizeGetsANewBackgroundAfterTheNextPaint) {
  Paint();
  slider->SetThumbHeight(3);
  // The repaint after the thumb size changes keeps a background strip of the new size for the next
  // move.
  Paint();
  slider->SetValue(7);  // (12 - 3) * 7 / 7 = 9
  // At 7 the 3-pixel thumb covers columns 9 to 11.
  EXPECT_EQ(Picture()[3], "SFFFFFFFFWSS");
  EXPECT_EQ(Picture()[0], "YYYYYYYYYWWS");
}

TEST_F(SliderTest, NoRangeOrNoRoomKeepsTheThumbAtTheMinimumEnd) {
  // With no range, minimum and maximum both 0, the thumb stays at the minimum end, the bottom.
  slider->SetMaximum(0);
  Paint();
  EXPECT_EQ(slider->ThumbRect(), Rect(0, 180, 50, 200));
  slider->SetMaximum(10);
  // A thumb as tall as the control leaves no travel, so a 50-pixel drag keeps the value at 0.
  slider->SetThumbHeight(200);
  Paint();
  DragBy(0, -50);
  EXPECT_EQ(slider->Value(), 0);
  slider->UserMouseUp(0, 0);
}

}  // namespace
}  // namespace vandwin
