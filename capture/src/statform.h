// The progress window of a capture: the progress text and its Cancel button.
#pragma once

#include "vcl/controls.h"
#include "vcl/forms.h"

namespace vandcap {

class TStatusForm : public vcl::TForm {
 public:
  explicit TStatusForm(vcl::TComponent* owner);

  vcl::TLabel* TimeLab;
  vcl::TButton* CanBut;

  void CanButClick(vcl::TObject* sender);
};

extern TStatusForm* StatusForm;
void ResetStatusWindowGlobals();  // StatusForm as at the program's load (forgotten, not freed)

}  // namespace vandcap
