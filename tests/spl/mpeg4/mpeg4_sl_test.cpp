// MPEG-4 sync layer: the SLConfigDescriptor and SL packet headers under it, read and
// written back.
#include "spl/mpeg4/mpeg4_sl.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using SPL_MPEG4::MPEG4DescriptorSLConfig;
using SPL_MPEG4::MPEG4HdrSyncLayer;

TEST(SLConfig, PredefinedAndCustom) {
  MPEG4DescriptorSLConfig c;
  // Tag 6, length 9, predefined value 1, then two 32-bit start times, 5 and 7. The start times are
  // present because this predefined setup leaves useTimeStampsFlag at 0. Tag and length bytes
  // count towards used, hence 11.
  const uint8_t pre1[] = {6, 9, 1, 0, 0, 0, 5, 0, 0, 0, 7};
  uint32_t used = 0;
  ASSERT_TRUE(c.Parse(pre1, sizeof pre1, &used));
  EXPECT_EQ(used, 11u);
  EXPECT_EQ(c.timeStampResolution, 1000u);
  EXPECT_EQ(c.timeStampLength, 32);
  EXPECT_EQ(c.useTimeStampsFlag, 0);
  EXPECT_EQ(c.startDecodingTimeStamp, 5u);
  EXPECT_EQ(c.startCompositionTimeStamp, 7u);
  MPEG4DescriptorSLConfig untouched = c;
  // Tag 5 instead of 6. The refused parse must leave the configuration read before it in place.
  const uint8_t wrong[] = {5, 2, 0, 0};
  EXPECT_FALSE(c.Parse(wrong, sizeof wrong, &used));
  EXPECT_EQ(c.timeStampLength, untouched.timeStampLength);
  // The length byte promises 9 bytes of content and only one is there.
  EXPECT_FALSE(c.Parse(pre1, 3, &used));
  // A custom configuration goes out and comes back the same.
  MPEG4DescriptorSLConfig custom;
  custom.useAccessUnitStartFlag = 1;
  custom.useRandomAccessPointFlag = 1;
  custom.useTimeStampsFlag = 1;
  custom.durationFlag = 1;
  custom.timeStampResolution = 90000;
  // One bit more than a 32-bit integer holds.
  custom.timeStampLength = 33;
  custom.AU_Length = 16;
  custom.degradationPriorityLength = 3;
  custom.AU_seqNumLength = 5;
  custom.timeScale = 25;
  custom.accessUnitDuration = 1;
  uint8_t buf[64] = {};
  SPL::BitstreamWriter w;
  w.Init(buf, sizeof buf);
  ASSERT_TRUE(custom.Write(w));
  MPEG4DescriptorSLConfig back;
  // Only the bytes written are handed over, so a reader that expects one field more than the
  // writer produced runs out of input.
  ASSERT_TRUE(back.Parse(buf, static_cast<int32_t>(w.GetBytePos()), &used));
  EXPECT_EQ(used, w.GetBytePos());
  EXPECT_EQ(back.timeStampLength, 33);
  EXPECT_EQ(back.AU_seqNumLength, 5);
  EXPECT_EQ(back.timeScale, 25u);
  EXPECT_EQ(back.useRandomAccessPointFlag, 1);
  // No room: nothing written.
  SPL::BitstreamWriter small;
  small.Init(buf, 4);
  EXPECT_FALSE(custom.Write(small));
}

TEST(SLHeader, FieldsUnderConfigurations) {
  MPEG4DescriptorSLConfig empty;
  MPEG4HdrSyncLayer h;
  const uint8_t none[1] = {0};
  // With nothing configured the header takes no bits, so zero bytes of input are a success.
  // Neither access unit flag is in use, so the packet counts as a whole access unit and both flags
  // read as 1.
  ASSERT_TRUE(h.Parse(none, 0, empty, false));
  EXPECT_EQ(h.accessUnitStartFlag, 1);
  EXPECT_EQ(h.accessUnitEndFlag, 1);
  EXPECT_EQ(h.randomAccessPointFlag, 0);
  EXPECT_EQ(h.headerLength, 0u);
  MPEG4DescriptorSLConfig ts;
  ts.useTimeStampsFlag = 1;
  ts.timeStampLength = 32;
  // Bits 0 1, then 32 bits of composition time 0x12345678.
  const uint8_t cts[] = {0x44, 0x8D, 0x15, 0x9E, 0x00};
  ASSERT_TRUE(h.Parse(cts, sizeof cts, ts, true));
  EXPECT_EQ(h.compositionTimeStampFlag, 1);
  EXPECT_EQ(h.compositionTimeStamp, 0x12345678u);
  EXPECT_EQ(h.headerLength, 5u);
  // Four bytes hold 32 of the 34 bits, so the header is incomplete rather than wrong.
  EXPECT_FALSE(h.Parse(cts, 4, ts, true));
  EXPECT_TRUE(h.NeedsMoreData());
  MPEG4DescriptorSLConfig pad;
  pad.usePaddingFlag = 1;
  // The sequence number would need 8 bits after the 4 padding bits, more than the single byte
  // given. The parse succeeds only because the header ends at the padding.
  pad.packetSeqNumLength = 8;
  const uint8_t padded[] = {0x80};  // paddingFlag 1, paddingBits 0: nothing more
  ASSERT_TRUE(h.Parse(padded, 1, pad, true));
  EXPECT_EQ(h.packetSequenceNumber, 0);
  EXPECT_EQ(h.headerLength, 1u);
  // Written and read back.
  MPEG4DescriptorSLConfig full;
  full.useAccessUnitStartFlag = 1;
  full.useRandomAccessPointFlag = 1;
  full.useTimeStampsFlag = 1;
  // The time stamp written below, 0x1234567890, needs 37 bits, so this round trip fails if either
  // side cuts it to 32.
  full.timeStampLength = 40;
  full.AU_Length = 12;
  full.AU_seqNumLength = 4;
  MPEG4HdrSyncLayer out;
  out.accessUnitStartFlag = 1;
  out.randomAccessPointFlag = 1;
  out.AU_sequenceNumber = 9;
  out.compositionTimeStampFlag = 1;
  out.compositionTimeStamp = 0x1234567890ull;
  out.accessUnitLength = 300;
  uint8_t buf[32] = {};
  SPL::BitstreamWriter w;
  w.Init(buf, sizeof buf);
  ASSERT_TRUE(out.Write(w, full));
  // Write also stores the header size in the object it is called on, and the parse below relies on
  // that value as its input length.
  EXPECT_EQ(out.headerLength, w.GetBytePos());
  ASSERT_TRUE(h.Parse(buf, static_cast<int32_t>(out.headerLength), full, false));
  EXPECT_EQ(h.compositionTimeStamp, 0x1234567890ull);
  EXPECT_EQ(h.AU_sequenceNumber, 9);
  EXPECT_EQ(h.accessUnitLength, 300u);
  EXPECT_EQ(h.headerLength, out.headerLength);
}

}  // namespace
