// The Matroska element ids the writer and the reader know by number: one table, each entry
// named after its element in the built-in schema (mkv_schema_text.cpp) and checked against it
// by the schema tests. Ids carry their marker bits.
#ifndef MATROSKA_EBML_MKV_ELEMENT_IDS_H
#define MATROSKA_EBML_MKV_ELEMENT_IDS_H

#include <cstdint>

// X(NAME, id, schema name)
#define MKV_ELEMENT_IDS(X)                                              \
  X(EBML, 0x1A45DFA3, "ebml")                                           \
  X(EBMLVERSION, 0x4286, "ebmlversion")                                 \
  X(EBMLREADVERSION, 0x42F7, "ebmlreadversion")                         \
  X(DOCTYPE, 0x4282, "doctype")                                         \
  X(SEGMENT, 0x18538067, "segment")                                     \
  X(SEEKHEAD, 0x114D9B74, "seekhead")                                   \
  X(SEEK, 0x4DBB, "seek")                                               \
  X(SEEKID, 0x53AB, "seekid")                                           \
  X(SEEKPOSITION, 0x53AC, "seekposition")                               \
  X(INFO, 0x1549A966, "info")                                           \
  X(SEGMENTUID, 0x73A4, "segmentuid")                                   \
  X(TIMECODESCALE, 0x2AD7B1, "timecodescale")                           \
  X(DURATION, 0x4489, "duration")                                       \
  X(TITLE, 0x7BA9, "title")                                             \
  X(MUXINGAPP, 0x4D80, "muxingapp")                                     \
  X(WRITINGAPP, 0x5741, "writingapp")                                   \
  X(CLUSTER, 0x1F43B675, "cluster")                                     \
  X(TIMECODE, 0xE7, "timecode")                                         \
  X(BLOCKGROUP, 0xA0, "blockgroup")                                     \
  X(DRMINFO, 0xDD, "drminfo")                                           \
  X(REFERENCEFRAME, 0xC8, "referenceframe")                             \
  X(REFERENCEOFFSET, 0xC9, "referenceoffset")                           \
  X(REFERENCETIMECODE, 0xCA, "referencetimecode")                       \
  X(BLOCK, 0xA1, "block")                                               \
  X(BLOCKDURATION, 0x9B, "blockduration")                               \
  X(REFERENCEBLOCK, 0xFB, "referenceblock")                             \
  X(TRACKS, 0x1654AE6B, "tracks")                                       \
  X(TRACKSDATA, 0xDA, "tracksdata")                                     \
  X(DRMOLD, 0xDE, "drmold")                                             \
  X(DRMICP, 0x5757, "drmicp")                                           \
  X(TRACKENTRY, 0xAE, "trackentry")                                     \
  X(TRACKNUMBER, 0xD7, "tracknumber")                                   \
  X(TRACKUID, 0x73C5, "trackuid")                                       \
  X(TRACKTYPE, 0x83, "tracktype")                                       \
  X(MASTERTRACKUID, 0xC7, "mastertrackuid")                             \
  X(MASTERTRACKSEGUID, 0xC4, "mastertrackseguid")                       \
  X(ENHANCEDTRACKUID, 0xC0, "enhancedtrackuid")                         \
  X(ENHANCEDTRACKSEGUID, 0xC1, "enhancedtrackseguid")                   \
  X(ENHANCEDTRACKFLAG, 0xC6, "enhancedtrackflag")                       \
  X(FLAGENABLED, 0xB9, "flagenabled")                                   \
  X(FLAGDEFAULT, 0x88, "flagdefault")                                   \
  X(FLAGFORCED, 0x55AA, "flagforced")                                   \
  X(FLAGLACING, 0x9C, "flaglacing")                                     \
  X(MINCACHE, 0x6DE7, "mincache")                                       \
  X(MAXCACHE, 0x6DF8, "maxcache")                                       \
  X(DEFAULTDURATION, 0x23E383, "defaultduration")                       \
  X(TRACKTIMECODESCALE, 0x23314F, "tracktimecodescale")                 \
  X(NAME, 0x536E, "name")                                               \
  X(LANGUAGE, 0x22B59C, "language")                                     \
  X(CODECID, 0x86, "codecid")                                           \
  X(CODECPRIVATE, 0x63A2, "codecprivate")                               \
  X(CODECNAME, 0x258688, "codecname")                                   \
  X(ATTACHMENTLINK, 0x7446, "attachmentlink")                           \
  X(VIDEO, 0xE0, "video")                                               \
  X(FLAGINTERLACED, 0x9A, "flaginterlaced")                             \
  X(PIXELWIDTH, 0xB0, "pixelwidth")                                     \
  X(PIXELHEIGHT, 0xBA, "pixelheight")                                   \
  X(DISPLAYWIDTH, 0x54B0, "displaywidth")                               \
  X(DISPLAYHEIGHT, 0x54BA, "displayheight")                             \
  X(DISPLAYUNIT, 0x54B2, "displayunit")                                 \
  X(AUDIO, 0xE1, "audio")                                               \
  X(SAMPLINGFREQUENCY, 0xB5, "samplingfrequency")                       \
  X(OUTPUTSAMPLINGFREQUENCY, 0x78B5, "outputsamplingfrequency")         \
  X(CHANNELS, 0x9F, "channels")                                         \
  X(BITDEPTH, 0x6264, "bitdepth")                                       \
  X(CUES, 0x1C53BB6B, "cues")                                           \
  X(CUEPOINT, 0xBB, "cuepoint")                                         \
  X(CUETIME, 0xB3, "cuetime")                                           \
  X(CUETRACKPOSITIONS, 0xB7, "cuetrackpositions")                       \
  X(CUEBLOCKGROUPPOSITIONS, 0xF8, "cueblockgrouppositions")             \
  X(CUEBLOCKGROUPPOSITION, 0xF9, "cueblockgroupposition")               \
  X(CUETRACK, 0xF7, "cuetrack")                                         \
  X(CUECLUSTERPOSITION, 0xF1, "cueclusterposition")                     \
  X(ADVANCEDINDEX, 0x2AD1D3, "advancedindex")                           \
  X(ADVANCEDINDEXPOINT, 0x30A1D9, "advancedindexpoint")                 \
  X(ADVANCEDINDEXTIME, 0x4A10, "advancedindextime")                     \
  X(ADVANCEDINDEXTRACKPOSITIONS, 0x4A11, "advancedindextrackpositions") \
  X(ADVANCEDINDEXTRACK, 0x4A12, "advancedindextrack")                   \
  X(ADVANCEDINDEXCUEPOS, 0x4A13, "advancedindexcuepos")                 \
  X(ATTACHMENTS, 0x1941A469, "attachments")                             \
  X(ATTACHEDFILE, 0x61A7, "attachedfile")                               \
  X(FILEDESCRIPTION, 0x467E, "filedescription")                         \
  X(FILENAME, 0x466E, "filename")                                       \
  X(FILEMIMETYPE, 0x4660, "filemimetype")                               \
  X(FILEDATA, 0x465C, "filedata")                                       \
  X(FILEUID, 0x46AE, "fileuid")                                         \
  X(ATTACHMENTSTARTTIME, 0x4661, "attachmentstarttime")                 \
  X(ATTACHMENTENDTIME, 0x4662, "attachmentendtime")                     \
  X(CHAPTERS, 0x1043A770, "chapters")                                   \
  X(EDITIONENTRY, 0x45B9, "editionentry")                               \
  X(EDITIONUID, 0x45BC, "editionuid")                                   \
  X(EDITIONFLAGORDERED, 0x45DD, "editionflagordered")                   \
  X(CHAPTERATOM, 0xB6, "chapteratom")                                   \
  X(CHAPTERUID, 0x73C4, "chapteruid")                                   \
  X(CHAPTERTIMESTART, 0x91, "chaptertimestart")                         \
  X(CHAPTERTIMEEND, 0x92, "chaptertimeend")                             \
  X(CHAPTERFLAGHIDDEN, 0x98, "chapterflaghidden")                       \
  X(CHAPTERDISPLAY, 0x80, "chapterdisplay")                             \
  X(CHAPSTRING, 0x85, "chapstring")                                     \
  X(CHAPLANGUAGE, 0x437C, "chaplanguage")                               \
  X(CHAPCOUNTRY, 0x437E, "chapcountry")                                 \
  X(TAGS, 0x1254C367, "tags")                                           \
  X(TAG, 0x7373, "tag")                                                 \
  X(TARGETS, 0x63C0, "targets")                                         \
  X(TARGETTRACKUID, 0x63C5, "trackuid")                                 \
  X(TARGETCHAPTERUID, 0x63C4, "chapteruid")                             \
  X(TARGETEDITIONUID, 0x63C9, "editionuid")                             \
  X(SIMPLETAG, 0x67C8, "simpletag")                                     \
  X(TAGNAME, 0x45A3, "tagname")                                         \
  X(TAGBINARY, 0x4485, "tagbinary")                                     \
  X(TAGSTRING, 0x4487, "tagstring")                                     \
  X(TAGLANGUAGE, 0x447A, "taglanguage")                                 \
  X(TAGJPEG, 0x4492, "tagjpeg")

// Turns one table row into one enumerator; the schema name is dropped. The row X(TIMECODE, 0xE7,
// "timecode") becomes MKV_ID_TIMECODE = 0xE7. Because the name is pasted with ##, it is not
// macro-expanded at this point, so a macro called NAME or TITLE in some other header does not
// change the enumerator. The comma belongs to the entry because the table puts no separator
// between rows, and C++ accepts the one left after the last.
#define MKV_ELEMENT_ID_ENUM_ENTRY(name, id, schemaName) MKV_ID_##name = id,
// Two rows with the same name fail to compile here, but two rows with the same id do not, so a
// copied row needs its number checked by hand. The fixed 32-bit type makes the compiler reject an
// id wider than four bytes, and the unscoped enum lets a value go straight to EbmlPutId or
// EbmlWriteId. Those choose the byte count from the size of the number: 0xE7 takes one byte,
// 0x4286 two, 0x2AD7B1 three and 0x1A45DFA3 four. An id entered without its marker bits would
// therefore go out as different bytes and possibly fewer of them.
enum MkvElementId : uint32_t { MKV_ELEMENT_IDS(MKV_ELEMENT_ID_ENUM_ENTRY) };
#undef MKV_ELEMENT_ID_ENUM_ENTRY

// The table as records, for the checks against the schema.
struct MkvElementIdRecord {
  // The field that tells records apart: the ids in the table are all different, while some schema
  // names occur twice. It holds the same number as the matching MKV_ID_ constant, since both come
  // from one row. The schema text writes ids in hexadecimal without a prefix, so 0x1A45DFA3 here
  // corresponds to 1a45dfa3 there.
  uint32_t id;
  // Not a unique key. "trackuid" stands for 0x73C5 in a track entry and for 0x63C5 in tag targets,
  // and "chapteruid" and "editionuid" are shared in the same way, so a check that looks up by name
  // alone can land on the wrong element and has to consider the id or the parent too. The schema
  // text spells names in mixed case, such as EBMLVersion, so comparing against the raw text needs
  // case folding. The pointer refers to a string literal and is never freed.
  const char* schemaName;  // lower case, as the schema holds it
};
// Turns the same row into a brace initializer and drops the enumerator name: the TIMECODE row
// becomes {0xE7, "timecode"}. The values are matched to the fields by position, so reordering the
// members of MkvElementIdRecord means changing this macro as well.
#define MKV_ELEMENT_ID_RECORD(name, id, schemaName) {id, schemaName},
// The array length follows from the rows, so adding an element to MKV_ELEMENT_IDS updates the enum
// and this table together. The rows are grouped by their place in the schema and not sorted by id
// (0x1A45DFA3 comes before 0x4286), so a lookup has to scan or build its own index; a binary
// search would miss entries. The table covers only part of the schema: EBMLMaxIDLength, for one,
// has no row. Checks can therefore go from table to schema, but not expect a row for each schema
// element. Being inline, the array is one object shared by all the sources that include it.
inline constexpr MkvElementIdRecord MkvElementIdTable[] = {MKV_ELEMENT_IDS(MKV_ELEMENT_ID_RECORD)};
#undef MKV_ELEMENT_ID_RECORD

#endif  // MATROSKA_EBML_MKV_ELEMENT_IDS_H
