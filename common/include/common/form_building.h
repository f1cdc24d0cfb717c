// Building a form's controls in its constructor, as loading the form from its resource would:
// each control owned by the form, in its parent (the form itself unless another is given), at
// its bounds.
#pragma once

#include "vcl/controls.h"
#include "vcl/forms.h"

namespace common {

template <class T>
T* Place(vcl::TForm* form, vcl::TWinControl* parent, int left, int top, int width, int height) {
  auto* control = new T(form);
  control->SetParent(parent);
  control->SetBounds(left, top, width, height);
  return control;
}

template <class T>
T* Place(vcl::TForm* form, int left, int top, int width, int height) {
  return Place<T>(form, form, left, top, width, height);
}

inline vcl::TLabel* MakeLabel(vcl::TForm* form, vcl::TWinControl* parent, int left, int top, int width, int height,
                              const char* caption) {
  auto* label = Place<vcl::TLabel>(form, parent, left, top, width, height);
  label->SetCaption(caption);
  return label;
}

inline vcl::TLabel* MakeLabel(vcl::TForm* form, int left, int top, int width, int height, const char* caption) {
  return MakeLabel(form, form, left, top, width, height, caption);
}

}  // namespace common
