// Standard requests: how they are built, the eject retries, the verified lock and the bounded
// wait for the done bit.
#include "fixture.h"
#include "test_support/assertions.h"

namespace vandrel {
namespace {

using namespace testing;

// A request that is never done is given up after more than 18 ticks of the BIOS clock (18.2 a
// second): between 989 and 1044 ms, by where in a tick the wait began.
void ExpectElapsed(int64_t elapsed, int64_t paused_ms, int waits) {
  EXPECT_GE(elapsed, paused_ms + waits * 989);
  EXPECT_LE(elapsed, paused_ms + waits * 1045);
}

class RequestsTest : public VandrelTest {
 protected:
  void Fail(uint8_t command, uint8_t control, cdrom::FaultKind kind = cdrom::FaultKind::kError) {
    cdrom::Fault fault;
    fault.command = command;
    fault.control_code = control;
    fault.kind = kind;
    cd->SetFault(fault);
  }
};

TEST_F(RequestsTest, RequestsAreBuiltInTheProgramsOwnMemory) {
  Machine("M");
  uint16_t psp = 0;
  RunWith([&](vandrel::DosManager& m) {
    psp = dos().current_psp;
    uint32_t status = 0xFFFFFFFF;
    EXPECT_TRUE(m.GetDeviceStatus(status));
    EXPECT_EQ(status & cdrom::kDeviceDoorUnlocked, cdrom::kDeviceDoorUnlocked);
    EXPECT_NE(m.GetDeviceHeaderAddress(), 0u);
    m.QueryAccelStatus();
  });
  ASSERT_EQ(cd->log().size(), 3u);
  for (const auto& r : cd->log()) {
    EXPECT_EQ(r.length(), 25);
    EXPECT_EQ(r.header_address.segment, psp);
    EXPECT_EQ(r.transfer_address().segment, psp);
    EXPECT_EQ(std::vector<uint8_t>(r.header.begin() + 20, r.header.begin() + 25), std::vector<uint8_t>(5, 0));
  }
  EXPECT_EQ(cd->log()[0].byte_count(), 5);
  EXPECT_EQ(cd->log()[2].byte_count(), 25);
}

TEST_F(RequestsTest, ReadDriveBytesAsksForNMinusTwoBytesInTheCallersBuffer) {
  Machine("M");
  realmode::FarAddress buffer{};
  RunWith([&](vandrel::DosManager& m) {
    buffer = realmode::FarAddress{0x0400, dos().current_psp};
    m.ReadDriveBytes(buffer, 64);
  });
  ASSERT_EQ(cd->log().size(), 1u);
  EXPECT_EQ(cd->log()[0].byte_count(), 64);
  EXPECT_EQ(cd->log()[0].transfer_address(), buffer);
  EXPECT_EQ(cd->log()[0].block.at(1), 62);
}

TEST_F(RequestsTest, EjectTriesThreeTimesWithAPauseAfterEachFailure) {
  struct {
    const char* name;
    std::optional<cdrom::FaultKind> fault;
    std::size_t requests;
    int64_t paused_ms;
    bool result;
    int waits = 0;  // attempts that wait for the done bit until the bound
  } const cases[] = {
      {"succeeds at once", std::nullopt, 1, 0, true},
      {"keeps failing", cdrom::FaultKind::kError, 3, 150, false},
      // A driver that never sets the done bit: each attempt gives up after its bounded wait.
      {"never done", cdrom::FaultKind::kNoAnswer, 3, 150, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartNextCase();
    Machine("M");
    if (c.fault) Fail(cdrom::kCommandIoctlOutput, cdrom::kIoctlEject, *c.fault);
    bool result = !c.result;
    int64_t start = 0;
    RunWith([&](vandrel::DosManager& m) {
      start = realmode::NowMilliseconds();
      result = m.EjectDisc();
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Requests(cdrom::kCommandIoctlOutput, cdrom::kIoctlEject).size(), c.requests);
    ExpectElapsed(realmode::NowMilliseconds() - start, c.paused_ms, c.waits);
  }
}

TEST_F(RequestsTest, LockIsVerifiedByTheDoorStateUpToFourTimes) {
  struct {
    const char* name;
    bool lock;
    std::optional<cdrom::FaultKind> status_fault;
    std::size_t attempts;
    int waits = 0;
  } const cases[] = {
      {"locks at once", true, std::nullopt, 1},
      {"unlocks at once", false, std::nullopt, 1},
      // A failed status request reads 0, which is a locked door.
      {"status fails, lock", true, cdrom::FaultKind::kError, 1},
      {"status fails, unlock", false, cdrom::FaultKind::kError, 4},
      {"status never done, unlock", false, cdrom::FaultKind::kNoAnswer, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartNextCase();
    Machine("M");
    if (c.status_fault) Fail(cdrom::kCommandIoctlInput, cdrom::kIoctlDeviceStatus, *c.status_fault);
    int64_t start = 0;
    RunWith([&](vandrel::DosManager& m) {
      start = realmode::NowMilliseconds();
      m.LockDoorVerified(c.lock);
    });
    EXPECT_EQ(Requests(cdrom::kCommandIoctlOutput, cdrom::kIoctlLockDoor).size(), c.attempts);
    EXPECT_EQ(Requests(cdrom::kCommandIoctlInput, cdrom::kIoctlDeviceStatus).size(), c.attempts);
    ExpectElapsed(realmode::NowMilliseconds() - start, 25 * static_cast<int64_t>(c.attempts), c.waits);
    EXPECT_EQ(cd->drive('D').door_locked, c.lock);
  }
}

TEST_F(RequestsTest, AStatusRequestThatIsNeverDoneCountsAsFailed) {
  Machine("M");
  Fail(cdrom::kCommandIoctlInput, cdrom::kIoctlDeviceStatus, cdrom::FaultKind::kNoAnswer);
  Fail(cdrom::kCommandIoctlInput, cdrom::kIoctlDeviceHeaderAddress, cdrom::FaultKind::kNoAnswer);
  RunWith([&](vandrel::DosManager& m) {
    // What earlier calls left on the stack must not be read as the answer.
    dos::ProgramImage image = vandrel::VandrelImage();
    uint32_t stack = (uint32_t{dos().current_psp} << 4) + dos::kPspBytes + image.code_bytes;
    std::ranges::fill(realmode::ThePc().memory().Span(stack, image.stack_bytes), uint8_t{0xFF});
    uint32_t status = 7;
    EXPECT_FALSE(m.GetDeviceStatus(status));
    EXPECT_HEX_EQ(status, 0u);
    EXPECT_EQ(m.GetDeviceHeaderAddress(), 0u);
  });
}

}  // namespace
}  // namespace vandrel
