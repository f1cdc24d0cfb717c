#include "vandtest.h"

#include "win/user.h"

namespace vandwin {

TForm1* Form1 = nullptr;

TForm1::TForm1(vcl::TComponent* owner) : vcl::TForm(owner) {
  SetCaption("Vandrel Manager");
  SetBorderStyle(vcl::bsSingle);
  SetBorderIcons(vcl::biSystemMenu | vcl::biMinimize);
  SetClientWidth(305);
  SetClientHeight(125);
  Font().SetName("System");
  Font().SetHeight(-13);
  OnCreate = [this](vcl::TObject* sender) { FormCreate(sender); };
}

void TForm1::FormCreate(vcl::TObject* /*sender*/) {
  // The window's outer corner lies on the desktop's bottom-right corner.
  win::RECT desktop;
  win::GetWindowRect(win::GetDesktopWindow(), &desktop);
  SetLeft(desktop.right - Width());
  SetTop(desktop.bottom - Height());
}

}  // namespace vandwin
