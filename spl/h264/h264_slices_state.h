// Follows the slice headers of one stream and answers, for each slice, whether it begins a
// new primary coded picture, whether it begins a new frame (the second field of a field
// pair does not), and the picture order count of its picture (types 0, 1 and 2).
#pragma once

#include <cstdint>

#include "spl/h264/h264_slice.h"
#include "spl/h264/h264_sps.h"

namespace SPL_H264 {

class H264StateSlices {
 public:
  H264StateSlices() { Reset(); }
  virtual ~H264StateSlices() = default;

  // Takes the next slice header and the sequence parameter set that applies to it; nothing
  // happens when `sps` is not valid.
  void Update(const H264HdrSlice& slice, const H264HdrSeqParSet& sps);
  uint8_t IsNewFrame() const { return newFrame; }
  uint8_t IsNewPicture() const { return newPicture; }
  int32_t GetPOC() const { return poc; }
  static bool IsFirstSliceOfPicture(const H264HdrSlice& previous, const H264HdrSlice& slice,
                                    const H264HdrSeqParSet& sps);
  void Reset();

  int32_t lastFrameNum = -1;
  H264HdrSlice prevSlice;
  int32_t poc = 0;
  uint8_t newFrame = 1;
  uint8_t newPicture = 1;
  uint8_t topFieldSeen = 0;
  uint8_t bottomFieldSeen = 0;
  int32_t PicOrderCntMsb = 0;
  int32_t prevPicOrderCntLsb = 0;
  int32_t prevPicOrderCntMsb = 0;
  uint32_t prevFrameNum = 0;
  int32_t BottomFieldOrderCnt = 0;
  int32_t TopFieldOrderCnt = 0;
  int32_t tempPicOrderCnt = 0;
  int32_t sliceOrderCnt = 0;
  int32_t absFrameNum = 0;
  int32_t FrameNumOffset = 0;
  int32_t ExpectedDeltaPerPicOrderCntCycle = 0;
  int32_t picOrderCntCycleCnt = 0;
  int32_t frameNumInPicOrderCntCycle = 0;
  int32_t expectedOrderCnt = 0;
  int32_t prevFrameNumOffset = 0;

 private:
  void UpdateType0(const H264HdrSlice& s, const H264HdrSeqParSet& sps);
  void UpdateType1(const H264HdrSlice& s, const H264HdrSeqParSet& sps);
  void UpdateType2(const H264HdrSlice& s, const H264HdrSeqParSet& sps);
};

}  // namespace SPL_H264
