// The Audio Setup page: which disc channel feeds each output, the volume and the balance of the
// current drive's CD audio. The drive holds the settings; the page reads them back on every timer
// tick and shows them again whenever a volume differs from what it last showed or sent.
#include <cmath>
#include <limits>

#include "audio_pages.h"
#include "common/cdrom_access.h"
#include "vandtest.h"

namespace vandwin {

uint16_t LastLeftVolume = 0;
uint16_t LastRightVolume = 0;

void ResetAudioSetupGlobals() {
  LastLeftVolume = 0;
  LastRightVolume = 0;
}

namespace {

// The volume arithmetic is done in 80-bit extended precision (long double), step by step as the
// formulas are written: in double precision some volume and balance pairs land on the other side
// of a half and round one step off. Nearest whole number, an exact half going to the even
// neighbour.
using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64, "long double must be the x87 80-bit format");
int RoundEven(Extended value) { return static_cast<int>(std::nearbyintl(value)); }

uint8_t& LeftVolume(common::ChannelSettings& settings) { return settings.volume(0); }
uint8_t& RightVolume(common::ChannelSettings& settings) { return settings.volume(1); }

void RememberVolumes(common::ChannelSettings& settings) {
  LastLeftVolume = LeftVolume(settings);
  LastRightVolume = RightVolume(settings);
}

// The drive's settings, for a handler that changes some of them and writes them all back. A read
// the drive refuses yields nothing: writing back a cleared record would feed both outputs from the
// left channel and silence outputs 2 and 3.
bool ReadChannels(common::ChannelSettings& settings) {
  settings = {};
  return common::DrvGetAudioChannels(settings);
}

}  // namespace

void ApplyBalance(common::ChannelSettings& settings, int volume, int balance) {
  int left = volume;
  int right = volume;
  if (balance < kBalanceCentre) {
    right = RoundEven(volume * (balance / Extended{100.0}));
  } else if (balance > kBalanceCentre) {
    left = RoundEven(volume * ((200 - balance) / Extended{100.0}));
  }
  LeftVolume(settings) = static_cast<uint8_t>(left);
  RightVolume(settings) = static_cast<uint8_t>(right);
}

void ShowChannelSettings(const common::ChannelSettings& settings) {
  TForm1& form = *Form1;
  form.OutLeftCb->SetItemIndex(settings.bytes[0]);
  form.OutRightCb->SetItemIndex(1 - settings.bytes[2]);
  const int left = settings.bytes[1];
  const int right = settings.bytes[3];
  if (left + right == 0) {
    form.VolumeSl->SetValue(0);
    form.BalSl->SetValue(kBalanceCentre);
  } else if (left > right) {
    form.BalSl->SetValue(static_cast<int16_t>(RoundEven(Extended(right) / left * 100.0L)));
    form.VolumeSl->SetValue(static_cast<int16_t>(left));
  } else {
    form.BalSl->SetValue(static_cast<int16_t>(200 - RoundEven(Extended(left) / right * 100.0L)));
    form.VolumeSl->SetValue(static_cast<int16_t>(right));
  }
}

void RefreshAudioSetupPage() {
  common::ChannelSettings settings{};
  common::DrvGetAudioChannels(settings);
  if (LeftVolume(settings) == LastLeftVolume && RightVolume(settings) == LastRightVolume) return;
  RememberVolumes(settings);
  ShowChannelSettings(settings);
}

void TForm1::VolumeSlValueChange(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  common::ChannelSettings settings;
  if (!ReadChannels(settings)) return;
  ApplyBalance(settings, VolumeSl->Value(), BalSl->Value());
  RememberVolumes(settings);
  common::DrvSetAudioChannels(settings);
}

void TForm1::BalSlValueChange(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  // Near the centre the balance snaps to it; the change runs this handler once more with 100.
  if (BalSl->Value() >= 90 && BalSl->Value() <= 110) BalSl->SetValue(kBalanceCentre);
  common::ChannelSettings settings;
  if (!ReadChannels(settings)) return;
  const int left = LeftVolume(settings);
  const int right = RightVolume(settings);
  // With both outputs silent there is no volume to share out.
  if (left + right == 0) return;
  ApplyBalance(settings, left > right ? left : right, BalSl->Value());
  RememberVolumes(settings);
  common::DrvSetAudioChannels(settings);
}

void TForm1::OutLeftCbChange(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  common::ChannelSettings settings;
  if (!ReadChannels(settings)) return;
  settings.input(0) = static_cast<uint8_t>(OutLeftCb->ItemIndex());
  common::DrvSetAudioChannels(settings);
}

void TForm1::OutRightCbChange(vcl::TObject* /*sender*/) {
  if (BusyCount != 0) return;
  common::ChannelSettings settings;
  if (!ReadChannels(settings)) return;
  settings.input(1) = static_cast<uint8_t>(1 - OutRightCb->ItemIndex());
  common::DrvSetAudioChannels(settings);
}

void TForm1::Button1Click(vcl::TObject* /*sender*/) {
  // Both outputs at full volume from their own channel; outputs 2 and 3 silent.
  common::ChannelSettings settings{};
  settings.input(0) = 0;
  settings.volume(0) = 255;
  settings.input(1) = 1;
  settings.volume(1) = 255;
  RememberVolumes(settings);
  common::DrvSetAudioChannels(settings);
  BusyScope busy;
  VolumeSl->SetValue(255);
  BalSl->SetValue(kBalanceCentre);
  OutLeftCb->SetItemIndex(0);
  OutRightCb->SetItemIndex(0);
}

}  // namespace vandwin
