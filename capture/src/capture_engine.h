// The capture engine: reads an audio track in chunks of up to 16 sectors, re-aligns a chunk that
// the drive had to re-read, converts each chunk to the chosen format and writes the WAV file,
// showing the progress and serving the message queue between reads so that Cancel works.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "wave.h"

namespace vandcap {

inline constexpr uint16_t kChunkSectors = 16;
inline constexpr uint16_t kChunkBytes = kChunkSectors * kSectorBytes;  // 37,632
inline constexpr uint32_t kChunkFrames = kChunkBytes / kFrameBytes;    // 9,408
inline constexpr uint16_t kBackUpSectors = 6;
// Twice a full chunk: a capture does not start with less heap than that.
inline constexpr int32_t kCaptureHeapNeeded = 2 * kChunkBytes;

struct CaptureRequest {
  std::string file_name;  // DOS path of the WAV file
  int32_t first_sector = 0;
  int32_t last_sector = 0;  // included
  uint16_t sample_rate = 44100;
  ChannelMode mode = ChannelMode::kStereo;
  bool sixteen_bit = true;
};

// Digital audio from the drive.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Reads `count` sectors (1 to 16) from `first` into Buffer(): 0 read; 1 refused as an illegal
  // request (sense key 5, additional sense code BFh); 2 any other failure.
  virtual uint16_t ReadCdda(int32_t first, uint16_t count) = 0;
  // Where reads land; the engine converts the audio there. At least kChunkBytes long.
  virtual uint8_t* Buffer() = 0;
};

// A file operation of the capture failed; the file is closed by then.
class CaptureFileError : public std::runtime_error {
 public:
  enum class Operation { kCreate, kWrite, kSeek, kClose };
  CaptureFileError(Operation operation, uint16_t dos_error);
  Operation operation() const { return operation_; }
  uint16_t dos_error() const { return dos_error_; }

 private:
  Operation operation_;
  uint16_t dos_error_;
};

// Set by the progress window's Cancel button; the capture ends at its next progress step.
extern uint8_t CaptureCancelled;
// Re-entry guard of DrainMessageQueue (1 when it may run).
extern uint8_t PumpReady;
// Shows the progress text (the progress window's label).
extern std::function<void(const std::string&)> ProgressText;
void ResetCaptureEngineGlobals();  // the three above as at the program's load

// Frame i of the previous chunk and frame j of the re-read chunk that start one sector of
// equal frames; the smallest j wins, and for it the smallest i.
struct OverlapMatch {
  uint32_t i = 0;
  uint32_t j = 0;
};
std::optional<OverlapMatch> FindOverlapMatch(const uint8_t* previous, const uint8_t* chunk);

// Aligns a re-read chunk (16 sectors, starting 6 sectors before the end of the previous chunk)
// with the previous chunk and keeps only what follows the previous chunk's last frame, moved to
// the start of the chunk; without a usable match, the nominal position (from byte 14,112).
void ResyncOverlap(uint8_t* chunk, const uint8_t* previous, uint16_t& count);
// The nominal position alone: the re-read chunk from its seventh sector on.
void TakeNominalOverlap(uint8_t* chunk, uint16_t& count);

// Shows the sectors still to read and their playing time, serves the message queue, and tells
// whether the capture was cancelled. `first` is not used.
bool ShowCaptureProgress(int32_t first, int32_t current, int32_t last);
// Dispatches the waiting messages (a call from within one of them does nothing).
void DrainMessageQueue();

// Writes the track to the WAV file. Returns without a file for an empty range, a rate that is
// not one of the three, or too little heap. Throws CaptureFileError when a file operation fails.
void CaptureTrack(const CaptureRequest& request, AudioSource& source);

}  // namespace vandcap
