#include "capture_engine.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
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

// A drive whose model reverses the bytes of every frame.
constexpr uint8_t kByteReversingModelClass = 6;
// DOS writes fewer bytes than asked when the disk is full, without an error code; this is the
// extended error DOS has for it.
constexpr uint16_t kErrorDiskFull = 39;
// Messages dispatched by one drain at most: a handler that keeps posting, or a timer that is
// always due, must not hold the capture.
constexpr int kMaxMessagesPerDrain = 1000;

const char* OperationName(CaptureFileError::Operation operation) {
  switch (operation) {
    case CaptureFileError::Operation::kCreate: return "create";
    case CaptureFileError::Operation::kWrite: return "write";
    case CaptureFileError::Operation::kSeek: return "seek";
    case CaptureFileError::Operation::kClose: return "close";
  }
  return "use";
}

// The capture's file through DOS; closed on every way out.
class WaveFile {
 public:
  explicit WaveFile(const std::string& path) {
    Check(dos::CreateFile(path, 0, handle_), CaptureFileError::Operation::kCreate);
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
  void Close() {
    open_ = false;
    Check(dos::CloseFile(handle_), CaptureFileError::Operation::kClose);
  }

 private:
  static void Check(uint16_t error, CaptureFileError::Operation operation) {
    if (error != dos::kErrorNone) throw CaptureFileError(operation, error);
  }

  uint16_t handle_ = 0;
  bool open_ = false;
};

std::vector<uint32_t> Frames(const uint8_t* bytes) {
  std::vector<uint32_t> frames(kChunkFrames);
  std::memcpy(frames.data(), bytes, kChunkBytes);
  return frames;
}

// Hash of every window of one sector of frames starting at 0 to count - 1, each window's
// frames taken as digits of a polynomial (arithmetic modulo 2^64).
std::vector<uint64_t> WindowHashes(const std::vector<uint32_t>& frames, uint32_t count) {
  constexpr uint64_t kBase = 0x9E3779B97F4A7C15ull;
  uint64_t top = 1;  // kBase to the power of the window length - 1
  for (uint32_t k = 1; k < kFramesPerSector; ++k) top *= kBase;
  std::vector<uint64_t> hashes(count);
  uint64_t h = 0;
  for (uint32_t k = 0; k < kFramesPerSector; ++k) h = h * kBase + frames[k];
  for (uint32_t start = 0; start < count; ++start) {
    hashes[start] = h;
    if (start + kFramesPerSector < frames.size()) {
      h = (h - frames[start] * top) * kBase + frames[start + kFramesPerSector];
    }
  }
  return hashes;
}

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

}  // namespace

CaptureFileError::CaptureFileError(Operation operation, uint16_t dos_error)
    : std::runtime_error(std::string("Capture file ") + OperationName(operation) + " failed (DOS error " +
                         std::to_string(dos_error) + ")"),
      operation_(operation),
      dos_error_(dos_error) {}

std::optional<OverlapMatch> FindOverlapMatch(const uint8_t* previous, const uint8_t* chunk) {
  const std::vector<uint32_t> p = Frames(previous);
  const std::vector<uint32_t> n = Frames(chunk);
  // Starting frames tried: j in the re-read chunk, i in the previous chunk.
  constexpr uint32_t kLastJ = 8818;
  constexpr uint32_t kLastI = 8700;
  // Comparing every pair frame by frame costs up to a sector of comparisons per pair when both
  // chunks are near silence. The sector-long windows are therefore indexed by a rolling hash:
  // only windows of equal hash are compared, and they are tried in rising i for each rising j,
  // so the first match is the same as the pair-by-pair search finds.
  const std::vector<uint64_t> hp = WindowHashes(p, kLastI + 1);
  const std::vector<uint64_t> hn = WindowHashes(n, kLastJ + 1);
  std::unordered_map<uint64_t, std::vector<uint32_t>> starts;
  for (uint32_t i = 0; i <= kLastI; ++i) starts[hp[i]].push_back(i);
  for (uint32_t j = 0; j <= kLastJ; ++j) {
    auto found = starts.find(hn[j]);
    if (found == starts.end()) continue;
    for (uint32_t i : found->second) {
      if (std::equal(p.begin() + i, p.begin() + i + kFramesPerSector, n.begin() + j)) return OverlapMatch{i, j};
    }
  }
  return std::nullopt;
}

void TakeNominalOverlap(uint8_t* chunk, uint16_t& count) {
  constexpr uint16_t kSkipped = kBackUpSectors * kSectorBytes;  // 14,112
  count = static_cast<uint16_t>(count - kSkipped);
  std::memmove(chunk, chunk + kSkipped, count);
}

void ResyncOverlap(uint8_t* chunk, const uint8_t* previous, uint16_t& count) {
  const std::optional<OverlapMatch> match = FindOverlapMatch(previous, chunk);
  // A match with i < j would put the new audio past the end of the re-read chunk; such a
  // placement is taken for a chance likeness and the chunk is used at its nominal position.
  if (!match || match->i < match->j) {
    TakeNominalOverlap(chunk, count);
    return;
  }
  const uint32_t s = match->j - match->i + kChunkFrames;  // frame that follows the previous chunk
  count = static_cast<uint16_t>((match->i - match->j) * kFrameBytes);
  std::memmove(chunk, chunk + s * kFrameBytes, count);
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

void CaptureTrack(const CaptureRequest& request, AudioSource& source) {
  const int64_t first = request.first_sector;
  const int64_t last = request.last_sector;
  if (last < first || !IsCaptureRate(request.sample_rate)) return;
  WaveHeader header =
      MakeWaveHeader(request.sample_rate, request.mode, request.sixteen_bit, static_cast<uint32_t>(last - first + 1));
  if (LargestHeapBlock() < kCaptureHeapNeeded) return;

  // The last chunk read without a back-up, for aligning a re-read; none yet at the start.
  std::vector<uint8_t> overlap(kChunkBytes);
  bool overlap_held = false;

  WaveFile file(request.file_name);
  file.Write(&header, sizeof header);

  uint8_t* audio = source.Buffer();
  const bool reversed_frames = common::ModelClass == kByteReversingModelClass;
  int64_t current = first;
  while (current <= last) {
    if (ShowCaptureProgress(request.first_sector, static_cast<int32_t>(current), request.last_sector)) break;
    const auto count = static_cast<uint16_t>(std::min<int64_t>(last - current + 1, kChunkSectors));
    auto bytes = static_cast<uint16_t>(count * kSectorBytes);
    uint16_t result = source.ReadCdda(static_cast<int32_t>(current), count);
    if (result == 2) break;
    if (result == 1 && count == kChunkSectors) {
      current -= kBackUpSectors;
      result = source.ReadCdda(static_cast<int32_t>(current), kChunkSectors);
      if (result == 2) break;
      if (result == 0) {
        if (reversed_frames) SwapFrameBytes(audio, bytes);
        // Before the first chunk there is nothing to align with: the drive's placement is
        // taken as exact.
        if (overlap_held) {
          ResyncOverlap(audio, overlap.data(), bytes);
        } else {
          TakeNominalOverlap(audio, bytes);
        }
      }
    } else {
      if (reversed_frames) SwapFrameBytes(audio, bytes);
      std::memcpy(overlap.data(), audio, kChunkBytes);
      overlap_held = true;
    }
    current += count;
    ConvertChunk(audio, bytes, request);
    file.Write(audio, bytes);
  }

  const uint32_t length = file.Seek(0, dos::kSeekEnd);
  FinishWaveHeader(header, length);
  file.Seek(0, dos::kSeekSet);
  file.Write(&header, sizeof header);
  file.Close();
}

}  // namespace vandcap
