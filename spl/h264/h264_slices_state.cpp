/*
 * Computes picture order counts and finds picture and frame boundaries from successive slice
 * headers. Update first derives the count of the slice by the method its sequence parameter set
 * names, then compares the slice with the one before it, and publishes the count in `poc` when a
 * new picture begins. The previous slice and the `prev` values carry over from call to call, so
 * slices must arrive in decoding order, and Reset must come between unrelated streams.
 */
#include "spl/h264/h264_slices_state.h"

#include <algorithm>

namespace SPL_H264 {

namespace {

// Order counts of a long or hostile stream may leave the 32-bit range: they wrap, as the
// 32-bit arithmetic of the counts does, instead of overflowing.
int32_t Wrap(int64_t v) {
  // For example, 2147483648 becomes -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

void H264StateSlices::Reset() {
  // No frame_num is negative, so the first field after a reset always starts a new frame.
  lastFrameNum = -1;
  prevSlice = H264HdrSlice();
  // An invalid previous slice makes IsFirstSliceOfPicture answer true for the first slice.
  prevSlice.valid = 0;
  prevSlice.needMoreData = 0;
  poc = 0;
  newFrame = 1;
  newPicture = 1;
  topFieldSeen = bottomFieldSeen = 0;
  PicOrderCntMsb = prevPicOrderCntLsb = prevPicOrderCntMsb = 0;
  prevFrameNum = 0;
  BottomFieldOrderCnt = TopFieldOrderCnt = tempPicOrderCnt = sliceOrderCnt = 0;
  absFrameNum = FrameNumOffset = ExpectedDeltaPerPicOrderCntCycle = 0;
  picOrderCntCycleCnt = frameNumInPicOrderCntCycle = expectedOrderCnt = prevFrameNumOffset = 0;
}

// Type 0 sends the low part of the count, and the high part is inferred from the jump since the
// last reference picture. With maxLsb 16, going from low part 14 to 2 is a drop of 12, at least
// half, so the high part rises by 16 and the count is 18 instead of 2.
void H264StateSlices::UpdateType0(const H264HdrSlice& s, const H264HdrSeqParSet& sps) {
  // The clamp keeps the shift at 16 or less whatever the record holds.
  const int32_t maxLsb = 1 << (std::min<uint32_t>(sps.log2_max_pic_order_cnt_lsb_minus4, 12) + 4);
  if (s.IsIDR()) prevPicOrderCntMsb = prevPicOrderCntLsb = 0;
  const int32_t lsb = static_cast<int32_t>(s.pic_order_cnt_lsb);
  const int32_t half = maxLsb / 2;
  // The two tests treat exactly half differently: with maxLsb 16, a step from 10 to 2 counts as a
  // wrap forward, while a step from 2 to 10 stays in the same cycle.
  if (lsb < prevPicOrderCntLsb && prevPicOrderCntLsb - lsb >= half) {
    PicOrderCntMsb = Wrap(static_cast<int64_t>(prevPicOrderCntMsb) + maxLsb);
  } else if (lsb > prevPicOrderCntLsb && lsb - prevPicOrderCntLsb > half) {
    PicOrderCntMsb = Wrap(static_cast<int64_t>(prevPicOrderCntMsb) - maxLsb);
  } else {
    PicOrderCntMsb = prevPicOrderCntMsb;
  }
  const bool bottomField = s.field_pic_flag && s.bottom_field_flag;
  // A field slice updates the count of its own parity and leaves the other one as the earlier
  // field set it.
  if (!bottomField) {
    TopFieldOrderCnt = Wrap(static_cast<int64_t>(PicOrderCntMsb) + lsb);
    if (!s.field_pic_flag) {
      BottomFieldOrderCnt =
          Wrap(static_cast<int64_t>(TopFieldOrderCnt) + s.delta_pic_order_cnt_bottom);
    }
  } else {
    BottomFieldOrderCnt = Wrap(static_cast<int64_t>(PicOrderCntMsb) + lsb);
  }
  if (!s.field_pic_flag) {
    sliceOrderCnt = std::min(TopFieldOrderCnt, BottomFieldOrderCnt);
  } else {
    sliceOrderCnt = bottomField ? BottomFieldOrderCnt : TopFieldOrderCnt;
  }
  prevFrameNum = s.frame_num;
  // Only reference pictures move the base for the next inference. A further slice of the same
  // picture has the stored low part, so it gets the same high part again.
  if (s.nal_ref_idc != 0) {
    prevPicOrderCntLsb = lsb;
    prevPicOrderCntMsb = PicOrderCntMsb;
  }
}

// Type 1 predicts the count from frame_num and a repeating cycle of offsets, to which the slice
// adds small corrections.
void H264StateSlices::UpdateType1(const H264HdrSlice& s, const H264HdrSeqParSet& sps) {
  const int64_t maxFrameNum = int64_t{1}
                              << (std::min<uint32_t>(sps.log2_max_frame_num_minus4, 12) + 4);
  if (s.IsIDR()) {
    FrameNumOffset = 0;
  } else if (s.frame_num < prevFrameNum) {
    // A falling frame_num means it wrapped: with maxFrameNum 16, going from 15 to 0 raises the
    // offset from 0 to 16.
    FrameNumOffset = Wrap(prevFrameNumOffset + maxFrameNum);
  } else {
    FrameNumOffset = prevFrameNumOffset;
  }
  // The parse keeps the cycle within the stored entries.
  const int32_t count = std::min<int32_t>(sps.num_ref_frames_in_pic_order_cnt_cycle,
                                          static_cast<int32_t>(kMaxRefFramesInPocCycle));
  absFrameNum = count != 0 ? Wrap(static_cast<int64_t>(FrameNumOffset) + s.frame_num) : 0;
  // A non-reference picture is predicted from the position before its own, then shifted by
  // offset_for_non_ref_pic below.
  if (s.nal_ref_idc == 0 && absFrameNum > 0) --absFrameNum;
  int64_t expectedDelta = 0;
  for (int32_t i = 0; i < count; ++i) expectedDelta += sps.offset_for_ref_frame[i];
  ExpectedDeltaPerPicOrderCntCycle = Wrap(expectedDelta);
  if (absFrameNum != 0 && count > 0) {
    // Unsigned arithmetic keeps the remainder within 0 to count - 1 even if absFrameNum wrapped to
    // a negative value, so the offset index stays in range. With offsets {4, 6} and absFrameNum 5,
    // a is 4: two full cycles of 10 plus the first offset give 24.
    const uint32_t a = static_cast<uint32_t>(absFrameNum) - 1;
    picOrderCntCycleCnt = static_cast<int32_t>(a / static_cast<uint32_t>(count));
    frameNumInPicOrderCntCycle = static_cast<int32_t>(a % static_cast<uint32_t>(count));
    int64_t e = static_cast<int64_t>(picOrderCntCycleCnt) * ExpectedDeltaPerPicOrderCntCycle;
    for (int32_t i = 0; i <= frameNumInPicOrderCntCycle; ++i) e += sps.offset_for_ref_frame[i];
    expectedOrderCnt = Wrap(e);
  } else {
    expectedOrderCnt = 0;
  }
  if (s.nal_ref_idc == 0) {
    expectedOrderCnt = Wrap(static_cast<int64_t>(expectedOrderCnt) + sps.offset_for_non_ref_pic);
  }
  if (!s.field_pic_flag) {
    TopFieldOrderCnt = Wrap(static_cast<int64_t>(expectedOrderCnt) + s.delta_pic_order_cnt[0]);
    BottomFieldOrderCnt = Wrap(static_cast<int64_t>(TopFieldOrderCnt) +
                               sps.offset_for_top_to_bottom_field + s.delta_pic_order_cnt[1]);
    sliceOrderCnt = std::min(TopFieldOrderCnt, BottomFieldOrderCnt);
  } else if (s.bottom_field_flag) {
    // A bottom field takes delta 0, not 1, because a field slice sends a single delta.
    BottomFieldOrderCnt = Wrap(static_cast<int64_t>(expectedOrderCnt) +
                               sps.offset_for_top_to_bottom_field + s.delta_pic_order_cnt[0]);
    sliceOrderCnt = BottomFieldOrderCnt;
  } else {
    TopFieldOrderCnt = Wrap(static_cast<int64_t>(expectedOrderCnt) + s.delta_pic_order_cnt[0]);
    sliceOrderCnt = TopFieldOrderCnt;
  }
  prevFrameNum = s.frame_num;
  prevFrameNumOffset = FrameNumOffset;
}

// Type 2 is for streams whose output order equals decoding order, so frame_num alone gives the
// count. At absFrameNum 3 a reference picture gets 6 and a non-reference one 5, placing it just
// before.
void H264StateSlices::UpdateType2(const H264HdrSlice& s, const H264HdrSeqParSet& sps) {
  const int64_t maxFrameNum = int64_t{1}
                              << (std::min<uint32_t>(sps.log2_max_frame_num_minus4, 12) + 4);
  if (s.IsIDR()) {
    FrameNumOffset = 0;
    TopFieldOrderCnt = BottomFieldOrderCnt = tempPicOrderCnt = sliceOrderCnt = 0;
  } else {
    if (s.frame_num < prevFrameNum) {
      FrameNumOffset = Wrap(prevFrameNumOffset + maxFrameNum);
    } else {
      FrameNumOffset = prevFrameNumOffset;
    }
    absFrameNum = Wrap(static_cast<int64_t>(FrameNumOffset) + s.frame_num);
    tempPicOrderCnt = Wrap(2 * static_cast<int64_t>(absFrameNum) - (s.nal_ref_idc == 0 ? 1 : 0));
    if (!s.field_pic_flag) {
      TopFieldOrderCnt = BottomFieldOrderCnt = tempPicOrderCnt;
    } else if (s.bottom_field_flag) {
      BottomFieldOrderCnt = tempPicOrderCnt;
    } else {
      TopFieldOrderCnt = tempPicOrderCnt;
    }
    sliceOrderCnt = tempPicOrderCnt;
  }
  if (s.nal_ref_idc != 0) prevFrameNum = s.frame_num;
  prevFrameNumOffset = FrameNumOffset;
}

void H264StateSlices::Update(const H264HdrSlice& slice, const H264HdrSeqParSet& sps) {
  // The flags and `poc` keep their answers for the previous slice.
  if (!sps.IsValid()) return;
  switch (sps.pic_order_cnt_type) {
    case 0:
      UpdateType0(slice, sps);
      break;
    case 1:
      UpdateType1(slice, sps);
      break;
    case 2:
      UpdateType2(slice, sps);
      break;
    default:
      break;
  }
  // Later slices of a picture leave both flags at 0, while `poc` stays as the first slice set it.
  newFrame = 0;
  newPicture = 0;
  if (IsFirstSliceOfPicture(prevSlice, slice, sps)) {
    newPicture = 1;
    poc = sliceOrderCnt;
    const int32_t frameNum = static_cast<int32_t>(slice.frame_num);
    if (!slice.field_pic_flag) {
      newFrame = 1;
    } else {
      // Fields pair up by frame_num, so a different value cannot be the second field of the
      // current frame.
      if (frameNum != lastFrameNum) {
        newFrame = 1;
        topFieldSeen = bottomFieldSeen = 0;
      }
      // An IDR field can repeat the frame_num of the picture before it, so the change to IDR is
      // tested separately.
      if (slice.IsIDR() && prevSlice.IsValid() && !prevSlice.IsIDR()) {
        newFrame = 1;
        topFieldSeen = bottomFieldSeen = 0;
      }
      if (slice.bottom_field_flag) {
        // Consecutive non-reference field pairs may share a frame_num. For top, bottom, top with
        // one value, the second field continues the frame and the third, finding both parities
        // seen, starts a new one.
        if (topFieldSeen && bottomFieldSeen) {
          newFrame = 1;
          topFieldSeen = bottomFieldSeen = 0;
        }
        bottomFieldSeen = 1;
      } else {
        if (topFieldSeen && bottomFieldSeen) {
          newFrame = 1;
          topFieldSeen = bottomFieldSeen = 0;
        }
        topFieldSeen = 1;
      }
    }
    lastFrameNum = frameNum;
  }
  // Must come last: the tests above need the slice before this one.
  prevSlice = slice;
}

// Compares header fields instead of looking for macroblock 0, so the answer does not depend on the
// first slice of a picture having arrived.
bool H264StateSlices::IsFirstSliceOfPicture(const H264HdrSlice& previous, const H264HdrSlice& slice,
                                            const H264HdrSeqParSet& sps) {
  if (!previous.IsValid() || !slice.IsValid() || !sps.IsValid()) return true;
  // Two IDR pictures in a row can both have frame_num 0; their idr_pic_id tells them apart.
  if (previous.IsIDR() && slice.IsIDR() && previous.idr_pic_id != slice.idr_pic_id) return true;
  if (previous.pic_parameter_set_id != slice.pic_parameter_set_id) return true;
  if (previous.frame_num != slice.frame_num) return true;
  if (previous.field_pic_flag != slice.field_pic_flag) return true;
  if (previous.field_pic_flag && slice.field_pic_flag &&
      previous.bottom_field_flag != slice.bottom_field_flag) {
    return true;
  }
  if (sps.pic_order_cnt_type == 0) {
    if (!slice.field_pic_flag && previous.pic_order_cnt_lsb != slice.pic_order_cnt_lsb) {
      return true;
    }
    if (previous.delta_pic_order_cnt_bottom != slice.delta_pic_order_cnt_bottom) return true;
  } else if (sps.pic_order_cnt_type == 1) {
    if (previous.delta_pic_order_cnt[0] != slice.delta_pic_order_cnt[0] ||
        previous.delta_pic_order_cnt[1] != slice.delta_pic_order_cnt[1]) {
      return true;
    }
  }
  return false;
}

}  // namespace SPL_H264
