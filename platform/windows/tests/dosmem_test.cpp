/*
 * Tests the real-mode memory calls, GlobalDosAlloc and GlobalDosFree. The returned dword carries a
 * selector in its low word and a segment in its high word, and both must reach the same bytes of
 * the PC's memory. A new block holds the allocator's junk byte. Allocation fails on request or
 * when the range is full, and a full range leaves a note. The fixed selectors map onto their
 * segments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "realmode/notes.h"
#include "realmode/pc.h"
#include "win/dosmem_control.h"
#include "win/kernel.h"

namespace win {
namespace {

class DosMemoryTest : public ::testing::Test {
 protected:
  // Each test gets a fresh PC and a fresh allocator, so block counts, selectors and the failure
  // counter start over.
  void SetUp() override {
    realmode::ResetPc();
    control::ResetDosMemory();
  }
};

TEST_F(DosMemoryTest, BlockIsReachableThroughSelectorAndSegmentAndHoldsJunk) {
  DWORD h = GlobalDosAlloc(512);
  ASSERT_NE(h, 0u);
  auto* p = static_cast<uint8_t*>(MAKELP(LOWORD(h), 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, realmode::ThePc().memory().Pointer(realmode::FarAddress{0, HIWORD(h)}));
  EXPECT_EQ(p[0], control::DosMemory().junk);
  EXPECT_EQ(p[511], control::DosMemory().junk);

  DWORD h2 = GlobalDosAlloc(2048);
  ASSERT_NE(h2, 0u);
  // 512 bytes are 32 paragraphs of 16 bytes, so a second block that starts at least 32 segments
  // higher cannot overlap the first.
  EXPECT_GE(HIWORD(h2), HIWORD(h) + 32);  // no overlap
  EXPECT_NE(LOWORD(h2), LOWORD(h));
}

// A successful free returns 0. Freeing the same selector again returns that selector, and
// afterwards it maps to no memory.
TEST_F(DosMemoryTest, FreeReturnsZeroOnceAndTheSelectorAfterwards) {
  DWORD h = GlobalDosAlloc(16);
  EXPECT_EQ(GlobalDosFree(LOWORD(h)), 0);
  EXPECT_EQ(GlobalDosFree(LOWORD(h)), LOWORD(h));
  EXPECT_EQ(MAKELP(LOWORD(h), 0), nullptr);
  EXPECT_EQ(control::AllocatedBlockCount(), 0);
}

TEST_F(DosMemoryTest, RunsOutOnDemandAndWhenFull) {
  // Allocations are counted from 1, so only the second call fails; the third succeeds again.
  control::DosMemory().fail_allocation_number = 2;
  EXPECT_NE(GlobalDosAlloc(512), 0u);
  EXPECT_EQ(GlobalDosAlloc(2048), 0u);
  EXPECT_NE(GlobalDosAlloc(2048), 0u);

  // Segments 0x1000 to 0x1010 give 0x10 paragraphs, or 256 bytes. After 128 bytes are taken, 512
  // cannot fit and 128 bytes remain.
  control::ResetDosMemory({.first_segment = 0x1000, .end_segment = 0x1010});
  std::vector<std::string> notes;
  realmode::SetNoteSink([&](const std::string& note) { notes.push_back(note); });
  EXPECT_NE(GlobalDosAlloc(128), 0u);
  EXPECT_EQ(GlobalDosAlloc(512), 0u);
  realmode::SetNoteSink(nullptr);
  // The note gives the largest block left: 128 of the 256 bytes.
  EXPECT_EQ(notes, std::vector<std::string>{"GlobalDosAlloc of 512 bytes failed: the largest free block of "
                                            "conventional memory below 640 KB holds 128 bytes"});
}

TEST_F(DosMemoryTest, FixedSelectorsReachTheirSegments) {
  auto& mem = realmode::ThePc().memory();
  // Selector0040H with offset 0x10 reaches the same byte as real-mode 0040:0010.
  EXPECT_EQ(MAKELP(Selector0040H, 0x10), mem.Pointer(realmode::FarAddress{0x10, 0x0040}));
  EXPECT_EQ(MAKELP(SelectorB800H, 0), mem.Pointer(realmode::FarAddress{0, 0xB800}));
  EXPECT_EQ(SelectorAHIncr, 8);
}

}  // namespace
}  // namespace win
