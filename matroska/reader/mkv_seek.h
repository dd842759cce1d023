// Seeking and chapter playback of the cluster reader: the seek-index lookups of the current
// title, the walk over CuePoints, the scan over Clusters (from the first one for titles with
// Cues, through the title's cluster table for titles without), the key-frame queries, and the
// repositioning that keeps video reading inside the current chapter of an ordered edition.
//
// Times are 100-ns units. Every position handed back is checked against the file: a Cue or an
// index point that does not lead to a Cluster whose time fits is not used, and the Clusters
// are scanned instead.
#ifndef MATROSKA_READER_MKV_SEEK_H
#define MATROSKA_READER_MKV_SEEK_H

#include <cstdint>

#include "matroska/reader/mkv_cluster_reader.h"

enum MkvSeekMode : uint32_t {
  MKV_SEEK_NEXT_KEY = 1,          // first key frame after the target
  MKV_SEEK_PREVIOUS_KEY = 2,      // last key frame before the target
  MKV_SEEK_KEY_AT_OR_BEFORE = 3,  // last key frame at or before the target
};

// The at-or-before lookup of the title's seek index for the track of a type and index (the
// selected video track for other types when there is one): 0 with the point's time and its
// absolute position; 0 without change when the title has no seek index; the index's failure.
QuorError MkvTitleSeekLookup(MkvDocument* d, uint32_t type, uint32_t index, int64_t* time,
                             uint64_t* position);
// The cue time before (mode 0) or after (mode 1) a time on the selected track of a type, on
// the edition's timeline during ordered playback.
QuorError MkvTitleSyncTime(MkvDocument* d, uint32_t type, uint32_t mode, int64_t* time);
QuorError MkvTitlePrevSyncTime(MkvDocument* d, uint32_t type, int64_t* time);
QuorError MkvTitleNextSyncTime(MkvDocument* d, uint32_t type, int64_t* time);

// Parses the title's AdvancedIndex (when wanted) or Cues into its seek index; clears the
// direct-scan flag of a title without Cues. CuePoints stored out of time order are put in
// order.
QuorError MkvClusterReaderBuildIndex(MkvClusterReader* r);
// Allocates the title's cluster table unless present: -10 when it cannot be.
QuorError MkvClusterReaderEnsureClusterTable(MkvClusterReader* r);

// The cluster scan with the title's seek mode: 0 with a position to read from and the found
// time; -1 on an unexpected element of a direct scan; QUOR_ERR_OUT_OF_RANGE when no cluster or
// key frame fits.
QuorError MkvClusterReaderSeekScan(MkvClusterReader* r, uint32_t type, uint32_t trackNumber,
                                   uint64_t* time, uint64_t* position);
// The last CuePoint of the track at or before the target (the first one when the target lies
// before all), walking from a position inside the Cues: 0 with its time and absolute cluster
// position; -1 when no CuePoint names the track.
QuorError MkvClusterReaderFindCue(MkvClusterReader* r, uint64_t cuesPosition, uint32_t type,
                                  uint32_t trackNumber, uint64_t* time, uint64_t* position);
// The cue time after (direction 1) or before (other directions) a time: 0 when found, -1
// otherwise (the last cue time is still written).
QuorError MkvClusterReaderFindCueTime(MkvClusterReader* r, uint32_t direction,
                                      uint64_t cuesPosition, uint32_t trackNumber, uint64_t time,
                                      uint64_t* out);
// Reads a Cluster Timecode payload at the current position; 0.
QuorError MkvClusterReaderReadTimecode(MkvClusterReader* r, uint64_t size, uint64_t* value);

// Where reading has to go on for a time on the track of a type and index: through the seek
// index when the title has one, else by the cluster scan, with the scan as the fallback for
// index answers that the file does not confirm. The time becomes the key frame's.
QuorError MkvClusterReaderFindPosition(MkvClusterReader* r, uint32_t type, uint32_t index,
                                       int64_t* time, uint64_t* position);

// Ordered chapter playback. NextChapter: 1 when reading moved to the next playable chapter, 2
// when there is none, 3 on failure. CheckChapter for a video block: 0 keep reading, 1 the
// reader was moved, 2 playback has ended, 3 failure. The chapter offset (100-ns units) is
// written when asked.
int MkvClusterReaderNextChapter(MkvClusterReader* r, uint32_t stream, int64_t* offset);
int MkvClusterReaderCheckChapter(MkvClusterReader* r, uint32_t type, uint32_t stream,
                                 int64_t blockTime, int64_t* offset);

#endif  // MATROSKA_READER_MKV_SEEK_H
