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
#include "capture_messages.h"
#include "capture_units.h"
#include "cdrom/disc.h"
#include "common/models.h"
#include "dos/control.h"
#include "placement.h"
#include "test_support/assertions.h"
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
Bytes AudioSectors(uint32_t first, uint32_t count) {
  return AudioFrames(first * kFramesPerSector, count * kFramesPerSector);
}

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
  // The largest shift that still compares a sector, and the farthest a re-read may land.
  const int32_t latest_compared = 3528 - 588;
  struct Case {
    const char* name;
    Bytes history, reread;
    std::optional<Placement> placement;
    uint32_t nominal = 3528;
  };
  const std::vector<Case> cases = {
      {"in place", AudioSectors(100, 16), AudioSectors(110, 16), Placement{0, 5880}},
      {"30 frames late", AudioSectors(100, 16), AudioFrames(asked + 30, kChunkFrames), Placement{30, 5910}},
      {"40 frames early", AudioSectors(100, 16), AudioFrames(asked - 40, kChunkFrames), Placement{-40, 5840}},
      {"as late as can be placed", AudioSectors(100, 16), AudioFrames(asked + latest_compared, kChunkFrames),
       Placement{latest_compared, 8820}},
      {"as early as can be placed", AudioSectors(100, 16), AudioFrames(asked - kMaxReReadShift, kChunkFrames),
       Placement{-kMaxReReadShift, 2353}},
      {"a frame too late", AudioSectors(100, 16), AudioFrames(asked + latest_compared + 1, kChunkFrames), std::nullopt},
      {"a frame too early", AudioSectors(100, 16), AudioFrames(asked - kMaxReReadShift - 1, kChunkFrames),
       std::nullopt},
      {"other audio", AudioSectors(100, 16), AudioSectors(500, 16), std::nullopt},
      // A sector agrees at several places but the whole overlap only at one.
      {"one sector alike elsewhere", Join({AudioSectors(100, 10), AudioSectors(300, 1), AudioSectors(111, 5)}),
       Join({AudioSectors(300, 1), AudioSectors(111, 15)}), Placement{0, 5880}},
      // Silence fits everywhere: only what every placement gives alike is certain, also at
      // shifts that compare less than a sector.
      {"silence", silence, silence, Placement{0, kChunkFrames - 3528 - kMaxReReadShift}},
      {"sound that starts where an early placement puts the next frame", silence,
       Join({Bytes((3528 + 1000) * kFrameBytes, 0), AudioFrames(0, kChunkFrames - 4528)}), Placement{0, 0}},
      // A re-read that landed 3000 frames early shows the sound 60 frames after the silence ends.
      {"sound that starts where only a far placement puts it", silence,
       Join({Bytes((3528 + 3060) * kFrameBytes, 0), AudioFrames(0, kChunkFrames - 6588)}), Placement{0, 0}},
      {"history shorter than the overlap", AudioSectors(100, 6), AudioFrames(p0 - 100, kChunkFrames),
       Placement{-100, 5780}},
      {"history shorter than the overlap by a frame", AudioSectors(100, 6), AudioFrames(p0 - 1, kChunkFrames),
       Placement{-1, 5879}},
      // Asked from closer before the end of the history than a re-read may land late: it may lie
      // wholly after the history, and nothing new is certain.
      {"asked closer than a re-read may land", AudioSectors(100, 16), AudioFrames(asked + 528, kChunkFrames),
       Placement{0, 0}, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto history_frames = static_cast<uint32_t>(c.history.size() / kFrameBytes);
    std::optional<Placement> placement =
        ResyncOverlap(c.history.data(), history_frames, c.reread.data(), kChunkFrames, c.nominal);
    ASSERT_EQ(placement.has_value(), c.placement.has_value());
    if (placement) {
      EXPECT_EQ(placement->shift, c.placement->shift);
      EXPECT_EQ(placement->agreed, c.placement->agreed);
    }
  }
}

// The rule of ResyncOverlap, shift by shift, frame by frame.
std::optional<Placement> PlaceByTrial(const std::vector<uint32_t>& h, const std::vector<uint32_t>& r, int64_t nominal) {
  const auto history = static_cast<int64_t>(h.size());
  const auto reread = static_cast<int64_t>(r.size());
  std::vector<int64_t> fitting;  // overlaps
  std::optional<int64_t> best;   // a shift
  for (int64_t shift = -kMaxReReadShift; shift <= kMaxReReadShift; ++shift) {
    const int64_t overlap = nominal - shift;
    // Re-read frame k lies over history frame history - overlap + k.
    const int64_t from = std::max<int64_t>(0, overlap - history);
    const int64_t to = std::min(overlap, reread);
    bool fits = true;
    for (int64_t k = from; k < to && fits; ++k) {
      fits = r[static_cast<std::size_t>(k)] == h[static_cast<std::size_t>(history - overlap + k)];
    }
    if (!fits) continue;
    fitting.push_back(overlap);
    if (to - from >= 588 && overlap <= reread && (!best || std::abs(shift) < std::abs(*best))) best = shift;
  }
  if (!best) return std::nullopt;
  uint32_t agreed = 0;
  for (;; ++agreed) {
    bool same = true;
    for (int64_t overlap : fitting) {
      const int64_t at = overlap + agreed;
      same = same && at >= 0 && at < reread &&
             r[static_cast<std::size_t>(at)] == r[static_cast<std::size_t>(nominal - *best + agreed)];
    }
    if (!same) break;
  }
  return Placement{static_cast<int32_t>(*best), agreed};
}

TEST(ResyncOverlap, AgreesWithTrialOnRepetitiveAudio) {
  // Frames from a few values, in runs and loops: many placements fit, and they part at places.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const uint32_t values = 1 + next() % 3;
    const uint32_t period = 1 + next() % 700;
    std::vector<uint32_t> stream(3 * kChunkFrames);
    for (std::size_t k = 0; k < stream.size(); ++k) {
      stream[k] = k < period ? next() % values : stream[k - period];
      if (next() % 5000 == 0) stream[k] = 7;  // a click now and then
    }
    const uint32_t history_frames = round % 4 == 0 ? 3528 : kChunkFrames;
    // Mostly six sectors back; now and then from closer, as after a placement that ended mid-sector
    // near the track's start, or shorter, as at the track's end.
    const uint32_t nominal = round % 5 == 1 ? 3528 - next() % 1000 : 3528 + next() % 588;
    const uint32_t reread_frames = round % 7 == 2 ? 4116 + next() % 3000 : kChunkFrames;
    const auto shift = static_cast<int32_t>(next() % (2 * kMaxReReadShift + 1)) - kMaxReReadShift;
    const std::size_t end = kChunkFrames + 4000;  // where the history ends in the stream
    std::vector<uint32_t> h(stream.begin() + static_cast<std::ptrdiff_t>(end - history_frames),
                            stream.begin() + static_cast<std::ptrdiff_t>(end));
    const std::size_t asked = end - nominal;
    std::vector<uint32_t> r(stream.begin() + static_cast<std::ptrdiff_t>(asked) + shift,
                            stream.begin() + static_cast<std::ptrdiff_t>(asked) + shift + reread_frames);
    std::optional<Placement> expected = PlaceByTrial(h, r, nominal);
    std::optional<Placement> placed = ResyncOverlap(reinterpret_cast<const uint8_t*>(h.data()), history_frames,
                                                    reinterpret_cast<const uint8_t*>(r.data()), reread_frames, nominal);
    ASSERT_EQ(placed.has_value(), expected.has_value());
    if (placed) {
      EXPECT_EQ(placed->shift, expected->shift);
      EXPECT_EQ(placed->agreed, expected->agreed);
      // Whatever is taken as certain is what the stream holds there.
      for (uint32_t t = 0; t < placed->agreed; ++t) {
        ASSERT_EQ(r[nominal - placed->shift + t], stream[end + t]) << "frame " << t;
      }
    }
  }
}

// ---- CaptureTrack -------------------------------------------------------------------------------

// Reads from the test disc as scripted: the result of each call by its number (0 when not
// given). A read that does not fail fills the buffer with the sectors asked for, frames shifted
// by `shift` where given, and byte-reversed as drives of model class 6 deliver them.
class ScriptedSource : public AudioSource {
 public:
  std::map<int, ReadResult> results;
  std::map<int, int32_t> shift;
  bool reversed = false;
  int32_t silent_before = 0;  // sectors before this one hold digital silence
  std::vector<std::pair<int32_t, uint16_t>> calls;
  std::function<void(int call)> on_read;

  ReadResult ReadCdda(int32_t first, uint16_t count) override {
    const int call = static_cast<int>(calls.size());
    calls.emplace_back(first, count);
    if (on_read) on_read(call);
    const ReadResult result = results.contains(call) ? results[call] : ReadResult::kRead;
    if (result != ReadResult::kFailed) {
      Bytes audio =
          AudioFrames(static_cast<uint32_t>(first * int32_t{kFramesPerSector} + shift[call]), count * kFramesPerSector);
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
  using enum ReadResult;
  struct Case {
    const char* name;
    int32_t first, last;
    std::map<int, ReadResult> results;
    std::map<int, int32_t> shift;
    bool reversed;
    Calls calls;
    Bytes data;
    CaptureEnd end = CaptureEnd::kComplete;
    int32_t silent_before = 0;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"one sector", 100, 100, {}, {}, false, {{100, 1}}, AudioSectors(100, 1)},
      {"17 sectors", 100, 116, {}, {}, false, {{100, 16}, {116, 1}}, AudioSectors(100, 17)},
      {"frames byte-reversed by the drive", 100, 116, {}, {}, true, {{100, 16}, {116, 1}}, AudioSectors(100, 17)},
      {"back-up placed exactly", 100, 139, {{1, kRefused}}, {}, false, {{100, 16}, {116, 16}, {110, 16}, {126, 14}},
       AudioSectors(100, 40)},
      {"back-up with reversed frames", 100, 139, {{1, kRefused}}, {}, true,
       {{100, 16}, {116, 16}, {110, 16}, {126, 14}},
       AudioSectors(100, 40)},
      // The re-read lands 30 frames late: the capture goes on from the frame after its last.
      {"back-up placed late", 100, 141, {{1, kRefused}}, {{2, 30}}, false, {{100, 16}, {116, 16}, {110, 16}, {126, 16}},
       AudioSectors(100, 42)},
      {"back-up placed early", 100, 141, {{1, kRefused}}, {{2, -30}}, false,
       {{100, 16}, {116, 16}, {110, 16}, {125, 16}, {141, 1}},
       AudioSectors(100, 42)},
      // Nothing read before to place it against: the track's first sectors are read after it.
      {"back-up on the first chunk", 100, 119, {{0, kRefused}}, {{1, 50}}, false,
       {{100, 16}, {100, 16}, {100, 6}, {116, 4}},
       AudioSectors(100, 20)},
      {"back-up on the first chunk of a silent start", 100, 119, {{0, kRefused}}, {}, false,
       {{100, 16}, {100, 16}, {100, 6}, {116, 4}}, Join({Bytes(3 * kSectorBytes, 0), AudioSectors(103, 17)}),
       CaptureEnd::kComplete, 103},
      // The re-read lands late past the track's end: what lies beyond the last sector stays out.
      {"short track, re-read late", 100, 115, {{0, kRefused}}, {{1, 2000}}, false, {{100, 16}, {100, 16}, {100, 6}},
       AudioSectors(100, 16)},
      {"refused short chunk read again", 100, 104, {{0, kRefused}}, {}, false, {{100, 5}, {100, 5}, {100, 5}},
       AudioSectors(100, 5)},
      {"re-read refused too", 100, 131, {{1, kRefused}, {2, kRefused}}, {}, false,
       {{100, 16}, {116, 16}, {110, 16}, {110, 16}, {126, 6}},
       AudioSectors(100, 32)},
      {"re-reads refused again and again", 100, 131,
       {{1, kRefused}, {2, kRefused}, {3, kRefused}, {4, kRefused}, {5, kRefused}, {6, kRefused}, {7, kRefused},
        {8, kRefused}, {9, kRefused}, {10, kRefused}},
       {}, false, Calls(1, {100, 16}), AudioSectors(100, 16), CaptureEnd::kRefused},
      {"read fails", 100, 149, {{1, kFailed}}, {}, false, {{100, 16}, {116, 16}}, AudioSectors(100, 16),
       CaptureEnd::kReadError},
      {"re-read fails", 100, 149, {{1, kRefused}, {2, kFailed}}, {}, false, {{100, 16}, {116, 16}, {110, 16}},
       AudioSectors(100, 16),
       CaptureEnd::kReadError},
      {"first read fails", 100, 149, {{0, kFailed}}, {}, false, {{100, 16}}, {}, CaptureEnd::kReadError},
  };
  // clang-format on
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
    EXPECT_BYTES_EQ(data, c.data);
    EXPECT_EQ(outcome.frames_held * kFrameBytes, c.data.size());
    EXPECT_EQ(dos::control::OpenHandleCount(), 0);
  }
}

// A drive as the machine's: a read that follows a refused one is a re-read and lands `shift`
// frames off (`wrong_rereads`: every other re-read brings audio from elsewhere); every other read
// lands where asked. It refuses every read of a full chunk, and every read but a re-read from
// sector `refuse_plain_from` on. Its disc holds the audio that `frame_at` gives.
class RefusingDrive : public AudioSource {
 public:
  std::function<uint32_t(int64_t frame)> frame_at;
  int32_t shift = 0;
  int32_t refuse_plain_from = std::numeric_limits<int32_t>::max();
  bool wrong_rereads = false;
  std::vector<std::pair<int32_t, uint16_t>> calls;

  ReadResult ReadCdda(int32_t first, uint16_t count) override {
    calls.emplace_back(first, count);
    if (!rereading_ && (count == kChunkSectors || first >= refuse_plain_from)) {
      rereading_ = true;
      return ReadResult::kRefused;
    }
    int64_t at = int64_t{first} * kFramesPerSector;
    if (rereading_) at += wrong_rereads && ++rereads_ % 2 == 1 ? 1000000 : shift;
    rereading_ = false;
    for (uint32_t k = 0; k < count * kFramesPerSector; ++k) {
      const uint32_t frame = frame_at(at + k);
      std::memcpy(buffer_.data() + std::size_t{k} * kFrameBytes, &frame, kFrameBytes);
    }
    return ReadResult::kRead;
  }
  uint8_t* Buffer() override { return buffer_.data(); }

 private:
  bool rereading_ = false;
  int rereads_ = 0;
  std::array<uint8_t, kChunkBytes> buffer_{};
};

// Distinct frames everywhere.
uint32_t Sound(int64_t frame) { return static_cast<uint32_t>(frame) * 2654435761u + 1; }

Bytes Expected(const std::function<uint32_t(int64_t)>& frame_at, int32_t first, int32_t last) {
  Bytes bytes;
  for (int64_t f = int64_t{first} * kFramesPerSector; f < (int64_t{last} + 1) * kFramesPerSector; ++f) {
    const uint32_t frame = frame_at(f);
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&frame), reinterpret_cast<const uint8_t*>(&frame) + 4);
  }
  return bytes;
}

// A drive that refuses every full chunk still gets past the end of a silence or of a loop:
// where its re-reads cannot show what comes next, a read in place does; and a re-read landing
// beyond the reach of a sector's comparison is never taken for one in place.
TEST_F(CaptureTest, EveryFullChunkRefusedStillCapturesTheEndsOfSilencesAndLoops) {
  const int64_t onset = 140 * kFramesPerSector + 300;  // the first frame of sound
  struct Track {
    const char* name;
    std::function<uint32_t(int64_t)> frame_at;
  };
  const std::vector<Track> tracks = {
      {"silence then sound", [=](int64_t f) { return f < onset ? 0u : Sound(f); }},
      {"loop of 6000 frames then sound", [=](int64_t f) { return f < onset ? Sound(f % 6000) : Sound(f); }},
      {"loop of 441 frames then sound", [=](int64_t f) { return f < onset ? Sound(f % 441) : Sound(f); }},
      {"sound, silence, sound", [=](int64_t f) { return f >= onset - 5000 && f < onset ? 0u : Sound(f); }},
  };
  for (const Track& track : tracks) {
    for (int32_t shift : {0, 7, 588, -588, -3000, 3000, -kMaxReReadShift, kMaxReReadShift}) {
      SCOPED_TRACE(testing::Message() << track.name << ", shift " << shift);
      RefusingDrive drive;
      drive.frame_at = track.frame_at;
      drive.shift = shift;
      CaptureRequest r = Request(100, 199);
      const CaptureOutcome outcome = CaptureTrack(r, drive);
      EXPECT_EQ(outcome.end, CaptureEnd::kComplete) << EarlyEndMessage(outcome);
      const Bytes data = DataOfFinishedFile(r);
      const Bytes expected = Expected(track.frame_at, 100, 199);
      ASSERT_EQ(data.size(), expected.size());
      EXPECT_BYTES_EQ(data, expected);
    }
  }
}

// Every read but a re-read refused: the capture goes on as far as the re-reads show, and where
// they fit repeating audio at several places it ends saying so, with the audio it is sure of.
TEST_F(CaptureTest, ADriveThatReadsOnlyAfterBackingUpEndsWhereItsReReadsCannotShowTheAudio) {
  const int64_t onset = 140 * kFramesPerSector + 300;
  RefusingDrive drive;
  drive.frame_at = [=](int64_t f) { return f < onset ? 0u : Sound(f); };
  drive.refuse_plain_from = 101;  // the first chunk is read
  CaptureRequest r = Request(100, 199);
  const CaptureOutcome outcome = CaptureTrack(r, drive);
  EXPECT_EQ(outcome.end, CaptureEnd::kUncertain);
  const Bytes data = DataOfFinishedFile(r);
  EXPECT_EQ(data.size(), outcome.frames_held * kFrameBytes);
  EXPECT_LE(outcome.frames_held, static_cast<uint64_t>(onset - 100 * kFramesPerSector));
  EXPECT_GT(outcome.frames_held, 0u);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; }));
  const std::string message = EarlyEndMessage(outcome);
  EXPECT_EQ(message,
            "The capture ended early: the drive read sectors 134 to 149 only after backing up, and its "
            "re-reads fit the repeating audio before them at more than one place.\rThe file holds 00:00:34 "
            "of the track's 00:01:25 (34 of 100 blocks).");

  // Sound, a silence, sound: the sound before the silence places the re-reads, as long as the
  // audio written is kept, so the capture gets as far into the silence as they can show: until
  // the silence before the next frame is as long as a re-read's overlap and the silence after it.
  const int64_t quiet_from = 73811;
  const int64_t quiet_to = quiet_from + 9000;
  RefusingDrive pause;
  pause.frame_at = [=](int64_t f) { return f >= quiet_from && f < quiet_to ? 0u : Sound(f); };
  pause.refuse_plain_from = 101;
  const CaptureOutcome paused = CaptureTrack(r, pause);
  EXPECT_EQ(paused.end, CaptureEnd::kUncertain);
  const Bytes held = DataOfFinishedFile(r);
  const Bytes track = Expected(pause.frame_at, 100, 199);
  ASSERT_LE(held.size(), track.size());
  EXPECT_TRUE(std::equal(held.begin(), held.end(), track.begin()));
  const auto stop = static_cast<int64_t>(100 * kFramesPerSector + paused.frames_held);
  const int64_t overlap = 6 * kFramesPerSector + stop % kFramesPerSector;
  EXPECT_GE(stop - quiet_from, overlap + quiet_to - stop) << "stopped at frame " << stop;

  // Re-reads that now and then bring other audio cost a back-up each, but one that is placed
  // makes up for them: the capture does not give up while it goes on.
  RefusingDrive erratic;
  erratic.frame_at = Sound;
  erratic.refuse_plain_from = 101;
  erratic.wrong_rereads = true;
  const CaptureOutcome whole = CaptureTrack(r, erratic);
  EXPECT_EQ(whole.end, CaptureEnd::kComplete) << EarlyEndMessage(whole);
  EXPECT_BYTES_EQ(DataOfFinishedFile(r), Expected(Sound, 100, 199));
}

TEST_F(CaptureTest, TheHeldTextCountsOnlyWholeBlocks) {
  EXPECT_EQ(HeldText(20 * kFramesPerSector + 294, 525 * kFramesPerSector),
            "00:00:20 of the track's 00:07:00 (20 of 525 blocks)");
  EXPECT_EQ(HeldText(20 * kFramesPerSector - 1, 525 * kFramesPerSector),
            "00:00:19 of the track's 00:07:00 (19 of 525 blocks)");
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
  for (std::size_t f = 0; f < audio.size() / 4; f += 4)
    expected.push_back(static_cast<uint8_t>(audio[4 * f + 3] ^ 0x80));
  EXPECT_BYTES_EQ(DataOfFinishedFile(r), expected);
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
  EXPECT_BYTES_EQ(DataOfFinishedFile(r), AudioSectors(100, 16));  // the chunk being read is still written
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
           Case{"drive missing", "Q:\\TRACK.WAV", std::nullopt, CaptureFileError::Operation::kCreate,
                dos::kErrorPathNotFound},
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
      EXPECT_HEX_EQ(e.dos_error(), c.error);
    }
    EXPECT_EQ(dos::control::OpenHandleCount(), 0);
  }
}

}  // namespace
}  // namespace vandcap
