/*
 * Holds the element vocabulary as text inside the program and turns it into one schema object
 * shared by the whole process. The first call to MkvBuiltinSchema creates a parser, feeds it the
 * text from MkvSchemaText and builds the schema; later calls return the stored result without
 * parsing. The parser has to stay alive as long as the schema, so both are kept in one heap object
 * that is not released. A failure at any step shows up only as a null schema, and it is
 * remembered: no later call tries again.
 */
#include "matroska/ebml/mkv_schema_text.h"

#include <new>

#include "matroska/ebml/ebml_schema.h"
#include "matroska/ebml/ebml_schema_parser.h"

// The element vocabulary of the files the writer produces. Nesting makes the parent and child
// relations; the order of a container's children is the order its children are written in.
static const char kMkvSchemaText[] = R"SCHEMA(
declare header {
  DocType := "matroska";
  EBMLVersion := 1;
}

define types {
  bool := uint [ range:0..1; ]
  ascii := string [ range:32..126; ]
}

define elements {
  EBML := 1a45dfa3 container [ card:+; ] {
    EBMLVersion := 4286 uint [ def:1; card:1; ]
    EBMLMaxIDLength := 42f2 uint [ def:4; ]
    EBMLMaxSizeLength := 42f3 uint [ def:8; ]
    DocType := 4282 string [ range:32..126; ]
    DocTypeVersion := 4287 uint [ def:1; ]
    DocTypeReadVersion := 4285 uint [ def:1; ]
    EBMLReadVersion := 42f7 uint [ def:1; ]
  }

  // Global elements, admitted at every level from 1.
  CRC32 := c3 container [ level:1..; card:*; ] {
    %children;
    CRC32Value := 42fe binary [ size:4; ]
  }
  Void := ec binary [ level:1..; card:*; ]

  Segment := 18538067 container [ card:*; ] {
    SeekHead := 114d9b74 container [ card:*; ] {
      Seek := 4dbb container [ card:*; ] {
        SeekID := 53ab binary;
        SeekPosition := 53ac uint;
      }
    }

    Info := 1549a966 container [ card:1; ] {
      SegmentUID := 73a4 binary;
      SegmentFilename := 7384 string;
      PrevUID := 3cb923 binary;
      PrevFilename := 3c83ab string;
      NextUID := 3eb923 binary;
      NextFilename := 3e83bb string;
      TimecodeScale := 2ad7b1 uint [ def:1000000; ]
      Duration := 4489 float [ range:>0.0; ]
      DateUTC := 4461 date;
      Title := 7ba9 string;
      MuxingApp := 4d80 string;
      WritingApp := 5741 string;
    }

    Cluster := 1f43b675 container [ card:*; ] {
      Timecode := e7 uint;
      Position := a7 uint;
      PrevSize := ab uint;
      BlockGroup := a0 container [ card:*; ] {
        DrmInfo := dd binary;
        ReferenceFrame := c8 container {
          ReferenceOffset := c9 uint;
          ReferenceTimeCode := ca uint;
        }
        Block := a1 binary;
        BlockVirtual := a2 binary;
        BlockAdditions := 75a1 container {
          BlockMore := a6 container [ card:*; ] {
            BlockAddID := ee uint [ range:1..; ]
            BlockAdditional := a5 binary;
          }
        }
        BlockDuration := 9b uint;
        ReferencePriority := fa uint;
        ReferenceBlock := fb int [ card:*; ]
        ReferenceVirtual := fd int;
        CodecState := a4 binary;
        Slices := 8e container [ card:*; ] {
          TimeSlice := e8 container [ card:*; ] {
            LaceNumber := cc uint [ def:0; ]
            FrameNumber := cd uint [ def:0; ]
            BlockAdditionID := cb uint [ def:0; ]
            Delay := ce uint [ def:0; ]
            Duration := cf uint;
          }
        }
      }
    }

    Tracks := 1654ae6b container [ card:*; ] {
      TracksData := da container [ card:?; ]{
        DRMOld := de binary;
        DRMICP := 5757 binary;
      }
      TrackEntry := ae container [ card:*; ] {
        TrackNumber := d7 uint [ range:1..; ]
        TrackUID := 73c5 uint [ range:1..; ]
        TrackType := 83 uint [ range:1..254; ]
        MasterTrackUID := c7 uint [ range:1..; ]
        MasterTrackSegUID := c4 binary;
        MasterTrackFileName := c5 string;
        EnhancedTrackUID := c0 uint [ range:1..; ]
        EnhancedTrackSegUID := c1 binary;
        EnhancedTrackFileName := c2 string;
        // No default: a reader that does not know the element would meet it in every track.
        EnhancedTrackFlag := c6 uint [ range:0..1; ]
        FlagEnabled := b9 uint [ range:0..1; def:1; ]
        FlagDefault := 88 uint [ range:0..1; def:1; ]
        FlagForced := 55aa uint [ range:0..1; def:0; ]
        FlagLacing := 9c uint [ range:0..1; def:1; ]
        MinCache := 6de7 uint [ def:0; ]
        MaxCache := 6df8 uint;
        DefaultDuration := 23e383 uint [ range:1..; ]
        TrackTimecodeScale := 23314f float [ range:>0.0; def:1.0; ]
        Name := 536e string;
        Language := 22b59c string [ def:"eng"; range:32..126; ]
        CodecID := 86 string [ range:32..126; ]
        CodecPrivate := 63a2 binary;
        CodecName := 258688 string;
        AttachmentLink := 7446 uint [ card:*; ]
        CodecSettings := 3a9697 string;
        CodecInfoURL := 3b4040 string [ card:*; range:32..126; ]
        CodecDownloadURL := 26b240 string [ card:*; range:32..126; ]
        CodecDecodeAll := aa uint [ range:0..1; def:1; ]
        TrackOverlay := 6fab uint;
        MaxBlockAdditionId := e9 uint;
        Video := e0 container [ card:?; ] {
          FlagInterlaced := 9a uint [ range:0..1; def:0; ]
          PixelWidth := b0 uint [ range:1..; ]
          PixelHeight := ba uint [ range:1..; ]
          PixelCropBottom := 54aa uint [ range:0..; ]
          PixelCropTop := 54bb uint [ range:0..; ]
          PixelCropLeft := 54cc uint [ range:0..; ]
          PixelCropRight := 54dd uint [ range:0..; ]
          DisplayWidth := 54b0 uint;
          DisplayHeight := 54ba uint;
          DisplayUnit := 54b2 uint [ def:0; ]
          AspectRatioType := 54b3 uint [ card:*; ]
          ColourSpace := 2eb524 binary;
          GammaValue := 2fb523 float [ range:>0.0; ]
        }
        Audio := e1 container [ card:?; ] {
          SamplingFrequency := b5 float [ range:>0.0; def:8000.0; ]
          OutputSamplingFrequency := 78b5 float [ range:>0.0; def:8000.0; ]
          Channels := 9f uint [ range:1..; def:1; ]
          ChannelPositions := 7d7b binary;
          BitDepth := 6264 uint [ range:1..; ]
        }
        ContentEncodings := 6d80 container {
          ContentEncoding := 6240 container [ card:*; ] {
            ContentEncodingOrder := 5031 uint [ def:0; ]
            ContentEncodingScope := 5032 uint [ range:1..; def:1; ]
            ContentEncodingType := 5033 uint;
            ContentCompression := 5034 container {
              ContentCompAlgo := 4254 uint [ def:0; ]
              ContentCompSettings := 4255 binary;
            }
            ContentEncryption := 5035 container {
              ContentEncAlgo := 47e1 uint [ def:0; ]
              ContentEncKeyID := 47e2 binary;
              ContentSignature := 47e3 binary;
              ContentSigKeyID := 47e4 binary;
              ContentSigAlgo := 47e5 uint;
              ContentSigHashAlgo := 47e6 uint;
            }
          }
        }
      }
    }

    Cues := 1c53bb6b container {
      CuePoint := bb container [ card:*; ] {
        CueTime := b3 uint;
        CueTrackPositions := b7 container [ card:*; ] {
          CueBlockGroupPositions := f8 container {
            CueBlockGroupPosition := f9 uint [ card:*; range:1..; ]
          }
          CueTrack := f7 uint [ range:1..; ]
          CueClusterPosition := f1 uint;
          CueBlockNumber := 5378 uint [ range:1..; ]
          CueCodecState := ea uint;
          CueReference := db container [ card:*; ] {
            CueRefTime := 96 uint;
            CueRefCluster := 97 uint;
            CueRefNumber := 535f uint [ range:1..; ]
            CueRefCodecState := eb uint;
          }
        }
      }
    }

    AdvancedIndex := 2ad1d3 container {
      AdvancedIndexPoint := 30a1d9 container [ card:*; ] {
        AdvancedIndexTime := 4a10 uint;
        AdvancedIndexTrackPositions := 4a11 container [ card:*; ] {
          AdvancedIndexTrack := 4a12 uint [ range:1..; ]
          AdvancedIndexCuePos := 4a13 uint;
        }
      }
    }

    Attachments := 1941a469 container {
      AttachedFile := 61a7 container [ card:*; ] {
        FileDescription := 467e string;
        FileName := 466e string;
        FileMimeType := 4660 string [ range:32..126; ]
        FileData := 465c binary;
        FileUID := 46ae uint;
        AttachmentStartTime := 4661 uint;
        AttachmentEndTime := 4662 uint;
      }
    }

    Chapters := 1043a770 container {
      EditionEntry := 45b9 container [ card:*; ] {
        EditionUID := 45bc uint;
        EditionFlagHidden := 45bd uint [ range:0..1; def:0; ]
        EditionFlagOrdered := 45dd uint [ range:0..1; def:0; ]
        ChapterAtom := b6 container [ card:*; ] {
          ChapterUID := 73c4 uint [ range:1..; ]
          ChapterTimeStart := 91 uint;
          ChapterTimeEnd := 92 uint;
          ChapterFlagHidden := 98 uint [ range:0..1; def:0; ]
          ChapterFlagEnabled := 4598 uint [ range:0..1; def:1; ]
          ChapterTrack := 8f container {
            ChapterTrackNumber := 89 uint [ card:*; range:0..1; ]
          }
          ChapterDisplay := 80 container [ card:*; ] {
            ChapString := 85 string;
            ChapLanguage := 437c string [ card:*; def:"eng"; range:32..126; ]
            ChapCountry := 437e string [ card:*; range:32..126; ]
          }
        }
      }
    }

    Tags := 1254c367 container [ card:*; ] {
      Tag := 7373 container [ card:*; ] {
        Targets := 63c0 container {
          TrackUID := 63c5 uint [ card:*; def:0; ]
          ChapterUID := 63c4 uint [ card:*; def:0; ]
          AttachmentUID := 63c6 uint [ card:*; def:0; ]
          EditionUID := 63c9 uint [ card:*; def:0; ]
        }
        SimpleTag := 67c8 container [ card:*; ] {
          TagName := 45a3 string;
          TagBinary := 4485 binary;
          TagString := 4487 string;
          TagLanguage := 447a string;
          TagTitle := 4488 string;
          TagCopyright := 4489 string;
          TagDescription := 4490 string;
          TagURL := 4491 string;
          TagJPEG := 4492 string;
          TagDisplaySetting := 4493 binary;
          TagDisplayOrigin := 4494 binary;
          TagQuorUid := 4495 binary;
          TagGlobalReference := 4496 binary;
          TagRecorderSettings := 4497 binary;
          TagSignificance := 4498 binary;
          TagViewedSegments := 4499 binary;
          SimpleTag := 67c8 container [ card:*; ]
        }
      }
    }
  }
}
)SCHEMA";

// Returns the same static, zero-terminated text on each call; the caller must not free it.
// Everything between the raw string's delimiters is part of that text, including the leading
// newline and the // lines, so the parser has to accept them and an edit there is checked only
// when the text is parsed at run time, not by the compiler. Element names are unique only under
// their parent: Duration is 4489 in Info but cf in TimeSlice, and TrackUID is 73c5 in TrackEntry
// but 63c5 in Targets.
const char* MkvSchemaText() {
  return kMkvSchemaText;
}

namespace {

// Keeps the parser and the schema made from it together, so that neither outlives the other. There
// is no destructor: deleting an instance would release neither object, which fits its single use
// as a process-wide object that is never deleted.
struct BuiltinSchema {
  EbmlSchemaParser* parser = nullptr;  // kept: the schema's records came from its pool
  // Stays null unless both parsing and building succeed, which makes it the only success flag; a
  // non-null parser says nothing about the outcome.
  EbmlSchema* schema = nullptr;

  // Does all the work in the constructor, so that the one-time initialization of the static in
  // MkvBuiltinSchema also covers the parsing. A constructor has no status to return, so each
  // failure just leaves schema null.
  BuiltinSchema() {
    // Both the status and the pointer are tested because the calls below use the parser without
    // further checks.
    if (EbmlSchemaParserCreate(&parser, nullptr) != QUOR_OK || !parser) return;
    // The result goes to a local first, so a schema from a failed build never reaches the member.
    // The null start also matters when adding the text fails: the build is then skipped and the
    // cleanup branch must find nothing to destroy.
    EbmlSchema* built = nullptr;
    // The text has to be in the parser before the build, and && keeps that order: if the text is
    // rejected, the build does not run. A syntax slip in kMkvSchemaText would therefore end here,
    // with the schema left null.
    if (EbmlSchemaParserAddText(parser, MkvSchemaText()) == QUOR_OK &&
        EbmlSchemaParserBuild(parser, &built) == QUOR_OK) {
      // From here on the schema is in use, so the parser must not be destroyed, although nothing
      // below calls it again.
      schema = built;
    } else if (built) {
      // Covers a build that reports an error but has already set its output; that partial schema
      // is released and not handed out.
      EbmlSchemaDestroy(built);
    }
  }
};

}  // namespace

// Returns the shared schema, or null if it could not be built, so callers need to check. The
// language guarantees that the static below is initialized once even when several threads arrive
// together: the others wait until the first has finished parsing. The pointer is not const and all
// callers get the same object, so a change made through it is seen everywhere, and no caller may
// destroy it.
EbmlSchema* MkvBuiltinSchema() {
  // Built on first use and kept for the life of the process.
  static BuiltinSchema* const builtin = new (std::nothrow) BuiltinSchema();
  // Two failures end in the same null: the nothrow allocation gave no object, or the object exists
  // but its schema was not built. Since nothing is freed at exit, the returned pointer also stays
  // valid in destructors of other static objects.
  return builtin ? builtin->schema : nullptr;
}
