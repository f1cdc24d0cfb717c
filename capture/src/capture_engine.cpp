#include "capture_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture_units.h"
#include "common/models.h"
#include "common/text_utils.h"
#include "dos/dos.h"
#include "placement.h"
#include "track_writer.h"
#include "win/user.h"

namespace vandcap {

uint8_t CaptureCancelled = 0;
uint8_t PumpReady = 1;
std::function<void(const std::string&)> ProgressText;

void ResetCaptureEngineGlobals() {
  CaptureCancelled = 0;
  PumpReady = 1;
  ProgressText = nullptr;
}

namespace {

// Messages dispatched by one drain at most: a handler that keeps posting, or a timer that is
// always due, must not hold the capture.
constexpr int kMaxMessagesPerDrain = 1000;
// Re-reads of one back-up that the drive may refuse before the capture gives up.
constexpr int kMaxRefusedReReads = 8;
// Back-ups in a row that add no audio (no placement, or none that is certain) before the capture
// gives up.
constexpr int kMaxFruitlessBackUps = 8;
// Frames of CD audio a second.
constexpr uint64_t kCdFramesPerSecond = 44100;

CaptureEnd EndOf(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::kNoDisc: return CaptureEnd::kNoDisc;
    case ReadFailure::kNoAnswer: return CaptureEnd::kNoAnswer;
    case ReadFailure::kError: break;
  }
  return CaptureEnd::kReadError;
}

}  // namespace

void DrainMessageQueue() {
  if (PumpReady == 0) return;
  PumpReady = 0;
  struct Ready {
    ~Ready() { PumpReady = 1; }
  } ready;
  win::MSG msg;
  for (int served = 0; served < kMaxMessagesPerDrain && win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE); ++served) {
    win::TranslateMessage(&msg);
    win::DispatchMessage(&msg);
  }
}

bool ShowCaptureProgress(int32_t /*first*/, int32_t current, int32_t last) {
  const int32_t remaining = last - current + 1;
  common::MsfTime time;
  common::FramesToMsf(remaining, time);
  if (ProgressText) ProgressText(common::IntToText(remaining) + " blocks remaining (" + MsfText(time) + ")");
  DrainMessageQueue();
  return CaptureCancelled != 0;
}

CaptureOutcome CaptureTrack(const CaptureRequest& request, AudioSource& source) {
  CaptureOutcome outcome;
  const int64_t first = request.first_sector;
  const int64_t last = request.last_sector;
  if (last < first || !IsCaptureRate(request.sample_rate) || LargestHeapBlock() < kCaptureHeapNeeded) {
    outcome.end = CaptureEnd::kNotStarted;
    return outcome;
  }
  WaveHeader header =
      MakeWaveHeader(request.sample_rate, request.mode, request.sixteen_bit, static_cast<uint32_t>(last - first + 1));
  // Frames are counted from the start of the disc's audio: sector s begins at frame s * 588.
  const int64_t begin = first * kFramesPerSector;
  const int64_t end = (last + 1) * kFramesPerSector;
  outcome.track_frames = static_cast<uint64_t>(end - begin);

  WaveFile file(request.file_name);
  TrackWriter writer(file, request);
  uint8_t* audio = source.Buffer();
  // A re-read kept while the track's first sectors are read after it.
  std::vector<uint8_t> reread_copy;
  const bool reversed_frames = common::ModelClass == common::kSwappedAudioClass;
  // Reads `count` sectors; the audio is put in frame order at once, before anything looks at it.
  auto read = [&](int64_t sector, int64_t count) {
    const ReadResult result = source.ReadCdda(static_cast<int32_t>(sector), static_cast<uint16_t>(count));
    if (result == ReadResult::kRead && reversed_frames) {
      auto bytes = static_cast<uint16_t>(count * kSectorBytes);
      SwapFrameBytes(audio, bytes);
    }
    return result;
  };
  auto ended = [&](CaptureEnd why, int64_t sector, int64_t count) {
    outcome.end = why;
    outcome.failed_first = static_cast<int32_t>(sector);
    outcome.failed_count = static_cast<uint16_t>(count);
  };

  // The next frame of the track to go into the file.
  int64_t next = begin;
  int fruitless = 0;
  // After a back-up that added nothing, the sectors there are read in place with fewer than a
  // chunk's sectors, halved after each further such back-up: a drive that refuses a full chunk
  // may read fewer, and a read that is not a re-read lands where asked. 0: full chunks.
  int64_t in_place = 0;
  // A drive that still owes a re-read (a capture before this one ended on refusals) may land
  // its next read off: the track's first read is then taken as the re-read of a refusal.
  bool owed = source.ReReadOwed();
  try {
    file.Write(&header, sizeof header);
    while (next < end) {
      const int64_t sector = next / kFramesPerSector;
      if (ShowCaptureProgress(request.first_sector, static_cast<int32_t>(sector), request.last_sector)) {
        outcome.end = CaptureEnd::kCancelled;
        break;
      }
      const int64_t count = std::min<int64_t>(last - sector + 1, in_place > 0 ? in_place : kChunkSectors);
      ReadResult result = owed ? ReadResult::kRefused : read(sector, count);
      owed = false;
      if (result == ReadResult::kRead) {
        // Plain reads land where asked; the frames of the sector already written are skipped.
        const auto skip = static_cast<uint32_t>(next - sector * kFramesPerSector);
        const auto frames = static_cast<uint32_t>(count * kFramesPerSector) - skip;
        writer.Append(audio + std::size_t{skip} * kFrameBytes, frames);
        next += frames;
        fruitless = 0;
        in_place = 0;
        continue;
      }
      if (result != ReadResult::kRefused) {
        ended(EndOf(source.LastFailure()), sector, count);
        break;
      }

      // Refused: back up six sectors (never before the track's first) and read again; the drive
      // may place the re-read off, so it is placed against the audio already written.
      const int64_t from = std::max(first, sector - kBackUpSectors);
      const int64_t again = std::min<int64_t>(last - from + 1, kChunkSectors);
      result = read(from, again);
      for (int refused = 0; result == ReadResult::kRefused && refused < kMaxRefusedReReads; ++refused)
        result = read(from, again);
      if (result == ReadResult::kRefused) {
        ended(CaptureEnd::kRefused, from, again);
        break;
      }
      if (result != ReadResult::kRead) {
        ended(EndOf(source.LastFailure()), from, again);
        break;
      }
      const auto reread_frames = static_cast<uint32_t>(again * kFramesPerSector);
      const uint8_t* reread = audio;
      if (writer.OverlapFrames() == 0) {
        // Nothing written yet to place it against: a plain read of the track's first sectors
        // after it gives that.
        reread_copy.assign(audio, audio + std::size_t{reread_frames} * kFrameBytes);
        reread = reread_copy.data();
        const int64_t start_count = std::min<int64_t>(last - first + 1, kBackUpSectors);
        result = read(first, start_count);
        if (result == ReadResult::kFailed) {
          ended(EndOf(source.LastFailure()), first, start_count);
          break;
        }
        if (result == ReadResult::kRefused) {
          if (++fruitless >= kMaxFruitlessBackUps) {
            ended(CaptureEnd::kRefused, first, start_count);
            break;
          }
          continue;
        }
        const auto frames = static_cast<uint32_t>(start_count * kFramesPerSector);
        writer.Append(audio, frames);
        next += frames;
        if (next >= end) break;
      }
      const auto nominal_overlap = static_cast<uint32_t>(next - from * kFramesPerSector);
      const std::optional<Placement> placement =
          ResyncOverlap(writer.overlap(), writer.OverlapFrames(), reread, reread_frames, nominal_overlap);
      const uint32_t added = placement ? static_cast<uint32_t>(std::min<int64_t>(placement->agreed, end - next)) : 0;
      if (added == 0) {
        // Nothing certain: the next read goes to the same place, in place.
        if (++fruitless >= kMaxFruitlessBackUps) {
          if (placement) {
            ended(CaptureEnd::kUncertain, sector, std::min<int64_t>(last - sector + 1, kChunkSectors));
          } else {
            ended(CaptureEnd::kUnplaced, from, again);
          }
          break;
        }
        in_place = in_place > 0 ? std::max<int64_t>(1, in_place / 2) : kChunkSectors - 1;
        continue;
      }
      writer.Append(reread + std::size_t{nominal_overlap - placement->shift} * kFrameBytes, added);
      next += added;
      fruitless = 0;
      in_place = 0;
    }
    writer.Flush();
    outcome.frames_held = writer.frames_in_file();
    const uint32_t length = file.Seek(0, dos::kSeekEnd);
    FinishWaveHeader(header, length);
    file.Seek(0, dos::kSeekSet);
    file.Write(&header, sizeof header);
    file.Close();
  } catch (CaptureFileError& error) {
    // The file keeps the audio written before the failure under a header that says so; when even
    // that cannot be done, it goes.
    error.track_frames = outcome.track_frames;
    error.frames_held = writer.frames_in_file();
    const auto good_length =
        static_cast<uint32_t>(sizeof header + error.frames_held * header.byte_rate / kCdFramesPerSecond);
    try {
      file.Seek(static_cast<int32_t>(good_length), dos::kSeekSet);
      file.Cut();
      FinishWaveHeader(header, good_length);
      file.Seek(0, dos::kSeekSet);
      file.Write(&header, sizeof header);
      file.Close();
      error.file_kept = true;
    } catch (const CaptureFileError&) {
      file.Remove();
      error.file_kept = false;
    }
    throw;
  }
  return outcome;
}

}  // namespace vandcap
