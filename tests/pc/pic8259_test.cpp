#include "pc/pic8259.h"

#include <gtest/gtest.h>

#include "hw/i8259.h"

namespace brenvix {
namespace {

void Unmask(Pic8259Pair& pic, uint8_t primary, uint8_t secondary) {
  pic.Write(i8259::kPrimaryMask, primary);
  pic.Write(i8259::kSecondaryMask, secondary);
}

TEST(Pic8259, MaskOnEitherControllerHoldsTheRequestBackUntilOpened) {
  struct Case {
    int line;
    uint8_t primaryMask;
    uint8_t secondaryMask;
    std::optional<uint8_t> vector;
  };
  const Case cases[] = {
      {4, 0xFF, 0xFF, std::nullopt},  {4, 0xEF, 0xFF, 0x0C},          {3, 0xF7, 0xFF, 0x0B},
      {10, 0xFF, 0xFB, std::nullopt}, {10, 0xFB, 0xFF, std::nullopt}, {10, 0xFB, 0xFB, 0x72},
      {15, 0x00, 0x7F, 0x77},
  };
  for (const Case& c : cases) {
    Pic8259Pair pic;
    Unmask(pic, c.primaryMask, c.secondaryMask);
    pic.SetRequest(c.line, true);
    EXPECT_EQ(pic.Deliverable(), c.vector.has_value()) << "line " << c.line;
    EXPECT_EQ(pic.Acknowledge(), c.vector) << "line " << c.line;
  }
}

TEST(Pic8259, PendingRequestIsDeliveredWhenItsLineIsUnmasked) {
  Pic8259Pair pic;
  EXPECT_EQ(pic.Read(i8259::kPrimaryMask) & 0x18, 0x18) << "the serial lines start masked";
  pic.SetRequest(4, true);
  EXPECT_FALSE(pic.Deliverable());
  pic.Write(i8259::kPrimaryMask, 0xEF);
  EXPECT_EQ(pic.Acknowledge(), 0x0C);
  EXPECT_FALSE(pic.Deliverable()) << "acknowledged once";
}

TEST(Pic8259, InServiceLineBlocksEqualAndLowerPriorityUntilEndOfInterrupt) {
  Pic8259Pair pic;
  Unmask(pic, 0x00, 0x00);
  pic.SetRequest(4, true);
  ASSERT_EQ(pic.Acknowledge(), 0x0C);
  pic.SetRequest(5, true);
  EXPECT_FALSE(pic.Deliverable()) << "line 5 ranks below line 4 in service";
  pic.SetRequest(3, true);
  EXPECT_EQ(pic.Acknowledge(), 0x0B) << "line 3 ranks above and nests";

  pic.Write(i8259::kPrimaryCommand, i8259::kOcw3ReadIsr);
  // 0x18 is bits 3 and 4, both lines in service at once.
  EXPECT_EQ(pic.Read(i8259::kPrimaryCommand), 0x18);
  pic.Write(i8259::kPrimaryCommand, i8259::kNonSpecificEoi);  // ends line 3, the highest
  EXPECT_EQ(pic.Read(i8259::kPrimaryCommand), 0x10);
  EXPECT_FALSE(pic.Deliverable());
  pic.Write(i8259::kPrimaryCommand, i8259::kNonSpecificEoi);
  EXPECT_EQ(pic.Acknowledge(), 0x0D);
}

TEST(Pic8259, SecondaryNeedsEndOfInterruptOnBothControllers) {
  Pic8259Pair pic;
  Unmask(pic, 0x00, 0x00);
  pic.SetRequest(10, true);
  ASSERT_EQ(pic.Acknowledge(), 0x72);
  // Lowering and raising the line makes a new edge; without it nothing would be pending, and the
  // check below would pass for the wrong reason.
  pic.SetRequest(10, false);
  pic.SetRequest(10, true);
  pic.Write(i8259::kSecondaryCommand, i8259::kNonSpecificEoi);
  EXPECT_FALSE(pic.Deliverable()) << "the primary still has line 2 in service";
  pic.Write(i8259::kPrimaryCommand, i8259::kNonSpecificEoi);
  EXPECT_EQ(pic.Acknowledge(), 0x72);
}

TEST(Pic8259, EdgeTriggered) {
  Pic8259Pair pic;
  Unmask(pic, 0x00, 0x00);
  pic.SetRequest(4, true);
  ASSERT_EQ(pic.Acknowledge(), 0x0C);
  pic.Write(i8259::kPrimaryCommand, i8259::kNonSpecificEoi);
  pic.SetRequest(4, true);
  EXPECT_FALSE(pic.Deliverable()) << "a level held high is one request, not many";

  // A new edge while the line is in service is latched and waits for the end of interrupt.
  pic.SetRequest(4, false);
  pic.SetRequest(4, true);
  ASSERT_EQ(pic.Acknowledge(), 0x0C);
  pic.SetRequest(4, false);
  pic.SetRequest(4, true);
  pic.Write(i8259::kPrimaryCommand, i8259::kOcw3ReadIrr);
  EXPECT_EQ(pic.Read(i8259::kPrimaryCommand), 0x10);
  EXPECT_FALSE(pic.Deliverable());
  pic.Write(i8259::kPrimaryCommand, i8259::kNonSpecificEoi);
  EXPECT_EQ(pic.Acknowledge(), 0x0C);

  pic.Write(i8259::kPrimaryCommand, i8259::kNonSpecificEoi);
  pic.SetRequest(4, false);
  pic.SetRequest(4, true);
  pic.SetRequest(4, false);
  EXPECT_FALSE(pic.Deliverable()) << "a request withdrawn before acknowledge is gone";
}

TEST(Pic8259, InitialisationSequenceSetsTheVectorBaseAndClearsTheMask) {
  Pic8259Pair pic;
  pic.Write(i8259::kPrimaryCommand, 0x11);  // ICW1, ICW4 follows
  pic.Write(i8259::kPrimaryMask, 0x50);     // ICW2
  pic.Write(i8259::kPrimaryMask, 0x04);     // ICW3
  pic.Write(i8259::kPrimaryMask, 0x01);     // ICW4
  EXPECT_EQ(pic.Read(i8259::kPrimaryMask), 0x00);
  pic.SetRequest(1, true);
  EXPECT_EQ(pic.Acknowledge(), 0x51);
}

}  // namespace
}  // namespace brenvix
