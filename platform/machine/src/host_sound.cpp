/*
 * Plays 16-bit stereo sound through an ALSA stream opened nonblocking, so Open only reports
 * failures as text and Play never blocks on a full buffer. Play writes whole frames, waits between
 * tries when the device is full, and drops what is left after ten waits.
 */
#include "host_sound.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

namespace machine {

namespace {

constexpr unsigned kRate = 44100;
constexpr unsigned kLatencyMicroseconds = 300000;
constexpr int kWaitMilliseconds = 200;  // longest wait for room in the device's buffer
constexpr int kWaitsPerPlay = 10;

// ALSA reports its troubles on the terminal by default; ours come back as text instead.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<HostSound> HostSound::Open(std::string* why) {
  // Set before opening, so that a failing open prints nothing either.
  snd_lib_error_set_handler(Quiet);
  const char* device = std::getenv("VANDREL_SOUND_DEVICE");
  if (device == nullptr || *device == '\0') device = "default";
  snd_pcm_t* pcm = nullptr;
  int error = snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) {
    *why = std::string("no sound output \"") + device + "\" on this host (" + snd_strerror(error) + ")";
    return nullptr;
  }
  error =
      snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kRate, 1, kLatencyMicroseconds);
  if (error < 0) {
    snd_pcm_close(pcm);
    *why = std::string("the sound output \"") + device + "\" takes no 16-bit stereo at 44100 Hz (" +
           snd_strerror(error) + ")";
    return nullptr;
  }
  return std::unique_ptr<HostSound>(new HostSound(pcm));
}

HostSound::~HostSound() {
  auto* pcm = static_cast<snd_pcm_t*>(pcm_);
  // Drop rather than drain, so destruction does not wait for queued sound.
  snd_pcm_drop(pcm);
  snd_pcm_close(pcm);
}

bool HostSound::Play(std::span<const int16_t> samples) {
  auto* pcm = static_cast<snd_pcm_t*>(pcm_);
  // Two samples per frame; an odd last sample is not played.
  snd_pcm_uframes_t left = samples.size() / 2;
  const int16_t* at = samples.data();
  for (int waits = 0; left > 0;) {
    snd_pcm_sframes_t written = snd_pcm_writei(pcm, at, left);
    if (written == -EAGAIN) {
      // At most ten waits of 200 ms each, about two seconds, per call.
      if (++waits > kWaitsPerPlay) return true;  // the device keeps no pace: drop the rest
      snd_pcm_wait(pcm, kWaitMilliseconds);
      continue;
    }
    if (written < 0) {
      // Recovers from underruns and suspends without printing; only a failed recovery ends play.
      if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) return false;
      continue;
    }
    left -= static_cast<snd_pcm_uframes_t>(written);
    // Each written frame advances two samples.
    at += written * 2;
  }
  return true;
}

}  // namespace machine
