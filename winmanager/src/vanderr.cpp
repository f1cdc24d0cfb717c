/*
 * Builds the fixed dialog that tells the user the driver is not loaded: centred on screen, with no
 * border icons, a 269 x 94 client area, two caption labels in the System font and an empty version
 * label in 11-pixel black Arial.
 */
#include "vanderr.h"

#include "common/form_building.h"
#include "vcl/graphics.h"

namespace vandwin {

TErrForm* ErrForm = nullptr;

void ResetErrorWindowGlobals() { ErrForm = nullptr; }

using common::MakeLabel;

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
