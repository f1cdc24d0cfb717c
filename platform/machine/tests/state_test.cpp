// The hardware state file: what a program stores, the next program reads back unchanged.
#include <gtest/gtest.h>

#include "machine/error.h"
#include "realmode/clock.h"
#include "state.h"

namespace machine {
namespace {

using cdrom::HardwareState;
using machine::IniDocument;

// Drives as the configuration makes them, before any program changed them.
HardwareState Configured() {
  HardwareState s;
  // Drive E is set to the foreign driver and D keeps the defaults, so the round trip also has to
  // preserve which driver each drive uses; Loaded starts from this state, so a drive with no
  // section in the file keeps these values.
  s.drives.push_back(cdrom::DriveState{.letter = 'D'});
  s.drives.push_back(cdrom::DriveState{.letter = 'E', .driver = cdrom::DriverKind::kForeign});
  return s;
}

// Every field the state file keeps, away from its default (and from the other drive's value).
HardwareState ChangedEverywhere() {
  // Built on Configured so that the drive letters and driver kinds match the state that Loaded
  // fills in; only the stored values are changed.
  HardwareState s = Configured();
  cdrom::MakerDriverState& m = s.maker;
  m.loaded = false;
  m.version = "9.87";
  m.acceleration_active = true;
  m.accel_buffer_segment = 0x9A00;
  m.accel_buffer_size = 0x4000;
  m.xms_entry = 0x12345678;
  m.xms_handle = 0x0007;
  m.xms_kb = 640;
  m.monaural = true;
  m.data_sectors_read = 123456;
  m.audio_sectors_read = 654321;
  s.foreign.loaded = false;
  s.foreign.version = "3.01";

  // n counts the drives from 1 (D is 1, E is 2) and goes into every per-drive value, so a loader
  // that mixes up drives fails: speed_code becomes 0xA1 for D and 0xA2 for E.
  int n = 0;
  for (cdrom::DriveState& d : s.drives) {
    ++n;
    d.disc_id = "/discs/" + std::string(1, d.letter) + ".cue";
    d.door_open = true;
    d.door_locked = true;
    d.speed_code = static_cast<uint8_t>(0xA0 + n);
    d.spindown_code = static_cast<uint8_t>(0x0B + n);
    // Four channel pairs, as the file writes them ("1:200 0:100 3:7 2:9"); only the first pair's
    // second field depends on n, giving 1:201 for D and 1:202 for E.
    d.channels = {{{1, static_cast<uint8_t>(200 + n)}, {0, 100}, {3, 7}, {2, 9}}};
    d.disc_state = static_cast<uint8_t>(40 + n);
    d.media_change_pending = true;
    // D is paused and scanning backward, E is playing forward, so the two drives differ in mode
    // and in scan direction.
    d.play.mode = n == 1 ? cdrom::PlayMode::kPaused : cdrom::PlayMode::kPlaying;
    d.play.scan = n == 1 ? -1 : 1;
    d.play.start = 150u * static_cast<uint32_t>(n);
    d.play.end = 4650u + static_cast<uint32_t>(n);
    d.play.anchor_sector = 900u + static_cast<uint32_t>(n);
    d.play.anchor_ms = 123456789 + n;
    d.spinup_ms = 1500u + static_cast<uint32_t>(n);
    d.spun_up_at_ms = 223456789 + n;
    // The shift grows with the drive: -30 frames for D, -60 for E.
    d.cdda_faults = {.refuse_every = 10u + static_cast<uint32_t>(n),
                     .shift_frames = -30 * n,
                     .refuse_rereads = 2,
                     .error_at = 4000u + static_cast<uint32_t>(n),
                     .lose_disc_at = 0};
  }
  return s;
}

std::string Stored(const HardwareState& s) {
  // Writes the state into an empty document and returns its text, so tests can compare states key
  // by key as text.
  IniDocument ini;
  machine::detail::StoreHardwareState(s, ini);
  return ini.Text();
}

HardwareState Loaded(const std::string& text) {
  std::string error;
  // A parse failure is reported with the parser's message before the document is loaded.
  std::optional<IniDocument> ini = IniDocument::Parse(text, &error);
  EXPECT_TRUE(ini) << error;
  // Loads on top of the configured drives, so anything the text leaves out keeps its configured
  // value.
  HardwareState s = Configured();
  machine::detail::LoadHardwareState(*ini, "/m/state/hardware.ini", s);
  return s;
}

class StateFileTest : public ::testing::Test {
 protected:
  // Each test runs on the test clock, which stands at 5000 ms; TearDown switches back so later
  // tests in the process read the real clock.
  void SetUp() override { realmode::UseTestClock(5000); }
  void TearDown() override { realmode::UseRealClock(); }
};

TEST_F(StateFileTest, EveryFieldComesBackAsStored) {
  const HardwareState original = ChangedEverywhere();
  const HardwareState loaded = Loaded(Stored(original));
  EXPECT_EQ(Stored(loaded), Stored(original));  // a key the loader misses shows here by name
  EXPECT_TRUE(loaded == original) << "a field that no key of the state file carries";
}

TEST_F(StateFileTest, TheRoundTripChangesEveryStoredKey) {
  // Keeps the test above honest: a key whose value the changed state leaves at its default
  // would come back right even when nothing reads it.
  std::string error;
  IniDocument defaults = *IniDocument::Parse(Stored(Configured()), &error);
  IniDocument changed = *IniDocument::Parse(Stored(ChangedEverywhere()), &error);
  for (const std::string& section : defaults.Sections()) {
    // The [machine state] section is skipped because ChangedEverywhere changes none of its keys,
    // so comparing them would always fail.
    if (section == "machine state") continue;
    for (const std::string& key : defaults.Keys(section)) {
      // Each key that the default state writes must take a different value in the changed state,
      // otherwise the round trip test cannot show that the key is read.
      EXPECT_NE(defaults.Get(section, key), changed.Get(section, key)) << "[" << section << "] " << key;
    }
  }
}

TEST_F(StateFileTest, KeysOfTodaysFilesAreRead) {
  // A file as earlier versions wrote it: programs rely on these names.
  HardwareState s = Loaded(
      "[machine state]\nformat=1\n"
      "[maker driver]\nloaded=yes\nversion=1.64\nacceleration_active=yes\naccel_buffer_segment=0x9A00\n"
      "accel_buffer_size=0x4000\nxms_entry=0x12345678\nxms_handle=0x0007\nxms_kb=640\nmonaural=yes\n"
      "data_sectors_read=12\naudio_sectors_read=34\n"
      "[foreign driver]\nloaded=no\nversion=2.10\n"
      "[drive D]\ndisc=/discs/a.cue\ndoor_open=yes\ndoor_locked=yes\nspeed_code=0x02\nspindown_code=0x0A\n"
      "channels=1:200 0:100 3:7 2:9\ndisc_state=5\nmedia_change_pending=yes\nplay_mode=paused\nplay_scan=-1\n"
      "play_start=150\nplay_end=4650\nplay_anchor_sector=900\nplay_anchor_epoch_ms=7000\n");
  EXPECT_TRUE(s.maker.acceleration_active);
  EXPECT_EQ(s.maker.accel_buffer_segment, 0x9A00);
  EXPECT_EQ(s.maker.xms_entry, 0x12345678u);
  EXPECT_TRUE(s.maker.monaural);
  EXPECT_EQ(s.maker.audio_sectors_read, 34u);
  EXPECT_FALSE(s.foreign.loaded);
  const cdrom::DriveState& d = s.drives[0];
  EXPECT_EQ(d.disc_id, "/discs/a.cue");
  EXPECT_TRUE(d.door_locked);
  EXPECT_EQ(d.spindown_code, 0x0A);
  EXPECT_EQ(d.channels[0], (cdrom::ChannelControl{1, 200}));
  EXPECT_EQ(d.play.mode, cdrom::PlayMode::kPaused);
  EXPECT_EQ(d.play.scan, -1);
  EXPECT_EQ(d.play.end, 4650u);
  // The stored play_anchor_epoch_ms of 7000 comes back unchanged as anchor_ms while the test clock
  // stands at 5000.
  EXPECT_EQ(d.play.anchor_ms, 7000);
  EXPECT_TRUE(s.drives[1] == Configured().drives[1]);  // no section: left as it was
}

TEST_F(StateFileTest, FaultKeysOfTodaysFilesAreReadAndWrittenAlike) {
  // The faults a user switched on before must read as they were, and be stored the same way.
  const std::string faults =
      "cdda_refuse_every=12\ncdda_shift_frames=-30\ncdda_refuse_rereads=2\ncdda_error_at=\ncdda_lose_disc_at=0\n";
  // cdda_error_at is written with an empty value; it loads as an unset error_at, and the expected
  // faults below leave it out.
  HardwareState s = Loaded("[machine state]\nformat=1\n[drive D]\n" + faults);
  EXPECT_EQ(s.drives[0].cdda_faults,
            (cdrom::CddaFaults{.refuse_every = 12, .shift_frames = -30, .refuse_rereads = 2, .lose_disc_at = 0}));
  EXPECT_FALSE(s.drives[1].cdda_faults.any());
  const std::string stored = Stored(s);
  const std::size_t drive_d = stored.find("[drive D]");
  ASSERT_NE(drive_d, std::string::npos) << stored;
  // The same five lines must follow [drive D] when stored, so the empty error_at and the zero
  // lose_disc_at are written back exactly as they were read.
  EXPECT_NE(stored.find(faults, drive_d), std::string::npos) << stored;
}

TEST_F(StateFileTest, ValuesOutOfRangeAreDamage) {
  struct Case {
    const char* name;
    const char* line;
  } cases[] = {
      {"a byte too large", "speed_code=0x100"},
      {"scan beyond backward", "play_scan=-2"},
      {"unknown play mode", "play_mode=spinning"},
      {"three channels", "channels=0:1 1:2 2:3"},
      {"a flag that is neither", "door_open=maybe"},
      {"a sector past 32 bits", "cdda_error_at=4294967296"},
      {"a count past 32 bits", "cdda_refuse_every=4294967296"},
      {"a re-read beyond the back-up", "cdda_shift_frames=3528"},
      {"a play anchor before any clock", "play_anchor_epoch_ms=-9223372036854775808"},
      {"a play anchor beyond any clock", "play_anchor_epoch_ms=9223372036854775807"},
  };
  // Each case puts one bad line into drive D's section; loading it must throw MachineError, and
  // SCOPED_TRACE names the case that failed. For example, 0x100 is 256, one more than a byte
  // holds, and 4294967296 is 2^32, one past a 32-bit value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = std::string("[machine state]\nformat=1\n[drive D]\n") + c.line + "\n";
    EXPECT_THROW(Loaded(text), machine::MachineError);
  }
}

}  // namespace
}  // namespace machine
