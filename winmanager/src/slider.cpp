#include "slider.h"

namespace vandwin {

using namespace vcl;

namespace {

// The 16-bit and 32-bit integers of the control's geometry: products wrap as 32-bit arithmetic
// does, and values that become coordinates or mouse positions keep their low 16 bits.
int32_t Mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int16_t Low16(int v) { return static_cast<int16_t>(v); }

}  // namespace

TSlider::TSlider(TComponent* owner) : TCustomControl(owner) {
  painted_ = false;
  SetWidth(50);
  SetHeight(200);
  track_width_ = 10;
  orientation_ = slVertical;
  track_color_ = clBtnFace;
  thumb_color_ = clBtnFace;
  minimum_ = 0;
  maximum_ = 100;
  value_ = 0;
  thumb_height_ = 20;
  ctl3d_ = true;
  dragging_ = false;
  thumb_rect_.left = -1;
}

TSlider::~TSlider() {
  if (thumb_background_ != 0) DeleteObject(thumb_background_);
  if (thumb_dc_ != 0) DeleteDC(thumb_dc_);
}

// ---- Properties --------------------------------------------------------------------------------

namespace {
// Stores a new value of a drawing property and invalidates the control; an equal value does nothing.
template <typename T>
void Store(TSlider& slider, T& field, T v) {
  if (field == v) return;
  field = v;
  slider.Invalidate();
}
}  // namespace

void TSlider::SetTrackWidth(int16_t v) { Store(*this, track_width_, v); }
void TSlider::SetTrackColor(TColor v) { Store(*this, track_color_, v); }
void TSlider::SetThumbHeight(int16_t v) { Store(*this, thumb_height_, v); }
void TSlider::SetThumbColor(TColor v) { Store(*this, thumb_color_, v); }
void TSlider::SetOrientation(TSliderOrientation v) { Store(*this, orientation_, v); }
void TSlider::SetCtl3D(bool v) { Store(*this, ctl3d_, v); }

void TSlider::SetMinimum(int16_t v) {
  if (v == minimum_) return;
  minimum_ = v;
  if (value_ < minimum_) SetValue(minimum_);
  Invalidate();
}

void TSlider::SetMaximum(int16_t v) {
  if (v == maximum_) return;
  maximum_ = v;
  if (value_ > maximum_) SetValue(maximum_);
  Invalidate();
}

void TSlider::SetValue(int16_t v) {
  if (v < minimum_) {
    v = minimum_;
  } else if (v > maximum_) {
    v = maximum_;
  }
  if (v == value_) return;
  value_ = v;
  if (OnValueChange) OnValueChange(this);
  DrawThumb();
}

// ---- Drawing -----------------------------------------------------------------------------------

int TSlider::StripWidth() const { return orientation_ == slVertical ? Width() : thumb_height_; }
int TSlider::StripHeight() const { return orientation_ == slVertical ? thumb_height_ : Height(); }

void TSlider::Paint() {
  painted_ = true;
  TCanvas& canvas = Canvas();
  if (thumb_dc_ == 0) thumb_dc_ = CreateCompatibleDC(canvas.Handle());

  TRect track;
  if (orientation_ == slVertical) {
    int left = (Width() - track_width_) / 2;
    track = vcl::Rect(left, 0, left + track_width_, Height());
  } else {
    int top = (Height() - track_width_) / 2;
    track = vcl::Rect(0, top, Width(), top + track_width_);
  }
  // The strip's size changed since the bitmap was made (a property set after the first paint):
  // a new bitmap of the new size. Nothing of the old thumb is left after the erase of this paint,
  // so there is no old place to restore.
  if (thumb_background_ != 0 && (StripWidth() != background_width_ || StripHeight() != background_height_)) {
    DeleteObject(thumb_background_);
    thumb_background_ = 0;
    thumb_rect_.left = -1;
  }
  if (thumb_background_ == 0) {
    background_width_ = StripWidth();
    background_height_ = StripHeight();
    thumb_background_ = CreateCompatibleBitmap(canvas.Handle(), background_width_, background_height_);
  }

  canvas.Brush.Color = track_color_;
  if (ctl3d_) {
    // A sunken groove: shadow along the top and left edges, highlight along the others.
    canvas.Pen.Color = clBtnHighlight;
    canvas.Rectangle(track);
    canvas.Pen.Color = clBtnShadow;
    canvas.MoveTo(track.Left, track.Top);
    canvas.LineTo(track.Right, track.Top);
    canvas.MoveTo(track.Left, track.Top);
    canvas.LineTo(track.Left, track.Bottom);
  } else {
    canvas.FillRect(track);
  }
  DrawThumb();
}

void TSlider::DrawThumb() {
  if (!painted_ || Loading()) return;
  HGDIOBJ kept = SelectObject(thumb_dc_, thumb_background_);
  TCanvas& canvas = Canvas();
  canvas.Brush.Color = Enabled() ? thumb_color_ : clGray;
  canvas.Pen.Color = ctl3d_ ? clBtnHighlight : clBlack;
  Rect16 old = thumb_rect_;

  // The thumb's offset from the minimum end; no range means the thumb stays at that end.
  int32_t range = int32_t{maximum_} - minimum_;
  int32_t length = (orientation_ == slVertical ? Height() : Width()) - thumb_height_;
  int32_t offset = range > 0 ? Mul32(length, int32_t{value_} - minimum_) / range : 0;
  if (orientation_ == slVertical) {
    int bottom = Height() - offset;
    thumb_rect_ = {0, Low16(bottom - thumb_height_), Low16(Width()), Low16(bottom)};
  } else {
    thumb_rect_ = {Low16(offset), 0, Low16(offset + thumb_height_), Low16(Height())};
  }

  int w = StripWidth(), h = StripHeight();
  if (old.left != -1) BitBlt(canvas.Handle(), old.left, old.top, w, h, thumb_dc_, 0, 0, SRCCOPY);
  const Rect16& r = thumb_rect_;
  BitBlt(thumb_dc_, 0, 0, w, h, canvas.Handle(), r.left, r.top, SRCCOPY);

  if (ctl3d_) {
    // Outer frame light at the top and left, dark at the bottom and right; the inner one the other
    // way round.
    canvas.Rectangle(r.left, r.top, r.right - 1, r.bottom - 1);
    canvas.Pen.Color = clBtnShadow;
    canvas.MoveTo(r.left + 1, r.bottom - 3);
    canvas.LineTo(r.left + 1, r.top + 1);
    canvas.LineTo(r.right - 2, r.top + 1);
    canvas.MoveTo(r.left, r.bottom - 1);
    canvas.LineTo(r.right - 1, r.bottom - 1);
    canvas.LineTo(r.right - 1, r.top - 1);
  } else {
    canvas.Rectangle(r.left, r.top, r.right, r.bottom);
  }
  SelectObject(thumb_dc_, kept);
}

// ---- Dragging ----------------------------------------------------------------------------------

void TSlider::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button == mbLeft && ThumbRect().Contains(x, y)) {
    dragging_ = true;
    drag_origin_x_ = Low16(x);
    drag_origin_y_ = Low16(y);
    drag_value_ = value_;
  }
}

void TSlider::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
  if (!dragging_) return;
  // Measured from the press; a control no longer than its thumb does not move it.
  int32_t range = int32_t{maximum_} - minimum_;
  int32_t moved, length;
  if (orientation_ == slVertical) {
    moved = int32_t{drag_origin_y_} - Low16(y);  // upward raises the value
    length = Height() - thumb_height_;
  } else {
    moved = int32_t{Low16(x)} - drag_origin_x_;
    length = Width() - thumb_height_;
  }
  int32_t delta = length > 0 ? Mul32(moved, range) / length : 0;
  int64_t v = int64_t{drag_value_} + delta;
  if (v < minimum_) {
    v = minimum_;
  } else if (v > maximum_) {
    v = maximum_;
  }
  SetValue(static_cast<int16_t>(v));
}

void TSlider::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseUp(button, shift, x, y);
  if (button == mbLeft) dragging_ = false;
}

}  // namespace vandwin
