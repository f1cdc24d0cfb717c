/*
 * Builds the texts a capture shows the user. CaptureFileError's message names the operation and
 * the DOS error. HeldText turns frame counts into disc times and block counts, dividing by
 * kFramesPerSector, and EarlyEndMessage puts the reason for an early end in front of HeldText.
 */
#include "capture_messages.h"

#include "capture_units.h"
#include "common/toc.h"

namespace vandcap {

namespace {

const char* OperationName(CaptureFileError::Operation operation) {
  switch (operation) {
    case CaptureFileError::Operation::kCreate: return "create";
    case CaptureFileError::Operation::kWrite: return "write";
    case CaptureFileError::Operation::kSeek: return "seek";
    case CaptureFileError::Operation::kClose: return "close";
  }
  // Reached only for a value outside the four operations.
  return "use";
}

std::string Sectors(int32_t first, uint16_t count) {
  // A count of 0 or 1 names a single sector; first 1000 with count 16 gives "sectors 1000 to
  // 1015".
  return count <= 1 ? "sector " + std::to_string(first)
                    : "sectors " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

std::string TimeOfFrames(uint64_t frames) {
  common::MsfTime time;
  // A partial sector is dropped, so the time rounds down to whole sectors.
  common::FramesToMsf(static_cast<int32_t>(frames / kFramesPerSector), time);
  return MsfText(time);
}

}  // namespace

// kWrite with DOS error 5 gives "Capture file write failed (DOS error 5)".
CaptureFileError::CaptureFileError(Operation operation, uint16_t dos_error)
    : std::runtime_error(std::string("Capture file ") + OperationName(operation) + " failed (DOS error " +
                         std::to_string(dos_error) + ")"),
      operation_(operation),
      dos_error_(dos_error) {}

std::string HeldText(uint64_t frames_held, uint64_t track_frames) {
  return TimeOfFrames(frames_held) + " of the track's " + TimeOfFrames(track_frames) + " (" +
         std::to_string(frames_held / kFramesPerSector) + " of " + std::to_string(track_frames / kFramesPerSector) +
         " blocks)";
}

std::string EarlyEndMessage(const CaptureOutcome& outcome) {
  std::string what;
  const std::string sectors = Sectors(outcome.failed_first, outcome.failed_count);
  switch (outcome.end) {
    case CaptureEnd::kComplete:
    case CaptureEnd::kNotStarted:
    // These ends need no message, so the caller gets an empty text.
    case CaptureEnd::kCancelled: return {};
    case CaptureEnd::kRefused: what = "the drive kept refusing to read " + sectors; break;
    case CaptureEnd::kUnplaced:
      what = "the drive's reads of " + sectors + " could not be placed against the audio before them";
      break;
    case CaptureEnd::kUncertain:
      what = "the drive read " + sectors +
             " only after backing up, and its re-reads fit the repeating audio before them at more than one place";
      break;
    case CaptureEnd::kReadError: what = "the drive reported a read error in " + sectors; break;
    case CaptureEnd::kNoDisc: what = "the disc was taken out of the drive"; break;
    case CaptureEnd::kNoAnswer: what = "the drive did not finish reading " + sectors; break;
  }
  // A carriage return separates the reason from what the file holds.
  return "The capture ended early: " + what + ".\rThe file holds " +
         HeldText(outcome.frames_held, outcome.track_frames) + ".";
}

}  // namespace vandcap
