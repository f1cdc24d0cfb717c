// VANDWIN's main window.
#pragma once

#include "vcl/forms.h"

namespace vandwin {

class TForm1 : public vcl::TForm {
 public:
  explicit TForm1(vcl::TComponent* owner);

  void FormCreate(vcl::TObject* sender);
};

extern TForm1* Form1;

}  // namespace vandwin
