/*
 * Builds disc images in temporary folders and opens them with OpenDiscImage, which returns a
 * DiscImage holding the sector-level disc and, for data discs, a DOS file backend. ISO images must
 * come out as one data track with read-only files. CUE sheets are checked for track starts,
 * control bytes, pregaps and the lookup of their BIN file, and raw sectors are compared with the
 * TestAudioSector pattern. Every bad image must throw a MachineError that names the file, and it
 * must print nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "dos/dos.h"
#include "fixture.h"
#include "machine/error.h"
#include "machine/image_disc.h"
#include "test_support/assertions.h"
#include "test_support/temp_folder.h"

namespace machine {
namespace {

using namespace testing;
using cdrom::kCookedSectorSize;
using cdrom::kRawSectorSize;

// Opens the file for reading and sizes the buffer from the stream's Size. It then trims the buffer
// to the count Read reports, so a short read gives a shorter string. A failed open records a test
// failure and returns an empty string.
std::string ReadAll(dos::DriveBackend& files, const dos::BackendPath& path) {
  std::unique_ptr<dos::FileStream> file;
  EXPECT_HEX_EQ(files.Open(path, false, file), dos::kErrorNone);
  if (!file) return {};
  std::string text(static_cast<std::size_t>(file->Size()), '\0');
  uint32_t count = 0;
  EXPECT_HEX_EQ(file->Read(0, std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()), count), dos::kErrorNone);
  text.resize(count);
  return text;
}

TEST(IsoImage, IsOneDataTrackWithTheVolumeDescriptorAndReadOnlyFiles) {
  test_support::TempFolder tmp{"image"};
  MakeTestIso(tmp / "disc.iso", "TEST_VOLUME");
  machine::DiscImage image = machine::OpenDiscImage(tmp / "disc.iso");
  const cdrom::Disc& disc = *image.disc;

  ASSERT_EQ(disc.Tracks().size(), 1u);
  EXPECT_EQ(disc.Tracks()[0].control, cdrom::kControlData);
  EXPECT_EQ(disc.Tracks()[0].start, 0u);
  // An ISO is 2048-byte cooked sectors back to back. The lead-out, the first sector past the disc,
  // is therefore the file size divided by 2048.
  EXPECT_EQ(disc.LeadOut(), fs::file_size(tmp / "disc.iso") / kCookedSectorSize);
  std::array<uint8_t, kCookedSectorSize> cooked{};
  // Sector 16 holds the ISO 9660 primary volume descriptor: "CD001" starts at byte 1 and the
  // space-padded volume identifier starts at byte 40. VolumeIdentifier gives that identifier
  // without the padding.
  ASSERT_TRUE(disc.ReadCooked(16, cooked));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&cooked[1]), 5), "CD001");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&cooked[40]), 13), "TEST_VOLUME  ");
  EXPECT_EQ(machine::VolumeIdentifier(disc), "TEST_VOLUME");
  std::array<uint8_t, kRawSectorSize> raw{};
  // The 2352-byte raw form is built around the cooked bytes: a sync field starting 00 FF, then a
  // header that holds the address and mode 1, then the 2048 user bytes at offset 16. Sector 16
  // plus the 150-sector two-second offset is 166 frames, which is 0 minutes, 2 seconds and 16
  // frames.
  ASSERT_TRUE(disc.ReadRaw(16, raw));
  EXPECT_EQ(raw[0], 0x00);
  EXPECT_EQ(raw[1], 0xFF);
  EXPECT_EQ(raw[12], 0x00);  // 00:02:16, in BCD
  EXPECT_EQ(raw[13], 0x02);
  EXPECT_EQ(raw[14], 0x16);
  EXPECT_EQ(raw[15], 1);
  EXPECT_TRUE(std::equal(cooked.begin(), cooked.end(), raw.begin() + 16));
  // Valid sectors run from 0 to LeadOut() - 1, so a read at the lead-out itself fails.
  EXPECT_FALSE(disc.ReadCooked(disc.LeadOut(), cooked));

  ASSERT_TRUE(image.files);
  dos::DriveBackend& files = *image.files;
  EXPECT_EQ(files.VolumeLabel(), "TEST_VOLUME");
  EXPECT_TRUE(files.ReadOnly());
  // Maps each root entry's name to its attributes. Every entry must carry the read-only attribute,
  // and the directory must carry the directory attribute as well.
  std::vector<dos::EntryInfo> root;
  ASSERT_HEX_EQ(files.List({}, root), dos::kErrorNone);
  std::map<std::string, uint8_t> attributes;
  for (const dos::EntryInfo& e : root) attributes[e.name] = e.attributes;
  EXPECT_EQ(attributes, (std::map<std::string, uint8_t>{{"AUTORUN.INF", dos::kAttrReadOnly},
                                                        {"DOCS", dos::kAttrReadOnly | dos::kAttrDirectory}}));
  EXPECT_EQ(ReadAll(files, {"AUTORUN.INF"}), "[autorun]\r\nopen=INSTALL.EXE /Q\r\n");
  EXPECT_EQ(ReadAll(files, {"DOCS", "README.TXT"}), "Read me first.\r\n");

  std::unique_ptr<dos::FileStream> file;
  // A missing file in an existing directory gives FileNotFound and a missing directory gives
  // PathNotFound. Opening for writing, creating and deleting all give AccessDenied.
  EXPECT_HEX_EQ(files.Open({"DOCS", "NONE.TXT"}, false, file), dos::kErrorFileNotFound);
  EXPECT_HEX_EQ(files.Open({"NODIR", "README.TXT"}, false, file), dos::kErrorPathNotFound);
  EXPECT_HEX_EQ(files.Open({"AUTORUN.INF"}, true, file), dos::kErrorAccessDenied);
  EXPECT_HEX_EQ(files.Create({"NEW.TXT"}, file), dos::kErrorAccessDenied);
  EXPECT_HEX_EQ(files.Delete({"AUTORUN.INF"}), dos::kErrorAccessDenied);
}

TEST(CueImage, GivesTrackStartsControlBytesAndTheAudioBytesOfTheBin) {
  test_support::TempFolder tmp{"image"};
  // Traced: track 1 starts at 0. Track 2 has INDEX 00 at 00:01:00 (75) and INDEX 01 at 00:02:00 (2
  // × 75 = 150), with the DCP and PRE flags. Track 3 has INDEX 01 at 00:04:10 (4 × 75 + 10 = 310).
  WriteAudioCueBin(tmp / "audio.cue", 400,
                   "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                   "  TRACK 02 AUDIO\n    FLAGS DCP PRE\n    INDEX 00 00:01:00\n    INDEX 01 00:02:00\n"
                   "  TRACK 03 AUDIO\n    INDEX 01 00:04:10\n");
  std::shared_ptr<const cdrom::Disc> disc = machine::OpenDiscImage(tmp / "audio.cue").disc;

  EXPECT_EQ(disc->LowestTrack(), 1);
  EXPECT_EQ(disc->HighestTrack(), 3);
  std::vector<std::pair<uint32_t, uint8_t>> tracks;
  for (const cdrom::Track& t : disc->Tracks()) tracks.emplace_back(t.start, t.control);
  // A track's start is its INDEX 01, not its INDEX 00, so track 2 starts at 150 rather than 75.
  // The DCP and PRE flags give track 2 the control byte 0x30, and the other tracks get 0.
  EXPECT_EQ(tracks, (std::vector<std::pair<uint32_t, uint8_t>>{{0, 0x00}, {150, 0x30}, {310, 0x00}}));
  EXPECT_EQ(disc->LeadOut(), 400u);

  std::array<uint8_t, kRawSectorSize> raw{};
  // In order, within and across the runs the image reads ahead, and back again.
  for (uint32_t sector : {0u, 1u, 63u, 64u, 2u, 149u, 150u, 213u, 398u, 399u, 397u}) {
    // Every sector must match the pattern TestAudioSector generates for its own number, whatever
    // order the reads come in.
    ASSERT_TRUE(disc->ReadRaw(sector, raw)) << sector;
    std::vector<uint8_t> expected = TestAudioSector(sector);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), expected.begin())) << sector;
  }
  EXPECT_FALSE(disc->ReadRaw(400, raw));
  // Runs read at once give what the sectors give one by one, up to the lead-out and no further.
  for (auto [first, count] : {std::pair{0u, 16u}, {140u, 20u}, {384u, 16u}, {399u, 1u}}) {
    std::vector<uint8_t> run(count * kRawSectorSize);
    ASSERT_TRUE(disc->ReadRawRun(first, run)) << first;
    for (uint32_t k = 0; k < count; ++k) {
      std::vector<uint8_t> expected = TestAudioSector(first + k);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), run.begin() + k * kRawSectorSize)) << first + k;
    }
  }
  std::vector<uint8_t> past(2 * kRawSectorSize);
  // 399 plus 2 sectors reaches 401, past the 400-sector lead-out, so the call fails even though
  // sector 399 exists.
  EXPECT_FALSE(disc->ReadRawRun(399, past));
  std::array<uint8_t, kCookedSectorSize> cooked{};
  EXPECT_FALSE(disc->ReadCooked(16, cooked));  // audio sectors have no 2048-byte user data
  // A disc with only audio tracks has no file view, so files stays empty.
  EXPECT_FALSE(machine::OpenDiscImage(tmp / "audio.cue").files);
}

// A PREGAP is silence that the burner writes before the track's INDEX 01 and the BIN does not hold:
// the disc has those sectors, and everything after them lies that much later.
TEST(CueImage, APregapPutsSilenceBeforeTheTrackAndMovesWhatFollows) {
  test_support::TempFolder tmp{"image"};
  // Traced: the 00:02:00 pregap adds 150 silent sectors before track 2, so its INDEX 01 moves from
  // BIN sector 150 to disc sector 300. The 10-frame pregap of track 3 moves BIN sector 310 to 310
  // + 150 + 10 = 470. The lead-out is 400 + 160 = 560.
  WriteAudioCueBin(tmp / "gaps.cue", 400,
                   "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                   "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:02:00\n"
                   "  TRACK 03 AUDIO\n    PREGAP 00:00:10\n    INDEX 01 00:04:10\n");
  std::shared_ptr<const cdrom::Disc> disc = machine::OpenDiscImage(tmp / "gaps.cue").disc;
  std::vector<uint32_t> starts;
  for (const cdrom::Track& t : disc->Tracks()) starts.push_back(t.start);
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 300, 470}));
  EXPECT_EQ(disc->FindTrack(2)->start, 300u);
  EXPECT_EQ(disc->LeadOut(), 560u);

  // Disc sector: what it holds (a BIN sector, or silence).
  const std::vector<std::pair<uint32_t, std::optional<uint32_t>>> sectors = {
      {0, 0},     {149, 149},          {150, std::nullopt}, {299, std::nullopt}, {300, 150},
      {459, 309}, {460, std::nullopt}, {469, std::nullopt}, {470, 310},          {559, 399}};
  std::array<uint8_t, kRawSectorSize> raw{};
  // Disc sectors 0 to 149 are BIN sectors 0 to 149, and 150 to 299 are silence. Sectors 300 to 459
  // hold BIN sectors 150 to 309, and 460 to 469 are silence again. Sectors 470 to 559 hold BIN
  // sectors 310 to 399. Silence is 2352 zero bytes.
  for (auto [sector, bin] : sectors) {
    SCOPED_TRACE(sector);
    ASSERT_TRUE(disc->ReadRaw(sector, raw));
    const std::vector<uint8_t> expected = bin ? TestAudioSector(*bin) : std::vector<uint8_t>(kRawSectorSize, 0);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), expected.begin()));
  }
  EXPECT_FALSE(disc->ReadRaw(560, raw));
  // A run across gaps and tracks gives what the sectors give one by one.
  std::vector<uint8_t> run(420 * kRawSectorSize);
  // The run covers disc sectors 140 to 559: the end of track 1, both gaps and every sector up to
  // the last one. Each of its sectors is compared with a single read.
  ASSERT_TRUE(disc->ReadRawRun(140, run));
  for (uint32_t k = 0; k < 420; ++k) {
    ASSERT_TRUE(disc->ReadRaw(140 + k, raw));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), run.begin() + k * kRawSectorSize)) << 140 + k;
  }
  std::vector<uint8_t> past(2 * kRawSectorSize);
  // 559 plus 2 sectors runs one past the 560-sector lead-out.
  EXPECT_FALSE(disc->ReadRawRun(559, past));
}

// The BIN is the file the sheet's FILE line names, in the sheet's folder and in any case; a BIN
// named after the sheet does not get in its way.
TEST(CueImage, ReadsTheBinItsFileLineNames) {
  test_support::TempFolder tmp{"image"};
  // The 300-sector BIN is renamed to mixed-case "Track 01.BIN". Only a case-insensitive match on
  // the sheet's "track 01.bin" can then find it.
  WriteAudioCueBin(tmp / "source.cue", 300, kOneAudioTrack);
  fs::rename(tmp / "source.bin", tmp / "Track 01.BIN");
  WriteAudioCueBin(tmp / "My Album.cue", 10, "");  // a decoy "My Album.bin" of 10 sectors
  WriteFile(tmp / "My Album.cue", CueSheet("track 01.bin", kOneAudioTrack));
  // Counts the entries in the system temp directory whose names start with "vandrel-cue-". The
  // count after the inner block, where the disc is released, must equal the count taken before it.
  auto private_folders = [] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
      n += e.path().filename().string().rfind("vandrel-cue-", 0) == 0;
    }
    return n;
  };
  const std::size_t folders_before = private_folders();
  {
    std::shared_ptr<const cdrom::Disc> disc = machine::OpenDiscImage(tmp / "My Album.cue").disc;
    // A lead-out of 300 shows that the renamed 300-sector BIN was read, not the 10-sector decoy.
    EXPECT_EQ(disc->LeadOut(), 300u);
    std::array<uint8_t, kRawSectorSize> raw{};
    ASSERT_TRUE(disc->ReadRaw(250, raw));
    std::vector<uint8_t> expected = TestAudioSector(250);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), expected.begin()));
  }
  EXPECT_EQ(private_folders(), folders_before);  // the link folder went with the disc
}

TEST(CueImage, MixedDiscHasItsDataTrackFilesAndItsAudio) {
  test_support::TempFolder tmp{"image"};
  MakeTestIso(tmp / "data.iso", "MIXED");
  std::string iso = ReadFile(tmp / "data.iso");
  auto data_sectors = static_cast<uint32_t>(iso.size() / kCookedSectorSize);
  std::string bin;
  std::array<uint8_t, kRawSectorSize> raw{};
  // Each 2048-byte ISO sector becomes a raw mode 1 sector through MakeRawDataSector. The audio
  // sectors then continue the numbering, so every BIN sector's index equals its disc sector and
  // TestAudioSector(data_sectors + 5) is the right expectation.
  for (uint32_t s = 0; s < data_sectors; ++s) {
    std::span<const uint8_t, kCookedSectorSize> data(
        reinterpret_cast<const uint8_t*>(iso.data()) + s * kCookedSectorSize, kCookedSectorSize);
    machine::MakeRawDataSector(s, data, raw);
    bin.append(raw.begin(), raw.end());
  }
  for (uint32_t s = 0; s < 100; ++s) {
    std::vector<uint8_t> audio = TestAudioSector(data_sectors + s);
    bin.append(audio.begin(), audio.end());
  }
  WriteFile(tmp / "mixed.bin", bin);
  char msf[16];
  // Writes the sector count as MM:SS:FF at 75 frames a second and 4500 a minute. For example, 300
  // sectors gives 00:04:00.
  std::snprintf(msf, sizeof msf, "%02u:%02u:%02u", data_sectors / 4500, data_sectors / 75 % 60, data_sectors % 75);
  const std::string sheet_tracks =
      std::string("  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 ") + msf + "\n";
  WriteFile(tmp / "mixed.cue", CueSheet("mixed.bin", sheet_tracks));

  machine::DiscImage image = machine::OpenDiscImage(tmp / "mixed.cue");
  std::vector<cdrom::Track> tracks = image.disc->Tracks();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].control, cdrom::kControlData);
  EXPECT_EQ(tracks[1].control, cdrom::kControlAudio);
  // The audio track starts right after the last data sector, and the data track still gives the
  // volume identifier and the files.
  EXPECT_EQ(tracks[1].start, data_sectors);
  EXPECT_EQ(machine::VolumeIdentifier(*image.disc), "MIXED");
  ASSERT_TRUE(image.disc->ReadRaw(data_sectors + 5, raw));
  std::vector<uint8_t> expected = TestAudioSector(data_sectors + 5);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), expected.begin()));
  ASSERT_TRUE(image.files);
  EXPECT_EQ(ReadAll(*image.files, {"AUTORUN.INF"}), "[autorun]\r\nopen=INSTALL.EXE /Q\r\n");
}

// Each case must throw a MachineError whose text contains the image's full path and the case's
// phrase, and it must write nothing to stderr.
TEST(BadImage, GivesAMessageNamingTheFileAndPrintsNothing) {
  test_support::TempFolder tmp{"image"};
  MakeTestIso(tmp / "good.iso", "GOOD");
  std::string good_iso = ReadFile(tmp / "good.iso");
  WriteAudioCueBin(tmp / "nobin.cue", 10, kOneAudioTrack);
  fs::remove(tmp / "nobin.bin");
  WriteAudioCueBin(tmp / "malformed.cue", 10, "  TRACK 01 AUDIO\n    INDEX 01 garbage\n");
  WriteAudioCueBin(tmp / "cutbin.cue", 10, kOneAudioTrack);
  // Five whole 2352-byte sectors plus 100 bytes, so the BIN does not end on a sector boundary.
  fs::resize_file(tmp / "cutbin.bin", 2352 * 5 + 100);
  // Track 2's INDEX 00 falls at frame 5, inside the BIN. Its INDEX 01 is at 00:01:00 = sector 75,
  // past the BIN's 10 sectors, and that is the sector the message names.
  WriteAudioCueBin(
      tmp / "short.cue", 10,
      "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:00:05\n    INDEX 01 00:01:00\n");
  // Keeps only the first 20 sectors of a real ISO.
  WriteFile(tmp / "cutiso.iso", good_iso.substr(0, 20 * kCookedSectorSize));
  WriteFile(tmp / "text.iso", std::string(20 * kCookedSectorSize, 'x'));
  WriteFile(tmp / "notes.txt", "just some notes\n");
  WriteFile(tmp / "cooked.cue", CueSheet("cooked.bin", "  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"));
  WriteAudioCueBin(tmp / "trackfirst.cue", 10, kOneAudioTrack);
  WriteFile(tmp / "trackfirst.cue", kOneAudioTrack + CueSheet("trackfirst.bin", kOneAudioTrack));
  fs::create_directories(tmp / "sub");
  WriteAudioCueBin(tmp / "sub" / "inner.cue", 10, "");
  WriteAudioCueBin(tmp / "outside.cue", 10, "");
  // Three FILE lines leave the sheet's folder by their spelling. "up" climbs out with ".." and
  // back in by the folder's name, "down" goes into sub with a backslash, and "absolute" gives a
  // full path to a file in the folder itself. All three must be refused, even though each names an
  // existing BIN.
  for (const char* name : {"up", "down", "absolute"}) {
    const std::string file = name == std::string("up")     ? "../" + tmp.path().filename().string() + "/outside.bin"
                             : name == std::string("down") ? "sub\\inner.bin"
                                                           : (tmp / "outside.bin").string();
    WriteFile(tmp / (std::string(name) + ".cue"), CueSheet(file, kOneAudioTrack));
  }

  struct Case {
    const char* file;
    const char* message;
  } cases[] = {
      {"nobin.cue", "its BIN file"},
      {"malformed.cue", "is not a CUE sheet that can be read"},
      {"cutbin.cue", "is truncated"},
      {"short.cue", "track 2 starts at sector 75, outside the BIN file's 10 sectors"},
      {"cutiso.iso", "is truncated: it holds 20 of the"},
      {"text.iso", "is not an ISO 9660 image"},
      {"notes.txt", "is not a disc image"},
      {"missing.iso", "does not exist"},
      {"cooked.cue", "MODE1/2048"},
      {"trackfirst.cue", "line 1: track 01 comes before the FILE line"},
      {"up.cue", "does not lie in the sheet's folder"},
      {"down.cue", "does not lie in the sheet's folder"},
      {"absolute.cue", "does not lie in the sheet's folder"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    try {
      machine::OpenDiscImage(tmp / c.file);
      ADD_FAILURE() << "opened " << c.file;
    } catch (const machine::MachineError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find((tmp / c.file).string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.file;
  }
}

}  // namespace
}  // namespace machine
