// Captures through the Capture command, the ASPI manager and the drive, of discs made here, under
// the drives' read faults alone and together, compared with the track's own bytes (converted by
// this test's own rules for the other formats) and with the same track captured without faults.
// A capture either holds the track bit for bit, or ends with a message and a valid file whose
// audio is the start of the track.
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include "aspi.h"
#include "cdrom/aspi.h"
#include "dos/devices.h"
#include "placement.h"
#include "program_fixture.h"
#include "test_support/assertions.h"

namespace vandcap {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A disc of audio tracks whose samples are given, track after track from sector 0.
class PcmDisc : public cdrom::Disc {
 public:
  explicit PcmDisc(std::vector<Bytes> tracks) {
    for (Bytes& t : tracks) {
      t.resize((t.size() + kSectorBytes - 1) / kSectorBytes * kSectorBytes);
      starts_.push_back(static_cast<uint32_t>(audio_.size() / kSectorBytes));
      audio_.insert(audio_.end(), t.begin(), t.end());
    }
  }
  uint8_t LowestTrack() const override { return 1; }
  uint8_t HighestTrack() const override { return static_cast<uint8_t>(starts_.size()); }
  std::optional<cdrom::Track> FindTrack(uint8_t number) const override {
    if (number < 1 || number > starts_.size()) return std::nullopt;
    return cdrom::Track{number, starts_[number - 1u], cdrom::kControlAudio};
  }
  std::vector<cdrom::Track> Tracks() const override {
    std::vector<cdrom::Track> all;
    for (uint8_t n = 1; n <= starts_.size(); ++n) all.push_back(*FindTrack(n));
    return all;
  }
  uint32_t LeadOut() const override { return static_cast<uint32_t>(audio_.size() / kSectorBytes); }
  bool ReadCooked(uint32_t, std::span<uint8_t, cdrom::kCookedSectorSize>) const override { return false; }
  bool ReadRaw(uint32_t sector, std::span<uint8_t, cdrom::kRawSectorSize> out) const override {
    if (sector >= LeadOut()) return false;
    std::memcpy(out.data(), audio_.data() + std::size_t{sector} * kSectorBytes, kSectorBytes);
    return true;
  }
  // The bytes of a track (1 = the first).
  Bytes Track(uint8_t number) const {
    const uint32_t end = number < starts_.size() ? starts_[number] : LeadOut();
    return Bytes(audio_.begin() + std::ptrdiff_t{starts_[number - 1u]} * kSectorBytes,
                 audio_.begin() + std::ptrdiff_t{end} * kSectorBytes);
  }

 private:
  std::vector<uint32_t> starts_;
  Bytes audio_;
};

void PutFrame(Bytes& audio, int16_t left, int16_t right) {
  for (int16_t sample : {left, right}) {
    const auto u = static_cast<uint16_t>(sample);
    audio.push_back(static_cast<uint8_t>(u));
    audio.push_back(static_cast<uint8_t>(u >> 8));
  }
}

Bytes Noise(uint32_t frames, uint32_t seed) {
  Bytes audio;
  uint32_t x = seed;
  for (uint32_t k = 0; k < frames; ++k) {
    x = x * 1664525u + 1013904223u;
    const uint32_t y = x * 22695477u + 1u;
    PutFrame(audio, static_cast<int16_t>(x >> 16), static_cast<int16_t>(y >> 16));
  }
  return audio;
}

Bytes Tone(uint32_t frames, double hz, uint32_t silent_frames = 0) {
  Bytes audio;
  for (uint32_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(k) / 44100;
    const auto v = k < silent_frames
                       ? int16_t{0}
                       : static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * hz * t)));
    PutFrame(audio, v, static_cast<int16_t>(-v / 2));
  }
  return audio;
}

Bytes Sweep(uint32_t frames) {
  Bytes audio;
  double phase = 0;
  for (uint32_t k = 0; k < frames; ++k) {
    const double hz = 100 + 9900.0 * k / frames;
    phase += 2 * std::numbers::pi * hz / 44100;
    PutFrame(audio, static_cast<int16_t>(std::lround(15000 * std::sin(phase))),
             static_cast<int16_t>(std::lround(15000 * std::cos(phase))));
  }
  return audio;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Loop(uint32_t frames, uint32_t period) {
  const Bytes piece = Noise(period, 99);
  Bytes audio;
  while (audio.size() < std::size_t{frames} * 4) audio.insert(audio.end(), piece.begin(), piece.end());
  audio.resize(std::size_t{frames} * 4);
  return audio;
}

constexpr uint32_t kTrackSectors = 200;
constexpr uint32_t kTrackFrames = kTrackSectors * kFramesPerSector;

struct TestDisc {
  const char* name;
  Bytes track;
};

std::vector<TestDisc> Discs() {
  return {
      {"noise", Noise(kTrackFrames, 1)},
      {"sweep", Sweep(kTrackFrames)},
      {"silence then tone", Tone(kTrackFrames, 441, kTrackFrames * 2 / 5)},
      {"steady tone", Tone(kTrackFrames, 441)},
      {"loop", Loop(kTrackFrames, 3000)},
      {"length not a multiple of 16 sectors", Noise((16 * 12 + 7) * kFramesPerSector, 7)},
      // Repeating audio that ends: what a re-read shows past its end places it no longer.
      {"silence then noise", Join({Bytes(40 * kSectorBytes, 0), Noise(kTrackFrames - 40 * kFramesPerSector, 11)})},
      {"loop of 6000 frames then sweep", Join({Loop(10 * 6000, 6000), Sweep(kTrackFrames - 10 * 6000)})},
      // A loop as long as the back-up: a re-read that lands far late fits a whole period early.
      {"loop of 3528 frames then noise", Join({Loop(20 * 3528, 3528), Noise(kTrackFrames - 20 * 3528, 13)})},
      {"loop of 441 frames then noise, then silence",
       Join({Loop(50 * kFramesPerSector, 441), Noise(100 * kFramesPerSector, 12), Bytes(50 * kSectorBytes, 0)})},
  };
}

// The track's bytes in a format, by the rules of the file format: every 2nd or 4th frame from the
// track's first, the channels' mean truncated toward zero or one channel, 8-bit samples the high
// byte with its top bit flipped.
Bytes Converted(const Bytes& track, uint16_t rate, int channels, bool sixteen_bit) {
  const uint32_t step = 44100 / rate;
  Bytes out;
  for (std::size_t f = 0; f + 4 <= track.size(); f += 4 * step) {
    auto sample = [&](std::size_t at) { return static_cast<int16_t>(track[f + at] | (track[f + at + 1] << 8)); };
    std::vector<int16_t> samples;
    switch (channels) {
      case 0: samples = {sample(0), sample(2)}; break;
      case 1: samples = {static_cast<int16_t>((sample(0) + sample(2)) / 2)}; break;
      case 2: samples = {sample(0)}; break;
      default: samples = {sample(2)}; break;
    }
    for (int16_t s : samples) {
      const auto u = static_cast<uint16_t>(s);
      if (sixteen_bit) out.push_back(static_cast<uint8_t>(u));
      out.push_back(sixteen_bit ? static_cast<uint8_t>(u >> 8) : static_cast<uint8_t>((u >> 8) ^ 0x80));
    }
  }
  return out;
}

struct Format {
  uint16_t rate = 44100;
  int channels = 0;
  bool sixteen_bit = true;
};

class DifferentialTest : public testing::AspiProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (auto [letter, id, model] : {std::tuple{'D', 2, "VN-UMBA"}, std::tuple{'E', 3, "VN-TOBIN"}}) {
      cdrom::DriveState drive = common::testing::Drive(letter, model);
      drive.scsi_id = static_cast<uint8_t>(id);
      cd().AddDrive(std::move(drive));
    }
    LoadAspiAndOpenWindows();
  }

  // Puts a disc whose track 2 is `track` in both drives (track 1 and 3 are other audio).
  std::shared_ptr<PcmDisc> Insert(const Bytes& track) {
    auto disc = std::make_shared<PcmDisc>(
        std::vector<Bytes>{Noise(30 * kFramesPerSector, 5), track, Noise(20 * kFramesPerSector, 6)});
    for (char letter : {'D', 'E'}) cd().InsertDisc(letter, disc);
    return disc;
  }

  struct Capture {
    Bytes data;
    std::string message;
  };
  // Captures a track with the capture window as a user does; the file's data after checking that
  // its header matches the file.
  // `again`: a further capture in the same run of the program, whose ASPI manager goes on
  // counting from the captures before it.
  Capture Run(char drive, int track_index, const cdrom::CddaFaults& faults, Format format = {}, bool again = false) {
    cd().drive(drive).cdda_faults = faults;
    if (!again) {  // a new run of the program: the manager and the program start afresh
      aspi_->RestartCounts();
      AspiReReadOwed.clear();
    }
    vcl::test::ClearDialogLog();
    CapForm->DriveCb->UserPick(drive - 'D');
    CapForm->TrackCb->UserPick(track_index);
    CapForm->SpeedCb->UserPick(format.rate == 44100 ? 0 : format.rate == 22050 ? 1 : 2);
    CapForm->ChanCb->UserPick(format.channels);
    if (CapForm->Bits->Checked() != format.sixteen_bit) CapForm->Bits->UserClick();
    CapForm->FileEdit->UserType("C:\\AUDIO\\CAPTURE.WAV");
    CapForm->CaptureButton->UserClick();
    cd().drive(drive).cdda_faults = {};
    Capture c;
    if (!vcl::test::DialogLog().empty()) c.message = vcl::test::DialogLog().back().shown.text;
    std::ifstream in(root_ / "AUDIO" / "CAPTURE.WAV", std::ios::binary);
    Bytes file{std::istreambuf_iterator<char>(in), {}};
    if (file.size() < sizeof(WaveHeader)) {
      ADD_FAILURE() << "file of " << file.size() << " bytes";
      return c;
    }
    WaveHeader h;
    std::memcpy(&h, file.data(), sizeof h);
    WaveHeader expected = MakeWaveHeader(format.rate, static_cast<ChannelMode>(format.channels), format.sixteen_bit, 0);
    FinishWaveHeader(expected, static_cast<uint32_t>(file.size()));
    EXPECT_EQ(std::memcmp(&h, &expected, sizeof h), 0) << "header of a " << file.size() << "-byte file";
    EXPECT_EQ(file.size() % h.block_align, 44u % h.block_align);
    c.data.assign(file.begin() + sizeof h, file.end());
    return c;
  }
};

// `data` is `expected` whole, and nothing was said.
void ExpectTrack(const Bytes& data, const std::string& message, const Bytes& expected) {
  EXPECT_EQ(message, "");
  EXPECT_EQ(data.size(), expected.size());
  EXPECT_BYTES_EQ(data, expected);
}

TEST_F(DifferentialTest, EveryDiscIsCapturedBitExactUnderRefusalsAndShiftedReReads) {
  struct Faults {
    const char* name;
    cdrom::CddaFaults faults;
  };
  const std::vector<Faults> faults = {
      {"none", {}},
      {"refuse-every 10", {.refuse_every = 10}},
      {"refuse-every 3, shift 30", {.refuse_every = 3, .shift_frames = 30}},
      {"refuse-every 3, shift -30", {.refuse_every = 3, .shift_frames = -30}},
      {"refuse-every 2, shift at the largest", {.refuse_every = 2, .shift_frames = kMaxReReadShift}},
      {"refuse-every 2, shift at the smallest", {.refuse_every = 2, .shift_frames = -kMaxReReadShift}},
      {"refuse-every 4, refuse-rereads 3, shift -100", {.refuse_every = 4, .shift_frames = -100, .refuse_rereads = 3}},
      {"refuse-every 1, shift 7: back-ups in a row", {.refuse_every = 1, .shift_frames = 7}},
      {"refuse-every 1, refuse-rereads 2, shift 588", {.refuse_every = 1, .shift_frames = 588, .refuse_rereads = 2}},
      {"refuse-every 1: every full chunk refused", {.refuse_every = 1}},
      {"refuse-every 1, shift -588", {.refuse_every = 1, .shift_frames = -588}},
      // Beyond where a re-read compares a sector with the audio before it.
      {"refuse-every 2, shift -3000", {.refuse_every = 2, .shift_frames = -3000}},
      {"refuse-every 1, shift 3000", {.refuse_every = 1, .shift_frames = 3000}},
      {"refuse-every 3, shift -3500", {.refuse_every = 3, .shift_frames = -3500}},
  };
  for (const TestDisc& disc : Discs()) {
    Insert(disc.track);
    for (const Faults& f : faults) {
      for (char drive : {'D', 'E'}) {
        SCOPED_TRACE(::testing::Message() << disc.name << ", " << f.name << ", drive " << drive);
        Capture c = Run(drive, 1, f.faults);
        ExpectTrack(c.data, c.message, disc.track);
      }
    }
  }
}

TEST_F(DifferentialTest, TheDiscsFirstTrackIsReadFromSectorZeroOnWhenItsFirstChunkIsRefused) {
  std::shared_ptr<PcmDisc> disc = Insert(Noise(kTrackFrames, 8));
  for (int32_t shift : {-30, 0, 30}) {
    SCOPED_TRACE(shift);
    aspi_->ClearLog();
    Capture c = Run('D', 0, {.refuse_every = 1, .shift_frames = shift});
    EXPECT_EQ(c.message, "");
    EXPECT_BYTES_EQ(c.data, disc->Track(1));
    for (const cdrom::AspiRecord& r : aspi_->log()) EXPECT_LT(r.block().cdb[2], 0x80) << "a read before sector 0";
  }
}

TEST_F(DifferentialTest, OtherFormatsFollowTheirRulesAndMatchACaptureWithoutFaults) {
  const std::vector<Format> formats = {
      {44100, 0, false}, {22050, 1, false}, {11025, 3, false}, {22050, 2, true}, {11025, 1, true}};
  const std::vector<cdrom::CddaFaults> faults = {
      {}, {.refuse_every = 3, .shift_frames = -31}, {.refuse_every = 1, .shift_frames = 5, .refuse_rereads = 1}};
  for (const TestDisc& disc : Discs()) {
    Insert(disc.track);
    for (const Format& format : formats) {
      const Bytes expected = Converted(disc.track, format.rate, format.channels, format.sixteen_bit);
      Bytes clean;
      for (const cdrom::CddaFaults& fault : faults) {
        SCOPED_TRACE(::testing::Message() << disc.name << ", " << format.rate << " Hz, channels " << format.channels
                                          << (format.sixteen_bit ? ", 16-bit" : ", 8-bit") << ", refuse-every "
                                          << fault.refuse_every << " shift " << fault.shift_frames);
        Capture c = Run('E', 1, fault, format);
        EXPECT_EQ(c.message, "");
        if (!fault.any()) clean = c.data;
        EXPECT_BYTES_EQ(c.data, clean) << "differs from the capture without faults";
        EXPECT_BYTES_EQ(c.data, expected) << "differs from the track converted";
      }
    }
  }
}

TEST_F(DifferentialTest, ACaptureThatCannotGoOnSaysWhatHappenedAndKeepsWhatItRead) {
  const Bytes track = Noise(kTrackFrames, 3);
  std::shared_ptr<PcmDisc> disc = Insert(track);
  const uint32_t t2 = 30;  // track 2's first sector
  struct Case {
    const char* name;
    cdrom::CddaFaults faults;
    std::optional<cdrom::AspiFault> manager_fault;
    const char* says;
    uint32_t sectors_held;
  };
  const std::vector<Case> cases = {
      {"read error",
       {.error_at = t2 + 40},
       std::nullopt,
       "The capture ended early: the drive reported a read error in sectors 62 to 77.\rThe file holds 00:00:32 of the "
       "track's 00:02:50 (32 of 200 blocks).",
       32},
      {"disc taken out",
       {.lose_disc_at = t2 + 20},
       std::nullopt,
       "The capture ended early: the disc was taken out of the drive.\rThe file holds 00:00:16 of the track's 00:02:50 "
       "(16 of 200 blocks).",
       16},
      {"every re-read refused",
       {.refuse_every = 5, .refuse_rereads = 1000},
       std::nullopt,
       "The capture ended early: the drive kept refusing to read sectors 88 to 103.\rThe file holds 00:00:64 of the "
       "track's 00:02:50 (64 of 200 blocks).",
       64},
      {"a read that never finishes",
       {},
       cdrom::AspiFault{.kind = cdrom::AspiFaultKind::kPending, .skip = 2, .times = 1},
       "The capture ended early: the drive did not finish reading sectors 62 to 77.\rThe file holds 00:00:32 of the "
       "track's 00:02:50 (32 of 200 blocks).",
       32},
      // A refusal at the first chunk: the re-read starts at the track's first sector, never before.
      {"refusals from the first chunk on, re-reads refused",
       {.refuse_every = 1, .refuse_rereads = 1000},
       std::nullopt,
       "The capture ended early: the drive kept refusing to read sectors 30 to 45.\rThe file holds 00:00:00 of the "
       "track's 00:02:50 (0 of 200 blocks).",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!cd().drive('D').disc) cd().InsertDisc('D', disc);
    aspi_->ClearFaults();
    if (c.manager_fault) aspi_->SetFault(*c.manager_fault);
    aspi_->ClearLog();
    Capture capture = Run('D', 1, c.faults);
    EXPECT_EQ(capture.message, c.says);
    EXPECT_EQ(capture.data.size(), c.sectors_held * kSectorBytes);
    EXPECT_TRUE(std::equal(capture.data.begin(), capture.data.end(), track.begin()));
    for (const cdrom::AspiRecord& r : aspi_->log()) {
      const uint8_t* cdb = r.block().cdb;
      const uint32_t first = uint32_t{cdb[2]} << 24 | uint32_t{cdb[3]} << 16 | uint32_t{cdb[4]} << 8 | cdb[5];
      EXPECT_GE(first, t2) << "a read before the track's first sector";
    }
  }
  aspi_->ClearFaults();
}

TEST_F(DifferentialTest, AFullDiskLeavesAValidFileWithTheAudioWrittenBeforeIt) {
  const Bytes track = Noise(kTrackFrames, 4);
  Insert(track);
  // The disk fills up in the middle of the third chunk: DOS writes part of it and says so only
  // by the count.
  dos::control::FillDisk("C:\\AUDIO\\CAPTURE.WAV", 44 + 2 * kChunkBytes + 1000);
  Capture c = Run('D', 1, {});
  dos::control::ClearWriteFaults();
  EXPECT_EQ(
      c.message,
      "Capture file write failed (DOS error 39): Disk full. The file holds 00:00:32 of the track's 00:02:50 (32 of "
      "200 blocks).");
  ASSERT_EQ(c.data.size(), 2 * kChunkBytes);
  EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), track.begin()));
}

// The drive gave up on a back-up whose re-reads it kept refusing; the user clicks Capture again:
// the drive's next read is the re-read it owes, and may land off.
TEST_F(DifferentialTest, ACaptureAfterOneThatEndedOnRefusedReReadsIsBitExact) {
  std::shared_ptr<PcmDisc> disc =
      Insert(Join({Bytes(20 * kSectorBytes, 0), Noise(kTrackFrames - 20 * kFramesPerSector, 21)}));
  for (int32_t shift : {-3527, -100, 100, 3527}) {
    SCOPED_TRACE(shift);
    const cdrom::CddaFaults faults{.refuse_every = 1, .shift_frames = shift, .refuse_rereads = 9};
    Capture first = Run('D', 1, faults);
    ASSERT_NE(first.message, "");
    // A capture from the other drive owes nothing, and pays nothing of what D: owes.
    Capture other = Run('E', 1, {}, {}, true);
    ExpectTrack(other.data, other.message, disc->Track(2));
    Capture second = Run('D', 1, {.refuse_every = 1, .shift_frames = shift}, {}, true);
    ExpectTrack(second.data, second.message, disc->Track(2));
  }
}

}  // namespace
}  // namespace vandcap
