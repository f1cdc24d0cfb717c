// The CD Audio page: a player for the current drive's audio disc. The drive does the playing; the
// timer's section below reads what it does on every tick and shows it, and the buttons send the
// audio requests. The play position lives in QChannelInfo, which the drive's Q-channel rewrites
// while it plays or pauses and the buttons set while it is stopped.
#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "audio_pages.h"
#include "common/cdrom_access.h"
#include "common/text_utils.h"
#include "vandtest.h"

namespace vandwin {

uint16_t AudioState = kAudioNotEvaluated;
std::string AudioStateText;
common::TocRecord AudioToc{};
uint16_t FirstAudioTrack = 1;
uint16_t LastAudioTrack = 1;
uint16_t AudioTrackCount = 0;
int32_t AudioEndLba = 0;
common::QChannelRecord QChannelInfo{};

void ResetCdAudioGlobals() {
  AudioState = kAudioNotEvaluated;
  AudioStateText.clear();
  AudioToc = {};
  FirstAudioTrack = 1;
  LastAudioTrack = 1;
  AudioTrackCount = 0;
  AudioEndLba = 0;
  QChannelInfo = {};
}

namespace {

// The first two seconds of a track: a track-back click there goes to the track before.
constexpr int32_t kRestartSectors = 2 * common::kSectorsPerSecond;

// Bits 7-6 of the control byte: 00b two-channel and 10b four-channel audio; 01b and 11b data.
bool IsAudioEntry(const common::TocEntry& entry) { return (entry.control & common::kDataTrackControl) == 0; }

int EntryCount(const common::TocRecord& toc) { return std::min<int>(toc.entry_count, common::kMaxTocEntries); }

int32_t FirstAudioStart() { return common::MsfToLba(AudioToc.entry(FirstAudioTrack).start); }

std::string TwoDigits(int value) { return common::ZeroPadNumber(static_cast<uint8_t>(value), 2); }

// mm:ss of a count of sectors; a span that ends before the position (a stray track number, the
// drive beyond the last audio track) shows as no time left.
std::string MinutesSeconds(int32_t sectors) {
  common::MsfTime time{};
  common::FramesToMsf(std::max<int32_t>(sectors, 0), time);
  return TwoDigits(time.minute) + ":" + TwoDigits(time.second);
}

void SetCaptionIfChanged(vcl::TLabel* label, const std::string& text) {
  if (label->Caption() != text) label->SetCaption(text);
}

int32_t PositionLba() { return common::MsfToLba(QChannelInfo.disc_time); }

// Puts the position at the start of `track`, kept within the disc's audio tracks, and while the
// drive plays goes on playing from there.
void MoveToTrack(int track) {
  if (AudioTrackCount == 0) return;
  track = std::clamp<int>(track, FirstAudioTrack, LastAudioTrack);
  QChannelInfo.track = static_cast<uint8_t>(track);
  QChannelInfo.track_time = {};
  QChannelInfo.disc_time = AudioToc.entry(track).start;
  if (AudioState == kAudioPlaying) {
    common::DrvStopAudio();
    PlayToAudioEnd(PositionLba());
  }
}

uint16_t EvaluateAudioState() {
  if ((common::DrvDeviceStatus() & common::kDeviceDoorOpen) != 0) return kAudioDoorOpen;
  if (AudioTrackCount == 0) return kAudioNoTracks;
  common::AudioStatusRecord status{};
  bool playing = common::DrvGetAudioStatus(status);
  if (status.status == common::kAudioStatusPaused) return kAudioPaused;
  return playing ? kAudioPlaying : kAudioStopped;
}

// Which buttons a state enables: cdPlay, cdStop, cdPause, cdTBack, cdFBack, cdFFor, cdTFor.
constexpr std::array<std::array<bool, 7>, 5> kButtonsEnabled{{
    {true, false, false, true, false, false, true},     // stopped
    {false, true, true, true, true, true, true},        // playing
    {true, true, false, false, false, false, false},    // paused
    {false, false, false, false, false, false, false},  // door open
    {false, false, false, false, false, false, false},  // no audio tracks
}};

void ShowNewState(TForm1& form) {
  static const char* const kStateTexts[] = {"Stopped", "Playing", "Paused"};
  if (AudioState <= kAudioPaused) AudioStateText = kStateTexts[AudioState];
  vcl::TBitBtn* const buttons[] = {form.cdPlay,  form.cdStop, form.cdPause, form.cdTBack,
                                   form.cdFBack, form.cdFFor, form.cdTFor};
  static_assert(std::size(buttons) == kButtonsEnabled[0].size());
  for (size_t i = 0; i < std::size(buttons); ++i) buttons[i]->SetEnabled(kButtonsEnabled[AudioState][i]);

  if (AudioState == kAudioDoorOpen || AudioState == kAudioNoTracks) {
    form.cdNumTrack->SetCaption(AudioState == kAudioDoorOpen ? "Insert Disc" : "No audio tracks.");
    for (vcl::TLabel* label : {form.cdPlaytime, form.cdRemain, form.cdCurTrack, form.cdTrackAt, form.cdTrkRemain})
      label->SetCaption("");
    return;
  }
  form.cdNumTrack->SetCaption(common::IntToText(AudioTrackCount) + " Audio Tracks");
  form.cdPlaytime->SetCaption("Playing time " +
                              MinutesSeconds(TrackEndLba(LastAudioTrack, AudioToc) - FirstAudioStart()));
}

void ShowPosition(TForm1& form) {
  const int32_t position = PositionLba();
  const int track = QChannelInfo.track;
  SetCaptionIfChanged(form.cdRemain, MinutesSeconds(TrackEndLba(LastAudioTrack, AudioToc) - position) + " remaining");
  SetCaptionIfChanged(form.cdCurTrack, "Current Track " + TwoDigits(track));
  SetCaptionIfChanged(form.cdTrackAt, AudioStateText + " at " + TwoDigits(QChannelInfo.track_time.minute) + ":" +
                                          TwoDigits(QChannelInfo.track_time.second));
  SetCaptionIfChanged(form.cdTrkRemain, MinutesSeconds(TrackEndLba(track, AudioToc) - position) + " remaining");
}

}  // namespace

int32_t TrackEndLba(int track, const common::TocRecord& toc) {
  if (track > toc.last_track || track < toc.first_track) return 0;
  // The last track, and a track whose successor the table does not hold, end before the lead-out.
  if (track + 1 > toc.last_track || track + 1 > EntryCount(toc)) return common::MsfToLba(toc.lead_out) - 1;
  return common::MsfToLba(toc.entry(track + 1).start) - 1;
}

void FindAudioTracks() {
  const int count = EntryCount(AudioToc);
  FirstAudioTrack = static_cast<uint16_t>(count + 1);
  for (int i = count; i >= 1; --i)
    if (IsAudioEntry(AudioToc.entry(i))) FirstAudioTrack = static_cast<uint16_t>(i);
  LastAudioTrack = 0;
  for (int i = 1; i <= count; ++i)
    if (IsAudioEntry(AudioToc.entry(i))) LastAudioTrack = static_cast<uint16_t>(i);
  if (LastAudioTrack >= FirstAudioTrack) {
    AudioTrackCount = static_cast<uint16_t>(LastAudioTrack - FirstAudioTrack + 1);
    AudioEndLba = TrackEndLba(LastAudioTrack, AudioToc);
  } else {
    AudioTrackCount = 0;
  }
}

void ReadAudioToc() {
  if (!common::DrvReadToc(AudioToc)) AudioToc = {};
  FindAudioTracks();
}

void PlayToAudioEnd(int32_t start) {
  if (AudioTrackCount == 0 || start < 0 || AudioEndLba - start <= 0) return;
  common::DrvPlayAudio(static_cast<uint32_t>(start), static_cast<uint32_t>(AudioEndLba - start));
}

void RefreshCdAudioPage() {
  TForm1& form = *Form1;
  if (DiscChanged != 0) {
    // A new disc, another drive or a stop: the position goes back to the first audio track.
    DiscChanged = 0;
    ReadAudioToc();
    QChannelInfo = {};
    QChannelInfo.track = static_cast<uint8_t>(FirstAudioTrack);
    if (AudioTrackCount > 0) QChannelInfo.disc_time = AudioToc.entry(FirstAudioTrack).start;
  }

  const uint16_t old_state = AudioState;
  AudioState = EvaluateAudioState();
  if (AudioState != old_state) ShowNewState(form);

  if (AudioState == kAudioDoorOpen || AudioState == kAudioNoTracks) return;
  if (AudioState == kAudioPlaying || AudioState == kAudioPaused) common::DrvGetQChannel(QChannelInfo);
  ShowPosition(form);
}

void TForm1::cdPlayClick(vcl::TObject* /*sender*/) {
  if (AudioState == kAudioDoorOpen) return;
  // While paused the timer has just read the paused position, so play goes on from there.
  PlayToAudioEnd(PositionLba());
}

void TForm1::cdStopClick(vcl::TObject* /*sender*/) {
  // The first request pauses a playing drive, the second forgets the paused position.
  common::DrvStopAudio();
  common::DrvStopAudio();
  DiscChanged = 1;
}

void TForm1::cdPauseClick(vcl::TObject* /*sender*/) { common::DrvStopAudio(); }

void TForm1::cdTBackClick(vcl::TObject* /*sender*/) {
  int track = QChannelInfo.track;
  // Within its first two seconds a track gives way to the one before; later it starts again.
  if (common::MsfToFrames(QChannelInfo.track_time) < kRestartSectors && track > FirstAudioTrack) --track;
  MoveToTrack(track);
}

void TForm1::cdTForClick(vcl::TObject* /*sender*/) {
  if (QChannelInfo.track >= LastAudioTrack) return;
  MoveToTrack(QChannelInfo.track + 1);
}

namespace {

void StartScan(uint8_t backward) {
  if (AudioState != kAudioPlaying || PositionLba() < 0) return;
  common::DrvScanAudio(static_cast<uint32_t>(PositionLba()), backward);
}

// Ends a scan: play goes on from wherever the scan got to.
void EndScan() {
  common::DrvGetQChannel(QChannelInfo);
  common::DrvStopAudio();
  PlayToAudioEnd(PositionLba());
}

}  // namespace

void TForm1::cdFBackMouseDown(vcl::TObject* /*sender*/, vcl::TMouseButton /*button*/, vcl::TShiftState /*shift*/,
                              int /*x*/, int /*y*/) {
  StartScan(1);
}
void TForm1::cdFBackMouseUp(vcl::TObject* /*sender*/, vcl::TMouseButton /*button*/, vcl::TShiftState /*shift*/,
                            int /*x*/, int /*y*/) {
  EndScan();
}
void TForm1::cdFForMouseDown(vcl::TObject* /*sender*/, vcl::TMouseButton /*button*/, vcl::TShiftState /*shift*/,
                             int /*x*/, int /*y*/) {
  StartScan(0);
}
void TForm1::cdFForMouseUp(vcl::TObject* /*sender*/, vcl::TMouseButton /*button*/, vcl::TShiftState /*shift*/,
                           int /*x*/, int /*y*/) {
  EndScan();
}

}  // namespace vandwin
