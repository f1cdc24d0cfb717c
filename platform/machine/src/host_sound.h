// The host's sound output, where the host has one: 16-bit stereo at 44100 Hz through ALSA (its
// "default" device, or the one VANDREL_SOUND_DEVICE names). A host without sound gives no output
// and the reason; nothing is printed by the library, and no write waits more than a moment.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace machine {

class HostSound {
 public:
  // The output, or nullptr with the reason in *why.
  static std::unique_ptr<HostSound> Open(std::string* why);
  ~HostSound();
  HostSound(const HostSound&) = delete;
  HostSound& operator=(const HostSound&) = delete;

  // Plays interleaved left and right samples; false once the device has failed (what was not
  // played is dropped).
  bool Play(std::span<const int16_t> samples);

 private:
  explicit HostSound(void* pcm) : pcm_(pcm) {}
  void* pcm_;
};

}  // namespace machine
