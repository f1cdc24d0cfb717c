// Every request routine against the CD-ROM extensions and the maker's driver: what reaches the
// driver byte for byte, and how the reply becomes the routine's result.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/toc.h"
#include "fixture.h"
#include "test_support/assertions.h"

namespace common {
namespace {

using testing::AccessTest;
using testing::Drive;
using Bytes = std::vector<uint8_t>;

// Writes the low `width` bytes of `value` little-endian from index `at`; e.g. value 300, width 2
// gives 2Ch then 01h. `v` must already hold at least at+width bytes.
void PutLe(Bytes& v, std::size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The 25-byte header expected for an IOCTL request: command 3 (IOCTL input) or 0Ch (IOCTL output)
// at byte 2, the transfer block's real-mode address at 14, the control block's byte count at 18.
// Every other byte, the status word at 3 included, must be zero.
Bytes IoctlHeader(uint8_t command, uint16_t byte_count) {
  Bytes h(25, 0);
  h[0] = 25;
  h[2] = command;
  PutLe(h, 14, TransferBlock.real_mode_address, 4);
  PutLe(h, 18, byte_count, 2);
  return h;
}

// The expected control block: `head`, then zeros up to `size`; e.g. Block({4, 8}, 2) is just those
// two bytes, and Block({0}, 5) is five zeros.
Bytes Block(std::initializer_list<uint8_t> head, std::size_t size) {
  Bytes b(head);
  b.resize(size, 0);
  return b;
}

class RequestTest : public AccessTest {
 protected:
  // One CD-ROM drive, D:, holding a three-track mixed disc; every request below is expected to
  // name it as drive 3.
  void SetUp() override {
    AccessTest::SetUp();
    auto drive = Drive('D');
    drive.disc = cdrom::MakeMixedDisc("TESTDISC", 3);
    OpenWith({drive});
  }
};

TEST_F(RequestTest, EveryRoutineSendsItsHeaderAndControlBlockByteForByte) {
  const ChannelSettings channels{{0, 200, 1, 100, 2, 7, 3, 9}};
  const uint32_t transfer = TransferBlock.real_mode_address;
  // Read long has its own 27-byte header and no control block: sector count 1 at byte 18, start
  // sector 16 at byte 20, matching DrvReadLong(1, 16, ...).
  Bytes read_long(27, 0);
  read_long[0] = 27;
  read_long[2] = 0x80;
  PutLe(read_long, 14, transfer, 4);
  PutLe(read_long, 18, 1, 2);
  PutLe(read_long, 20, 16, 4);
  // Play has a 22-byte header: start 150 at byte 14, count 300 at byte 18, matching
  // DrvPlayAudio(150, 300).
  Bytes play(22, 0);
  play[0] = 22;
  play[2] = 0x84;
  PutLe(play, 14, 150, 4);
  PutLe(play, 18, 300, 4);
  // Scan reuses the play header with the count cleared and a mode byte at 13: DrvScanAudio(150, 1)
  // expects 3 there, DrvScanAudio(150, 0) expects 2.
  Bytes scan_back = play;
  scan_back[13] = 3;
  PutLe(scan_back, 18, 0, 4);
  Bytes scan_fwd = scan_back;
  scan_fwd[13] = 2;
  Bytes stop(13, 0);
  stop[0] = 13;
  stop[2] = 0x85;

  // An empty `block` marks a request that carries no control block, so only its header is
  // compared.
  struct Case {
    const char* name;
    std::function<void()> call;
    Bytes header;
    Bytes block;
  };
  // Records the routines fill; this test checks only what is sent, not what comes back.
  uint8_t drive_bytes[64];
  ChannelSettings got_channels;
  AudioStatusRecord audio_status;
  DiskInfoRecord disk;
  TrackInfoRecord track;
  QChannelRecord q;
  // The first byte of each block is the control code. For DrvReadDriveBytes the second byte is 62,
  // two less than the 64 requested.
  const Case cases[] = {
      {"DrvGetHeaderAddress", [] { DrvGetHeaderAddress(); }, IoctlHeader(3, 5), Block({0}, 5)},
      {"DrvGetAudioChannels", [&] { DrvGetAudioChannels(got_channels); }, IoctlHeader(3, 9), Block({4}, 9)},
      {"DrvReadDriveBytes", [&] { DrvReadDriveBytes(drive_bytes, 64); }, IoctlHeader(3, 64), Block({5, 62}, 64)},
      {"DrvDeviceStatus", [] { DrvDeviceStatus(); }, IoctlHeader(3, 5), Block({6}, 5)},
      {"DrvMediaChanged", [] { DrvMediaChanged(); }, IoctlHeader(3, 2), Block({9}, 2)},
      {"DrvGetAudioStatus", [&] { DrvGetAudioStatus(audio_status); }, IoctlHeader(3, 11), Block({15}, 11)},
      {"DrvGetAudioDiskInfo", [&] { DrvGetAudioDiskInfo(disk); }, IoctlHeader(3, 7), Block({10}, 7)},
      {"DrvGetAudioTrackInfo", [&] { DrvGetAudioTrackInfo(2, track); }, IoctlHeader(3, 7), Block({11, 2}, 7)},
      {"DrvGetQChannel", [&] { DrvGetQChannel(q); }, IoctlHeader(3, 11), Block({12, 1}, 11)},
      {"DrvEject", [] { DrvEject(); }, IoctlHeader(0x0C, 1), Block({0}, 1)},
      {"DrvLockDoor(true)", [] { DrvLockDoor(true); }, IoctlHeader(0x0C, 2), Block({1, 1}, 2)},
      {"DrvLockDoor(false)", [] { DrvLockDoor(false); }, IoctlHeader(0x0C, 2), Block({1, 0}, 2)},
      {"DrvSetAudioChannels", [&] { DrvSetAudioChannels(channels); }, IoctlHeader(0x0C, 9),
       Block({3, 0, 200, 1, 100, 2, 7, 3, 9}, 9)},
      {"DrvGetDriverStatus", [] { DrvGetDriverStatus(); }, IoctlHeader(0x0C, 25), Block({4, 0}, 25)},
      {"DrvGetDriveInfo", [] { DrvGetDriveInfo(); }, IoctlHeader(0x0C, 60), Block({4, 5}, 60)},
      {"DrvSetSpeed", [] { DrvSetSpeed(0x20); }, IoctlHeader(0x0C, 3), Block({4, 6, 0x20}, 3)},
      {"DrvSetSpindown", [] { DrvSetSpindown(0x0B); }, IoctlHeader(0x0C, 3), Block({4, 7, 0x0B}, 3)},
      {"DrvHostAdapterOk", [] { DrvHostAdapterOk(); }, IoctlHeader(0x0C, 2), Block({4, 8}, 2)},
      {"DrvReadLong", [&] { DrvReadLong(1, 16, transfer, 2048); }, read_long, {}},
      {"DrvPlayAudio", [] { DrvPlayAudio(150, 300); }, play, {}},
      {"DrvScanAudio(forward)", [] { DrvScanAudio(150, 0); }, scan_fwd, {}},
      {"DrvScanAudio(backward)", [] { DrvScanAudio(150, 1); }, scan_back, {}},
      {"DrvStopAudio", [] { DrvStopAudio(); }, stop, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Junk everywhere the request could have forgotten to clear.
    std::memset(RequestBlock.protected_pointer, 0xA5, kRequestBlockSize);
    // The two areas get different junk bytes, so a byte the request forgot to clear shows up as
    // A5h or 5Ah in the comparison.
    std::memset(TransferBlock.protected_pointer, 0x5A, kTransferBlockSize);
    // The log is emptied first so that exactly one record must come from this call.
    cd().ClearLog();
    c.call();
    // ASSERT, not EXPECT, so that log()[0] below is never read from an empty log.
    ASSERT_EQ(cd().log().size(), 1u);
    const cdrom::RequestRecord& r = cd().log()[0];
    EXPECT_EQ(r.drive, 3);
    EXPECT_EQ(r.header_address.ToDword(), RequestBlock.real_mode_address);
    EXPECT_EQ(r.declared_header(), c.header);
    // Skipped for the direct requests, whose cases carry no block.
    if (!c.block.empty()) {
      EXPECT_EQ(r.block, c.block);
    }
  }
  // The Q-channel request clears one byte behind its 11-byte block too.
  std::memset(TransferBlock.protected_pointer, 0x5A, kTransferBlockSize);
  DrvGetQChannel(q);
  // Index 11 is the first byte past the block's indices 0 to 10.
  EXPECT_EQ(TransferBlock.protected_pointer[11], 0);
}

TEST_F(RequestTest, ReplyResultsFollowTheStatusWordRules) {
  using cdrom::Fault;
  using cdrom::FaultKind;
  // Media changed: 0 (cannot tell) and FFh (changed) say changed; only 1 says not.
  for (auto [answer, changed] : {std::pair{0x00, true}, {0xFF, true}, {0x01, false}}) {
    cd().ClearFaults();
    // Only reply byte 1 varies; byte 0 echoes control code 9.
    cd().SetFault(
        Fault{.command = 3, .control_code = 9, .kind = FaultKind::kReply, .reply = {9, static_cast<uint8_t>(answer)}});
    EXPECT_EQ(DrvMediaChanged(), changed) << answer;
  }
  cd().ClearFaults();

  // Audio status: true only with no error and the busy bit; the record tells paused from stopped.
  AudioStatusRecord rec;
  EXPECT_FALSE(DrvGetAudioStatus(rec));
  ASSERT_TRUE(DrvPlayAudio(1000, 750));  // the first audio track
  EXPECT_TRUE(DrvGetAudioStatus(rec));
  EXPECT_EQ(rec.status & 1, 0);
  ASSERT_TRUE(DrvStopAudio());
  EXPECT_FALSE(DrvGetAudioStatus(rec));
  EXPECT_EQ(rec.status & 1, 1);  // paused
  // Busy (0200h) is set here, but so are the error bit (8000h) and code 0Ch, so the result must
  // still be false.
  cd().SetFault(Fault{.command = 3,
                      .control_code = 15,
                      .kind = FaultKind::kReply,
                      .reply = {15, 0, 0},
                      .status = 0x8000 | 0x0200 | 0x0100 | 0x0C});
  EXPECT_FALSE(DrvGetAudioStatus(rec));
  cd().ClearFaults();

  // Host adapter test: exactly 0100h.
  for (auto [status, ok] : {std::pair{0x0100, true}, {0x0300, false}, {0x810C, false}}) {
    cd().ClearFaults();
    cd().SetFault(Fault{.command = 0x0C,
                        .control_code = 4,
                        .sub_function = 8,
                        .kind = FaultKind::kReply,
                        .reply = {4, 8},
                        .status = static_cast<uint16_t>(status)});
    EXPECT_EQ(DrvHostAdapterOk(), ok) << status;
  }
  cd().ClearFaults();

  // A rejected request still copies its block into the caller's record.
  cd().SetFault(
      Fault{.command = 3, .control_code = 4, .kind = FaultKind::kReply, .reply = {4, 1, 50, 0, 60}, .status = 0x810C});
  ChannelSettings ch{};
  EXPECT_FALSE(DrvGetAudioChannels(ch));
  EXPECT_EQ(ch.bytes[0], 1);
  EXPECT_EQ(ch.bytes[1], 50);
  EXPECT_EQ(ch.bytes[3], 60);
}

TEST_F(RequestTest, ARequestNoDriverSawNeverReadsAsSuccess) {
  // A drive number that is no CD-ROM drive: the extensions set carry and leave the header.
  CurrentDrive = 0;
  EXPECT_FALSE(DrvEject());
  EXPECT_EQ(cd().log().back().reached_driver, false);
  uint16_t status;
  // The status word is bytes 3 and 4 of the request header; 810Ch is the error bit, the done bit
  // and code 0Ch.
  std::memcpy(&status, RequestBlock.protected_pointer + 3, 2);
  EXPECT_HEX_EQ(status, 0x810C);

  // The DPMI host refuses the interrupt.
  CurrentDrive = 3;
  // Both routines must fail without their request reaching the driver; the flag is reset so later
  // requests go through.
  realmode::ThePc().refuse_simulate_interrupt = true;
  EXPECT_FALSE(DrvLockDoor(true));
  EXPECT_FALSE(DrvStopAudio());
  realmode::ThePc().refuse_simulate_interrupt = false;

  // A driver that does not answer at all leaves the cleared status: that is no error.
  cd().SetFault(cdrom::Fault{.command = 0x0C, .control_code = 0, .kind = cdrom::FaultKind::kNoAnswer});
  EXPECT_TRUE(DrvEject());
}

TEST_F(RequestTest, CountsAndNumbersThatAreOutOfRangeSendNothing) {
  uint8_t buffer[4] = {7, 7, 7, 7};
  // A count of 1 is refused before anything is sent, and the buffer keeps its 7s.
  DrvReadDriveBytes(buffer, 1);
  EXPECT_TRUE(cd().log().empty());
  EXPECT_EQ(buffer[0], 7);
  // A count of 2 is refused with nothing logged, while a count of 1 is accepted.
  EXPECT_FALSE(DrvReadLong(2, 16, TransferBlock.real_mode_address, 2048));
  EXPECT_TRUE(cd().log().empty());
  EXPECT_TRUE(DrvReadLong(1, 16, TransferBlock.real_mode_address, 2048));
}

TEST_F(RequestTest, DeviceStatusAndHeaderAddressComeFromTheReply) {
  uint32_t address = DrvGetHeaderAddress();
  EXPECT_NE(address, 0u);
  // Bytes 10 to 17 of the device header returned must equal the maker driver's 8-byte device name.
  EXPECT_EQ(std::memcmp(realmode::ThePc().memory().Pointer(realmode::FarAddress::FromDword(address), 22) + 10,
                        cd().maker_driver().device_name.data(), 8),
            0);
  EXPECT_EQ(DrvDeviceStatus() & 1, 0u);  // door closed
  cd().OpenDoor('D');
  EXPECT_EQ(DrvDeviceStatus() & 1, 1u);
  // A driver that writes nothing: the cleared reply reads 0.
  cd().SetFault(cdrom::Fault{.command = 3, .control_code = 6, .kind = cdrom::FaultKind::kError});
  EXPECT_EQ(DrvDeviceStatus(), 0u);
}

}  // namespace
}  // namespace common
