/*
 * Exercises the simulated PC mostly through DPMI int 31h, as the programs use it. The tests cover
 * far addresses and little-endian memory, the newest-first hook chain, the host stack supplied for
 * SS:SP 0:0, refused and unsupported functions, far calls through an interpreted thunk, crashes
 * for calls into non-code, placed entries and the BIOS tick count. SetUp gives each test a fresh
 * Pc through ResetPc.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "realmode/clock.h"
#include "realmode/dpmi.h"
#include "realmode/pc.h"

namespace realmode {
namespace {

using realmode::FarAddress;
using realmode::Regs;

class RealModeTest : public ::testing::Test {
 protected:
  void SetUp() override { realmode::ResetPc(); }
  realmode::Pc& pc() { return realmode::ThePc(); }

  // Issues function 0300h for the vector with ES:DI pointing at call; true means carry stayed
  // clear.
  static bool Simulate(uint8_t vector, Regs& call) {
    dpmi::Registers r;
    r.ax = 0x0300;
    r.bx = vector;
    r.es_di = &call;
    dpmi::Int31(r);
    return !r.carry;
  }
};

TEST_F(RealModeTest, FarAddressesAndWords) {
  FarAddress a = FarAddress::FromDword(0x12340010);
  EXPECT_EQ(a.segment, 0x1234);
  EXPECT_EQ(a.offset, 0x0010);
  // 1234h:0010h is linear 12340h + 10h = 12350h.
  EXPECT_EQ(a.Linear(), 0x12350u);
  pc().memory().SetDword(0x500, 0x11223344);
  EXPECT_EQ(pc().memory().Byte(0x500), 0x44);
  EXPECT_EQ(pc().memory().Word(0x502), 0x1122);
  // 9FFF:0000 is linear 9FFF0h, inside the address space.
  EXPECT_TRUE(pc().memory().Contains(pc().memory().Pointer(FarAddress{0, 0x9FFF})));
}

TEST_F(RealModeTest, InterruptChainTriesNewestFirstAndPassesOn) {
  std::string seen;
  pc().HookInterrupt(0x2F, [&](Regs& r) {
    seen += "old;";
    realmode::SetBx(r, 7);
    return true;
  });
  pc().HookInterrupt(0x2F, [&](Regs& r) {
    seen += "new;";
    // The newer hook declines AX=1500h by returning false, so the older one still runs and sets BX
    // to 7.
    return realmode::Ax(r) == 0x1500 ? false : true;
  });
  Regs r{};
  r.eax = 0x1500;
  ASSERT_TRUE(Simulate(0x2F, r));
  EXPECT_EQ(seen, "new;old;");
  EXPECT_EQ(realmode::Bx(r), 7);
}

TEST_F(RealModeTest, UnservedInterruptLeavesRegistersAndHostStackIsNotReported) {
  Regs r{};
  r.eax = 0x1500;
  // No hook serves 2Fh, so nothing runs and the structure comes back exactly as it was sent. SS:SP
  // stay 0 although the host stack was used.
  ASSERT_TRUE(Simulate(0x2F, r));
  Regs zero{};
  zero.eax = 0x1500;
  EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
  ASSERT_EQ(pc().dpmi_log.size(), 1u);
  EXPECT_EQ(pc().dpmi_log[0].bl, 0x2F);
  // The log records the structure as it was received, before the host stack was filled in.
  EXPECT_EQ(pc().dpmi_log[0].received.ss, 0);
}

TEST_F(RealModeTest, HandlerRunsOnTheHostStackWhenSsSpIsZero) {
  uint16_t ss = 0, sp = 0;
  pc().HookInterrupt(0x21, [&](Regs& r) {
    ss = r.ss;
    sp = r.sp;
    return true;
  });
  Regs r{};
  ASSERT_TRUE(Simulate(0x21, r));
  EXPECT_EQ(ss, pc().host_stack_top().segment);
  EXPECT_EQ(sp, pc().host_stack_top().offset);
}

TEST_F(RealModeTest, RefusingHostSetsCarryAndRunsNothing) {
  bool ran = false;
  pc().HookInterrupt(0x2F, [&](Regs&) {
    ran = true;
    return true;
  });
  pc().refuse_simulate_interrupt = true;
  Regs r{};
  EXPECT_FALSE(Simulate(0x2F, r));
  EXPECT_FALSE(ran);

  dpmi::Registers bad;
  // Function 0302h is neither 0300h nor 0301h, so it fails with carry set.
  bad.ax = 0x0302;
  bad.es_di = &r;
  dpmi::Int31(bad);
  EXPECT_TRUE(bad.carry);
}

TEST_F(RealModeTest, CallFarRunsAThunkThatCallsAnEntryWithStackArguments) {
  uint32_t seen_block = 0;
  FarAddress entry = pc().AddFarEntry([&](Regs& r) {
    // SP points at the pushed return IP and CS. SP+4 holds AX (0010h) and then ES (2345h), which
    // read as one dword give 0x23450010.
    uint32_t at = FarAddress{static_cast<uint16_t>(r.sp + 4), r.ss}.Linear();
    seen_block = pc().memory().Dword(at);  // offset word, then segment word
  });
  // push es; push ax; call far entry; add sp,4; retf
  uint16_t code = pc().ReserveSystemMemory(16);
  uint8_t thunk[] = {0x06, 0x50, 0x9A, 0, 0, 0, 0, 0x83, 0xC4, 0x04, 0xCB};
  std::memcpy(thunk + 3, &entry.offset, 2);
  std::memcpy(thunk + 5, &entry.segment, 2);
  std::memcpy(pc().memory().Pointer(FarAddress{0, code}, sizeof thunk), thunk, sizeof thunk);

  // SS:SP stay 0:0, so the call runs on the host stack; IP 0 starts at the thunk's first byte.
  Regs r{};
  r.es = 0x2345;
  r.eax = 0x0010;
  r.cs = code;
  dpmi::Registers d;
  d.ax = 0x0301;
  d.es_di = &r;
  dpmi::Int31(d);
  EXPECT_FALSE(d.carry);
  EXPECT_EQ(seen_block, 0x23450010u);
  // CS is restored after the sentinel return.
  EXPECT_EQ(r.cs, code);

  pc().refuse_call_far = true;
  dpmi::Int31(d);
  EXPECT_TRUE(d.carry);
}

TEST_F(RealModeTest, CallFarRefusesCodeItCannotRun) {
  uint16_t code = pc().ReserveSystemMemory(16);
  pc().memory().SetByte(FarAddress{0, code}.Linear(), 0xF4);  // hlt
  Regs r{};
  r.cs = code;
  dpmi::Registers d;
  d.ax = 0x0301;
  d.es_di = &r;
  dpmi::Int31(d);
  // F4h is not among the interpreter's opcodes, so CallFar reports false and Int31 sets carry.
  EXPECT_TRUE(d.carry);
}

TEST_F(RealModeTest, AFarCallIntoNoCodeCrashesWithTheAddressInItsReport) {
  uint16_t data = pc().ReserveSystemMemory(16);
  pc().memory().SetByte(FarAddress{0, data}.Linear(), 0xF4);  // hlt: no code the CPU can return from
  FarAddress removed = realmode::kXmsEntryPoint;
  pc().PlaceFarEntry(removed, [](Regs&) {});
  // Removing the entry overwrites its retf with 00h, so a call there fails like any other address
  // without code.
  pc().RemoveFarEntry(removed);
  struct {
    const char* name;
    FarAddress target;
    const char* report;
  } const cases[] = {
      {"interrupt table", {0, 0}, "far call to 0000:0000"},
      {"data", {0, data}, "(byte F4h)"},
      {"entry no one owns", removed, "far call to F000:0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Regs r{};
    r.cs = c.target.segment;
    r.ip = c.target.offset;
    // A stack inside the system area. With program_owns unset, no ownership check applies.
    r.ss = pc().host_stack_top().segment;
    r.sp = pc().host_stack_top().offset;
    try {
      pc().FarCall(r);
      ADD_FAILURE() << "the far call returned";
    } catch (const realmode::CpuCrash& crash) {
      EXPECT_EQ(crash.target(), c.target);
      EXPECT_NE(std::string(crash.what()).find(c.report), std::string::npos) << crash.what();
    }
  }
}

TEST_F(RealModeTest, FixedEntriesRunWhereTheyWerePlaced) {
  int calls = 0;
  // An entry added first does not disturb the one placed at the fixed address.
  pc().AddFarEntry([](Regs&) {});
  pc().PlaceFarEntry(realmode::kXmsEntryPoint, [&](Regs& r) {
    ++calls;
    realmode::SetAx(r, 1);
  });
  Regs r{};
  r.cs = realmode::kXmsEntryPoint.segment;
  r.ip = realmode::kXmsEntryPoint.offset;
  r.ss = pc().host_stack_top().segment;
  r.sp = pc().host_stack_top().offset;
  pc().FarCall(r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(realmode::Ax(r), 1);
  // The entry's return frame was popped, so SP is back where it started.
  EXPECT_EQ(r.sp, pc().host_stack_top().offset);
}

TEST_F(RealModeTest, BiosTickCountFollowsTheClockAndWrapsAtMidnight) {
  EXPECT_EQ(realmode::BiosTicks(0), 0u);
  // 1000 ms: 1193180000 / 65536 = 18206, then / 1000 = 18.
  EXPECT_EQ(realmode::BiosTicks(1000), 18u);
  EXPECT_EQ(realmode::BiosTicks(3600 * 1000), 65543u);
  // A day plus one second wraps around to the one-second count.
  EXPECT_EQ(realmode::BiosTicks(int64_t{24} * 3600 * 1000 + 1000), 18u);  // midnight passed
  realmode::UseTestClock(10 * 1000);
  Regs r{};
  ASSERT_TRUE(Simulate(0x1A, r));
  // 10 s of test clock: 11931800000 / 65536 = 182064, then / 1000 = 182.
  EXPECT_EQ((uint32_t{realmode::Cx(r)} << 16) | realmode::Dx(r), 182u);
  // Restores the real clock so later tests do not see the frozen value.
  realmode::UseRealClock();
}

}  // namespace
}  // namespace realmode
