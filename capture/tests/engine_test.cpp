// The capture engine against a scripted audio source, the DOS file system on a temporary folder
// and the message queue: chunking, the back-up re-read and its alignment, conversions, the
// finished header, cancel, quit, and failing file operations.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <span>
#include <vector>

#include "capture_engine.h"
#include "capture_units.h"
#include "cdrom/disc.h"
#include "common/models.h"
#include "dos/control.h"
#include "test_support/temp_folder.h"
#include "win/user.h"
#include "win/user_control.h"

namespace vandcap {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using win::HWND;
using win::UINT;

// `count` frames of the test disc's audio from frame `first` on (every frame distinct).
Bytes AudioFrames(uint32_t first, uint32_t count) {
  Bytes bytes;
  std::array<uint8_t, kSectorBytes> sector;
  for (uint32_t s = first / kFramesPerSector; bytes.size() < (first % kFramesPerSector + count) * kFrameBytes; ++s) {
    cdrom::GenerateAudioSector(s, sector);
    bytes.insert(bytes.end(), sector.begin(), sector.end());
  }
  const auto from = static_cast<std::ptrdiff_t>(first % kFramesPerSector * kFrameBytes);
  return Bytes(bytes.begin() + from, bytes.begin() + from + count * kFrameBytes);
}
Bytes AudioSectors(uint32_t first, uint32_t count) { return AudioFrames(first * kFramesPerSector, count * kFramesPerSector); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ---- ResyncOverlap -------------------------------------------------------------------------------

TEST(ResyncOverlap, FindsTheShiftNearestWhereAskedThatAgreesOverTheWholeOverlap) {
  const uint32_t p0 = 100 * kFramesPerSector;     // the history: sectors 100 to 115
  const uint32_t asked = 110 * kFramesPerSector;  // the re-read: from sector 110, 3528 frames of overlap
  const Bytes silence(kChunkBytes, 0);
  struct Case {
    const char* name;
    Bytes history, reread;
    std::optional<Placement> placement;
  };
  const std::vector<Case> cases = {
      {"in place", AudioSectors(100, 16), AudioSectors(110, 16), Placement{0, 5880}},
      {"30 frames late", AudioSectors(100, 16), AudioFrames(asked + 30, kChunkFrames), Placement{30, 5910}},
      {"40 frames early", AudioSectors(100, 16), AudioFrames(asked - 40, kChunkFrames), Placement{-40, 5840}},
      {"as late as can be placed", AudioSectors(100, 16), AudioFrames(asked + kMaxReReadShift, kChunkFrames),
       Placement{kMaxReReadShift, 8820}},
      {"as early as can be placed", AudioSectors(100, 16), AudioFrames(asked - kMaxReReadShift, kChunkFrames),
       Placement{-kMaxReReadShift, 2940}},
      {"a frame too late", AudioSectors(100, 16), AudioFrames(asked + kMaxReReadShift + 1, kChunkFrames), std::nullopt},
      {"a frame too early", AudioSectors(100, 16), AudioFrames(asked - kMaxReReadShift - 1, kChunkFrames),
       std::nullopt},
      {"other audio", AudioSectors(100, 16), AudioSectors(500, 16), std::nullopt},
      // A sector agrees at several places but the whole overlap only at one.
      {"one sector alike elsewhere", Join({AudioSectors(100, 10), AudioSectors(300, 1), AudioSectors(111, 5)}),
       Join({AudioSectors(300, 1), AudioSectors(111, 15)}), Placement{0, 5880}},
      // Silence fits everywhere: only what every placement gives alike is certain.
      {"silence", silence, silence, Placement{0, 2940}},
      {"sound that starts where an early placement puts the next frame", silence,
       Join({Bytes((3528 + 1000) * kFrameBytes, 0), AudioFrames(0, kChunkFrames - 4528)}), Placement{0, 0}},
      {"history shorter than the overlap", AudioSectors(100, 6), AudioFrames(p0 - 100, kChunkFrames),
       Placement{-100, 5780}},
      {"history shorter than the overlap by a frame", AudioSectors(100, 6), AudioFrames(p0 - 1, kChunkFrames),
       Placement{-1, 5879}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto history_frames = static_cast<uint32_t>(c.history.size() / kFrameBytes);
    std::optional<Placement> placement =
        ResyncOverlap(c.history.data(), history_frames, c.reread.data(), kChunkFrames, 3528);
    ASSERT_EQ(placement.has_value(), c.placement.has_value());
    if (placement) {
      EXPECT_EQ(placement->shift, c.placement->shift);
      EXPECT_EQ(placement->agreed, c.placement->agreed);
    }
  }
}

// The rule of ResyncOverlap, shift by shift, frame by frame.
std::optional<Placement> PlaceByTrial(const std::vector<uint32_t>& h, const std::vector<uint32_t>& r, int64_t nominal) {
  std::vector<int64_t> fitting;
  for (int64_t shift = -kMaxReReadShift; shift <= std::min<int64_t>(kMaxReReadShift, nominal - 588); ++shift) {
    const int64_t overlap = nominal - shift;
    const int64_t compared = std::min<int64_t>(overlap, static_cast<int64_t>(h.size()));
    if (overlap > static_cast<int64_t>(r.size()) || compared < 588) continue;
    if (std::equal(r.begin() + (overlap - compared), r.begin() + overlap, h.end() - compared)) fitting.push_back(shift);
  }
  if (fitting.empty()) return std::nullopt;
  int64_t best = fitting.front();
  for (int64_t shift : fitting) {
    if (std::abs(shift) < std::abs(best)) best = shift;
  }
  uint32_t agreed = 0;
  for (;; ++agreed) {
    bool same = true;
    for (int64_t shift : fitting) {
      const int64_t at = nominal - shift + agreed;
      same = same && at < static_cast<int64_t>(r.size()) &&
             r[static_cast<std::size_t>(at)] == r[static_cast<std::size_t>(nominal - best + agreed)];
    }
    if (!same) break;
  }
  return Placement{static_cast<int32_t>(best), agreed};
}

TEST(ResyncOverlap, AgreesWithTrialOnRepetitiveAudio) {
  // Frames from a few values, in runs and loops: many placements fit, and they part at places.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const uint32_t values = 1 + next() % 3;
    const uint32_t period = 1 + next() % 700;
    std::vector<uint32_t> stream(3 * kChunkFrames);
    for (std::size_t k = 0; k < stream.size(); ++k) {
      stream[k] = k < period ? next() % values : stream[k - period];
      if (next() % 5000 == 0) stream[k] = 7;  // a click now and then
    }
    const uint32_t history_frames = round % 4 == 0 ? 3528 : kChunkFrames;
    const auto shift = static_cast<int32_t>(next() % 5000) - 2500;
    const std::size_t end = kChunkFrames + 4000;  // where the history ends in the stream
    std::vector<uint32_t> h(stream.begin() + static_cast<std::ptrdiff_t>(end - history_frames),
                            stream.begin() + static_cast<std::ptrdiff_t>(end));
    const std::size_t asked = end - 3528;
    std::vector<uint32_t> r(stream.begin() + static_cast<std::ptrdiff_t>(asked) + shift,
                            stream.begin() + static_cast<std::ptrdiff_t>(asked) + shift + kChunkFrames);
    std::optional<Placement> expected = PlaceByTrial(h, r, 3528);
    std::optional<Placement> placed = ResyncOverlap(reinterpret_cast<const uint8_t*>(h.data()), history_frames,
                                                    reinterpret_cast<const uint8_t*>(r.data()), kChunkFrames, 3528);
    ASSERT_EQ(placed.has_value(), expected.has_value());
    if (placed) {
      EXPECT_EQ(placed->shift, expected->shift);
      EXPECT_EQ(placed->agreed, expected->agreed);
    }
  }
}

// ---- CaptureTrack -------------------------------------------------------------------------------

// Reads from the test disc as scripted: the result of each call by its number (0 when not
// given). A read that does not fail fills the buffer with the sectors asked for, frames shifted
// by `shift` where given, and byte-reversed as drives of model class 6 deliver them.
class ScriptedSource : public AudioSource {
 public:
  std::map<int, uint16_t> results;
  std::map<int, int32_t> shift;
  bool reversed = false;
  int32_t silent_before = 0;  // sectors before this one hold digital silence
  std::vector<std::pair<int32_t, uint16_t>> calls;
  std::function<void(int call)> on_read;

  uint16_t ReadCdda(int32_t first, uint16_t count) override {
    const int call = static_cast<int>(calls.size());
    calls.emplace_back(first, count);
    if (on_read) on_read(call);
    const uint16_t result = results.contains(call) ? results[call] : 0;
    if (result != 2) {
      Bytes audio = AudioFrames(static_cast<uint32_t>(first * int32_t{kFramesPerSector} + shift[call]),
                                count * kFramesPerSector);
      const int32_t silent_frames = (silent_before - first) * int32_t{kFramesPerSector} - shift[call];
      if (silent_frames > 0) std::fill_n(audio.begin(), std::min<std::size_t>(silent_frames * 4u, audio.size()), 0);
      if (reversed) ReverseEachFrame(audio);
      std::copy(audio.begin(), audio.end(), buffer_.begin());
    }
    return result;
  }
  uint8_t* Buffer() override { return buffer_.data(); }

 private:
  static void ReverseEachFrame(Bytes& audio) {
    for (std::size_t k = 0; k + 4 <= audio.size(); k += 4) std::reverse(audio.begin() + k, audio.begin() + k + 4);
  }
  std::array<uint8_t, 38144> buffer_{};
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos::control::Reset();
    dos::control::MapDrive('C', root_.path());
    win::control::ResetUser();
    common::ResetModelGlobals();
    ResetCaptureEngineGlobals();
    ResetWaveGlobals();
    ProgressText = [this](const std::string& text) { progress_.push_back(text); };
  }
  void TearDown() override {
    ResetCaptureEngineGlobals();
    ResetWaveGlobals();
    win::control::ResetUser();
    dos::control::Reset();
  }

  static CaptureRequest Request(int32_t first, int32_t last) {
    return CaptureRequest{.file_name = "C:\\TRACK.WAV", .first_sector = first, .last_sector = last};
  }
  bool FileExists() const { return fs::exists(root_ / "TRACK.WAV"); }
  Bytes File() const {
    std::ifstream in(root_ / "TRACK.WAV", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // The file's data after checking that its header holds the file's real sizes.
  Bytes DataOfFinishedFile(const CaptureRequest& r) const {
    Bytes file = File();
    if (file.size() < sizeof(WaveHeader)) {
      ADD_FAILURE() << "file of " << file.size() << " bytes";
      return {};
    }
    WaveHeader h;
    std::memcpy(&h, file.data(), sizeof h);
    WaveHeader expected = MakeWaveHeader(r.sample_rate, r.mode, r.sixteen_bit, 0);
    FinishWaveHeader(expected, static_cast<uint32_t>(file.size()));
    EXPECT_EQ(std::memcmp(&h, &expected, sizeof h), 0) << "header of a " << file.size() << "-byte file";
    return Bytes(file.begin() + sizeof(WaveHeader), file.end());
  }

  test_support::TempFolder root_{"vandcap"};
  std::vector<std::string> progress_;
};

TEST_F(CaptureTest, ReadsInChunksAndBacksUpWhereTheDriveRefuses) {
  using Calls = std::vector<std::pair<int32_t, uint16_t>>;
  struct Case {
    const char* name;
    int32_t first, last;
    std::map<int, uint16_t> results;
    std::map<int, int32_t> shift;
    bool reversed;
    Calls calls;
    Bytes data;
    CaptureEnd end = CaptureEnd::kComplete;
    int32_t silent_before = 0;
  };
  const std::vector<Case> cases = {
      {"one sector", 100, 100, {}, {}, false, {{100, 1}}, AudioSectors(100, 1)},
      {"17 sectors", 100, 116, {}, {}, false, {{100, 16}, {116, 1}}, AudioSectors(100, 17)},
      {"frames byte-reversed by the drive", 100, 116, {}, {}, true, {{100, 16}, {116, 1}}, AudioSectors(100, 17)},
      {"back-up placed exactly", 100, 139, {{1, 1}}, {}, false, {{100, 16}, {116, 16}, {110, 16}, {126, 14}},
       AudioSectors(100, 40)},
      {"back-up with reversed frames", 100, 139, {{1, 1}}, {}, true, {{100, 16}, {116, 16}, {110, 16}, {126, 14}},
       AudioSectors(100, 40)},
      // The re-read lands 30 frames late: the capture goes on from the frame after its last.
      {"back-up placed late", 100, 141, {{1, 1}}, {{2, 30}}, false, {{100, 16}, {116, 16}, {110, 16}, {126, 16}},
       AudioSectors(100, 42)},
      {"back-up placed early", 100, 141, {{1, 1}}, {{2, -30}}, false,
       {{100, 16}, {116, 16}, {110, 16}, {125, 16}, {141, 1}},
       AudioSectors(100, 42)},
      // Nothing read before to place it against: the track's first sectors are read after it.
      {"back-up on the first chunk", 100, 119, {{0, 1}}, {{1, 50}}, false, {{100, 16}, {100, 16}, {100, 6}, {116, 4}},
       AudioSectors(100, 20)},
      {"back-up on the first chunk of a silent start", 100, 119, {{0, 1}}, {}, false,
       {{100, 16}, {100, 16}, {100, 6}, {116, 4}}, Join({Bytes(3 * kSectorBytes, 0), AudioSectors(103, 17)}),
       CaptureEnd::kComplete, 103},
      {"refused short chunk read again", 100, 104, {{0, 1}}, {}, false, {{100, 5}, {100, 5}, {100, 5}},
       AudioSectors(100, 5)},
      {"re-read refused too", 100, 131, {{1, 1}, {2, 1}}, {}, false,
       {{100, 16}, {116, 16}, {110, 16}, {110, 16}, {126, 6}},
       AudioSectors(100, 32)},
      {"re-reads refused again and again", 100, 131,
       {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}},
       {}, false, Calls(1, {100, 16}), AudioSectors(100, 16), CaptureEnd::kRefused},
      {"read fails", 100, 149, {{1, 2}}, {}, false, {{100, 16}, {116, 16}}, AudioSectors(100, 16),
       CaptureEnd::kReadError},
      {"re-read fails", 100, 149, {{1, 1}, {2, 2}}, {}, false, {{100, 16}, {116, 16}, {110, 16}}, AudioSectors(100, 16),
       CaptureEnd::kReadError},
      {"first read fails", 100, 149, {{0, 2}}, {}, false, {{100, 16}}, {}, CaptureEnd::kReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::ModelClass = c.reversed ? 6 : 1;
    ScriptedSource source;
    source.results = c.results;
    source.shift = c.shift;
    source.reversed = c.reversed;
    source.silent_before = c.silent_before;
    CaptureRequest r = Request(c.first, c.last);
    const CaptureOutcome outcome = CaptureTrack(r, source);
    EXPECT_EQ(outcome.end, c.end);
    if (c.end == CaptureEnd::kRefused) {
      EXPECT_EQ(source.calls.size(), 11u);  // the read, then nine refused re-reads
      source.calls.resize(1);
    }
    EXPECT_EQ(source.calls, c.calls);
    Bytes data = DataOfFinishedFile(r);
    EXPECT_EQ(data.size(), c.data.size());
    EXPECT_TRUE(data == c.data);
    EXPECT_EQ(outcome.frames_held * kFrameBytes, c.data.size());
    EXPECT_EQ(dos::control::OpenHandleCount(), 0);
  }
}

TEST_F(CaptureTest, OneSectorMakesA2396ByteFileAndTheProgressCountsDown) {
  ScriptedSource source;
  CaptureTrack(Request(100, 100), source);
  EXPECT_EQ(File().size(), 2396u);

  progress_.clear();
  CaptureRequest three_minutes = Request(0, 13499 + 16);
  three_minutes.sample_rate = 11025;  // a small file will do
  three_minutes.mode = ChannelMode::kMonoMix;
  three_minutes.sixteen_bit = false;
  CaptureTrack(three_minutes, source);
  ASSERT_GE(progress_.size(), 2u);
  EXPECT_EQ(progress_[0], "13516 blocks remaining (03:00:16)");
  EXPECT_EQ(progress_[1], "13500 blocks remaining (03:00:00)");
  EXPECT_EQ(progress_.back(), "12 blocks remaining (00:00:12)");
}

TEST_F(CaptureTest, ConvertsEveryChunkToTheChosenFormat) {
  // Data bytes of one sector by rate, then by channels and width.
  const std::map<uint16_t, uint32_t> stereo16 = {{44100, 2352}, {22050, 1176}, {11025, 588}};
  for (auto [rate, sector_bytes] : stereo16) {
    for (uint16_t mode = 0; mode <= 3; ++mode) {
      for (bool sixteen : {true, false}) {
        SCOPED_TRACE(testing::Message() << rate << " mode " << mode << (sixteen ? " 16-bit" : " 8-bit"));
        ScriptedSource source;
        CaptureRequest r = Request(100, 116);
        r.sample_rate = rate;
        r.mode = static_cast<ChannelMode>(mode);
        r.sixteen_bit = sixteen;
        CaptureTrack(r, source);
        const uint32_t per_sector = sector_bytes / (mode == 0 ? 1 : 2) / (sixteen ? 1 : 2);
        EXPECT_EQ(DataOfFinishedFile(r).size(), 17 * per_sector);
      }
    }
  }

  // 11025 Hz, right channel, 8-bit: every fourth frame's right sample, high byte made unsigned.
  ScriptedSource source;
  CaptureRequest r = Request(100, 116);
  r.sample_rate = 11025;
  r.mode = ChannelMode::kRightOnly;
  r.sixteen_bit = false;
  CaptureTrack(r, source);
  Bytes audio = AudioSectors(100, 17);
  Bytes expected;
  for (std::size_t f = 0; f < audio.size() / 4; f += 4) expected.push_back(static_cast<uint8_t>(audio[4 * f + 3] ^ 0x80));
  EXPECT_TRUE(DataOfFinishedFile(r) == expected);
}

TEST_F(CaptureTest, RefusedRequestsMakeNoFile) {
  struct Case {
    const char* name;
    int32_t first, last;
    uint16_t rate;
    int32_t heap;
  };
  for (const Case& c : {Case{"empty range", 100, 99, 44100, INT32_MAX}, Case{"other rate", 100, 100, 48000, INT32_MAX},
                        Case{"too little heap", 100, 100, 44100, kCaptureHeapNeeded - 1}}) {
    SCOPED_TRACE(c.name);
    HeapAvailable = c.heap;
    ScriptedSource source;
    CaptureRequest r = Request(c.first, c.last);
    r.sample_rate = c.rate;
    CaptureTrack(r, source);
    EXPECT_FALSE(FileExists());
    EXPECT_TRUE(source.calls.empty());
    EXPECT_TRUE(progress_.empty());
  }
  HeapAvailable = kCaptureHeapNeeded;
  ScriptedSource source;
  CaptureTrack(Request(100, 100), source);
  EXPECT_TRUE(FileExists());
}

// A window that stands for the progress window's Cancel button: a posted message clicks it.
HWND MakeCancelWindow(int* clicks) {
  return win::CreateWindow("Button", "Cancel", 0, 0, 0, 73, 33, 0, 0,
                           [clicks](HWND, UINT msg, win::WPARAM, win::LPARAM) -> win::LRESULT {
                             if (msg == win::WM_USER) {
                               ++*clicks;
                               CaptureCancelled = 1;
                             }
                             return 0;
                           });
}

TEST_F(CaptureTest, CancelDuringAReadEndsTheCaptureAtTheNextProgressStep) {
  int clicks = 0;
  HWND cancel = MakeCancelWindow(&clicks);
  ScriptedSource source;
  source.on_read = [&](int call) {
    if (call == 0) win::PostMessage(cancel, win::WM_USER, 0, 0);
  };
  CaptureRequest r = Request(100, 199);
  CaptureTrack(r, source);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(source.calls.size(), 1u);
  EXPECT_TRUE(DataOfFinishedFile(r) == AudioSectors(100, 16));  // the chunk being read is still written
  EXPECT_EQ(progress_.size(), 2u);
  EXPECT_EQ(dos::control::OpenHandleCount(), 0);
}

TEST_F(CaptureTest, AQuitRequestDuringACaptureIsSwallowed) {
  ScriptedSource source;
  source.on_read = [](int call) {
    if (call == 0) win::PostQuitMessage(0);
  };
  CaptureRequest r = Request(100, 140);
  CaptureTrack(r, source);
  EXPECT_EQ(source.calls.size(), 3u);
  EXPECT_TRUE(win::control::QueuedMessages().empty());
  win::MSG msg;
  EXPECT_FALSE(win::PeekMessage(&msg, 0, 0, 0, win::PM_REMOVE));
}

TEST_F(CaptureTest, DrainingDoesNotReenterAndEndsWithAHandlerThatKeepsPosting) {
  bool inside_first = false;
  int firsts = 0, served_inside = 0, reposts = 0;
  HWND window = win::CreateWindow("Static", "", 0, 0, 0, 10, 10, 0, 0,
                                  [&](HWND hwnd, UINT msg, win::WPARAM, win::LPARAM) -> win::LRESULT {
                                    if (msg == win::WM_USER) {
                                      ++firsts;
                                      inside_first = true;
                                      DrainMessageQueue();  // a drain from within a message: nothing
                                      inside_first = false;
                                    }
                                    if (msg == win::WM_USER + 1) {
                                      if (inside_first) ++served_inside;
                                      ++reposts;
                                      win::PostMessage(hwnd, win::WM_USER + 1, 0, 0);
                                    }
                                    return 0;
                                  });
  win::PostMessage(window, win::WM_USER, 0, 0);
  win::PostMessage(window, win::WM_USER + 1, 0, 0);
  DrainMessageQueue();  // returns although the second message keeps coming back
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(served_inside, 0);
  EXPECT_GT(reposts, 0);
  EXPECT_EQ(PumpReady, 1);
}

TEST_F(CaptureTest, AFailingFileOperationIsReportedAndTheFileClosed) {
  struct Case {
    const char* name;
    const char* file;
    std::optional<uint32_t> fail_writes_from;
    CaptureFileError::Operation operation;
    uint16_t error;
  };
  constexpr uint32_t kSecondChunk = 44 + kChunkBytes;
  for (const Case& c : {
           Case{"folder missing", "C:\\NOWHERE\\TRACK.WAV", std::nullopt, CaptureFileError::Operation::kCreate,
                dos::kErrorPathNotFound},
           Case{"drive missing", "Q:\\TRACK.WAV", std::nullopt, CaptureFileError::Operation::kCreate, dos::kErrorPathNotFound},
           Case{"header write", "C:\\TRACK.WAV", 0, CaptureFileError::Operation::kWrite, dos::kErrorWriteFault},
           Case{"second chunk", "C:\\TRACK.WAV", kSecondChunk, CaptureFileError::Operation::kWrite,
                dos::kErrorWriteFault},
       }) {
    SCOPED_TRACE(c.name);
    dos::control::ClearWriteFaults();
    if (c.fail_writes_from) dos::control::FailWrites(c.file, dos::kErrorWriteFault, *c.fail_writes_from);
    ScriptedSource source;
    CaptureRequest r = Request(100, 150);
    r.file_name = c.file;
    try {
      CaptureTrack(r, source);
      ADD_FAILURE() << "no error";
    } catch (const CaptureFileError& e) {
      EXPECT_EQ(e.operation(), c.operation);
      EXPECT_EQ(e.dos_error(), c.error);
    }
    EXPECT_EQ(dos::control::OpenHandleCount(), 0);
  }
}

}  // namespace
}  // namespace vandcap
