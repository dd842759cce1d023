// The schema text tokenizer and parser, the schema model and the built-in Matroska schema.
#include <string>
#include <thread>
#include <vector>

#include "ebml_test_util.h"

namespace {

using ebmltest::Schema;

// A parser over one text, with the resulting schema.
struct Parsed {
  EbmlSchemaParser* parser = nullptr;
  EbmlSchema* schema = nullptr;
  // Result of the build, kept and not checked here so that the tests of faulty texts can compare
  // it.
  QuorError status = 0;
  explicit Parsed(const char* text) {
    EXPECT_EQ(EbmlSchemaParserCreate(&parser, nullptr), 0);
    EXPECT_EQ(EbmlSchemaParserAddText(parser, text), 0);
    // Runs in the constructor, so parser, schema and status are all ready once the object exists.
    status = EbmlSchemaParserBuild(parser, &schema);
  }
  ~Parsed() {
    // Null only if the build handed out no schema. The schema is destroyed before the parser that
    // made it.
    if (schema) EbmlSchemaDestroy(schema);
    EbmlSchemaParserDestroy(parser);
  }
  // The index follows the order of definition over the whole text, with nested elements counted
  // right after their container: in "a { b } c" the element c has index 2. Null past the end.
  EbmlElementDef* Element(uint32_t index) {
    QuorListNode* n = nullptr;
    if (QuorListGetAt(schema->elements, index, &n) != 0) return nullptr;
    return static_cast<EbmlElementDef*>(n->data);
  }
  EbmlRange* Range(const EbmlElementDef* def, uint32_t index) {
    QuorListNode* n = nullptr;
    if (QuorListGetAt(def->props->ranges, index, &n) != 0) return nullptr;
    return static_cast<EbmlRange*>(n->data);
  }
  // Size bounds use the same record as ranges, with the limits in low and high.
  EbmlRange* SizeBound(const EbmlElementDef* def, uint32_t index) {
    QuorListNode* n = nullptr;
    if (QuorListGetAt(def->props->sizes, index, &n) != 0) return nullptr;
    return static_cast<EbmlRange*>(n->data);
  }
};

// A source's own character reader, the same as the text source's: the tokenizer then takes the
// text through it instead of reading the text in place.
QuorError GetCharThroughSource(EbmlTextSource* self, char* out) {
  // At the end the position stays on the terminator, so further calls keep answering '\0' and do
  // not run past the text.
  const char c = self->text[self->position];
  *out = c;
  if (c != '\0') ++self->position;
  return 0;
}

// The tokens of a text, read in place or (`through`) through the source's character reader.
std::vector<std::string> Tokens(const char* text, QuorError* last = nullptr, bool through = false) {
  // Collects tokens until an empty one, which marks the end of the text, or until an error. last
  // receives the status of the final call, so it is 0 after a text that was read to its end.
  EbmlTextSource* src = nullptr;
  EbmlTokenizer* tok = nullptr;
  EXPECT_EQ(EbmlTextSourceCreate(&src, text, nullptr), 0);
  // Replaced before the tokenizer is created, so that it finds the other reader from the start.
  if (through) src->GetChar = GetCharThroughSource;
  EXPECT_EQ(EbmlTokenizerCreate(&tok, src, nullptr), 0);
  std::vector<std::string> out;
  // The bound makes a tokenizer that no longer advances end in a failed comparison, not in a hung
  // test.
  for (int i = 0; i < 1000; ++i) {
    const char* t = nullptr;
    QuorError r = tok->NextToken(tok, &t);
    if (last) *last = r;
    if (r != 0 || !*t) break;
    out.push_back(t);
  }
  tok->destroy(tok);
  return out;
}

// Float bounds are stored in the int64 fields as the bit pattern of a double. This reinterprets
// the bits where a cast would convert the number: 0x3FF0000000000000 gives 1.0.
double AsDouble(int64_t bits) {
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// The cases pin down where a token ends. Bare words are folded to lower case while quoted text
// keeps its case, blanks and quotes. In "32..126" the dots form their own token, but in "0.0" the
// dot belongs to the number. Two-character operators stay whole, and a comment separates words
// like a blank.
TEST(EbmlTokenizer, CutsAndFoldsTokens) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"EBMLVersion := 4286 uint [ def:1; card:1; ]",
       {"ebmlversion", ":=", "4286", "uint", "[", "def", ":", "1", ";", "card", ":", "1", ";",
        "]"}},
      {"range:32..126;", {"range", ":", "32", "..", "126", ";"}},
      {"range:1..;", {"range", ":", "1", "..", ";"}},
      {"range:..5;", {"range", ":", "..", "5", ";"}},
      {"range:>0.0;", {"range", ":", ">", "0.0", ";"}},
      {"0.0 < .. <= 1.0", {"0.0", "<", "..", "<=", "1.0"}},
      {"a>=b", {"a", ">=", "b"}},
      {"def:\"Eng X\";", {"def", ":", "\"Eng X\"", ";"}},
      {"ab\"cd\"", {"ab", "\"cd\""}},
      {"x//comment\ny", {"x", "y"}},
      {"x/* a ** b ***/y", {"x", "y"}},
      {"%children;", {"%children", ";"}},
      {"]{", {"]", "{"}},
      {"8000.0", {"8000.0"}},
      {"a,b+c*d?", {"a", ",", "b", "+", "c", "*", "d", "?"}},
  };
  // Both ways of reading must cut the same tokens, so each case runs in place and through the
  // source's reader.
  for (bool through : {false, true}) {
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.text, nullptr, through), c.tokens) << c.text;
  }
}

// A slash that starts no comment and a token of 128 characters are both refused with -6.
TEST(EbmlTokenizer, RejectsStraySlashAndOverlongTokens) {
  for (bool through : {false, true}) {
    SCOPED_TRACE(through);
    QuorError last = 0;
    Tokens("a /b", &last, through);
    EXPECT_EQ(last, -6);
    const std::string longWord(128, 'a');
    Tokens(longWord.c_str(), &last, through);
    EXPECT_EQ(last, -6);
    // 127 characters is the longest token accepted, one less than the word refused above.
    const std::string okWord(127, 'a');
    EXPECT_EQ(Tokens(okWord.c_str(), &last, through), std::vector<std::string>{okWord});
    EXPECT_EQ(last, 0);
    // The same length again behind a blank and with another token after it, so the limit is also
    // met away from both ends of the text.
    EXPECT_EQ(Tokens((" " + okWord + " b").c_str(), &last, through),
              (std::vector<std::string>{okWord, "b"}));
  }
}

// The id is written in hexadecimal without a prefix: the text "4286" stays in idText and becomes
// 0x4286 in id. Cardinality is kept as the character itself.
TEST(EbmlSchemaParser, ElementDefinitionWithProperties) {
  Parsed p("define elements { EBMLVersion := 4286 uint [ def:1; card:1; ] }");
  ASSERT_EQ(p.status, 0);
  EbmlElementDef* d = p.Element(0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "ebmlversion");
  EXPECT_STREQ(d->idText, "4286");
  EXPECT_EQ(d->id, 0x4286u);
  EXPECT_STREQ(d->typeName, "uint");
  ASSERT_NE(d->props->def, nullptr);
  EXPECT_EQ(d->props->def->kind, EBML_TYPE_UINT);
  EXPECT_EQ(d->props->def->value, 1u);
  EXPECT_EQ(d->props->card, '1');
}

// One element per way of writing a bound. Element(n) follows the letters, so a is 0 and j is 9.
TEST(EbmlSchemaParser, RangesLevelsAndSizes) {
  Parsed p(
      "define elements {"
      "  a := 81 uint [ range:32..126; ]"
      "  b := 82 string [ range:32..126; ]"
      "  c := 83 uint [ range:1..; ]"
      "  d := 84 float [ range:>0.0; ]"
      "  e := 85 binary [ level:1..; size:4; ]"
      "  f := 86 binary [ level:3; ]"
      "  g := 87 float [ range:0.0 < .. <= 1.0, 2.5; ]"
      "  h := 88 int [ range:..-5, 7, -3..4; ]"
      "  i := 89 string [ def:\"eng\"; ]"
      "  j := 8a binary [ size:..8, 2..3, 9; ]"
      "}");
  ASSERT_EQ(p.status, 0);
  EbmlRange* r = p.Range(p.Element(0), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, EBML_RANGE_INT_BETWEEN);
  EXPECT_EQ(r->low, 32);
  EXPECT_EQ(r->high, 126);
  EXPECT_EQ(p.Element(1)->props->ranges, nullptr) << "string ranges are not kept";
  r = p.Range(p.Element(2), 0);
  EXPECT_EQ(r->kind, EBML_RANGE_INT_AT_LEAST);
  EXPECT_EQ(r->low, 1);
  r = p.Range(p.Element(3), 0);
  EXPECT_EQ(r->kind, EBML_RANGE_FLOAT_CMP);
  // The operator is kept next to the bound, since ">0.0" excludes the value that low holds.
  EXPECT_EQ(r->lowerOp, EBML_OP_GT);
  EXPECT_EQ(AsDouble(r->low), 0.0);
  const EbmlElementDef* e = p.Element(4);
  EXPECT_EQ(e->props->level->low, 1);
  // An open upper end is stored as 0xFFFFFFFF. The lone numbers in "level:3" and "size:4" get the
  // same high value, so they act as a lower bound and not as an exact match.
  EXPECT_EQ(e->props->level->high, 0xFFFFFFFF);
  EbmlRange* s = p.SizeBound(e, 0);
  EXPECT_EQ(s->low, 4);
  EXPECT_EQ(s->high, 0xFFFFFFFF);
  EXPECT_EQ(p.Element(5)->props->level->low, 3);
  EXPECT_EQ(p.Element(5)->props->level->high, 0xFFFFFFFF);
  r = p.Range(p.Element(6), 0);
  EXPECT_EQ(r->kind, EBML_RANGE_FLOAT_BETWEEN);
  // In "0.0 < .." the operator stands after the value, so it is stored turned round, as greater
  // than 0.0; "<= 1.0" keeps its direction.
  EXPECT_EQ(r->lowerOp, EBML_OP_GT);
  EXPECT_EQ(r->upperOp, EBML_OP_LE);
  EXPECT_EQ(AsDouble(r->high), 1.0);
  // Comma-separated parts become separate entries in the order written, and they may differ in
  // kind: an interval first, then the single value 2.5.
  r = p.Range(p.Element(6), 1);
  EXPECT_EQ(r->kind, EBML_RANGE_FLOAT_EQ);
  EXPECT_EQ(AsDouble(r->low), 2.5);
  r = p.Range(p.Element(7), 0);
  EXPECT_EQ(r->kind, EBML_RANGE_INT_AT_MOST);
  EXPECT_EQ(r->low, -5);
  EXPECT_EQ(p.Range(p.Element(7), 1)->kind, EBML_RANGE_INT_EQ);
  r = p.Range(p.Element(7), 2);
  EXPECT_EQ(r->low, -3);
  EXPECT_EQ(r->high, 4);
  ASSERT_NE(p.Element(8)->props->def, nullptr);
  EXPECT_EQ(p.Element(8)->props->def->kind, EBML_TYPE_STRING);
  // For a string default the kind tells that one was given; the numeric value stays 0.
  EXPECT_EQ(p.Element(8)->props->def->value, 0u);
  const EbmlElementDef* j = p.Element(9);
  // With no lower end written, the size starts at 0.
  EXPECT_EQ(p.SizeBound(j, 0)->low, 0);
  EXPECT_EQ(p.SizeBound(j, 0)->high, 8);
  EXPECT_EQ(p.SizeBound(j, 1)->low, 2);
  EXPECT_EQ(p.SizeBound(j, 2)->low, 9);
}

// Covers nested bodies, with and without a property list in front, and stray semicolons between
// definitions.
TEST(EbmlSchemaParser, NestingAndStatementForms) {
  Parsed p(
      "define elements {"
      "  TracksData := DA container [ card:?; ]{ DRMOld := de binary; }"
      "  x := 81 uint [ card:*; ] y := 82 uint;"  // no ';' needed after ']'
      "  ; ;"
      "  c := c3 container { %children; v := 42fe binary; }"
      "}");
  ASSERT_EQ(p.status, 0);
  // Definition order makes the indexes tracksdata 0, drmold 1, x 2, y 3, c 4 and v 5.
  EbmlElementDef* td = p.Element(0);
  EXPECT_STREQ(td->idText, "da");
  EXPECT_EQ(td->props->childCount, 1);
  EbmlElementDef* drm = p.Element(1);
  // A nested element records its parent by name, in the folded lower-case form.
  ASSERT_NE(drm->props->parents, nullptr);
  EXPECT_STREQ(static_cast<char*>(drm->props->parents->head->data), "tracksdata");
  EXPECT_STREQ(p.Element(3)->name, "y");
  // "%children;" defines no element of its own; it sets a flag on the container around it.
  EXPECT_EQ(p.Element(4)->props->childrenFlag, 1u);
}

// Two kinds of refusal: -6 for text that breaks the grammar, such as an unknown property or a
// missing semicolon, and -2 for a repeated level or a default on an unknown type. A default on a
// container counts as -6.
TEST(EbmlSchemaParser, SyntaxErrors) {
  struct Case {
    const char* text;
    QuorError status;
  } cases[] = {
      {"define elements { a := 81 uint [ card:x; ] }", -6},
      {"define elements { a := 81 uint [ card:1 ] }", -6},
      {"define elements { a := 81 uint [ color:1; ] }", -6},
      {"define elements { a := 81 uint [ card 1; ] }", -6},
      {"define elements { a := 8g uint; }", -6},
      {"define elements { %children; }", -6},
      {"define elements { a := 81 uint [ level:1; level:2; ] }", -2},
      {"define elements { a := 81 unknowntype [ def:1; ] }", -2},
      {"define elements { a := 81 container [ def:1; ] }", -6},
      {"define elements { a := 81 uint [ range:1..x; ] }", -6},
      {"define gadgets { }", -6},
      {"blah", -6},
      {"declare header { 1x := 2; }", -6},
      {"define elements { a := 81 uint /x }", -6},
  };
  for (const Case& c : cases) {
    Parsed p(c.text);
    EXPECT_EQ(p.status, c.status) << c.text;
    EXPECT_NE(p.schema, nullptr) << "the schema is handed out also on failure";
  }
}

// Both the container's body and the elements block are still open when the text ends, and this is
// accepted. The count of 3 includes the nested c.
TEST(EbmlSchemaParser, EndOfTextEndsOpenBlocks) {
  Parsed p("define elements { a := 81 uint; b := 82 container { c := 83 uint;");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(EbmlSchemaElementCount(p.schema), 3u);
}

// 200 open containers go past the nesting the parser allows, and it answers with its syntax error
// status.
TEST(EbmlSchemaParser, DeepNestingIsRefused) {
  std::string text = "define elements {";
  for (int i = 0; i < 200; ++i) text += " a := 81 container {";
  Parsed p(text.c_str());
  EXPECT_EQ(p.status, -6);
}

// Resolving a leads to b and back to a, so no built-in type is ever reached. The default then
// fails with -2, as it does for an unknown type.
TEST(EbmlSchemaParser, DefinedTypeCyclesEndInsteadOfLooping) {
  Parsed p(
      "define types { a := b; b := a; }"
      "define elements { x := 81 a [ def:1; ] }");
  EXPECT_EQ(p.status, -2);
}

// Pins the totals of the built-in text, 198 elements and 2 defined types, so adding or removing a
// definition there means changing these numbers. bool resolves to uint and ascii to string, while
// utf8 is not a known type name.
TEST(MkvSchema, ParsesToItsDefinitions) {
  Schema s;
  EXPECT_EQ(EbmlSchemaElementCount(s.schema()), 198u);
  EXPECT_EQ(EbmlSchemaTypeCount(s.schema()), 2u);
  uint32_t type = 0;
  EXPECT_EQ(s.schema()->ResolveType(s.schema(), "bool", &type), 0);
  EXPECT_EQ(type, EBML_TYPE_UINT);
  EXPECT_EQ(s.schema()->ResolveType(s.schema(), "ascii", &type), 0);
  EXPECT_EQ(type, EBML_TYPE_STRING);
  EXPECT_EQ(s.schema()->ResolveType(s.schema(), "utf8", &type), -2);
  const EbmlElementDef* crc = s.Find(0xC3);
  ASSERT_NE(crc, nullptr);
  EXPECT_EQ(crc->props->childrenFlag, 1u);
}

// Every id of the one element-id table is the id of the element of that name in the built-in
// schema, and no two names of the table share an id.
TEST(MkvSchema, TheElementIdTableMatchesTheSchema) {
  Schema s;
  // Flattened into name and id pairs so that both must match on the same definition; a right name
  // with another element's id does not pass.
  std::vector<std::pair<std::string, uint64_t>> defined;
  for (QuorListNode* n = s.schema()->elements->head; n; n = n->next) {
    const EbmlElementDef* d = static_cast<const EbmlElementDef*>(n->data);
    defined.emplace_back(d->name, d->id);
  }
  std::vector<uint32_t> seen;
  for (const MkvElementIdRecord& r : MkvElementIdTable) {
    bool found = false;
    for (const auto& d : defined) found = found || (d.first == r.schemaName && d.second == r.id);
    EXPECT_TRUE(found) << r.schemaName << " " << std::hex << r.id;
    // Compares with all ids seen so far, so a clash is reported at the later of the two names.
    for (uint32_t id : seen) EXPECT_NE(id, r.id) << r.schemaName;
    seen.push_back(r.id);
  }
  EXPECT_EQ(static_cast<uint32_t>(MKV_ID_BLOCKGROUP), 0xA0u);
}

// The built-in schema is parsed once and shared: every call, from any thread, gets the same
// read-only schema, with the definitions of the text.
TEST(MkvSchema, TheBuiltInSchemaIsParsedOnce) {
  // Sized before the threads start, so each thread writes its own slot without a lock and the
  // vector does not move.
  std::vector<EbmlSchema*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] { got[i] = MkvBuiltinSchema(); });
  }
  for (std::thread& t : threads) t.join();
  // Without this check, eight null results would pass the equality test below.
  ASSERT_NE(got[0], nullptr);
  for (EbmlSchema* g : got) EXPECT_EQ(g, got[0]);
  Schema s;
  EXPECT_EQ(EbmlSchemaElementCount(got[0]), EbmlSchemaElementCount(s.schema()));
}

TEST(MkvSchema, LookupsFollowTheEarliestDefinition) {
  Schema s;
  const EbmlElementDef* d = s.Find(0x4489);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "duration");
  EXPECT_STREQ(d->typeName, "float");
  EXPECT_EQ(s.Find(0x123456), nullptr);
  // Starts as a non-null marker: an unknown id is answered with status 0 and a null written over
  // it, so absence is not an error.
  EbmlElementDef* none = reinterpret_cast<EbmlElementDef*>(1);
  EXPECT_EQ(EbmlSchemaFindById(s.schema(), &none, 0x123456), 0);
  EXPECT_EQ(none, nullptr);
  // 0x67C8 is the SimpleTag under Tag, which lists the nested SimpleTag: it parents itself.
  const EbmlElementDef* tag = s.Find(0x67C8);
  uint32_t flag = 0;
  ASSERT_EQ(EbmlElementDefIsParentOf(s.iter(), tag, tag, &flag), 0);
  EXPECT_EQ(flag, 1u);
  int32_t count = 0;
  // Seek has two children here, SeekID and SeekPosition.
  EXPECT_EQ(EbmlElementDefGetChildCount(s.iter(), s.Find(0x4DBB), &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(EbmlElementDefGetChildCount(s.iter(), s.Find(0x1549A966), &count), 0);
  EXPECT_EQ(count, 12);
  EbmlElementDef* nested = nullptr;
  ASSERT_EQ(EbmlElementDefGetChild(s.iter(), tag, 16, &nested), 0);
  EXPECT_EQ(EbmlElementDefGetChildCount(s.iter(), nested, &count), 0);
  // The definition at index 16 answers -1 and not 0, so a caller must be ready for a negative
  // count.
  EXPECT_EQ(count, -1);
  // Info is a container but not the parent of SeekID, so the call succeeds with flag 0. Asking the
  // same of Void below fails with -1, and a null iterator gives -2.
  EXPECT_EQ(EbmlElementDefIsParentOf(s.iter(), s.Find(0x1549A966), s.Find(0x53AB), &flag), 0);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(EbmlElementDefIsParentOf(s.iter(), s.Find(0xEC), s.Find(0x53AB), &flag), -1);
  EXPECT_EQ(EbmlElementDefIsParentOf(nullptr, tag, tag, &flag), -2);
}

// First reports the element the iterator stands on and does not move it; Next moves along the
// level. That is why the test calls First again after each step.
TEST(MkvSchema, IteratorWalksLevels) {
  Schema s;
  EbmlSchemaIterator* it = s.iter();
  EbmlElementDef* d = nullptr;
  ASSERT_EQ(EbmlSchemaIteratorFirst(it, &d), 0);
  EXPECT_STREQ(d->name, "ebml");
  ASSERT_EQ(EbmlSchemaIteratorNext(it), 0);
  ASSERT_EQ(EbmlSchemaIteratorFirst(it, &d), 0);
  EXPECT_STREQ(d->name, "segment");
  // -7 marks the end of the level. The iterator stays on the last element, so the descent that
  // follows enters the Segment.
  EXPECT_EQ(EbmlSchemaIteratorNext(it), -7);
  ASSERT_EQ(EbmlSchemaIteratorDescend(it), 0);  // into Segment: EBML, CRC32, Void, Segment
  std::vector<std::string> names;
  // Reads before it moves, so the first element of the level is not skipped.
  do {
    ASSERT_EQ(EbmlSchemaIteratorFirst(it, &d), 0);
    names.push_back(d->name);
  } while (EbmlSchemaIteratorNext(it) == 0);
  // ebml, crc32 and void lead the list before the Segment's own children, and the Segment itself
  // appears among them.
  const std::vector<std::string> want = {
      "ebml",   "crc32", "void",          "segment",     "seekhead", "info", "cluster",
      "tracks", "cues",  "advancedindex", "attachments", "chapters", "tags"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(EbmlSchemaIteratorAscend(it), 0);
  ASSERT_EQ(EbmlSchemaIteratorFirst(it, &d), 0);
  // Ascending returns to the element that was descended into, not to the start of the upper level.
  EXPECT_STREQ(d->name, "segment");
  // The top level has nothing above it, so the call is refused with -6.
  EXPECT_EQ(EbmlSchemaIteratorAscend(it), -6);
}

// Goes four levels down to Audio, runs that level to its end and comes back, to show that the
// upper position is kept and the lower one is not.
TEST(MkvSchema, IteratorReturnsToAudioAndRestartsItsLevel) {
  Schema s;
  EbmlSchemaIterator* it = s.iter();
  EbmlElementDef* d = nullptr;
  // Searches forward from the current element, so names have to be asked for in schema order. An
  // ASSERT that fails here leaves the lambda only, not the test.
  auto walkTo = [&](const char* name) {
    for (;;) {
      ASSERT_EQ(EbmlSchemaIteratorFirst(it, &d), 0);
      if (std::strcmp(d->name, name) == 0) return;
      ASSERT_EQ(EbmlSchemaIteratorNext(it), 0) << "looking for " << name;
    }
  };
  walkTo("segment");
  ASSERT_EQ(EbmlSchemaIteratorDescend(it), 0);
  walkTo("tracks");
  ASSERT_EQ(EbmlSchemaIteratorDescend(it), 0);
  walkTo("trackentry");
  ASSERT_EQ(EbmlSchemaIteratorDescend(it), 0);
  walkTo("audio");
  ASSERT_EQ(EbmlSchemaIteratorDescend(it), 0);
  ASSERT_EQ(EbmlSchemaIteratorFirst(it, &d), 0);
  EXPECT_STREQ(d->name, "ebml");
  // Runs to the last element of the level, so the second descent below has a position to forget.
  while (EbmlSchemaIteratorNext(it) == 0) {
  }
  ASSERT_EQ(EbmlSchemaIteratorFirst(it, &d), 0);
  EXPECT_STREQ(d->name, "bitdepth");
  ASSERT_EQ(EbmlSchemaIteratorAscend(it), 0);
  ASSERT_EQ(EbmlSchemaIteratorFirst(it, &d), 0);
  EXPECT_STREQ(d->name, "audio");
  ASSERT_EQ(EbmlSchemaIteratorDescend(it), 0);
  ASSERT_EQ(EbmlSchemaIteratorFirst(it, &d), 0);
  // Entering Audio again starts at the first element of the level, not at bitdepth where the
  // earlier walk stopped.
  EXPECT_STREQ(d->name, "ebml");
  // A value element cannot be descended into.
  walkTo("channels");
  EXPECT_EQ(EbmlSchemaIteratorDescend(it), -6);
}

// Each parser keeps its tokenizer state: texts parsed at the same time on two threads come out
// whole.
TEST(MkvSchema, TwoSchemasParseAtOnceOnTwoThreads) {
  // Repeating the parse makes it likely that the two threads really overlap.
  constexpr int kRounds = 20;
  // Each thread appends to the vectors of its own slot, and they are read only after both joins,
  // so no lock is needed.
  std::vector<uint32_t> counts[2];
  std::vector<QuorError> results[2];
  auto work = [&](int slot) {
    for (int i = 0; i < kRounds; ++i) {
      EbmlSchemaParser* parser = nullptr;
      EbmlSchema* schema = nullptr;
      EbmlSchemaParserCreate(&parser, nullptr);
      EbmlSchemaParserAddText(parser, MkvSchemaText());
      results[slot].push_back(EbmlSchemaParserBuild(parser, &schema));
      counts[slot].push_back(EbmlSchemaElementCount(schema));
      // The count is taken before the schema goes, and each round releases its own schema and
      // parser.
      EbmlSchemaDestroy(schema);
      EbmlSchemaParserDestroy(parser);
    }
  };
  std::thread a(work, 0);
  std::thread b(work, 1);
  a.join();
  b.join();
  for (int slot = 0; slot < 2; ++slot) {
    ASSERT_EQ(counts[slot].size(), static_cast<size_t>(kRounds));
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(results[slot][i], 0);
      EXPECT_EQ(counts[slot][i], 198u);
    }
  }
}

TEST(EbmlSchemaParser, ParsesQueuedTextsInOrderAndFiles) {
  EbmlSchemaParser* parser = nullptr;
  ASSERT_EQ(EbmlSchemaParserCreate(&parser, nullptr), 0);
  EXPECT_EQ(EbmlSchemaParserAddText(parser, "define elements { a := 81 uint; }"), 0);
  EXPECT_EQ(EbmlSchemaParserAddText(parser, "define elements { b := 82 uint; }"), 0);
  // A file that cannot be read gives a negative status and leaves the queued texts alone: the
  // build below still succeeds with both elements.
  EXPECT_LT(EbmlSchemaParserAddFile(parser, "/nonexistent/schema.txt"), 0);
  EbmlSchema* schema = nullptr;
  EXPECT_EQ(EbmlSchemaParserBuild(parser, &schema), 0);
  ASSERT_EQ(EbmlSchemaElementCount(schema), 2u);
  // The second text's element is at the tail, which shows that the texts are parsed in the order
  // they were queued.
  EXPECT_STREQ(static_cast<EbmlElementDef*>(schema->elements->tail->data)->name, "b");
  EbmlSchemaDestroy(schema);
  EbmlSchemaParserDestroy(parser);
  EXPECT_EQ(EbmlSchemaParserDestroy(nullptr), -2);
  EXPECT_EQ(EbmlSchemaParserAddFile(nullptr, "x"), -2);
}

// The definition accessors answer the parsed fields: name, type name, id text and value,
// cardinality, default (kind and value) and whether a range was given; -2 for a missing
// argument, the out left alone.
TEST(EbmlSchemaModel, DefinitionAccessorsAnswerTheParsedFields) {
  Parsed p(
      "define elements {"
      "  Version := 4286 uint [ def:1; card:1; range:1..3; ]"
      "  Scale := 2ad7b1 float [ def:1.0; card:?; ]"
      "  Name := 536e string [ card:*; ]"
      "  Level := 87 int [ def:-4; card:+; ]"
      "}");
  ASSERT_EQ(p.status, 0);
  // Expected answers for one element. value holds the raw 64 bits of the default: 1.0 appears as
  // 0x3FF0000000000000 and -4 as its two's complement. kind and value do not count when hasDefault
  // is false.
  struct Want {
    const char* name;
    const char* type;
    const char* idText;
    uint64_t id;
    char card;
    bool hasDefault;
    uint32_t kind;
    uint64_t value;
    uint32_t range;
  } wants[] = {
      {"version", "uint", "4286", 0x4286, '1', true, EBML_TYPE_UINT, 1, 1},
      {"scale", "float", "2ad7b1", 0x2AD7B1, '?', true, EBML_TYPE_FLOAT, 0x3FF0000000000000ull, 0},
      {"name", "string", "536e", 0x536E, '*', false, 0, 0, 0},
      {"level", "int", "87", 0x87, '+', true, EBML_TYPE_INT, static_cast<uint64_t>(-4), 0},
  };
  for (uint32_t i = 0; i < 4; ++i) {
    const Want& w = wants[i];
    SCOPED_TRACE(w.name);
    const EbmlElementDef* d = p.Element(i);
    ASSERT_NE(d, nullptr);
    const char* text = nullptr;
    ASSERT_EQ(EbmlElementDefGetName(d, &text), 0);
    EXPECT_STREQ(text, w.name);
    ASSERT_EQ(EbmlElementDefGetTypeName(d, &text), 0);
    EXPECT_STREQ(text, w.type);
    ASSERT_EQ(EbmlElementDefGetIdText(d, &text), 0);
    EXPECT_STREQ(text, w.idText);
    uint64_t id = 0;
    ASSERT_EQ(EbmlElementDefGetId(d, &id), 0);
    EXPECT_EQ(id, w.id);
    char card = 0;
    ASSERT_EQ(EbmlElementDefGetCard(d, &card), 0);
    EXPECT_EQ(card, w.card);
    // Starts at 9, neither of the possible answers, so a result of 0 must have been written by the
    // call.
    uint32_t range = 9;
    ASSERT_EQ(EbmlElementDefHasRange(d, &range), 0);
    EXPECT_EQ(range, w.range);
    // Starts non-null so that the null expected for an element without a default is seen to be
    // written.
    EbmlDefaultValue* def = reinterpret_cast<EbmlDefaultValue*>(1);
    ASSERT_EQ(EbmlElementDefGetDefault(d, &def), 0);
    // A missing default is a success with a null pointer, so there is no value to query and the
    // rest of the round is skipped.
    if (!w.hasDefault) {
      EXPECT_EQ(def, nullptr);
      continue;
    }
    ASSERT_NE(def, nullptr);
    uint32_t kind = 0;
    uint64_t value = 0;
    ASSERT_EQ(EbmlDefaultValueGetKind(def, &kind), 0);
    EXPECT_EQ(kind, w.kind);
    ASSERT_EQ(EbmlDefaultValueGet(def, &value), 0);
    EXPECT_EQ(value, w.value);
    EXPECT_EQ(EbmlDefaultValueGetKind(def, nullptr), -2);
    EXPECT_EQ(EbmlDefaultValueGet(def, nullptr), -2);
  }

  const EbmlElementDef* d = p.Element(0);
  // Marker values: after the refused calls they must still be there, which proves that the outs
  // were not touched.
  const char* text = "kept";
  uint64_t id = 7;
  char card = 'k';
  uint32_t flag = 7;
  EbmlDefaultValue* def = nullptr;
  EXPECT_EQ(EbmlElementDefGetName(nullptr, &text), -2);
  EXPECT_EQ(EbmlElementDefGetTypeName(nullptr, &text), -2);
  EXPECT_EQ(EbmlElementDefGetIdText(nullptr, &text), -2);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(EbmlElementDefGetId(nullptr, &id), -2);
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(EbmlElementDefGetCard(nullptr, &card), -2);
  EXPECT_EQ(card, 'k');
  EXPECT_EQ(EbmlElementDefGetDefault(nullptr, &def), -2);
  EXPECT_EQ(EbmlElementDefHasRange(nullptr, &flag), -2);
  EXPECT_EQ(flag, 7u);
  // Now the definition is valid and the out is missing, which gives the same -2.
  EXPECT_EQ(EbmlElementDefGetName(d, nullptr), -2);
  EXPECT_EQ(EbmlElementDefGetTypeName(d, nullptr), -2);
  EXPECT_EQ(EbmlElementDefGetIdText(d, nullptr), -2);
  EXPECT_EQ(EbmlElementDefGetId(d, nullptr), -2);
  EXPECT_EQ(EbmlElementDefGetCard(d, nullptr), -2);
  EXPECT_EQ(EbmlElementDefGetDefault(d, nullptr), -2);
  EXPECT_EQ(EbmlElementDefHasRange(d, nullptr), -2);
  EXPECT_EQ(EbmlDefaultValueGetKind(nullptr, &flag), -2);
  EXPECT_EQ(EbmlDefaultValueGet(nullptr, &id), -2);
}

}  // namespace
