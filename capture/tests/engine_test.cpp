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

// ---- ResyncOverlap ------------------------------------------------------------------------------

struct ResyncCase {
  const char* name;
  Bytes previous, chunk;
  std::optional<OverlapMatch> match;
  uint16_t count;
  Bytes kept;  // the first bytes of the chunk afterwards
};

TEST(ResyncOverlap, PlacesTheReReadAfterThePreviousChunk) {
  const uint32_t p0 = 100 * kFramesPerSector;  // the previous chunk: sectors 100 to 115
  Bytes silence(kSectorBytes, 0);
  const std::vector<ResyncCase> cases = {
      {"exact placement", AudioSectors(100, 16), AudioSectors(110, 16), OverlapMatch{5880, 0}, 23520,
       AudioSectors(116, 10)},
      {"30 frames late", AudioSectors(100, 16), AudioFrames(p0 + 5880 + 30, kChunkFrames), OverlapMatch{5910, 0},
       23640, AudioFrames(p0 + kChunkFrames, 5910)},
      {"40 frames early", AudioSectors(100, 16), AudioFrames(p0 + 5880 - 40, kChunkFrames), OverlapMatch{5840, 0},
       23360, AudioFrames(p0 + kChunkFrames, 5840)},
      {"silence at both starts", Join({silence, AudioSectors(101, 15)}), Join({silence, AudioSectors(111, 15)}),
       OverlapMatch{0, 0}, 0, {}},
      {"no match", AudioSectors(100, 16), AudioSectors(500, 16), std::nullopt, 23520, AudioSectors(506, 10)},
      // Every window of the re-read ends in sound while the previous chunk is silent throughout:
      // each starting pair agrees for up to a sector before it differs.
      {"sound after the first sector of silence", Bytes(kChunkBytes, 0),
       Join({Bytes(kSectorBytes - 4, 0), AudioFrames(0, kChunkFrames - 587)}), std::nullopt, 23520,
       AudioFrames(3528 - 587, 5880)},
      // The re-read starts one frame before the previous chunk: the match (0, 1) would put the new
      // audio past the re-read's end, so the nominal position is taken.
      {"match before the previous chunk", AudioSectors(100, 16), AudioFrames(p0 - 1, kChunkFrames), OverlapMatch{0, 1},
       23520, AudioFrames(p0 - 1 + 3528, 5880)},
  };
  for (const ResyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.previous.size(), kChunkBytes);
    ASSERT_EQ(c.chunk.size(), kChunkBytes);
    std::optional<OverlapMatch> match = FindOverlapMatch(c.previous.data(), c.chunk.data());
    ASSERT_EQ(match.has_value(), c.match.has_value());
    if (match) {
      EXPECT_EQ(match->i, c.match->i);
      EXPECT_EQ(match->j, c.match->j);
    }
    Bytes chunk = c.chunk;
    uint16_t count = kChunkBytes;
    ResyncOverlap(chunk.data(), c.previous.data(), count);
    EXPECT_EQ(count, c.count);
    ASSERT_EQ(c.kept.size(), count);
    EXPECT_TRUE(std::equal(c.kept.begin(), c.kept.end(), chunk.begin()));
  }
}

TEST(ResyncOverlap, TheSmallestJWinsAndForItTheSmallestI) {
  // The previous chunk repeats one sector twice; the re-read holds it at frame 100 and 300.
  Bytes previous = Join({AudioSectors(10, 2), AudioSectors(50, 1), AudioSectors(20, 3), AudioSectors(50, 1),
                         AudioSectors(30, 9)});
  Bytes chunk = Join({AudioFrames(0, 100), AudioSectors(50, 1), AudioFrames(700 * kFramesPerSector, kChunkFrames - 688)});
  std::optional<OverlapMatch> match = FindOverlapMatch(previous.data(), chunk.data());
  ASSERT_TRUE(match);
  EXPECT_EQ(match->j, 100u);
  EXPECT_EQ(match->i, 2 * kFramesPerSector);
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
      // The re-read lands 30 frames late: its end is kept whole, so the next chunk repeats 30 frames.
      {"back-up placed late", 100, 141, {{1, 1}}, {{2, 30}}, false, {{100, 16}, {116, 16}, {110, 16}, {126, 16}},
       Join({AudioSectors(100, 16), AudioFrames(116 * kFramesPerSector, 5910), AudioSectors(126, 16)})},
      {"back-up on the first chunk", 100, 119, {{0, 1}}, {}, false, {{100, 16}, {94, 16}, {110, 10}},
       AudioSectors(100, 20)},
      // Nothing read yet to align with: the re-read's silence must not be taken for a match.
      {"back-up on the first chunk of a silent start", 100, 119, {{0, 1}}, {}, false, {{100, 16}, {94, 16}, {110, 10}},
       Join({Bytes(3 * kSectorBytes, 0), AudioSectors(103, 17)}), 103},
      {"refused short chunk used as it stands", 100, 104, {{0, 1}}, {}, false, {{100, 5}}, AudioSectors(100, 5)},
      {"re-read refused too", 100, 131, {{1, 1}, {2, 1}}, {}, false, {{100, 16}, {116, 16}, {110, 16}, {126, 6}},
       Join({AudioSectors(100, 16), AudioSectors(110, 16), AudioSectors(126, 6)})},
      {"read fails", 100, 149, {{1, 2}}, {}, false, {{100, 16}, {116, 16}}, AudioSectors(100, 16)},
      {"re-read fails", 100, 149, {{1, 1}, {2, 2}}, {}, false, {{100, 16}, {116, 16}, {110, 16}},
       AudioSectors(100, 16)},
      {"first read fails", 100, 149, {{0, 2}}, {}, false, {{100, 16}}, {}},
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
    CaptureTrack(r, source);
    EXPECT_EQ(source.calls, c.calls);
    Bytes data = DataOfFinishedFile(r);
    EXPECT_EQ(data.size(), c.data.size());
    EXPECT_TRUE(data == c.data);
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
