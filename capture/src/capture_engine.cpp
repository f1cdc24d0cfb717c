#include "capture_engine.h"

#include <algorithm>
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
  common::FramesToMsf(remaining, time);  // MSF frames: sectors
  if (ProgressText) ProgressText(common::IntToText(remaining) + " blocks remaining (" + MsfText(time) + ")");
  DrainMessageQueue();
  return CaptureCancelled != 0;
}

namespace {

// Whether the capture may begin: a range of sectors, one of the three rates, and the heap it needs.
bool CanStart(const CaptureRequest& request) {
  return request.last_sector >= request.first_sector && IsCaptureRate(request.sample_rate) &&
         LargestHeapBlock() >= kCaptureHeapNeeded;
}

// Gives the header the file's `length`, writes it over the first one and closes the file.
void CloseUnderHeader(WaveFile& file, WaveHeader& header, uint32_t length) {
  FinishWaveHeader(header, length);
  file.Seek(0, dos::kSeekSet);
  file.Write(&header, sizeof header);
  file.Close();
}

// After a failed file operation: cuts the file after the audio written before the failure and
// closes it under a header that says so; when even that cannot be done, it goes. True when the
// file stays.
bool KeepAudioWritten(WaveFile& file, WaveHeader& header, uint64_t frames_held) {
  const auto good_length = static_cast<uint32_t>(sizeof header + frames_held * header.byte_rate / kCdFramesPerSecond);
  try {
    file.Seek(static_cast<int32_t>(good_length), dos::kSeekSet);
    file.Cut();
    CloseUnderHeader(file, header, good_length);
    return true;
  } catch (const CaptureFileError&) {
    file.Remove();
    return false;
  }
}

// The read loop of one capture: reads the track chunk by chunk into the writer, backs up where
// the drive refuses and places its re-reads, until the track is whole or the capture ends early.
// Frames are counted from the start of the disc's audio: sector s begins at frame s * 588.
class TrackCapture {
 public:
  TrackCapture(const CaptureRequest& request, AudioSource& source, TrackWriter& writer)
      : request_(request),
        source_(source),
        writer_(writer),
        audio_(source.Buffer()),
        first_(request.first_sector),
        last_(request.last_sector),
        end_((last_ + 1) * kFramesPerSector),
        next_(first_ * kFramesPerSector),
        owed_(source.ReReadOwed()) {
    outcome_.track_frames = static_cast<uint64_t>(end_ - next_);
  }

  void ReadTrack() {
    while (next_ < end_ && outcome_.end == CaptureEnd::kComplete) ReadNextChunk();
  }
  const CaptureOutcome& outcome() const { return outcome_; }

 private:
  // Shows the progress, then reads the chunk where the track goes on.
  void ReadNextChunk() {
    const int64_t sector = next_ / kFramesPerSector;
    if (ShowCaptureProgress(request_.first_sector, static_cast<int32_t>(sector), request_.last_sector)) {
      outcome_.end = CaptureEnd::kCancelled;
      return;
    }
    const int64_t count = std::min<int64_t>(last_ - sector + 1, in_place_ > 0 ? in_place_ : kChunkSectors);
    const ReadResult result = owed_ ? ReadResult::kRefused : Read(sector, count);
    owed_ = false;
    switch (result) {
      case ReadResult::kRead: return TakeChunk(sector, count);
      case ReadResult::kRefused: return BackUp(sector);
      case ReadResult::kFailed: return EndAt(EndOf(source_.LastFailure()), sector, count);
    }
  }

  // Plain reads land where asked; the frames of the sector already written are skipped.
  void TakeChunk(int64_t sector, int64_t count) {
    const auto skip = static_cast<uint32_t>(next_ - sector * kFramesPerSector);
    const auto frames = static_cast<uint32_t>(count * kFramesPerSector) - skip;
    AppendNew(audio_ + std::size_t{skip} * kFrameBytes, frames);
  }

  // Refused: back up six sectors (never before the track's first) and read again; the drive
  // may place the re-read off, so it is placed against the audio already written.
  void BackUp(int64_t sector) {
    const int64_t from = std::max(first_, sector - kBackUpSectors);
    const int64_t again = std::min<int64_t>(last_ - from + 1, kChunkSectors);
    ReadResult result = Read(from, again);
    for (int refused = 0; result == ReadResult::kRefused && refused < kMaxRefusedReReads; ++refused) {
      result = Read(from, again);
    }
    if (result == ReadResult::kRefused) return EndAt(CaptureEnd::kRefused, from, again);
    if (result == ReadResult::kFailed) return EndAt(EndOf(source_.LastFailure()), from, again);
    const auto reread_frames = static_cast<uint32_t>(again * kFramesPerSector);
    const uint8_t* reread = audio_;
    if (writer_.OverlapFrames() == 0) {
      // Nothing written yet to place it against: a plain read of the track's first sectors
      // after it gives that.
      reread_copy_.assign(audio_, audio_ + std::size_t{reread_frames} * kFrameBytes);
      reread = reread_copy_.data();
      if (!ReadTrackStart() || next_ >= end_) return;
    }
    PlaceReRead(sector, from, again, reread, reread_frames);
  }

  // Reads the track's first sectors and writes them; false when they were not read.
  bool ReadTrackStart() {
    const int64_t count = std::min<int64_t>(last_ - first_ + 1, kBackUpSectors);
    switch (Read(first_, count)) {
      case ReadResult::kRead: break;
      case ReadResult::kRefused:
        if (++fruitless_ >= kMaxFruitlessBackUps) EndAt(CaptureEnd::kRefused, first_, count);
        return false;
      case ReadResult::kFailed: EndAt(EndOf(source_.LastFailure()), first_, count); return false;
    }
    Append(audio_, static_cast<uint32_t>(count * kFramesPerSector));
    return true;
  }

  // Writes the re-read's new frames that are certain. When none are, the next read goes to the
  // same place, in place.
  void PlaceReRead(int64_t sector, int64_t from, int64_t again, const uint8_t* reread, uint32_t reread_frames) {
    const auto nominal_overlap = static_cast<uint32_t>(next_ - from * kFramesPerSector);
    const std::optional<Placement> placement =
        ResyncOverlap(writer_.overlap(), writer_.OverlapFrames(), reread, reread_frames, nominal_overlap);
    const uint32_t added = placement ? static_cast<uint32_t>(std::min<int64_t>(placement->agreed, end_ - next_)) : 0;
    if (added > 0) return AppendNew(reread + std::size_t{nominal_overlap - placement->shift} * kFrameBytes, added);
    if (++fruitless_ >= kMaxFruitlessBackUps) {
      if (placement) return EndAt(CaptureEnd::kUncertain, sector, std::min<int64_t>(last_ - sector + 1, kChunkSectors));
      return EndAt(CaptureEnd::kUnplaced, from, again);
    }
    in_place_ = in_place_ > 0 ? std::max<int64_t>(1, in_place_ / 2) : kChunkSectors - 1;
  }

  // Reads `count` sectors; the audio is put in frame order at once, before anything looks at it.
  ReadResult Read(int64_t sector, int64_t count) {
    const ReadResult result = source_.ReadCdda(static_cast<int32_t>(sector), static_cast<uint16_t>(count));
    if (result == ReadResult::kRead && reversed_frames_) {
      auto bytes = static_cast<uint16_t>(count * kSectorBytes);
      SwapFrameBytes(audio_, bytes);
    }
    return result;
  }

  void Append(const uint8_t* audio, uint32_t frames) {
    writer_.Append(audio, frames);
    next_ += frames;
  }
  // Audio that moves the capture on after back-ups that added none.
  void AppendNew(const uint8_t* audio, uint32_t frames) {
    Append(audio, frames);
    fruitless_ = 0;
    in_place_ = 0;
  }

  void EndAt(CaptureEnd why, int64_t sector, int64_t count) {
    outcome_.end = why;
    outcome_.failed_first = static_cast<int32_t>(sector);
    outcome_.failed_count = static_cast<uint16_t>(count);
  }

  const CaptureRequest& request_;
  AudioSource& source_;
  TrackWriter& writer_;
  uint8_t* const audio_;
  const bool reversed_frames_ = common::ModelClass == common::kSwappedAudioClass;
  const int64_t first_;
  const int64_t last_;
  const int64_t end_;
  CaptureOutcome outcome_;
  // The next frame of the track to go into the file.
  int64_t next_;
  // Back-ups in a row that added no audio.
  int fruitless_ = 0;
  // After a back-up that added nothing, the sectors there are read in place with fewer than a
  // chunk's sectors, halved after each further such back-up: a drive that refuses a full chunk
  // may read fewer, and a read that is not a re-read lands where asked. 0: full chunks.
  int64_t in_place_ = 0;
  // A drive that still owes a re-read (a capture before this one ended on refusals) may land
  // its next read off: the track's first read is then taken as the re-read of a refusal.
  bool owed_;
  // A re-read kept while the track's first sectors are read after it.
  std::vector<uint8_t> reread_copy_;
};

}  // namespace

CaptureOutcome CaptureTrack(const CaptureRequest& request, AudioSource& source) {
  if (!CanStart(request)) return CaptureOutcome{.end = CaptureEnd::kNotStarted};
  const auto sectors = static_cast<uint32_t>(int64_t{request.last_sector} - request.first_sector + 1);
  WaveHeader header = MakeWaveHeader(request.sample_rate, request.mode, request.sixteen_bit, sectors);
  WaveFile file(request.file_name);
  TrackWriter writer(file, request);
  TrackCapture capture(request, source, writer);
  try {
    file.Write(&header, sizeof header);
    capture.ReadTrack();
    writer.Flush();
    CloseUnderHeader(file, header, file.Seek(0, dos::kSeekEnd));
  } catch (CaptureFileError& error) {
    error.track_frames = capture.outcome().track_frames;
    error.frames_held = writer.frames_in_file();
    error.file_kept = KeepAudioWritten(file, header, error.frames_held);
    throw;
  }
  CaptureOutcome outcome = capture.outcome();
  outcome.frames_held = writer.frames_in_file();
  return outcome;
}

}  // namespace vandcap
