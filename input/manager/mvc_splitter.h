// The two-view H.264 (MVC) view splitter: listens to everything an H.264 consumer publishes,
// maps byte positions to the view whose NAL unit lies there (parameter sets take the view
// of the slices that use them), and moves the bytes of each access unit, run by run, out of
// the owner's ring into one pass-through parser manager per view, followed by that view's
// access-unit record. The stream description is passed on unchanged.
//
// The H.264 set-up does not create a splitter: nothing reads the per-view managers, and
// bytes moved out of the owner's ring are gone from the access units that the muxer copies
// out of it. Two-view input is carried as its base view, every NAL unit inside the access
// unit it arrived in.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "input/input_records.h"
#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"

class CParserManager;

class MVCViewSplitter : public SPL::BaseNotify, public SPL::StreamState<E_GenericParserState> {
 public:
  struct PositionEntry {
    uint16_t view = 0xFFFF;
    uint16_t ppsId = 0xFFFF;
    uint16_t spsId = 0xFFFF;
  };
  struct ViewEntry {
    uint64_t bytes = 0;
    uint64_t auStartBytes = 0;
    CParserManager* manager = nullptr;
  };

  explicit MVCViewSplitter(CParserManager* owner) : owner(owner) {}
  ~MVCViewSplitter() override;
  MVCViewSplitter(const MVCViewSplitter&) = delete;
  MVCViewSplitter& operator=(const MVCViewSplitter&) = delete;

  void OnNotify(SPL::StreamStateHelper* source) override;

  // One pass-through manager for each of views 0 and 1.
  void CreateViews();
  // Every view ring has room for the access unit's bytes.
  bool HasRoom(const au_struct& au);
  // Gives each parameter-set entry the view of the slices that use it.
  void ResolveViews();
  // Moves the access unit's bytes into the view managers and hands each its part.
  void Split(const au_struct& au);

  const std::map<uint64_t, PositionEntry>& GetPositions() const { return positions; }
  const std::map<uint16_t, ViewEntry>& GetViews() const { return views; }

 private:
  void Record(uint64_t position, PositionEntry e) { positions[position] = e; }

  CParserManager* owner;
  SPL::BaseEventParser<init_struct> initEvent;
  SPL::BaseEventParser<au_struct> auEvent;
  std::map<uint16_t, ViewEntry> views;
  std::vector<CParserManager*> managers;
  std::map<uint64_t, PositionEntry> positions;
};
