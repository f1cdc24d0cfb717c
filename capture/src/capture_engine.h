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

// What a read of the drive gave.
enum class ReadResult : uint8_t {
  kRead,     // the sectors are in the buffer
  kRefused,  // refused as an illegal request (sense key 5, additional sense code BFh)
  kFailed,   // any other failure
};

// Why a read failed (ReadResult::kFailed).
enum class ReadFailure : uint8_t {
  kError,     // the drive reported an error
  kNoDisc,    // no disc in the drive, or its door open
  kNoAnswer,  // the request never finished
};

// Digital audio from the drive.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Reads `count` sectors (1 to 16) from `first` into Buffer().
  virtual ReadResult ReadCdda(int32_t first, uint16_t count) = 0;
  // Where reads land; the engine converts the audio there. At least kChunkBytes long.
  virtual uint8_t* Buffer() = 0;
  // Why the last read that gave kFailed failed.
  virtual ReadFailure LastFailure() const { return ReadFailure::kError; }
  // Whether the drive's last read, before this capture, was refused: its next read is the
  // re-read it owes and may land off from where asked.
  virtual bool ReReadOwed() const { return false; }
};

// How a capture ended.
enum class CaptureEnd : uint8_t {
  kComplete,    // the whole track is in the file
  kNotStarted,  // an empty range, a rate that is not one of the three, or too little heap: no file
  kCancelled,
  kRefused,    // the drive kept refusing the re-reads of a back-up
  kUnplaced,   // the drive's re-reads could not be placed against the audio before them
  kUncertain,  // the drive read only re-reads, and they fit the repeating audio before them at several places
  kReadError,
  kNoDisc,
  kNoAnswer,
};

struct CaptureOutcome {
  CaptureEnd end = CaptureEnd::kComplete;
  int32_t failed_first = 0;  // the sectors of the read that ended the capture early
  uint16_t failed_count = 0;
  uint64_t frames_held = 0;  // frames of the track in the file (44,100 a second)
  uint64_t track_frames = 0;
};

// A file operation of the capture failed. The file is closed by then, and either finished as a
// valid WAV file with the audio written before the failure (frames_held) or removed.
class CaptureFileError : public std::runtime_error {
 public:
  enum class Operation { kCreate, kWrite, kSeek, kClose };
  CaptureFileError(Operation operation, uint16_t dos_error);
  Operation operation() const { return operation_; }
  uint16_t dos_error() const { return dos_error_; }

  // Set by the capture when it has made the file what it is left as.
  bool file_kept = false;
  uint64_t frames_held = 0;
  uint64_t track_frames = 0;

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

// Shows the sectors still to read and their playing time, serves the message queue, and tells
// whether the capture was cancelled. `first` is not used.
bool ShowCaptureProgress(int32_t first, int32_t current, int32_t last);
// Dispatches the waiting messages (a call from within one of them does nothing).
void DrainMessageQueue();

// Writes the track to the WAV file and tells how the capture ended. Makes no file for an empty
// range, a rate that is not one of the three, or too little heap. Whatever ends it, the file
// holds only audio the drive delivered for its place, in order, under a header that matches it.
// Throws CaptureFileError when a file operation fails.
CaptureOutcome CaptureTrack(const CaptureRequest& request, AudioSource& source);

}  // namespace vandcap
