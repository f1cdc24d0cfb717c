// The ASPI manager: its device, its entry point called through a real-mode thunk, READ CD-DA on
// the drives by host adapter and target ID, status and sense, and the faults tests switch on.
#include <cstring>

#include "cdrom/aspi.h"
#include "dos/devices.h"
#include "fixture.h"
#include "realmode/bounded_log.h"
#include "test_support/assertions.h"

namespace cdrom {
namespace {

using namespace testing;

// The fixed real-mode buffers all sit in segment 0: the name and IOCTL buffer, the request block,
// the thunk and the audio destination.
constexpr FarAddress kNameAt{0, 0x4000};
constexpr FarAddress kSrbAt{0, 0x4100};
constexpr FarAddress kThunkAt{0, 0x4200};
constexpr FarAddress kAudioAt{0, 0x5000};
// This is the first sector of track 2 on D's audio disc, where each track takes 2250 sectors.
constexpr uint32_t kTrack2 = 2250;

class AspiTest : public CdromTest {
 protected:
  // Devices are reset and installed before the manager so that its device goes into a fresh table.
  void SetUp() override {
    CdromTest::SetUp();
    dos::ResetDevices();
    dos::Devices().Install();
    StandardMachine();  // D: audio disc, SCSI 2; E: data disc, SCSI 4; F: no disc; adapter 0
    aspi.Install();
  }
  // Teardown runs in the reverse order of setup, so the manager's device is removed before the
  // table is reset.
  void TearDown() override {
    aspi.Uninstall();
    dos::ResetDevices();
    CdromTest::TearDown();
  }

  // AX, BX and CX are loaded and DS:DX is pointed at the buffer before int 21h is issued; the
  // registers are returned as the handler left them, carry flag included.
  Regs Int21(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, FarAddress at = kNameAt) {
    Regs r{};
    r.eax = ax;
    r.ebx = bx;
    r.ecx = cx;
    r.ds = at.segment;
    r.edx = at.offset;
    realmode::ThePc().Interrupt(0x21, r);
    return r;
  }

  // The entry point as a program reads it: open "SCSIMGR$", IOCTL read of 4 bytes, close.
  std::optional<FarAddress> ReadEntryPoint() {
    // The copy is 9 bytes so that it includes the terminating zero, because function 3Dh takes a
    // zero-ended name.
    std::memcpy(memory().Pointer(kNameAt, 9), "SCSIMGR$", 9);
    Regs open = Int21(0x3D00);
    // Carry is set when no device or file by that name can be opened, for example after the
    // manager is uninstalled.
    if (realmode::Carry(open)) return std::nullopt;
    uint16_t handle = realmode::Ax(open);
    // Function 4402h reads CX=4 bytes from the handle in BX into DS:DX, which reuses the name
    // buffer.
    Regs read = Int21(0x4402, handle, 4);
    // The handle is closed before the read is checked, so a failed read still leaves no handle
    // open; the first test expects zero open handles.
    Int21(0x3E00, handle);
    if (realmode::Carry(read) || realmode::Ax(read) != 4) return std::nullopt;
    return FarAddress::FromDword(memory().Dword(kNameAt.Linear()));
  }

  // The start sector goes into CDB bytes 2 to 5 and the count into bytes 6 to 9, both big-endian,
  // and the data length is count raw sectors; a start of 2255 gives 00 00 08 CF.
  AspiSrb ReadCdda(int32_t first, uint32_t count, uint8_t adapter = 0, uint8_t target = 2) {
    AspiSrb srb{};
    srb.command = kAspiExecuteScsiIo;
    srb.host_adapter = adapter;
    srb.target = target;
    srb.data_length = count * kRawSectorSize;
    srb.sense_length = 32;
    srb.data_buffer = kAudioAt.ToDword();
    srb.cdb_length = kReadCddaLength;
    srb.cdb[0] = kScsiReadCdda;
    for (int i = 0; i < 4; ++i) {
      // The start is converted to unsigned before shifting, so a negative start is stored as its
      // two's-complement bytes.
      srb.cdb[2 + i] = static_cast<uint8_t>(static_cast<uint32_t>(first) >> (24 - 8 * i));
      srb.cdb[6 + i] = static_cast<uint8_t>(count >> (24 - 8 * i));
    }
    return srb;
  }

  // Sends the block through a far-call thunk as the programs do: ES:AX the block's address.
  AspiSrb Execute(const AspiSrb& srb) {
    // The block must be in memory before the call, because the manager works on it in place at
    // ES:AX.
    std::memcpy(memory().Pointer(kSrbAt, sizeof srb), &srb, sizeof srb);
    // The entry is fetched afresh through the device on each call.
    FarAddress entry = ReadEntryPoint().value();
    // clang-format off
    const uint8_t thunk[11] = {
        0x06,              // push es
        0x50,              // push ax
        0x9A, static_cast<uint8_t>(entry.offset), static_cast<uint8_t>(entry.offset >> 8),
        static_cast<uint8_t>(entry.segment), static_cast<uint8_t>(entry.segment >> 8),  // call far entry
        0x83, 0xC4, 0x04,  // add sp, 4
        0xCB,              // retf
    };
    // clang-format on
    std::memcpy(memory().Pointer(kThunkAt, sizeof thunk), thunk, sizeof thunk);
    // ES:AX hold the block's address and the thunk pushes them as the call's argument; execution
    // starts at the thunk on the host stack.
    Regs r{};
    r.es = kSrbAt.segment;
    r.eax = kSrbAt.offset;
    r.cs = kThunkAt.segment;
    r.ip = kThunkAt.offset;
    r.ss = realmode::ThePc().host_stack_top().segment;
    r.sp = realmode::ThePc().host_stack_top().offset;
    EXPECT_TRUE(realmode::ThePc().CallFar(r));
    // SP returning to the stack top shows that the thunk's add sp,4 removed the pushed address and
    // the manager returned with the stack balanced.
    EXPECT_EQ(r.sp, realmode::ThePc().host_stack_top().offset);
    AspiSrb out;
    // Status, sense and delivered fields are read back from the block in memory, where the manager
    // wrote them.
    std::memcpy(&out, memory().Pointer(kSrbAt, sizeof out), sizeof out);
    return out;
  }

  std::vector<uint8_t> Audio(uint32_t sectors) {
    auto span = memory().Span(kAudioAt, sectors * kRawSectorSize);
    return {span.begin(), span.end()};
  }
  // The disc's audio stream from a sector, moved by some frames.
  static std::vector<uint8_t> Expected(uint32_t first, uint32_t sectors, int32_t shift_frames = 0) {
    // The stream generated here runs from one sector before first to one sector after the last, so
    // a shift of up to a sector either way can be cut out of it. Each frame is 4 bytes, so a shift
    // of -7 frames starts 28 bytes before first.
    std::vector<uint8_t> stream((sectors + 2) * kRawSectorSize);
    for (uint32_t s = 0; s < sectors + 2; ++s) {
      GenerateAudioSector(first - 1 + s,
                          std::span<uint8_t, kRawSectorSize>(stream.data() + s * kRawSectorSize, kRawSectorSize));
    }
    auto begin = stream.begin() + static_cast<std::ptrdiff_t>(kRawSectorSize) + shift_frames * 4;
    return {begin, begin + static_cast<std::ptrdiff_t>(sectors * kRawSectorSize)};
  }

  // The manager is built over the fixture's machine, so drive faults and disc changes made through
  // sys reach it.
  AspiManager aspi{sys};
};

TEST_F(AspiTest, ReadCddaDeliversTheDiscsRawAudio) {
  std::optional<FarAddress> entry = ReadEntryPoint();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry, aspi.entry());
  EXPECT_EQ(dos::Devices().OpenDeviceHandles(), 0);

  // This reads 16 sectors starting five sectors into track 2.
  AspiSrb done = Execute(ReadCdda(kTrack2 + 5, 16));
  EXPECT_HEX_EQ(done.status, kAspiStatusDone);
  EXPECT_HEX_EQ(done.target_status, kTargetStatusGood);
  EXPECT_EQ(Audio(16), Expected(kTrack2 + 5, 16));
  ASSERT_EQ(aspi.log().size(), 1u);
  EXPECT_EQ(aspi.log()[0].srb_address, kSrbAt);
  // The log keeps the block as the program sent it, still pending, with the status that followed
  // stored beside it.
  EXPECT_HEX_EQ(aspi.log()[0].block().status, kAspiStatusPending);  // as the program sent it
  EXPECT_HEX_EQ(aspi.log()[0].status_after, kAspiStatusDone);
  // The maker driver's audio count stays 0, which shows that the read bypassed the driver.
  EXPECT_EQ(sys.maker_driver().audio_sectors_read, 0u);  // past the driver
}

// A capture sends thousands of requests: what the stand-ins record of them stays bounded, newest kept.
TEST_F(AspiTest, RecordsOfALongRunKeepTheNewestRequestsOnly) {
  // More than twice the kept count is sent, so each log must have been trimmed at least once, yet
  // it still holds between kLogKeep and 2×kLogKeep entries.
  constexpr uint32_t kRequests = 2 * realmode::kLogKeep + 10;
  for (uint32_t i = 0; i < kRequests; ++i)
    ASSERT_HEX_EQ(Execute(ReadCdda(kTrack2 + i % 100, 1)).status, kAspiStatusDone);
  for (std::size_t size : {aspi.log().size(), dos::Devices().log.size()}) {
    EXPECT_GE(size, realmode::kLogKeep);
    EXPECT_LE(size, 2 * realmode::kLogKeep);
  }
  // CDB byte 5 is the low byte of the start sector, so it identifies the last request sent.
  EXPECT_EQ(aspi.log().back().block().cdb[5], static_cast<uint8_t>(kTrack2 + (kRequests - 1) % 100));
}

TEST_F(AspiTest, RequestsThatFailTellWhy) {
  // change alters one field of a valid request; key and code are the expected sense, with 0
  // meaning no sense at all.
  struct Case {
    const char* what;
    std::function<void(AspiSrb&)> change;
    uint8_t status;
    uint8_t key;
    uint8_t code;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"command code 1", [](AspiSrb& s) { s.command = 1; }, kAspiStatusInvalidCommand, 0, 0},
      {"host adapter 1", [](AspiSrb& s) { s.host_adapter = 1; }, kAspiStatusInvalidHostAdapter, 0, 0},
      {"target 6", [](AspiSrb& s) { s.target = 6; }, kAspiStatusNoDevice, 0, 0},
      {"unit 1", [](AspiSrb& s) { s.lun = 1; }, kAspiStatusNoDevice, 0, 0},
      {"other opcode", [](AspiSrb& s) { s.cdb[0] = 0x28; }, kAspiStatusError, kSenseIllegalRequest, kAscInvalidOpcode},
      {"sub-code data", [](AspiSrb& s) { s.cdb[10] = 1; },
       kAspiStatusError, kSenseIllegalRequest, kAscInvalidFieldInCdb},
      {"past the lead-out", [](AspiSrb& s) { s.cdb[4] = 0x69; s.cdb[5] = 0x78; },
       kAspiStatusError, kSenseIllegalRequest, kAscLbaOutOfRange},
      {"data disc in E", [](AspiSrb& s) { s.target = 4; s.cdb[4] = 0; s.cdb[5] = 5; },
       kAspiStatusError, kSenseIllegalRequest, kAscIllegalModeForTrack},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 0xEE fill marks the buffer, so any delivered data would overwrite it.
    std::memset(memory().Pointer(kAudioAt, kRawSectorSize), 0xEE, kRawSectorSize);
    // Each case starts from a one-sector read of track 2. The lead-out case sets the start bytes
    // to 69h 78h, which is sector 27000 (12×2250), the end of D's disc.
    AspiSrb srb = ReadCdda(kTrack2, 1);
    c.change(srb);
    AspiSrb out = Execute(srb);
    EXPECT_HEX_EQ(out.status, c.status);
    EXPECT_EQ(out.sense[kSenseKeyByte], c.key);
    EXPECT_EQ(out.sense[kSenseCodeByte], c.code);
    // Check-condition is expected exactly when a sense key is expected.
    EXPECT_HEX_EQ(out.target_status, c.key != 0 ? kTargetStatusCheckCondition : kTargetStatusGood);
    if (c.key != 0) {
      EXPECT_EQ(out.sense[0], kSenseCurrent);
    }
    EXPECT_EQ(memory().Byte(kAudioAt.Linear()), 0xEE);  // nothing delivered
  }

  // No disc, and a buffer shorter than the sectors asked for.
  sys.RemoveDisc('D');
  AspiSrb out = Execute(ReadCdda(kTrack2, 1));
  EXPECT_HEX_EQ(out.status, kAspiStatusError);
  EXPECT_EQ(out.sense[kSenseKeyByte], kSenseNotReady);
  EXPECT_EQ(out.sense[kSenseCodeByte], kAscMediumNotPresent);
  sys.InsertDisc('D', MakeAudioDisc(12));
  AspiSrb short_buffer = ReadCdda(kTrack2, 2);
  // A one-sector buffer for a two-sector read must fail as a data overrun in the host status.
  short_buffer.data_length = kRawSectorSize;
  out = Execute(short_buffer);
  EXPECT_HEX_EQ(out.status, kAspiStatusError);
  EXPECT_HEX_EQ(out.host_status, kHostStatusDataOverrun);

  // Sense data stops at the sense length asked for.
  AspiSrb little = ReadCdda(kTrack2, 1);
  // Opcode 28h is not READ CD-DA, so it yields sense; only 2 sense bytes are asked for, so byte 2
  // keeps the 0xEE fill.
  little.cdb[0] = 0x28;
  little.sense_length = 2;
  std::memset(little.sense, 0xEE, sizeof little.sense);
  out = Execute(little);
  EXPECT_EQ(out.sense[0], kSenseCurrent);
  EXPECT_EQ(out.sense[1], 0);
  EXPECT_EQ(out.sense[2], 0xEE);
}

TEST_F(AspiTest, FaultsRefuseShiftPendAndLoseTheDisc) {
  // Refused once, for 16-sector reads only, after one such read passes.
  aspi.SetFault({.kind = AspiFaultKind::kRefuse, .count = 16, .skip = 1, .times = 1});
  // A 1-sector read does not match the fault's count of 16, so it is not counted at all.
  EXPECT_HEX_EQ(Execute(ReadCdda(kTrack2, 1)).status, kAspiStatusDone);
  EXPECT_HEX_EQ(Execute(ReadCdda(kTrack2, 16)).status, kAspiStatusDone);
  // The first 16-sector read was the one skipped, so this second one is refused; the fault is then
  // spent.
  AspiSrb refused = Execute(ReadCdda(kTrack2 + 16, 16));
  EXPECT_HEX_EQ(refused.status, kAspiStatusError);
  EXPECT_EQ(refused.sense[kSenseKeyByte], kSenseIllegalRequest);
  EXPECT_EQ(refused.sense[kSenseCodeByte], kAscCddaRefused);
  EXPECT_HEX_EQ(Execute(ReadCdda(kTrack2 + 16, 16)).status, kAspiStatusDone);
  aspi.ClearFaults();

  // A shift fault moves only the next read by the given frames, and the read after it arrives in
  // place.
  for (int32_t shift : {7, -7}) {
    SCOPED_TRACE(shift);
    aspi.SetFault({.kind = AspiFaultKind::kShift, .shift_frames = shift, .times = 1});
    EXPECT_HEX_EQ(Execute(ReadCdda(kTrack2 + 3, 2)).status, kAspiStatusDone);
    EXPECT_EQ(Audio(2), Expected(kTrack2 + 3, 2, shift));
    Execute(ReadCdda(kTrack2 + 3, 2));
    EXPECT_EQ(Audio(2), Expected(kTrack2 + 3, 2));
  }
  // At the disc's edges a moved read gives zeros for what lies outside the disc.
  const uint32_t lead_out = sys.drive('D').disc->LeadOut();
  // Shifting back from sector 0 reaches before the disc, and shifting forward from two sectors
  // before the lead-out runs past it; those 7 frames, 28 bytes, must read as zeros.
  for (auto [first, shift] : {std::pair{0u, -7}, {lead_out - 2, 7}}) {
    SCOPED_TRACE(first);
    aspi.SetFault({.kind = AspiFaultKind::kShift, .shift_frames = shift, .times = 1});
    EXPECT_HEX_EQ(Execute(ReadCdda(first, 2)).status, kAspiStatusDone);
    std::vector<uint8_t> expected = Expected(first, 2, shift);
    if (shift < 0) std::fill_n(expected.begin(), -shift * 4, uint8_t{0});
    if (shift > 0) std::fill(expected.end() - shift * 4, expected.end(), uint8_t{0});
    EXPECT_EQ(Audio(2), expected);
  }

  // A pending fault leaves the block pending and delivers nothing, and the read that follows
  // completes normally.
  aspi.SetFault({.kind = AspiFaultKind::kPending, .times = 1});
  std::memset(memory().Pointer(kAudioAt, kRawSectorSize), 0xEE, kRawSectorSize);
  EXPECT_HEX_EQ(Execute(ReadCdda(kTrack2, 1)).status, kAspiStatusPending);
  EXPECT_EQ(memory().Byte(kAudioAt.Linear()), 0xEE);
  EXPECT_HEX_EQ(Execute(ReadCdda(kTrack2, 1)).status, kAspiStatusDone);

  // With skip 1 the first read passes and the second loses the disc, which also flags a media
  // change.
  aspi.SetFault({.kind = AspiFaultKind::kLoseDisc, .skip = 1, .times = 1});
  EXPECT_HEX_EQ(Execute(ReadCdda(kTrack2, 16)).status, kAspiStatusDone);
  AspiSrb lost = Execute(ReadCdda(kTrack2 + 16, 16));
  EXPECT_HEX_EQ(lost.status, kAspiStatusError);
  EXPECT_EQ(lost.sense[kSenseKeyByte], kSenseNotReady);
  EXPECT_EQ(sys.drive('D').disc, nullptr);
  EXPECT_TRUE(sys.drive('D').media_change_pending);
}

TEST_F(AspiTest, AByteReversingModelDeliversEachFrameReversed) {
  sys.drive('D').model = "VN-TOBIN";
  ASSERT_HEX_EQ(Execute(ReadCdda(kTrack2, 2)).status, kAspiStatusDone);
  std::vector<uint8_t> expected = Expected(kTrack2, 2);
  // Each 4-byte frame is reversed in place; the model "VN-UMBA" then gets the stream unchanged.
  for (std::size_t k = 0; k < expected.size(); k += 4) std::reverse(expected.begin() + k, expected.begin() + k + 4);
  EXPECT_EQ(Audio(2), expected);
  sys.drive('D').model = "VN-UMBA";
  Execute(ReadCdda(kTrack2, 2));
  EXPECT_EQ(Audio(2), Expected(kTrack2, 2));
}

TEST_F(AspiTest, DriveFaultsRefuseShiftFailAndLoseTheDisc) {
  // Each read: first sector, count, and how it ends (0 done, else the sense key and code), with
  // the shift of the audio it delivers.
  struct Read {
    uint32_t first;
    uint32_t count;
    uint8_t key = 0;
    uint8_t code = 0;
    int32_t shift = 0;
  };
  constexpr uint8_t kIllegal = kSenseIllegalRequest;
  constexpr uint8_t kRefused = kAscCddaRefused;
  struct Case {
    const char* name;
    CddaFaults faults;
    std::vector<Read> reads;
  };
  // In the first case full 16-sector reads are counted, and the third and sixth are refused. The
  // short read and the re-read at t+26, which overlaps the refused chunk, are not counted. In the
  // second case every full read is refused, and its re-read is delivered 30 frames late.
  const uint32_t t = kTrack2;
  const std::vector<Case> cases = {
      {"every third full chunk refused; short reads and re-reads not counted",
       {.refuse_every = 3},
       {{t, 16},
        {t + 16, 2},
        {t + 16, 16},
        {t + 32, 16, kIllegal, kRefused},
        {t + 26, 16},
        {t + 42, 16},
        {t + 58, 16},
        {t + 74, 16, kIllegal, kRefused}}},
      {"a re-read lands late, plain reads in place",
       {.refuse_every = 1, .shift_frames = 30},
       {{t, 2},
        {t, 16, kIllegal, kRefused},
        {t, 16, 0, 0, 30},
        {t + 10, 16, kIllegal, kRefused},
        {t + 4, 16, 0, 0, 30}}},
      {"the first two re-reads refused too, then one lands early",
       {.refuse_every = 2, .shift_frames = -5, .refuse_rereads = 2},
       {{t, 16},
        {t + 16, 16, kIllegal, kRefused},
        {t + 10, 16, kIllegal, kRefused},
        {t + 10, 16, kIllegal, kRefused},
        {t + 10, 16, 0, 0, -5},
        {t + 26, 16},
        {t + 42, 16, kIllegal, kRefused}}},
      {"a read error at one sector",
       {.error_at = t + 20},
       {{t + 4, 16},
        {t + 5, 16, kSenseMediumError, kAscUnrecoveredReadError},
        {t + 20, 1, kSenseMediumError, kAscUnrecoveredReadError},
        {t + 21, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reinstalling restarts the fault counting, so each case counts from its own first read.
    aspi.Install();  // counts from its loading on
    sys.drive('D').cdda_faults = c.faults;
    for (std::size_t k = 0; k < c.reads.size(); ++k) {
      const Read& r = c.reads[k];
      SCOPED_TRACE(k);
      std::memset(memory().Pointer(kAudioAt, kRawSectorSize), 0xEE, kRawSectorSize);
      AspiSrb out = Execute(ReadCdda(static_cast<int32_t>(r.first), r.count));
      if (r.key == 0) {
        ASSERT_HEX_EQ(out.status, kAspiStatusDone);
        EXPECT_EQ(Audio(r.count), Expected(r.first, r.count, r.shift));
      } else {
        ASSERT_HEX_EQ(out.status, kAspiStatusError);
        EXPECT_EQ(out.sense[kSenseKeyByte], r.key);
        EXPECT_EQ(out.sense[kSenseCodeByte], r.code);
        // A failed read must leave the 0xEE mark in place.
        EXPECT_EQ(memory().Byte(kAudioAt.Linear()), 0xEE);
      }
    }
  }

  // The disc leaves at the read that includes the sector, and stays out.
  sys.drive('D').cdda_faults = {.lose_disc_at = t + 40};
  EXPECT_HEX_EQ(Execute(ReadCdda(t + 20, 16)).status, kAspiStatusDone);
  AspiSrb lost = Execute(ReadCdda(t + 36, 16));
  EXPECT_EQ(lost.sense[kSenseKeyByte], kSenseNotReady);
  EXPECT_EQ(lost.sense[kSenseCodeByte], kAscMediumNotPresent);
  EXPECT_EQ(sys.drive('D').disc, nullptr);
  EXPECT_EQ(Execute(ReadCdda(t, 1)).sense[kSenseKeyByte], kSenseNotReady);
}

TEST_F(AspiTest, AbsentOrDamagedManager) {
  // With the entry point refused, the device's IOCTL read fails.
  aspi.refuse_entry_point = true;
  EXPECT_FALSE(ReadEntryPoint().has_value());
  aspi.refuse_entry_point = false;
  FarAddress entry = aspi.entry();
  aspi.Uninstall();
  EXPECT_FALSE(ReadEntryPoint().has_value());
  // Code that kept the old entry point reaches no manager: the request stays pending.
  const AspiSrb srb = ReadCdda(kTrack2, 1);
  std::memcpy(memory().Pointer(kSrbAt, sizeof srb), &srb, sizeof srb);
  // The stale entry is called directly, without the thunk or the block's address, and must still
  // return.
  Regs r{};
  r.cs = entry.segment;
  r.ip = entry.offset;
  r.ss = realmode::ThePc().host_stack_top().segment;
  r.sp = realmode::ThePc().host_stack_top().offset;
  EXPECT_TRUE(realmode::ThePc().CallFar(r));
  // The block's byte at offset 1 must still hold the pending status, and nothing is logged.
  EXPECT_HEX_EQ(memory().Byte(kSrbAt.Linear() + 1), kAspiStatusPending);
  EXPECT_TRUE(aspi.log().empty());
}

}  // namespace
}  // namespace cdrom
