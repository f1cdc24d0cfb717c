// The CD Audio page: declared stubs until the page is built.
#include "vandtest.h"

namespace vandwin {

void RefreshCdAudioPage() {}

void TForm1::cdPlayClick(vcl::TObject* /*sender*/) {}
void TForm1::cdStopClick(vcl::TObject* /*sender*/) {}
void TForm1::cdPauseClick(vcl::TObject* /*sender*/) {}
void TForm1::cdTBackClick(vcl::TObject* /*sender*/) {}
void TForm1::cdTForClick(vcl::TObject* /*sender*/) {}
void TForm1::cdFBackMouseDown(vcl::TObject* /*sender*/, vcl::TMouseButton /*button*/, vcl::TShiftState /*shift*/,
                              int /*x*/, int /*y*/) {}
void TForm1::cdFBackMouseUp(vcl::TObject* /*sender*/, vcl::TMouseButton /*button*/, vcl::TShiftState /*shift*/,
                            int /*x*/, int /*y*/) {}
void TForm1::cdFForMouseDown(vcl::TObject* /*sender*/, vcl::TMouseButton /*button*/, vcl::TShiftState /*shift*/,
                             int /*x*/, int /*y*/) {}
void TForm1::cdFForMouseUp(vcl::TObject* /*sender*/, vcl::TMouseButton /*button*/, vcl::TShiftState /*shift*/,
                           int /*x*/, int /*y*/) {}

}  // namespace vandwin
