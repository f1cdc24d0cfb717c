// Discs held in memory and the disc times.
#include "fixture.h"
#include "test_support/assertions.h"

namespace cdrom {
namespace {

using namespace testing;

// Checks the Msf time conversions and the discs the fixture builds in memory, then one path
// through the driver. Msf counts 75 frames a second and places sector 0 at 00:02:00, so 00:00:00
// is sector -150 and 4500 frames make one minute. Red Book packs minutes, seconds and frames into
// the bytes of a dword: 0x00061E05 holds 6, 0x1E = 30 and 5. The disc tests read layouts back
// through track lookups and cooked or raw reads, and the last test sends IOCTL input to a drive
// holding 120 tracks.
TEST(MsfTest, SectorsAndTimes) {
  EXPECT_EQ(Msf::FromSector(0), (Msf{0, 2, 0}));
  EXPECT_EQ((Msf{0, 0, 0}).Sector(), -150);
  EXPECT_EQ(Msf::FromFrames(4500), (Msf{1, 0, 0}));
  EXPECT_EQ(Msf::FromFrames(74), (Msf{0, 0, 74}));
  EXPECT_EQ(Msf::FromRedBook(0x00061E05), (Msf{6, 30, 5}));
  EXPECT_EQ((Msf{6, 30, 5}).RedBook(), 0x00061E05u);
}

TEST(DiscTest, MixedDiscLayout) {
  // The asserts below show the layout: a data track at 0, track 2 from 500 to 599, track 3 from
  // 600, and the lead-out at 700.
  std::shared_ptr<const Disc> disc = MakeMixedDisc("MIXED", 2, 500, 100);
  ASSERT_EQ(disc->Tracks().size(), 3u);
  EXPECT_EQ(disc->LowestTrack(), 1);
  EXPECT_EQ(disc->HighestTrack(), 3);
  EXPECT_EQ(disc->LeadOut(), 700u);
  EXPECT_TRUE(disc->FindTrack(1)->is_data());
  EXPECT_EQ(disc->FindTrack(3)->start, 600u);
  EXPECT_FALSE(disc->FindTrack(4));
  // Sector 599 is the last sector of track 2, and the lead-out sector 700 belongs to no track.
  EXPECT_EQ(TrackAt(*disc, 599)->number, 2);
  EXPECT_FALSE(TrackAt(*disc, 700));

  std::array<uint8_t, kCookedSectorSize> cooked;
  std::array<uint8_t, kRawSectorSize> raw;
  EXPECT_TRUE(disc->ReadCooked(0, cooked));
  // Sector 500 opens audio track 2, which has no cooked data.
  EXPECT_FALSE(disc->ReadCooked(500, cooked));
  EXPECT_FALSE(disc->ReadRaw(700, raw));
  ASSERT_TRUE(disc->ReadRaw(16, raw));
  // Twelve sync bytes come first, then the address in BCD and mode 1. Sector 16 plus 150 is 166
  // frames, which is 00:02:16.
  EXPECT_EQ(
      std::vector<uint8_t>(raw.begin(), raw.begin() + 16),
      (std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x02, 0x16, 1}));
}

TEST(DiscTest, GeneratedAudioDiffersFromSectorToSector) {
  std::array<uint8_t, kRawSectorSize> a, b, c;
  GenerateAudioSector(0, a);
  GenerateAudioSector(1, b);
  GenerateAudioSector(16384, c);  // far apart sectors differ too
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  std::shared_ptr<const Disc> disc = MakeAudioDisc(1, 10);
  std::array<uint8_t, kRawSectorSize> read;
  ASSERT_TRUE(disc->ReadRaw(1, read));
  // A disc's audio is the generated sector of the same number, so sector 1 reads back equal to b.
  EXPECT_EQ(read, b);
}

TEST(DiscTest, ReportedTrackRangesForOddDiscs) {
  DiscBuilder many;
  for (int i = 0; i < 120; ++i) many.AddAudioTrack(10);
  std::shared_ptr<const Disc> disc = many.Build();
  EXPECT_EQ(disc->HighestTrack(), 120);
  // The tracks are 10 sectors each and start at 0, so track 120 starts at 119 × 10 = 1190.
  EXPECT_EQ(disc->FindTrack(120)->start, 1190u);

  // The reported range overrides the real tracks, even when lowest exceeds highest.
  std::shared_ptr<const Disc> upside_down = DiscBuilder().AddAudioTrack(10).ReportTrackRange(5, 4).Build();
  EXPECT_EQ(upside_down->LowestTrack(), 5);
  EXPECT_EQ(upside_down->HighestTrack(), 4);

  std::shared_ptr<const Disc> late = DiscBuilder().FirstTrackNumber(3).AddAudioTrack(10).AddAudioTrack(10).Build();
  EXPECT_EQ(late->LowestTrack(), 3);
  EXPECT_EQ(late->HighestTrack(), 4);
}

TEST_F(CdromTest, DriverReportsTracksAboveNinetyNine) {
  sys.InstallExtensions();
  DriveState d;
  DiscBuilder many;
  for (int i = 0; i < 120; ++i) many.AddAudioTrack(10);
  d.disc = many.Build();
  sys.AddDrive(d);
  Input('D', {kIoctlAudioDiskInfo, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(BlockByte(2), 120);
  EXPECT_HEX_EQ(Input('D', {kIoctlAudioTrackInfo, 110, 0, 0, 0, 0, 0}), kStatusDone);
  // Track 110 starts at 109 × 10 = 1090, which the disk info and track info replies carry past the
  // 99-track range.
  EXPECT_EQ(Msf::FromRedBook(BlockDword(2)).Sector(), 1090);
  // Track 110 in the Q-channel: B0h, which the BCD decoding turns back into 110.
  Play('D', 1095, 5);
  Input('D', {kIoctlAudioQChannel, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(BlockByte(2), 0xB0);
}

}  // namespace
}  // namespace cdrom
