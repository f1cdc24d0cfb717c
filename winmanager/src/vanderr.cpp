#include "vanderr.h"

#include "vcl/graphics.h"

namespace vandwin {

TErrForm* ErrForm = nullptr;

void ResetErrorWindowGlobals() { ErrForm = nullptr; }

namespace {

vcl::TLabel* MakeLabel(vcl::TForm* form, int left, int top, int width, int height, const char* caption) {
  auto* label = new vcl::TLabel(form);
  label->SetParent(form);
  label->SetBounds(left, top, width, height);
  label->SetCaption(caption);
  return label;
}

}  // namespace

TErrForm::TErrForm(vcl::TComponent* owner) : vcl::TForm(owner) {
  SetCaption("Vandrel Manager");
  SetBorderStyle(vcl::bsDialog);
  SetBorderIcons(0);
  SetPosition(vcl::poScreenCenter);
  SetClientWidth(269);
  SetClientHeight(94);
  Font().SetName("System");
  Font().SetHeight(-13);

  Label1 = MakeLabel(this, 25, 15, 222, 16, "The Vandrel CD-ROM device driver");
  Label2 = MakeLabel(this, 92, 37, 88, 16, "is not loaded.");
  VerLabel = MakeLabel(this, 28, 72, 213, 14, "");
  VerLabel->Font().SetName("Arial");
  VerLabel->Font().SetHeight(-11);
  VerLabel->Font().SetColor(vcl::clBlack);
}

}  // namespace vandwin
