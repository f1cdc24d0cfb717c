// `TSlider` (unit Slider): a track with a thumb that the user drags with the left mouse button,
// holding an integer `Value` between `Minimum` and `Maximum`. The thumb moves without a repaint of
// the control: the pixels under it are kept in an off-screen bitmap and put back when it moves.
#pragma once

#include <cstdint>

#include "vcl/controls.h"

namespace vandwin {

enum TSliderOrientation : uint8_t { slHoriz, slVertical };

class TSlider : public vcl::TCustomControl {
 public:
  explicit TSlider(vcl::TComponent* owner);
  ~TSlider() override;

  int16_t TrackWidth() const { return track_width_; }
  vcl::TColor TrackColor() const { return track_color_; }
  int16_t ThumbHeight() const { return thumb_height_; }
  vcl::TColor ThumbColor() const { return thumb_color_; }
  TSliderOrientation Orientation() const { return orientation_; }
  int16_t Minimum() const { return minimum_; }
  int16_t Maximum() const { return maximum_; }
  int16_t Value() const { return value_; }
  bool Ctl3D() const { return ctl3d_; }

  void SetTrackWidth(int16_t v);
  void SetTrackColor(vcl::TColor v);
  void SetThumbHeight(int16_t v);
  void SetThumbColor(vcl::TColor v);
  void SetOrientation(TSliderOrientation v);
  void SetMinimum(int16_t v);
  void SetMaximum(int16_t v);
  void SetValue(int16_t v);
  void SetCtl3D(bool v);

  vcl::TNotifyEvent OnValueChange;

  // Where the thumb was last drawn (left -1: not yet), whether the control was painted, and
  // whether a drag runs.
  vcl::TRect ThumbRect() const { return {thumb_rect_.left, thumb_rect_.top, thumb_rect_.right, thumb_rect_.bottom}; }
  bool Painted() const { return painted_; }
  bool Dragging() const { return dragging_; }

 protected:
  void Paint() override;
  // Draws the thumb for the current Value: puts back the pixels under the old place, keeps those
  // under the new one, and draws the thumb there. Nothing before the first paint or while loading.
  virtual void DrawThumb();
  void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
  void MouseMove(vcl::TShiftState shift, int x, int y) override;
  void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;

 private:
  struct Rect16 {
    int16_t left, top, right, bottom;
  };
  // Width x height of the thumb strip, as the orientation has it.
  int StripWidth() const;
  int StripHeight() const;

  bool painted_ = false;
  Rect16 thumb_rect_{-1, 0, 0, 0};
  vcl::HDC thumb_dc_ = 0;
  vcl::HBITMAP thumb_background_ = 0;
  bool dragging_ = false;
  int16_t drag_origin_x_ = 0, drag_origin_y_ = 0;
  int16_t drag_value_ = 0;
  // Size of thumb_background_ when it was made.
  int background_width_ = 0, background_height_ = 0;

  int16_t track_width_;
  vcl::TColor track_color_;
  TSliderOrientation orientation_;
  int16_t thumb_height_;
  vcl::TColor thumb_color_;
  int16_t minimum_;
  int16_t maximum_;
  int16_t value_;
  bool ctl3d_;
};

}  // namespace vandwin
