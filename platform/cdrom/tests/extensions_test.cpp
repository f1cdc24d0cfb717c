// The CD-ROM extensions on int 2Fh: drive list, request dispatch, the request log.
#include "fixture.h"
#include "test_support/assertions.h"

namespace cdrom {
namespace {

using namespace testing;

// Checks the CD-ROM extension calls the fixture's system answers on int 2Fh. Multiplex loads AX,
// BX, CX and ES, so 1500h returns the drive count in BX and the first drive letter in CX, counted
// from A = 0. 150Dh writes the list of drive letters to ES:BX, 150Bh tells whether a drive is a
// CD-ROM drive, and 1501h writes the device list. 1510h hands a request header to a drive's driver
// and logs it; the log records each header and block as received, and before_request and
// after_request hooks run around each served call.
TEST_F(CdromTest, WithoutExtensionsNothingAnswers) {
  DriveState d;
  sys.AddDrive(d);  // a drive, but the extensions are not installed
  // The extensions are not installed, so BX stays 0 and the call is not recorded.
  Regs r = Multiplex(0x1500);
  EXPECT_EQ(realmode::Bx(r), 0);
  EXPECT_TRUE(sys.extension_calls().empty());

  sys.InstallExtensions();
  sys.UninstallExtensions();
  // After uninstalling, the extensions no longer answer.
  EXPECT_EQ(realmode::Bx(Multiplex(0x1500)), 0);
}

TEST_F(CdromTest, InstallationCheckAndDriveLettersInListOrder) {
  StandardMachine();
  Regs r = Multiplex(0x1500);
  EXPECT_EQ(realmode::Bx(r), 3);
  EXPECT_EQ(realmode::Cx(r), 3);  // D
  Multiplex(0x150D, 0x10, 0, 0x3000);
  // ES:BX = 3000h:0010h is linear 30010h, and D, E and F are written there as 3, 4 and 5.
  EXPECT_EQ(memory().Byte(0x30010), 3);
  EXPECT_EQ(memory().Byte(0x30011), 4);
  EXPECT_EQ(memory().Byte(0x30012), 5);
  EXPECT_EQ(memory().Byte(0x30013), 0);  // nothing past the list
  EXPECT_EQ(sys.extension_calls(), (std::vector<uint16_t>{0x1500, 0x150D}));
}

TEST_F(CdromTest, TwentySixDrivesAreAllListed) {
  sys.InstallExtensions();
  for (char letter = 'Z'; letter >= 'A'; --letter) {
    DriveState d;
    d.letter = letter;
    // Odd letter codes go to the maker's driver, so the two driver kinds alternate.
    d.driver = letter % 2 ? DriverKind::kMaker : DriverKind::kForeign;
    sys.AddDrive(d);
  }
  EXPECT_EQ(realmode::Bx(Multiplex(0x1500)), 26);
  std::ranges::fill(memory().Span(0x30000, 64), uint8_t{0xEE});
  Multiplex(0x150D, 0, 0, 0x3000);
  // The list keeps the order the drives were added, from Z down to A.
  for (int i = 0; i < 26; ++i) EXPECT_EQ(memory().Byte(0x30000 + i), 25 - i) << i;
  // Exactly 26 bytes are written, and the 0xEE fill after them stays.
  EXPECT_EQ(memory().Byte(0x30000 + 26), 0xEE);
}

TEST_F(CdromTest, DrivesOfAnUnloadedDriverAreNoCdromDrives) {
  StandardMachine();
  sys.maker_driver().loaded = false;
  Regs r = Multiplex(0x1500);
  EXPECT_EQ(realmode::Bx(r), 1);
  EXPECT_EQ(realmode::Cx(r), 5);  // F, the foreign driver's
  // 150Bh answers 0 for D, a drive of the unloaded driver, and FFFFh for F.
  EXPECT_EQ(realmode::Ax(Multiplex(0x150B, 0, 3)), 0);
  EXPECT_EQ(realmode::Ax(Multiplex(0x150B, 0, 5)), 0xFFFF);
}

TEST_F(CdromTest, RequestForANonCdromDriveSetsCarryAndLeavesHeaderUntouched) {
  StandardMachine();
  std::vector<uint8_t> header = IoctlHeader(kCommandIoctlInput, 5);
  header[3] = 0x34;  // a status the driver would overwrite
  header[4] = 0x12;
  for (char letter : {'C', 'G'}) {
    std::span<uint8_t> h = memory().Span(kHeaderAt, 32);
    std::fill(h.begin(), h.end(), uint8_t{0x5A});
    std::copy(header.begin(), header.end(), h.begin());
    std::vector<uint8_t> before(h.begin(), h.end());
    Regs r = Multiplex(0x1510, kHeaderAt.offset, static_cast<uint16_t>(letter - 'A'), kHeaderAt.segment);
    EXPECT_TRUE(realmode::Carry(r)) << letter;
    // Carry is set with 000Fh in AX, and the 32 header bytes, including the preset status, stay as
    // they were.
    EXPECT_EQ(realmode::Ax(r), 0x000F) << letter;
    EXPECT_EQ(std::vector<uint8_t>(h.begin(), h.end()), before) << letter;
  }
  ASSERT_EQ(sys.log().size(), 2u);
  // The call is still logged, marked as never reaching a driver.
  EXPECT_FALSE(sys.log()[0].reached_driver);

  Regs ok = Multiplex(0x1510, kHeaderAt.offset, 3, kHeaderAt.segment);
  EXPECT_FALSE(realmode::Carry(ok));
  EXPECT_TRUE(sys.log().back().reached_driver);
}

TEST_F(CdromTest, LogHoldsHeaderAndBlockAsReceived) {
  StandardMachine();
  std::vector<uint8_t> block(64, 0);
  block[0] = kIoctlReadDriveBytes;
  block[1] = 62;
  Input('E', block);
  Stop('D');
  ASSERT_EQ(sys.log().size(), 2u);
  const RequestRecord& r = sys.log()[0];
  EXPECT_EQ(r.drive, 4);
  // The declared header is the first 13 bytes, while the record keeps all 32 bytes of the header.
  EXPECT_EQ(r.declared_header(), IoctlHeader(kCommandIoctlInput, 64));
  EXPECT_EQ(r.header.size(), 32u);
  EXPECT_EQ(r.block, block);  // before the driver wrote its answer
  EXPECT_EQ(r.control_code(), kIoctlReadDriveBytes);
  EXPECT_EQ(r.byte_count(), 64);
  EXPECT_EQ(r.transfer_address(), kBlockAt);
  EXPECT_HEX_EQ(r.status_after, kStatusDone);
  const RequestRecord& stop = sys.log()[1];
  EXPECT_EQ(stop.command(), kCommandStopAudio);
  EXPECT_EQ(stop.declared_header(), (std::vector<uint8_t>{13, 0, kCommandStopAudio, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(stop.block.empty());
  // STOP AUDIO is no IOCTL, so it has no block and no control code.
  EXPECT_FALSE(stop.control_code());
  sys.ClearLog();
  EXPECT_TRUE(sys.log().empty());
}

TEST_F(CdromTest, HooksRunAroundEveryServedCall) {
  StandardMachine();
  std::string trace;
  sys.before_request = [&] { trace += "<" + std::to_string(sys.log().size()); };
  sys.after_request = [&] { trace += ">" + std::to_string(sys.log().size()); };
  Multiplex(0x1500);
  Stop('D');
  Multiplex(0x1234);  // not the extensions' call
  // The hooks run for 1500h and for the stop request, not for 1234h. The log grows between before
  // and after only for the dispatched request.
  EXPECT_EQ(trace, "<0>0<0>1");
}

TEST_F(CdromTest, DeviceHeaderInMemoryAndItsAddress) {
  StandardMachine();
  Input('E', {kIoctlDeviceHeaderAddress, 0, 0, 0, 0});
  FarAddress maker = FarAddress::FromDword(BlockDword(1));
  EXPECT_EQ(maker.offset, 0);
  EXPECT_EQ(maker.segment, sys.maker_driver().header_segment);
  DeviceHeader h;
  std::memcpy(&h, memory().Pointer(maker, sizeof h), sizeof h);
  // All ones in next marks the end of the driver chain.
  EXPECT_EQ(h.next, 0xFFFFFFFFu);
  EXPECT_EQ(h.attribute, 0xC800);
  EXPECT_EQ(std::string(h.name, 8), "VANDCD01");
  EXPECT_EQ(h.drive_letter, 4);  // D, counted from A = 1
  EXPECT_EQ(h.units, 2);
  // The strategy entry holds CBh, a far return.
  EXPECT_EQ(memory().Byte(FarAddress{h.strategy, maker.segment}.Linear()), 0xCB);

  Input('F', {kIoctlDeviceHeaderAddress, 0, 0, 0, 0});
  EXPECT_EQ(FarAddress::FromDword(BlockDword(1)).segment, sys.foreign_driver().header_segment);

  // The device list names the same headers with each drive's unit.
  Multiplex(0x1501, 0, 0, 0x3000);
  // Each entry is 5 bytes: a unit byte followed by the header's far address. D is unit 0 and E
  // unit 1 of the maker's header, and F is unit 0 of the foreign one.
  EXPECT_EQ(memory().Byte(0x30000), 0);
  EXPECT_EQ(memory().Dword(0x30001), maker.ToDword());
  EXPECT_EQ(memory().Byte(0x30005), 1);
  EXPECT_EQ(memory().Byte(0x3000A), 0);
  EXPECT_EQ(FarAddress::FromDword(memory().Dword(0x3000B)).segment, sys.foreign_driver().header_segment);
}

}  // namespace
}  // namespace cdrom
