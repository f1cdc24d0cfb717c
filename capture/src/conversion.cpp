/*
 * Converts one chunk in place: rate, then channels, then width, each step shrinking count; rates
 * other than 22050 and 11025 keep every frame.
 */
#include "conversion.h"

namespace vandcap {

void ConvertChunk(uint8_t* audio, uint16_t& count, const CaptureRequest& request) {
  if (request.sample_rate == 22050) HalveRate(audio, count);
  // Two halvings keep one frame in four: 16 bytes become 4.
  if (request.sample_rate == 11025) {
    HalveRate(audio, count);
    HalveRate(audio, count);
  }
  switch (request.mode) {
    case ChannelMode::kMonoMix: MixToMono(audio, count); break;
    case ChannelMode::kLeftOnly: TakeLeft(audio, count); break;
    case ChannelMode::kRightOnly: TakeRight(audio, count); break;
    default: break;
  }
  if (!request.sixteen_bit) To8Bit(audio, count);
}

bool NeedsConversion(const CaptureRequest& request) {
  return request.sample_rate != 44100 || request.mode != ChannelMode::kStereo || !request.sixteen_bit;
}

}  // namespace vandcap
