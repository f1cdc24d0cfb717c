// The error window that tells the user the maker's driver is not loaded.
#pragma once

#include "vcl/controls.h"
#include "vcl/forms.h"

namespace vandwin {

class TErrForm : public vcl::TForm {
 public:
  explicit TErrForm(vcl::TComponent* owner);

  vcl::TLabel* Label1;
  vcl::TLabel* Label2;
  vcl::TLabel* VerLabel;
};

extern TErrForm* ErrForm;
void ResetErrorWindowGlobals();  // ErrForm as at the program's load (forgotten, not freed)

}  // namespace vandwin
