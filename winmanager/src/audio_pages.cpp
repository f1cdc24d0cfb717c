// The Audio Setup and CD Audio pages: declared stubs until those pages are built.
#include "common/toc.h"
#include "vandtest.h"

namespace vandwin {

uint16_t LastLeftVolume = 0;
uint16_t LastRightVolume = 0;

common::TocRecord AudioToc{};
uint16_t FirstAudioTrack = 1;
uint16_t LastAudioTrack = 1;
uint16_t AudioTrackCount = 0;
int32_t AudioEndLba = 0;
void FindAudioTracks() {}
int32_t TrackEndLba(int /*track*/, const common::TocRecord& /*toc*/) { return 0; }

void ShowChannelSettings(const common::ChannelSettings& /*settings*/) {}
void RefreshAudioSetupPage() {}
void RefreshCdAudioPage() {}

void TForm1::OutLeftCbChange(vcl::TObject* /*sender*/) {}
void TForm1::OutRightCbChange(vcl::TObject* /*sender*/) {}
void TForm1::Button1Click(vcl::TObject* /*sender*/) {}
void TForm1::VolumeSlValueChange(vcl::TObject* /*sender*/) {}
void TForm1::BalSlValueChange(vcl::TObject* /*sender*/) {}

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
