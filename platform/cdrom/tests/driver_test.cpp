// The drivers' answers: IOCTL input and output, vendor requests, READ LONG, disc changes, faults.
#include <functional>

#include "dos/services.h"
#include "fixture.h"
#include "test_support/assertions.h"

namespace cdrom {
namespace {

using namespace testing;

// Drives the CD-ROM drivers through the fixture's request helpers and checks each answer. Input,
// Output, Vendor, ReadLong, Play, Stop and Send put a request to a drive letter and return its
// status word. Block, BlockByte, BlockWord, BlockDword and BlockText then read the transfer block
// as the driver left it. StandardMachine gives the maker's driver drives D and E and the foreign
// driver drive F; tests change drive and driver state directly through sys. SetFault makes the
// system replace answers until ClearFaults runs or the fault's count runs out, and the
// acceleration tests install DOS services through HeldStart and end with ResetServices so that the
// shared DOS state is cleared.
struct InputCase {
  const char* name;
  std::vector<uint8_t> block;     // as sent
  std::vector<uint8_t> expected;  // the block afterwards
};

TEST_F(CdromTest, IoctlInputReplies) {
  StandardMachine();
  // Each pair is an input channel and a volume, in the order the channel-info reply lists them.
  sys.drive('D').channels = OutputChannels{{{1, 200}, {0, 100}, {2, 0}, {3, 7}}};
  // Drive D: 12 audio tracks of 2250 sectors; lead-out 27000 = 06:02:00, track 2 at 2250 = 00:32:00.
  const std::vector<InputCase> cases = {
      {"channels", {4, 0, 0, 0, 0, 0, 0, 0, 0}, {4, 1, 200, 0, 100, 2, 0, 3, 7}},
      {"status", {6, 0, 0, 0, 0}, {6, 0x16, 0x03, 0, 0}},
      {"disk info", {10, 0, 0, 0, 0, 0, 0}, {10, 1, 12, 0, 2, 6, 0}},
      {"track info", {11, 2, 0, 0, 0, 0, 0}, {11, 2, 0, 32, 0, 0, 0}},
      {"audio status", {15, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"media changed", {9, 0}, {9, 1}},
      {"volume size", {8, 0, 0, 0, 0}, {8, 0x78, 0x69, 0, 0}},
      {"sector size", {7, 1, 0, 0}, {7, 1, 0x30, 0x09}},
  };
  // Each case sends its block, then compares only the first expected.size() bytes. For example,
  // volume size 0x6978 is 27000 sectors, and sector size 0x0930 is 2352 raw bytes.
  for (const InputCase& c : cases) {
    EXPECT_HEX_EQ(Input('D', c.block), kStatusDone) << c.name;
    EXPECT_EQ(Block(c.expected.size()), c.expected) << c.name;
  }
}

TEST_F(CdromTest, DeviceStatusFollowsDoorLockAndDisc) {
  StandardMachine();
  constexpr uint32_t kBase = kDeviceCookedAndRaw | kDeviceDataAndAudio | kDeviceAudioChannels | kDeviceHsgAndRedBook;
  auto status = [&](char letter) {
    Input(letter, {kIoctlDeviceStatus, 0, 0, 0, 0});
    return BlockDword(1);
  };
  // With the door unlocked and a disc present, only the unlocked bit joins the fixed capability
  // bits.
  EXPECT_HEX_EQ(status('D'), kBase | kDeviceDoorUnlocked);
  sys.drive('D').door_locked = true;
  EXPECT_HEX_EQ(status('D'), kBase);
  sys.drive('D').door_locked = false;
  sys.OpenDoor('D');
  // An open door reports both door-open and no-disc.
  EXPECT_HEX_EQ(status('D'), kBase | kDeviceDoorUnlocked | kDeviceDoorOpen | kDeviceNoDisc);
  // F's door is closed, but F holds no disc, so it reports no-disc without door-open.
  EXPECT_HEX_EQ(status('F'), kBase | kDeviceDoorUnlocked | kDeviceNoDisc);
}

TEST_F(CdromTest, RequestsNeedingADiscAreNotReadyWithoutOne) {
  StandardMachine();
  sys.OpenDoor('E');  // a disc behind an open door is no readable disc either
  auto seek = [&](uint8_t command) {
    // Builds a 14-byte request header with the command at byte 2 and zeros in the rest.
    return [this, command](char letter) { return Send(letter, {27, 0, command, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); };
  };
  auto input = [&](std::vector<uint8_t> block) { return [this, block](char letter) { return Input(letter, block); }; };
  auto output = [&](std::vector<uint8_t> block) {
    return [this, block](char letter) { return Output(letter, block); };
  };
  struct Case {
    const char* name;
    std::function<uint16_t(char)> send;
    bool needs_disc;
  };
  const Case cases[] = {
      {"location of head", input({kIoctlLocationOfHead, 0, 0, 0, 0, 0}), true},
      {"volume size", input({kIoctlVolumeSize, 0, 0, 0, 0}), true},
      {"audio disk info", input({kIoctlAudioDiskInfo, 0, 0, 0, 0, 0, 0}), true},
      {"audio track info", input({kIoctlAudioTrackInfo, 1, 0, 0, 0, 0, 0}), true},
      {"Q-channel", input({kIoctlAudioQChannel, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), true},
      {"READ LONG", [this](char letter) { return ReadLong(letter, 16, 1); }, true},
      {"READ LONG PREFETCH", seek(kCommandReadLongPrefetch), true},
      {"SEEK", seek(kCommandSeek), true},
      {"PLAY AUDIO", [this](char letter) { return Play(letter, 0, 75); }, true},
      {"device status", input({kIoctlDeviceStatus, 0, 0, 0, 0}), false},
      {"media changed", input({kIoctlMediaChanged, 0}), false},
      {"audio status", input({kIoctlAudioStatus, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
      {"lock door", output({kIoctlLockDoor, 0}), false},
      {"STOP AUDIO", [this](char letter) { return Stop(letter); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (char letter : {'E', 'F'}) {
      // Requests that need a disc fail with not-ready on both E, whose door is open, and F, which
      // is empty. The others complete.
      EXPECT_HEX_EQ(c.send(letter), c.needs_disc ? ErrorStatus(kErrorNotReady) : kStatusDone) << letter;
    }
  }
  // Unknown requests are unknown before a disc is looked for.
  EXPECT_HEX_EQ(Input('F', {0x42, 0}), ErrorStatus(kErrorUnknownCommand));
  // Command 7Fh is unknown even on F, which has no disc.
  EXPECT_HEX_EQ(Send('F', {13, 0, 0x7F}), ErrorStatus(kErrorUnknownCommand));
  // D's disc has 12 tracks, so track 13 is not found.
  EXPECT_HEX_EQ(Input('D', {kIoctlAudioTrackInfo, 13, 0, 0, 0, 0, 0}), ErrorStatus(kErrorSectorNotFound));
}

TEST_F(CdromTest, DriveBytesCarryIdentificationAndVersion) {
  StandardMachine();
  sys.maker_driver().version = "1.64 beta";
  std::vector<uint8_t> block(64, 0);
  block[0] = kIoctlReadDriveBytes;
  block[1] = 62;
  ASSERT_HEX_EQ(Input('E', block), kStatusDone);
  // Bytes 2 to 23 of the reply should be a copy of the 22-byte device header, which is checked
  // after its address is known.
  std::vector<uint8_t> header_copy = Block(24);
  Input('E', {kIoctlDeviceHeaderAddress, 0, 0, 0, 0});
  FarAddress at = FarAddress::FromDword(BlockDword(1));
  std::span<uint8_t> header = memory().Span(at, 22);
  // Asks again, because the header-address request overwrote the block.
  Input('E', block);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), header_copy.begin() + 2));
  EXPECT_EQ(BlockByte(1), 62);
  EXPECT_EQ(BlockText(24, 8), "VANDCDRM");
  EXPECT_EQ(BlockByte(32), 1);  // E is the driver's second unit
  // The version ends with '$' and is padded with spaces to 20 bytes.
  EXPECT_EQ(BlockText(33, 20), "1.64 beta$          ");
  // The last of the 62 drive bytes stays zero.
  EXPECT_EQ(BlockByte(63), 0);

  // The foreign driver gives its own identification.
  Input('F', block);
  EXPECT_EQ(BlockText(24, 8), "OTHERCDR");
  EXPECT_EQ(BlockText(33, 5), "2.10$");
}

TEST_F(CdromTest, DriveBytesWriteOnlyWhatIsAskedAndFits) {
  StandardMachine();
  // 4 drive bytes asked in a 10-byte block: bytes 6-9 keep the caller's fill.
  Ioctl('D', kCommandIoctlInput, {kIoctlReadDriveBytes, 4, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, 0xAA);
  // Only the four drive bytes that were asked for are written, and the fill after them is left as
  // it was.
  EXPECT_EQ(Block(10), (std::vector<uint8_t>{5, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA}));
  // 62 drive bytes asked in a 30-byte block: nothing from byte 30 on.
  std::vector<uint8_t> block(30, 0xAA);
  block[0] = kIoctlReadDriveBytes;
  block[1] = 62;
  Ioctl('D', kCommandIoctlInput, block, 0xAA);
  // Bytes 24 to 29 hold only the first six characters of the eight-character identification,
  // because the block ends at 30.
  EXPECT_EQ(BlockText(24, 6), "VANDCD");
  EXPECT_EQ(BlockByte(30), 0xAA);
}

TEST_F(CdromTest, EjectFailsWhileLockedAndChangesTheDisc) {
  StandardMachine();
  EXPECT_HEX_EQ(Output('D', {kIoctlLockDoor, 1}), kStatusDone);
  EXPECT_TRUE(sys.drive('D').door_locked);
  // A locked door refuses the eject with a general failure, and the door stays closed.
  EXPECT_HEX_EQ(Output('D', {kIoctlEject}), ErrorStatus(kErrorGeneralFailure));
  EXPECT_FALSE(sys.drive('D').door_open);

  Vendor('D', kVendorGetDriveInfo, 60);
  // Byte 42 of the drive info is a state byte that moves whenever the disc changes, and byte 4
  // follows the door lock.
  uint8_t state = BlockByte(42);
  EXPECT_EQ(BlockByte(4), 1);
  EXPECT_HEX_EQ(Output('D', {kIoctlLockDoor, 0}), kStatusDone);
  EXPECT_HEX_EQ(Output('D', {kIoctlEject}), kStatusDone);
  EXPECT_TRUE(sys.drive('D').door_open);
  Vendor('D', kVendorGetDriveInfo, 60);
  EXPECT_EQ(BlockByte(4), 0);
  // The eject counts as a disc change, so the state byte moves and media-changed reports a change.
  EXPECT_NE(BlockByte(42), state);
  Input('D', {kIoctlMediaChanged, 0});
  EXPECT_EQ(BlockByte(1), kMediaChanged);
}

TEST_F(CdromTest, DiscChangeMovesStateByteAndIsReportedOnce) {
  StandardMachine();
  auto state = [&] {
    Vendor('E', kVendorGetDriveInfo, 60);
    return BlockByte(42);
  };
  auto media = [&] {
    Input('E', {kIoctlMediaChanged, 0});
    return BlockByte(1);
  };
  uint8_t s0 = state();
  // Nothing has changed since StandardMachine, so the first query says not changed.
  EXPECT_EQ(media(), kMediaNotChanged);
  sys.RemoveDisc('E');
  uint8_t s1 = state();
  // Removing the disc alone already moves the state byte.
  EXPECT_NE(s1, s0);
  sys.InsertDisc('E', MakeDataDisc("SECOND"), "second.iso");
  uint8_t s2 = state();
  EXPECT_NE(s2, s1);
  EXPECT_EQ(media(), kMediaChanged);
  // A completed change is reported once; the next query says not changed.
  EXPECT_EQ(media(), kMediaNotChanged);
  EXPECT_EQ(sys.drive('E').disc_id, "second.iso");
  // Querying media-changed does not move the state byte.
  EXPECT_EQ(state(), s2);

  // A disc that still spins up is a change that is not over: byte 42 moves on again and the
  // media-changed answer stays "changed" until the disc can be read, so a program that looked
  // too early looks again.
  sys.RemoveDisc('E');
  // The removal after the second disc is reported as a change.
  EXPECT_EQ(media(), kMediaChanged);
  const uint8_t empty = state();
  // A spin-up of 60000 ms keeps the next disc unreadable until spun_up_at_ms is reset below.
  sys.drive('E').spinup_ms = 60000;
  sys.InsertDisc('E', MakeDataDisc("THIRD"), "third.iso");
  const uint8_t spinning = state();
  EXPECT_NE(spinning, empty);
  EXPECT_EQ(media(), kMediaChanged);
  EXPECT_EQ(media(), kMediaChanged);
  EXPECT_EQ(state(), spinning);
  sys.drive('E').spun_up_at_ms = 0;  // the spin-up is over
  const uint8_t ready = state();
  EXPECT_NE(ready, spinning);
  EXPECT_NE(ready, empty);
  EXPECT_EQ(media(), kMediaChanged);
  EXPECT_EQ(media(), kMediaNotChanged);
  EXPECT_EQ(state(), ready);
}

TEST_F(CdromTest, ChannelsAreSetAndReadBack) {
  StandardMachine();
  EXPECT_HEX_EQ(Output('D', {kIoctlAudioChannelControl, 1, 10, 0, 20, 2, 30, 3, 40}), kStatusDone);
  // The output block's four channel and volume pairs are stored in the drive as sent.
  EXPECT_EQ(sys.drive('D').channels, (OutputChannels{{{1, 10}, {0, 20}, {2, 30}, {3, 40}}}));
  Input('D', {kIoctlAudioChannelInfo, 0, 0, 0, 0, 0, 0, 0, 0});
  // Channel info returns the same pairs after the count byte 4.
  EXPECT_EQ(Block(9), (std::vector<uint8_t>{4, 1, 10, 0, 20, 2, 30, 3, 40}));
}

// DOS with a block of 512 paragraphs that a program holds and a 64 KB XMS block: the start
// request that hands them to the driver.
std::vector<uint8_t> HeldStart(uint16_t& buffer, uint16_t& handle) {
  dos::DosServices& dos = dos::Services();
  dos.Install({});
  dos.current_psp = 0x1234;  // a program's
  uint16_t largest = 0;
  // 0x200 paragraphs make an 8 KB block owned by the program, and the returned 0 marks success.
  // The segment goes into buffer.
  EXPECT_EQ(dos.arena().Allocate(0x200, dos::kFitFirst, dos.current_psp, buffer, largest), 0);
  // The owner goes back to the system, so the XMS block below is not allocated under the program's
  // PSP.
  dos.current_psp = dos::kOwnerSystem;
  uint8_t error = 0;
  // 0x40 KB is 64 KB.
  handle = dos.xms().Allocate(0x40, &error);
  const uint32_t entry = realmode::kXmsEntryPoint.ToDword();
  // The data layout is: buffer segment at 0, size 0x2000 = 8192 bytes at 2, XMS entry at 4, handle
  // at 8 and 0x40 KB at 10. Bytes 11 and 12 stay 0. In the vendor block each offset is 2 higher.
  std::vector<uint8_t> start(13, 0);
  std::memcpy(&start[0], &buffer, 2);
  start[2] = 0x00;
  start[3] = 0x20;
  std::memcpy(&start[4], &entry, 4);
  std::memcpy(&start[8], &handle, 2);
  start[10] = 0x40;
  return start;
}

// A vendor block's data (from block byte 2) with the bytes from block byte `at` replaced.
std::vector<uint8_t> Changed(std::vector<uint8_t> data, std::size_t at, std::initializer_list<uint8_t> bytes) {
  // data is a copy, and at() throws if a replaced byte falls past its end.
  for (uint8_t b : bytes) data.at(at++ - 2) = b;
  return data;
}

TEST_F(CdromTest, DriverStatusAndAcceleration) {
  StandardMachine();
  // E gets two cooked data sectors and D gets three raw audio sectors. Both drives belong to the
  // maker's driver.
  ReadLong('E', 16, 2);
  ReadLong('D', 0, 3, kReadRaw);
  sys.InsertDisc('F', MakeDataDisc("OTHER"));
  ReadLong('F', 16, 1);  // the foreign driver's drive: not the maker's counters

  EXPECT_HEX_EQ(Vendor('D', kVendorGetDriverStatus, 25), kStatusDone);
  std::vector<uint8_t> status = Block(25);
  EXPECT_EQ(status[0], 4);
  EXPECT_EQ(status[1], 0);
  EXPECT_EQ(status[2], 2);  // D and E
  EXPECT_EQ(status[3], 0);
  // The counters hold E's 2 cooked sectors and D's 3 raw ones. F's read goes to the foreign driver
  // and is not counted.
  EXPECT_EQ(BlockDword(4), 2u);
  EXPECT_EQ(BlockDword(8), 3u);

  // Start: buffer segment, size, XMS entry, handle, size in KB.
  uint16_t buffer = 0, handle = 0;
  std::vector<uint8_t> start = HeldStart(buffer, handle);
  EXPECT_HEX_EQ(Vendor('D', kVendorStartAcceleration, 15, start), kStatusDone);
  const MakerDriverState& m = sys.maker_driver();
  EXPECT_TRUE(m.acceleration_active);
  EXPECT_EQ(m.accel_buffer_segment, buffer);
  // 0x2000 bytes, the 512 paragraphs held in HeldStart.
  EXPECT_EQ(m.accel_buffer_size, 0x2000);
  EXPECT_EQ(m.xms_entry, realmode::kXmsEntryPoint.ToDword());
  EXPECT_EQ(m.xms_handle, handle);
  EXPECT_EQ(m.xms_kb, 0x40);
  Vendor('E', kVendorGetDriverStatus, 25);
  // Acceleration started through D shows through E's status as well, because both drives belong to
  // one driver.
  EXPECT_EQ(BlockByte(3), 1);

  // Stopping through E ends the acceleration started through D. The reply returns buffer, entry
  // and handle at block bytes 2, 6 and 10, the same places the start used.
  EXPECT_HEX_EQ(Vendor('E', kVendorStopAcceleration, 14), kStatusDone);
  EXPECT_EQ(BlockWord(2), buffer);
  EXPECT_EQ(BlockDword(6), realmode::kXmsEntryPoint.ToDword());
  EXPECT_EQ(BlockWord(10), handle);
  EXPECT_FALSE(sys.maker_driver().acceleration_active);
  // HeldStart installed DOS services, which are cleared here.
  dos::ResetServices();
}

// The driver takes only a buffer that a program holds and an XMS block that the XMS driver
// behind the given entry still holds.
TEST_F(CdromTest, AStartWithAFreedOrForeignBufferOrXmsBlockIsRefused) {
  StandardMachine();
  uint16_t buffer = 0, handle = 0;
  const std::vector<uint8_t> start = HeldStart(buffer, handle);
  auto with_word = [&](std::size_t at, uint16_t value) {
    return Changed(start, at, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
  };
  uint16_t small = 0, largest = 0;
  dos::Services().current_psp = 0x1234;
  // 0x100 paragraphs make a 4 KB block that the program holds.
  ASSERT_EQ(dos::Services().arena().Allocate(0x100, dos::kFitFirst, 0x1234, small, largest), 0);
  dos::Services().current_psp = dos::kOwnerSystem;
  uint8_t error = 0;
  const uint16_t freed = dos::Services().xms().Allocate(0x40, &error);
  ASSERT_TRUE(dos::Services().xms().Free(freed, &error));
  // Allocates, frees and then allocates a 32 KB block, giving a freed handle and a handle that is
  // too small.
  const uint16_t small_handle = dos::Services().xms().Allocate(0x20, &error);
  struct {
    const char* name;
    std::vector<uint8_t> data;
  } const cases[] = {
      {"a freed XMS handle", with_word(10, freed)},
      {"a handle the XMS driver never gave", with_word(10, 0x7777)},
      {"an XMS block of 32 KB", with_word(10, small_handle)},
      {"an entry that holds no code", with_word(8, 0x1234)},
      {"a buffer inside the held block", with_word(2, static_cast<uint16_t>(buffer + 1))},
      {"a buffer in free memory", with_word(2, 0x8000)},
      {"a held block of 4 KB", with_word(2, small)},
      {"video memory", with_word(2, 0xA000)},
  };
  // Each changed start is refused, and acceleration stays off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_HEX_EQ(Vendor('D', kVendorStartAcceleration, 15, c.data), ErrorStatus(kErrorGeneralFailure));
    EXPECT_FALSE(sys.maker_driver().acceleration_active);
  }
  // The unchanged start is still accepted, so each refusal came from the one changed word.
  EXPECT_HEX_EQ(Vendor('D', kVendorStartAcceleration, 15, start), kStatusDone);
  // Frees the program's buffer before the services are reset.
  dos::Services().arena().Free(buffer);
  dos::ResetServices();
}

TEST_F(CdromTest, MonauralSpeedSpindownAndDriveInfo) {
  StandardMachine();
  Vendor('D', kVendorGetMonaural, 3);
  EXPECT_EQ(BlockByte(2), 0);
  // Monaural is set to 1, and the query below reads it back.
  Vendor('D', kVendorSetMonaural, 3, {1});
  Vendor('D', kVendorGetMonaural, 3);
  EXPECT_EQ(BlockByte(2), 1);

  EXPECT_HEX_EQ(Vendor('E', kVendorSetSpeed, 3, {0x21}), kStatusDone);
  EXPECT_HEX_EQ(Vendor('E', kVendorSetSpindown, 3, {0x0B}), kStatusDone);
  DriveState& e = sys.drive('E');
  e.model = "CDR-7000";
  e.revision = "2.1a";
  e.cache_kb = 1024;
  e.host_adapter = 1;
  Vendor('E', kVendorGetDriveInfo, 60);
  EXPECT_EQ(BlockByte(2), 4);
  EXPECT_EQ(BlockByte(3), 1);
  EXPECT_EQ(BlockByte(4), 0);
  // Speed and spindown values come back in bytes 43 and 44 as they were set.
  EXPECT_EQ(BlockByte(43), 0x21);
  EXPECT_EQ(BlockByte(44), 0x0B);
  // Model and revision are joined by a space, making 13 characters.
  EXPECT_EQ(BlockText(45, 13), "CDR-7000 2.1a");
  EXPECT_EQ(BlockWord(58), 1024);
  // Bytes 5 to 41 are zero for this drive.
  for (std::size_t i = 5; i < 42; ++i) EXPECT_EQ(BlockByte(i), 0) << i;
}

TEST_F(CdromTest, HostAdapterTest) {
  StandardMachine();
  // A host adapter that suits acceleration answers with status 0100h; otherwise the request fails.
  EXPECT_HEX_EQ(Vendor('D', kVendorHostAdapterTest, 2), 0x0100);
  sys.drive('D').host_adapter_suits_acceleration = false;
  EXPECT_HEX_EQ(Vendor('D', kVendorHostAdapterTest, 2), ErrorStatus(kErrorGeneralFailure));
}

TEST_F(CdromTest, VendorRequestsOfAnotherSizeOrWithValuesTheDriverCannotUseAreRefused) {
  StandardMachine();
  uint16_t buffer = 0, handle = 0;
  const std::vector<uint8_t> start = HeldStart(buffer, handle);
  auto with = [&](std::size_t at, uint8_t value) { return Changed(start, at, {value}); };
  struct {
    const char* name;
    uint8_t sub;
    uint8_t size;
    std::vector<uint8_t> data;
  } const cases[] = {
      {"status, 24 bytes", kVendorGetDriverStatus, 24, {}},
      {"start, 14 bytes", kVendorStartAcceleration, 14, {}},
      {"start, 16 bytes", kVendorStartAcceleration, 16, start},
      {"stop, 15 bytes", kVendorStopAcceleration, 15, {}},
      {"stop, 13 bytes", kVendorStopAcceleration, 13, {}},
      {"monaural query, 2 bytes", kVendorGetMonaural, 2, {}},
      {"drive info, 64 bytes", kVendorGetDriveInfo, 64, {}},
      {"start with a 4 KB buffer", kVendorStartAcceleration, 15, with(5, 0x10)},
      {"start with 32 KB of XMS", kVendorStartAcceleration, 15, with(12, 0x20)},
      {"start with byte 14 set", kVendorStartAcceleration, 15, with(14, 1)},
      {"monaural set to 2", kVendorSetMonaural, 3, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_HEX_EQ(Vendor('D', c.sub, c.size, c.data), ErrorStatus(kErrorGeneralFailure));
  }
  // None of the refused requests changed the driver's state.
  EXPECT_FALSE(sys.maker_driver().acceleration_active);
  EXPECT_FALSE(sys.maker_driver().monaural);
  // Sub-function 9 is unknown rather than refused.
  EXPECT_HEX_EQ(Vendor('D', 9, 3), ErrorStatus(kErrorUnknownCommand));
  dos::ResetServices();
}

TEST_F(CdromTest, ForeignDriverRejectsVendorRequests) {
  StandardMachine();
  for (uint8_t sub : {kVendorGetDriverStatus, kVendorGetDriveInfo, kVendorSetSpeed}) {
    // The size is the one the maker's driver accepts, so the refusal comes from the driver kind
    // and not from the size.
    EXPECT_HEX_EQ(Vendor('F', sub, kVendorRules[sub].block_size), ErrorStatus(kErrorUnknownCommand)) << int{sub};
  }
  // Standard IOCTL output still works on the foreign driver.
  EXPECT_HEX_EQ(Output('F', {kIoctlLockDoor, 1}), kStatusDone);
  EXPECT_TRUE(sys.drive('F').door_locked);
}

TEST_F(CdromTest, ReadLongCookedSectorSixteen) {
  StandardMachine();
  ASSERT_HEX_EQ(ReadLong('E', 16, 2), kStatusDone);
  std::span<uint8_t> pvd = memory().Span(kBufferAt, 2 * kCookedSectorSize);
  // Sector 16 opens with volume descriptor type 1, "CD001" and version 1.
  EXPECT_EQ(std::string(pvd.begin(), pvd.begin() + 7), std::string("\001CD001\001", 7));
  EXPECT_EQ(std::string(pvd.begin() + 40, pvd.begin() + 72), "VOLUME_ONE" + std::string(22, ' '));
  // Sector 17 begins with type 0xFF, the ISO 9660 set terminator.
  EXPECT_EQ(std::string(pvd.begin() + 2048, pvd.begin() + 2054), "\377CD001");

  // The same sector in Red Book addressing (00:02:16), and raw.
  ASSERT_HEX_EQ(ReadLong('E', Msf::FromSector(16).RedBook(), 1, kReadRaw, kAddressRedBook), kStatusDone);
  std::span<uint8_t> raw = memory().Span(kBufferAt, kRawSectorSize);
  EXPECT_EQ(raw[15], 1);     // mode 1
  // Sector 16 plus 150 gives 00:02:16, and byte 14 holds 16 in BCD.
  EXPECT_EQ(raw[14], 0x16);  // frame 16 in BCD
  EXPECT_EQ(std::string(raw.begin() + 16, raw.begin() + 22), "\001CD001");
}

TEST_F(CdromTest, ReadLongOfAudioAndPastTheEnd) {
  StandardMachine();
  ASSERT_HEX_EQ(ReadLong('D', 100, 2, kReadRaw), kStatusDone);
  std::array<uint8_t, kRawSectorSize> expected;
  GenerateAudioSector(101, expected);
  // The second raw sector starts 2352 bytes after the buffer.
  std::span<uint8_t> second = memory().Span(kBufferAt.Linear() + kRawSectorSize, kRawSectorSize);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), second.begin()));

  EXPECT_HEX_EQ(ReadLong('D', 100, 1), ErrorStatus(kErrorReadFault));  // audio has no cooked data
  // Sector 999 is the last readable sector, so a two-sector read from 999 fails on 1000.
  EXPECT_HEX_EQ(ReadLong('E', 999, 2), ErrorStatus(kErrorSectorNotFound));
  EXPECT_EQ(sys.maker_driver().data_sectors_read, 1u);  // sector 999 was read before 1000 failed
}

TEST_F(CdromTest, FaultsReplaceTheDriversAnswer) {
  StandardMachine();
  // An error code: the status alone, no reply.
  sys.SetFault({.command = kCommandIoctlOutput,
                .control_code = kIoctlVendor,
                .sub_function = kVendorGetDriveInfo,
                .kind = FaultKind::kError,
                .error_code = kErrorNotReady});
  // The fault matches only this control code and sub-function. The status comes back alone, block
  // byte 2 keeps its 0 and byte 4 keeps the 0x77 fill.
  EXPECT_HEX_EQ(Ioctl('D', kCommandIoctlOutput, {4, 5, 0, 0}, 0x77), ErrorStatus(kErrorNotReady));
  EXPECT_EQ(BlockByte(2), 0);
  EXPECT_EQ(BlockByte(4), 0x77);
  EXPECT_HEX_EQ(Vendor('D', kVendorGetDriverStatus, 25), kStatusDone);  // another sub-function is answered

  // No answer: header and block stay as the caller left them.
  sys.ClearFaults();
  sys.SetFault({.command = kCommandIoctlInput, .control_code = kIoctlDeviceStatus, .kind = FaultKind::kNoAnswer});
  // Header bytes 3 and 4 are the status field, preset to 0x1234 so that an untouched header can be
  // seen.
  std::vector<uint8_t> header = IoctlHeader(kCommandIoctlInput, 5);
  header[3] = 0x34;
  header[4] = 0x12;
  std::span<uint8_t> block = memory().Span(kBlockAt, 5);
  std::fill(block.begin(), block.end(), uint8_t{0});
  block[0] = kIoctlDeviceStatus;
  EXPECT_HEX_EQ(Send('D', header), 0x1234);
  // The zeroed block stays unwritten.
  EXPECT_EQ(BlockDword(1), 0u);

  // A refused change: accepted, but the drive stays as it was.
  sys.ClearFaults();
  sys.SetFault({.command = kCommandIoctlOutput, .control_code = kIoctlLockDoor, .kind = FaultKind::kRefuseChange});
  EXPECT_HEX_EQ(Output('D', {kIoctlLockDoor, 1}), kStatusDone);
  // The lock request completes, yet the door stays unlocked.
  EXPECT_FALSE(sys.drive('D').door_locked);
}

TEST_F(CdromTest, FaultsCountAndKeyOnTheDrive) {
  StandardMachine();
  sys.SetFault({.command = kCommandIoctlOutput,
                .control_code = kIoctlEject,
                .drive = 'E',
                .error_code = kErrorNotReady,
                .times = 2});
  // The fault is keyed on E, so D's eject is answered as usual.
  EXPECT_HEX_EQ(Output('D', {kIoctlEject}), kStatusDone);
  EXPECT_HEX_EQ(Output('E', {kIoctlEject}), ErrorStatus(kErrorNotReady));
  EXPECT_HEX_EQ(Output('E', {kIoctlEject}), ErrorStatus(kErrorNotReady));
  EXPECT_HEX_EQ(Output('E', {kIoctlEject}), kStatusDone);
  // After two uses the fault's count runs out, and the fault is removed.
  EXPECT_TRUE(sys.faults().empty());

  // A made-up reply, for answers the drives never give by themselves.
  sys.SetFault({.command = kCommandIoctlInput,
                .control_code = kIoctlMediaChanged,
                .kind = FaultKind::kReply,
                .reply = {9, kMediaDontKnow},
                .status = 0x0300});
  // The made-up reply replaces the block, and the fault's status 0300h is returned in place of the
  // driver's.
  EXPECT_HEX_EQ(Input('D', {kIoctlMediaChanged, 0x55}), 0x0300);
  EXPECT_EQ(BlockByte(1), kMediaDontKnow);
}

TEST_F(CdromTest, LoggedRequestsPrintByName) {
  StandardMachine();
  ReadLong('E', 16, 2);
  Vendor('E', kVendorGetDriveInfo, 60);
  Vendor('E', 0x42, 3);
  Input('D', {0x42, 0});
  Send('D', {13, 0, 0x7F});
  // Drive A is no CD-ROM drive, so its log line carries no status.
  Send('A', {13, 0, kCommandStopAudio});
  Play('D', 150, 4500);
  const char* expected[] = {
      "E: READ LONG from 16, 2 sectors, status 0100h",
      "E: IOCTL OUTPUT vendor request get drive info, status 0100h",
      "E: IOCTL OUTPUT vendor request sub-function 42h, status 8103h",
      "D: IOCTL INPUT code 42h, status 8103h",
      "D: command 7Fh, status 8103h",
      "A: STOP AUDIO, no CD-ROM drive",
      "D: PLAY AUDIO from 150 for 4500, status 0300h",
  };
  ASSERT_EQ(sys.log().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(::testing::PrintToString(sys.log()[i]), expected[i]);
  }
  // Msf prints as minutes, seconds and frames with two digits each.
  EXPECT_EQ(::testing::PrintToString(Msf::FromSector(0)), "00:02:00");
}

}  // namespace
}  // namespace cdrom
