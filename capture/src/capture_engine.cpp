#include "capture_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture_units.h"
#include "common/models.h"
#include "common/text_utils.h"
#include "dos/dos.h"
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

// DOS writes fewer bytes than asked when the disk is full, without an error code; this is the
// extended error DOS has for it.
constexpr uint16_t kErrorDiskFull = 39;
// Messages dispatched by one drain at most: a handler that keeps posting, or a timer that is
// always due, must not hold the capture.
constexpr int kMaxMessagesPerDrain = 1000;
// Re-reads of one back-up that the drive may refuse before the capture gives up.
constexpr int kMaxRefusedReReads = 8;
// Back-ups in a row that add no audio (no placement, or none that is certain) before the capture
// gives up.
constexpr int kMaxFruitlessBackUps = 8;
// The audio kept for placing re-reads (the OverlapBuffer): the last full chunk's worth written.
constexpr uint32_t kOverlapFrames = kChunkFrames;
// Frames converted together: a multiple of what the rate conversion takes in (four frames at
// 11025 Hz), so that every frame is treated as in a capture of whole sectors.
constexpr uint32_t kConversionGroup = 4;
// Frames of CD audio a second.
constexpr uint64_t kCdFramesPerSecond = 44100;

const char* OperationName(CaptureFileError::Operation operation) {
  switch (operation) {
    case CaptureFileError::Operation::kCreate: return "create";
    case CaptureFileError::Operation::kWrite: return "write";
    case CaptureFileError::Operation::kSeek: return "seek";
    case CaptureFileError::Operation::kClose: return "close";
  }
  return "use";
}

uint32_t FrameAt(const uint8_t* audio, uint32_t frame) {
  uint32_t value;
  std::memcpy(&value, audio + std::size_t{frame} * kFrameBytes, sizeof value);
  return value;
}

// Whether `frames` frames agree at the two places.
bool SameFrames(const uint8_t* a, const uint8_t* b, uint32_t frames) {
  return std::memcmp(a, b, std::size_t{frames} * kFrameBytes) == 0;
}

// How many frames from the two places agree, up to `limit`.
uint32_t AgreeingFrames(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  constexpr uint32_t kBlock = 256;
  uint32_t k = 0;
  while (k + kBlock <= limit &&
         SameFrames(a + std::size_t{k} * kFrameBytes, b + std::size_t{k} * kFrameBytes, kBlock)) {
    k += kBlock;
  }
  while (k < limit && FrameAt(a, k) == FrameAt(b, k)) ++k;
  return k;
}

std::vector<uint32_t> FramesOf(const uint8_t* audio, uint32_t frames) {
  std::vector<uint32_t> out(frames);
  std::memcpy(out.data(), audio, std::size_t{frames} * kFrameBytes);
  return out;
}

// For each length k + 1 of a prefix of `p`, the length of its longest proper prefix that is also
// its suffix.
std::vector<uint32_t> PrefixFunction(std::span<const uint32_t> p) {
  std::vector<uint32_t> pi(p.size());
  for (std::size_t k = 1; k < p.size(); ++k) {
    uint32_t q = pi[k - 1];
    while (q > 0 && p[k] != p[q]) q = pi[q - 1];
    if (p[k] == p[q]) ++q;
    pi[k] = q;
  }
  return pi;
}

// The length of the longest prefix of `p` that ends `text`.
uint32_t MatchedAtEnd(std::span<const uint32_t> p, const std::vector<uint32_t>& pi, std::span<const uint32_t> text) {
  uint32_t q = 0;
  for (uint32_t frame : text) {
    if (q == p.size()) q = pi[q - 1];
    while (q > 0 && frame != p[q]) q = pi[q - 1];
    if (frame == p[q]) ++q;
  }
  return q;
}

// Calls `found` with the end (one past) of every place where `p` lies whole in `text`.
template <class Found>
void ForEachOccurrence(const std::vector<uint32_t>& p, const std::vector<uint32_t>& pi,
                       const std::vector<uint32_t>& text, Found found) {
  uint32_t q = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (q == p.size()) q = pi[q - 1];
    while (q > 0 && text[k] != p[q]) q = pi[q - 1];
    if (text[k] == p[q]) ++q;
    if (q == p.size()) found(k + 1);
  }
}

// The capture's file through DOS; closed on every way out.
class WaveFile {
 public:
  explicit WaveFile(std::string path) : path_(std::move(path)) {
    Check(dos::CreateFile(path_, 0, handle_), CaptureFileError::Operation::kCreate);
    open_ = true;
  }
  ~WaveFile() {
    if (open_) (void)dos::CloseFile(handle_);
  }
  WaveFile(const WaveFile&) = delete;
  WaveFile& operator=(const WaveFile&) = delete;

  void Write(const void* data, uint32_t length) {
    uint32_t written = 0;
    Check(dos::WriteFile(handle_, {static_cast<const uint8_t*>(data), length}, written),
          CaptureFileError::Operation::kWrite);
    if (written != length) throw CaptureFileError(CaptureFileError::Operation::kWrite, kErrorDiskFull);
  }
  uint32_t Seek(int32_t offset, uint8_t origin) {
    uint32_t position = 0;
    Check(dos::SeekFile(handle_, offset, origin, position), CaptureFileError::Operation::kSeek);
    return position;
  }
  // Cuts the file at its current position (a DOS write of no bytes).
  void Cut() {
    uint32_t written = 0;
    Check(dos::WriteFile(handle_, {}, written), CaptureFileError::Operation::kWrite);
  }
  void Close() {
    open_ = false;
    Check(dos::CloseFile(handle_), CaptureFileError::Operation::kClose);
  }
  // Closes the file if it is open and deletes it; failures are of no further use here.
  void Remove() {
    if (open_) (void)dos::CloseFile(handle_);
    open_ = false;
    (void)dos::DeleteFile(path_);
  }

 private:
  static void Check(uint16_t error, CaptureFileError::Operation operation) {
    if (error != dos::kErrorNone) throw CaptureFileError(operation, error);
  }

  std::string path_;
  uint16_t handle_ = 0;
  bool open_ = false;
};

// Rate, channels, width, in that order, each only when it applies.
void ConvertChunk(uint8_t* audio, uint16_t& count, const CaptureRequest& request) {
  if (request.sample_rate == 22050) HalveRate(audio, count);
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

// The audio of the track as it goes into the file, in order: it keeps the last kOverlapFrames
// frames written in the OverlapBuffer for placing re-reads, and converts whole groups of frames, holding back the few
// that do not yet make a group, so that the file is the same however the reads cut the track.
class TrackWriter {
 public:
  TrackWriter(WaveFile& file, const CaptureRequest& request)
      : file_(file), request_(request), convert_(NeedsConversion(request)) {}

  const uint8_t* overlap() const { return overlap_buffer_.data() + (overlap_end_ - OverlapFrames()) * kFrameBytes; }
  uint32_t OverlapFrames() const { return std::min(overlap_end_, kOverlapFrames); }
  // Frames whose converted bytes are in the file.
  uint64_t frames_in_file() const { return frames_in_file_; }

  // The next `frames` frames of the track (at most a chunk).
  void Append(const uint8_t* audio, uint32_t frames) {
    Remember(audio, frames);
    if (!convert_ && held_ == 0) {
      file_.Write(audio, frames * kFrameBytes);
      frames_in_file_ += frames;
      return;
    }
    std::memcpy(staging_.data() + held_ * kFrameBytes, audio, std::size_t{frames} * kFrameBytes);
    const uint32_t total = held_ + frames;
    const uint32_t whole = total / kConversionGroup * kConversionGroup;
    Write(whole);
    held_ = total - whole;
    std::memmove(staging_.data(), staging_.data() + std::size_t{whole} * kFrameBytes, std::size_t{held_} * kFrameBytes);
  }
  // Writes the frames held back (only a capture that ended early has any).
  void Flush() {
    Write(held_);
    held_ = 0;
  }

 private:
  void Remember(const uint8_t* audio, uint32_t frames) {
    if (overlap_end_ + frames > 2 * kOverlapFrames) {
      // A full chunk alone makes the whole overlap: nothing older needs to stay.
      const uint32_t keep = frames >= kOverlapFrames ? 0 : OverlapFrames();
      std::memmove(overlap_buffer_.data(), overlap(), std::size_t{keep} * kFrameBytes);
      overlap_end_ = keep;
    }
    std::memcpy(overlap_buffer_.data() + std::size_t{overlap_end_} * kFrameBytes, audio,
                std::size_t{frames} * kFrameBytes);
    overlap_end_ += frames;
  }
  void Write(uint32_t frames) {
    auto bytes = static_cast<uint16_t>(frames * kFrameBytes);
    ConvertChunk(staging_.data(), bytes, request_);
    file_.Write(staging_.data(), bytes);
    frames_in_file_ += frames;
  }

  WaveFile& file_;
  const CaptureRequest& request_;
  const bool convert_;
  std::vector<uint8_t> overlap_buffer_ = std::vector<uint8_t>(2 * kOverlapFrames * kFrameBytes);
  uint32_t overlap_end_ = 0;
  std::vector<uint8_t> staging_ = std::vector<uint8_t>((kChunkFrames + kConversionGroup) * kFrameBytes);
  uint32_t held_ = 0;
  uint64_t frames_in_file_ = 0;
};

CaptureEnd EndOf(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::kNoDisc: return CaptureEnd::kNoDisc;
    case ReadFailure::kNoAnswer: return CaptureEnd::kNoAnswer;
    case ReadFailure::kError: break;
  }
  return CaptureEnd::kReadError;
}

std::string Sectors(int32_t first, uint16_t count) {
  return count <= 1 ? "sector " + std::to_string(first)
                    : "sectors " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

std::string TimeOfFrames(uint64_t frames) {
  common::MsfTime time;
  common::FramesToMsf(static_cast<int32_t>(frames / kFramesPerSector), time);
  return MsfText(time);
}

}  // namespace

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
  return "The capture ended early: " + what + ".\rThe file holds " +
         HeldText(outcome.frames_held, outcome.track_frames) + ".";
}

std::optional<Placement> ResyncOverlap(const uint8_t* history, uint32_t history_frames, const uint8_t* reread,
                                       uint32_t reread_frames, uint32_t nominal_overlap) {
  const std::vector<uint32_t> h = FramesOf(history, history_frames);
  const std::vector<uint32_t> r = FramesOf(reread, reread_frames);
  const int64_t nominal = nominal_overlap;
  const int64_t lowest_overlap = nominal - kMaxReReadShift;
  const int64_t highest_overlap = nominal + kMaxReReadShift;

  // A shift puts the re-read's frame `overlap` (= nominal - shift) right after the history's
  // last frame. It fits when the re-read agrees with the history wherever both have frames.
  // Every shift the drive can land a re-read at is looked at, however little it compares: the
  // frames written must be the same under each of them. Overlaps up to the shorter of history
  // and re-read are the re-read's prefixes that end the history; a longer one than the history
  // (at the track's start) holds the history whole. Both kinds are found by string matching, in
  // time linear in the frames, however repetitive the audio.
  std::vector<uint32_t> overlaps;
  auto consider = [&](uint64_t overlap) {
    if (static_cast<int64_t>(overlap) >= lowest_overlap && static_cast<int64_t>(overlap) <= highest_overlap) {
      overlaps.push_back(static_cast<uint32_t>(overlap));
    }
  };
  // A placement that puts the re-read after the history, or wholly before what it shows, says
  // nothing about the new frames: where one of them fits, no new frame is certain.
  bool fits_without_new_frames = lowest_overlap < 0;
  if (lowest_overlap <= 0) consider(0);
  const auto reach = static_cast<std::size_t>(std::min<int64_t>(reread_frames, highest_overlap));
  const std::span<const uint32_t> head = std::span(r).first(reach);
  const std::span<const uint32_t> tail = std::span(h).last(std::min(h.size(), reach));
  const std::vector<uint32_t> reread_borders = PrefixFunction(head);
  for (uint32_t length = MatchedAtEnd(head, reread_borders, tail); length > 0; length = reread_borders[length - 1]) {
    consider(length);
  }
  if (history_frames < reread_frames && !h.empty()) {
    const std::vector<uint32_t> history_borders = PrefixFunction(h);
    ForEachOccurrence(h, history_borders, r, [&](uint64_t end) {
      if (end > history_frames) consider(end);
    });
  }
  for (int64_t overlap = std::max<int64_t>(reread_frames + 1, lowest_overlap);
       overlap <= highest_overlap && !fits_without_new_frames; ++overlap) {
    // The re-read ends before the history does: its frames from max(0, overlap - history) on
    // lie over the history's.
    const int64_t skip = std::max<int64_t>(0, overlap - int64_t{history_frames});
    const int64_t compared = int64_t{reread_frames} - skip;
    fits_without_new_frames =
        compared <= 0 ||
        SameFrames(reread + skip * kFrameBytes, history + (int64_t{history_frames} - overlap + skip) * kFrameBytes,
                   static_cast<uint32_t>(compared));
  }

  // The placement chosen compares at least a sector: the nearest to where asked; of two as near,
  // the one that compares more.
  std::sort(overlaps.begin(), overlaps.end());
  std::optional<uint32_t> chosen;
  for (uint32_t overlap : overlaps) {
    if (std::min(overlap, history_frames) < kFramesPerSector || overlap > reread_frames) continue;
    if (!chosen || std::abs(nominal - int64_t{overlap}) <= std::abs(nominal - int64_t{*chosen})) chosen = overlap;
  }
  if (!chosen) return std::nullopt;
  if (fits_without_new_frames) return Placement{static_cast<int32_t>(nominal - *chosen), 0};

  // The new frames that every fitting placement gives alike. When the fitting overlaps are one
  // unbroken range (digital silence), that is where every frame between the first and the last
  // placement's is the same: a walk over runs of equal frames.
  const uint32_t lowest = overlaps.front();
  const uint32_t longest = overlaps.back();
  uint32_t agreed = reread_frames - longest;
  if (longest - lowest + 1 == overlaps.size()) {
    std::vector<uint32_t> run_end(reread_frames);  // the frame after the run of equal frames
    for (uint32_t k = reread_frames; k-- > 0;) {
      run_end[k] = k + 1 < reread_frames && r[k] == r[k + 1] ? run_end[k + 1] : k + 1;
    }
    uint32_t t = 0;
    while (t < agreed && run_end[lowest + t] > longest + t) ++t;
    agreed = t;
  } else {
    // Placements farthest from the chosen one first: they tend to part soonest.
    std::vector<uint32_t> others = overlaps;
    std::sort(others.begin(), others.end(),
              [&](uint32_t a, uint32_t b) { return std::abs(int64_t{a} - *chosen) > std::abs(int64_t{b} - *chosen); });
    agreed = reread_frames - *chosen;
    for (uint32_t overlap : others) {
      if (agreed == 0) break;
      agreed = std::min(agreed, reread_frames - overlap);
      agreed = AgreeingFrames(reread + std::size_t{*chosen} * kFrameBytes, reread + std::size_t{overlap} * kFrameBytes,
                              agreed);
    }
  }
  return Placement{static_cast<int32_t>(nominal - *chosen), agreed};
}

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
    const uint16_t result = source.ReadCdda(static_cast<int32_t>(sector), static_cast<uint16_t>(count));
    if (result == 0 && reversed_frames) {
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
      uint16_t result = owed ? uint16_t{1} : read(sector, count);
      owed = false;
      if (result == 0) {
        // Plain reads land where asked; the frames of the sector already written are skipped.
        const auto skip = static_cast<uint32_t>(next - sector * kFramesPerSector);
        const auto frames = static_cast<uint32_t>(count * kFramesPerSector) - skip;
        writer.Append(audio + std::size_t{skip} * kFrameBytes, frames);
        next += frames;
        fruitless = 0;
        in_place = 0;
        continue;
      }
      if (result != 1) {
        ended(EndOf(source.LastFailure()), sector, count);
        break;
      }

      // Refused: back up six sectors (never before the track's first) and read again; the drive
      // may place the re-read off, so it is placed against the audio already written.
      const int64_t from = std::max(first, sector - kBackUpSectors);
      const int64_t again = std::min<int64_t>(last - from + 1, kChunkSectors);
      result = read(from, again);
      for (int refused = 0; result == 1 && refused < kMaxRefusedReReads; ++refused) result = read(from, again);
      if (result == 1) {
        ended(CaptureEnd::kRefused, from, again);
        break;
      }
      if (result != 0) {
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
        if (result == 2) {
          ended(EndOf(source.LastFailure()), first, start_count);
          break;
        }
        if (result == 1) {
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
