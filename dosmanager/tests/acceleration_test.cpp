// Starting and stopping acceleration: where the buffer goes, who owns it, what stays.
#include <cstring>

#include "fixture.h"

namespace vandrel_test {
namespace {

constexpr char kStartedHigh[] = "Acceleration has been started in high memory.";
constexpr char kStartedLow[] = "Acceleration has been started in low memory.";
constexpr char kInitError[] = "Error initializing CD-ROM acceleration.";

class AccelerationTest : public VandrelTest {
 protected:
  static dos::DosConfig NoUpperMemory() {
    dos::DosConfig config;
    config.upper_memory_kb = 0;
    return config;
  }
  std::vector<dos::MemoryBlock> OwnedBy(uint16_t owner) {
    std::vector<dos::MemoryBlock> owned;
    for (const auto& b : Blocks())
      if (b.owner == owner) owned.push_back(b);
    return owned;
  }
  std::vector<dos::MemoryBlock> Used() {
    std::vector<dos::MemoryBlock> used;
    for (const auto& b : Blocks())
      if (b.owner != dos::kOwnerFree && b.owner != dos::kOwnerSystem) used.push_back(b);
    return used;
  }
};

TEST_F(AccelerationTest, StartWithUpperMemoryGivesTheDriverANamedUpperBlockAndEnds) {
  Machine("M");
  RunOutcome run = RunVandrel("");
  EXPECT_EQ(run.lines, With(Header(), {kStartedHigh}));
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_FALSE(run.result.resident);

  auto used = Used();
  ASSERT_EQ(used.size(), 1u);
  EXPECT_TRUE(used[0].upper());
  EXPECT_EQ(used[0].size, 512);
  EXPECT_EQ(used[0].name.substr(0, 4), "VAND");
  EXPECT_NE(used[0].owner, run.result.psp);

  const auto& maker = cd->maker_driver();
  EXPECT_TRUE(maker.acceleration_active);
  EXPECT_EQ(maker.accel_buffer_segment, used[0].segment());
  EXPECT_EQ(dos().xms().handles().size(), 1u);
  EXPECT_EQ(maker.xms_handle, dos().xms().handles().begin()->first);
  EXPECT_EQ(maker.xms_entry, dos().xms_entry().ToDword());
  EXPECT_FALSE(dos().arena().linked());
}

TEST_F(AccelerationTest, StartRequestCarriesTheFixedSizes) {
  Machine("M", NoUpperMemory());
  RunOutcome run = RunVandrel(" /A");
  auto starts = Vendor(cdrom::kVendorStartAcceleration);
  ASSERT_EQ(starts.size(), 1u);
  cdrom::AccelStartBlock block{};
  ASSERT_EQ(starts[0].block.size(), sizeof(block));
  std::memcpy(&block, starts[0].block.data(), sizeof(block));
  EXPECT_EQ(block.buffer_segment, run.result.psp);
  EXPECT_EQ(block.buffer_size, 0x2000);
  EXPECT_EQ(block.xms_kb, 0x40);
  EXPECT_EQ(block.zero, 0);
  EXPECT_EQ(starts[0].byte_count(), 15);
}

TEST_F(AccelerationTest, StartWithoutUpperMemoryStaysResidentWithoutItsEnvironment) {
  Machine("M", NoUpperMemory());
  RunOutcome run = RunVandrel("");
  EXPECT_EQ(run.lines, With(Header(), {kStartedLow}));
  EXPECT_EQ(run.result.exit_code, 0);
  EXPECT_TRUE(run.result.resident);
  auto owned = OwnedBy(run.result.psp);
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(owned[0].segment(), run.result.psp);
  EXPECT_EQ(owned[0].size, 512);
  EXPECT_EQ(cd->maker_driver().accel_buffer_segment, run.result.psp);
  // No interrupt vector points into the resident block.
  realmode::Memory& memory = realmode::ThePc().memory();
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t target = realmode::FarAddress::FromDword(memory.Dword(v * 4)).Linear();
    EXPECT_FALSE(target >= uint32_t{run.result.psp} * 16 && target < (uint32_t{run.result.psp} + 512) * 16) << v;
  }
}

TEST_F(AccelerationTest, FailedStartsPrintTheirLinesAndKeepWhatTheTableSays) {
  struct {
    const char* name;
    bool xms;
    uint32_t xms_kb;
    bool driver_refuses;
    std::vector<std::string> expected;
    std::size_t xms_blocks_left;
  } const cases[] = {
      {"no XMS driver", false, 0, false, {"XMS manager required for acceleration.", kInitError}, 0},
      {"too little XMS", true, 63, false, {"64k of free XMS is required for acceleration.", kInitError}, 0},
      // The XMS block that the driver did not take goes back to the XMS driver.
      {"driver does not start", true, 15360, true, {kInitError}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    dos::DosConfig config;
    config.xms = c.xms;
    config.xms_kb = c.xms_kb;
    Machine("M", config);
    if (c.driver_refuses) {
      cdrom::Fault fault;
      fault.command = cdrom::kCommandIoctlOutput;
      fault.control_code = cdrom::kIoctlVendor;
      fault.sub_function = cdrom::kVendorStartAcceleration;
      cd->SetFault(fault);
    }
    RunOutcome run = RunVandrel(" /A");
    EXPECT_EQ(run.lines, With(Header(), c.expected));
    EXPECT_FALSE(run.result.resident);
    EXPECT_EQ(Vendor(cdrom::kVendorStartAcceleration).size(), c.driver_refuses ? 1u : 0u);
    EXPECT_EQ(dos().xms().handles().size(), c.xms_blocks_left);
    // The upper block taken for the start went with the program.
    EXPECT_TRUE(Used().empty());
    EXPECT_FALSE(dos().arena().linked());
  }
}

TEST_F(AccelerationTest, SecondStartWhileActiveChangesNothing) {
  Machine("M");
  RunVandrel("");
  auto before = Blocks();
  cd->ClearLog();
  RunOutcome again = RunVandrel(" /A");
  EXPECT_EQ(again.lines, With(Header(), {"Acceleration is already active."}));
  EXPECT_EQ(Blocks(), before);
  EXPECT_EQ(dos().xms().handles().size(), 1u);
  EXPECT_TRUE(Vendor(cdrom::kVendorStartAcceleration).empty());
}

TEST_F(AccelerationTest, StopTakesTheBufferBackAndTheStoppingRunFreesIt) {
  for (bool upper : {false, true}) {
    SCOPED_TRACE(upper ? "upper memory" : "low memory");
    TearDown();
    SetUp();
    Machine("M", upper ? dos::DosConfig{} : NoUpperMemory());
    RunOutcome start = RunVandrel("");
    ASSERT_EQ(start.lines.back(), upper ? kStartedHigh : kStartedLow);
    uint16_t buffer = cd->maker_driver().accel_buffer_segment;

    uint16_t stopping_psp = 0;
    std::optional<dos::MemoryBlock> held;
    RunOutcome stop;
    {
      std::ostringstream out;
      stop.result = dos::RunProgram(vandrel::VandrelImage(), " /D", out, [&](dos::Program& p) {
        stopping_psp = p.psp();
        vandrel::DosManager(p).Main();
      });
      stop.lines = SplitLines(out.str());
    }
    EXPECT_EQ(stop.lines, With(Header(), {"Acceleration has been disabled."}));
    EXPECT_FALSE(cd->maker_driver().acceleration_active);
    EXPECT_TRUE(dos().xms().handles().empty());
    EXPECT_TRUE(Used().empty());
    EXPECT_NE(stopping_psp, buffer);
    auto blocks = Blocks();
    auto it = std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) { return b.mcb < buffer && buffer <= b.mcb + b.size; });
    ASSERT_NE(it, blocks.end());
    EXPECT_EQ(it->owner, dos::kOwnerFree);
  }
}

TEST_F(AccelerationTest, StopWhileNotActiveSendsOnlyTheStatusRequest) {
  Machine("M");
  RunOutcome run = RunVandrel(" /D");
  EXPECT_EQ(run.lines, With(Header(), {"Acceleration is not loaded."}));
  EXPECT_TRUE(Vendor(cdrom::kVendorStopAcceleration).empty());
  EXPECT_TRUE(dos().xms_log.empty());
}

TEST_F(AccelerationTest, StatusByteTwoReadsAsNotActive) {
  Machine("M");
  cdrom::Fault fault;
  fault.command = cdrom::kCommandIoctlOutput;
  fault.control_code = cdrom::kIoctlVendor;
  fault.sub_function = cdrom::kVendorGetDriverStatus;
  fault.kind = cdrom::FaultKind::kReply;
  fault.reply = {4, 0, 1, 2};
  cd->SetFault(fault);
  EXPECT_EQ(RunVandrel(" /S /D").lines,
            With(Header(), {"Driver acceleration is disabled.", "Monaural audio enhancement disabled.",
                            "Acceleration is not loaded."}));
}

TEST_F(AccelerationTest, UpperMemoryLinkIsLeftUnlinkedWhateverItWas) {
  Machine("M");
  dos().arena().SetLinked(true);
  RunVandrel("");
  EXPECT_FALSE(dos().arena().linked());
  // The strategy is put back as well.
  EXPECT_EQ(dos().strategy, dos::kFitFirst);

  // A DOS whose link call fails starts in low memory.
  TearDown();
  SetUp();
  Machine("M", NoUpperMemory());
  EXPECT_EQ(RunVandrel("").lines.back(), kStartedLow);
}

}  // namespace
}  // namespace vandrel_test
