/*
 * Builds the capture's progress dialog: a fixed, screen-centred window with no border icons, a
 * label for the progress text, and a Cancel button whose click only sets CaptureCancelled to 1.
 */
#include "statform.h"

#include "capture_engine.h"
#include "common/form_building.h"
#include "vcl/graphics.h"

namespace vandcap {

TStatusForm* StatusForm = nullptr;

// Only clears the pointer; the form itself is neither closed nor freed here.
void ResetStatusWindowGlobals() { StatusForm = nullptr; }

TStatusForm::TStatusForm(vcl::TComponent* owner) : vcl::TForm(owner) {
  SetCaption("Audio Capture in Progress");
  SetBorderStyle(vcl::bsDialog);
  SetBorderIcons(0);
  SetPosition(vcl::poScreenCenter);
  SetClientWidth(317);
  SetClientHeight(102);
  Font().SetName("System");
  Font().SetHeight(-12);
  Font().SetStyle(vcl::fsBold);
  Font().SetColor(vcl::clBlack);

  TimeLab = common::Place<vcl::TLabel>(this, 42, 28, 243, 15);
  TimeLab->Font().SetName("Arial");
  TimeLab->Font().SetHeight(-12);
  TimeLab->Font().SetStyle(0);
  TimeLab->Font().SetColor(vcl::clBlack);

  CanBut = common::Place<vcl::TButton>(this, 118, 61, 73, 33);
  CanBut->SetCaption("Cancel");
  CanBut->Font().SetName("Arial");
  CanBut->Font().SetHeight(-11);
  CanBut->Font().SetStyle(vcl::fsBold);
  // The handler keeps this, so it is valid only while the form lives.
  CanBut->OnClick = [this](vcl::TObject* s) { CanButClick(s); };
}

void TStatusForm::CanButClick(vcl::TObject* /*sender*/) { CaptureCancelled = 1; }

}  // namespace vandcap
