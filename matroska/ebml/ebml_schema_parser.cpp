/*
 * Turns the text of an EBML schema into an EbmlSchema by recursive descent. Characters go from a
 * text source to a tokenizer, which drops blanks and comments, then to the parser, whose statement
 * readers call one another through the function pointers set in EbmlSchemaParserCreate. An empty
 * token marks the end of a text. Each read overwrites the parser's one token buffer, so names are
 * copied out before the next read. Texts are queued first, then parsed in that order into one
 * schema until the first error. The parser owns its tokenizers, and each tokenizer owns its
 * source.
 */
#include "matroska/ebml/ebml_schema_parser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/quor_file.h"
#include "framework/quor_string.h"
#include "matroska/ebml/ebml_list.h"

namespace {

// ---- Text source ---------------------------------------------------------------------------

QuorError SourceDestroy(EbmlTextSource* self) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  // ownedText stays null for text lent by a caller, so only a buffer handed over by
  // EbmlSchemaParserAddFile is freed here.
  if (self->ownedText) QuorMemFree(self->ownedText, self->pool);
  QuorMemFree(self, self->pool);
  return QUOR_OK;
}

// The end of the text is not an error: it gives '\0' with QUOR_OK, and the position stays on the
// terminator, so further reads give '\0' again. A source without text behaves as an empty one.
QuorError SourceGetChar(EbmlTextSource* self, char* out) {
  if (!self || !out) return QUOR_ERR_INVALID_ARG;
  const char c = self->text ? self->text[self->position] : '\0';
  *out = c;
  if (c != '\0') ++self->position;
  return QUOR_OK;
}

// ---- Tokenizer -----------------------------------------------------------------------------

QuorError TokenizerDestroy(EbmlTokenizer* self) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  // The source goes with its tokenizer, so whoever destroys a tokenizer must not destroy its
  // source as well.
  if (self->source) self->source->destroy(self->source);
  QuorMemFree(self, self->pool);
  return QUOR_OK;
}

constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// These characters form a token alone, whatever follows. ':', '<', '>' and '.' are absent because
// the next character decides whether they pair up.
constexpr bool IsSingle(char c) {
  switch (c) {
    case '{':
    case '}':
    case '[':
    case ']':
    case ';':
    case ',':
    case '+':
    case '*':
    case '?':
      return true;
    default:
      return false;
  }
}

// The characters of the tokenizer's common run, by byte: 1 a blank, 2 a character that only
// ever extends a token, 0 any other (the end of the text, a comment's '/', a character that is
// a token of its own, an operator's first character, a '.' or a '"').
struct RunClasses {
  uint8_t of[256] = {};
  constexpr RunClasses() {
    // Starting at 1 leaves byte 0 in class 0, which stops the common run at the terminator instead
    // of letting it read past the text.
    for (int c = 1; c < 256; ++c) {
      const char ch = static_cast<char>(c);
      if (IsBlank(ch)) {
        of[c] = 1;
      } else if (!IsSingle(ch) && ch != '/' && ch != ':' && ch != '<' && ch != '>' && ch != '.' &&
                 ch != '"') {
        of[c] = 2;
      }
    }
  }
};
constexpr RunClasses kRun;

// ASCII only and independent of the locale. Because the tokenizer folds here, the keyword, name
// and hex checks further down need to know lower case only; quoted strings are not folded.
char Fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Gathers one token into self->token, which the next call overwrites. A character that ends a
// token but belongs to the next one is kept in held. For example "1..3;" comes out as "1", "..",
// "3" and ";" in four calls: the first leaves dotsPending set, the third leaves ';' in held.
QuorError TokenizerNext(EbmlTokenizer* self, const char** out) {
  if (!self || !out || !self->source) return QUOR_ERR_INVALID_ARG;
  EbmlTextSource* src = self->source;
  char* buf = self->token;
  uint32_t len = 0;
  buf[0] = '\0';
  *out = buf;
  // A text source is read in place; any other through its GetChar.
  const bool inPlace = src->GetChar == SourceGetChar && src->text != nullptr;
  auto get = [&]() -> char {
    // The held character comes before anything still in the source, otherwise the text would be
    // read out of order.
    if (self->held >= 0) {
      const char c = static_cast<char>(self->held);
      self->held = -1;
      return c;
    }
    if (inPlace) {
      const char c = src->text[src->position];
      if (c != '\0') ++src->position;
      return c;
    }
    char c = '\0';
    src->GetChar(src, &c);
    return c;
  };
  auto finish = [&]() {
    buf[len] = '\0';
    return QUOR_OK;
  };
  // A token of one or two characters (b, when not 0, is the second).
  auto single = [&](char a, char b = '\0') {
    buf[0] = a;
    buf[1] = b;
    buf[2] = '\0';
    return QUOR_OK;
  };
  auto append = [&](char c) -> bool {
    // Keeps one byte for the terminator, so a token has at most EBML_TOKEN_SIZE - 1 characters. A
    // longer one is an error, not a truncated name.
    if (len + 1 >= EBML_TOKEN_SIZE) return false;
    buf[len++] = c;
    return true;
  };

  // The call before ended a token at "..", and both dots have already been taken from the source.
  if (self->dotsPending) {
    self->dotsPending = 0;
    return single('.', '.');
  }
  for (;;) {
    // With a character in held the run must wait, since that character stands before
    // src->position.
    if (inPlace && self->held < 0) {
      // The common run, blanks and the characters of names and numbers, straight from the
      // text; the loop below takes the character that ends it.
      const char* const text = src->text;
      uint64_t at = src->position;
      for (;;) {
        const char c = text[at];
        // The cast keeps bytes above 127 from becoming a negative index where char is signed.
        const uint8_t kind = kRun.of[static_cast<unsigned char>(c)];
        if (kind == 1) {
          // Leading blanks are skipped; a blank after token characters ends the token and is
          // consumed with it.
          ++at;
          if (len > 0) {
            src->position = at;
            return finish();
          }
          continue;
        }
        if (kind == 0) break;
        ++at;
        if (!append(Fold(c))) {
          src->position = at;
          return QUOR_ERR_INVALID_STATE;
        }
      }
      // get() reads from src->position, so the local position has to be stored before the slower
      // path goes on. len may be above 0 here, and the token then continues below.
      src->position = at;
    }
    const char c = get();
    // With nothing gathered this returns the empty token that callers take as the end of the text.
    if (c == '\0') return finish();
    if (IsBlank(c)) {
      if (len > 0) return finish();
      continue;
    }
    if (c == '/') {
      const char d = get();
      if (d == '/') {
        for (;;) {
          const char e = get();
          if (e == '\0' || e == '\n' || e == '\r') break;
        }
      } else if (d == '*') {
        char prev = '\0';
        for (;;) {
          const char e = get();
          if (e == '\0') break;
          if (prev == '*' && e == '/') break;
          prev = e;
        }
      } else {
        buf[0] = '\0';
        return QUOR_ERR_INVALID_STATE;
      }
      if (len > 0) return finish();
      continue;
    }
    if (IsSingle(c)) {
      if (len > 0) {
        self->held = static_cast<unsigned char>(c);
        return finish();
      }
      return single(c);
    }
    if (c == ':' || c == '<' || c == '>') {
      if (len > 0) {
        self->held = static_cast<unsigned char>(c);
        return finish();
      }
      // Looks one character ahead for ":=", "<=" or ">=".
      const char d = get();
      if (d == '=') {
        return single(c, '=');
      }
      // A blank may be dropped because it would be skipped anyway. The cast matters for bytes
      // above 127: a negative held means that no character is waiting.
      if (d != '\0' && !IsBlank(d)) self->held = static_cast<unsigned char>(d);
      return single(c);
    }
    // One dot belongs to a number, two dots are the range operator. In "0.5" the '5' goes to held
    // and the token goes on; in "1..3" the token "1" ends first, and dotsPending stands for both
    // dots because held has room for one character.
    if (c == '.') {
      const char d = get();
      if (d == '.') {
        if (len > 0) {
          self->dotsPending = 1;
          return finish();
        }
        return single('.', '.');
      }
      if (!append('.')) return QUOR_ERR_INVALID_STATE;
      if (d != '\0') self->held = static_cast<unsigned char>(d);
      continue;
    }
    // A string keeps its quotes and its case and knows no escapes. One cut off by the end of the
    // text is returned without a closing quote, which IsStringLiteral then refuses.
    if (c == '"') {
      if (len > 0) {
        self->held = '"';
        return finish();
      }
      append('"');
      for (;;) {
        const char e = get();
        if (e == '\0') return finish();
        if (!append(e)) return QUOR_ERR_INVALID_STATE;
        if (e == '"') return finish();
      }
    }
    if (!append(Fold(c))) return QUOR_ERR_INVALID_STATE;
  }
}

// ---- Token classes -------------------------------------------------------------------------

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The empty token is not a name, so callers that require a name also reject the end of the text.
bool IsName(const char* t) {
  if (!IsNameStart(t[0])) return false;
  for (const char* p = t + 1; *p; ++p) {
    if (!IsNameStart(*p) && !IsDigit(*p)) return false;
  }
  return true;
}

bool IsHexWord(const char* t) {
  size_t n = 0;
  for (const char* p = t; *p; ++p, ++n) {
    if (!IsDigit(*p) && !(*p >= 'a' && *p <= 'f')) return false;
  }
  // Sixteen hex digits are what 64 bits can hold. A "0x" prefix is not accepted, as 'x' is no hex
  // digit.
  return n > 0 && n <= 16;
}

bool Eq(const char* a, const char* b) {
  return std::strcmp(a, b) == 0;
}

// Decimal digits, optionally after a '-' when negative numbers are allowed.
bool ParseInt(const char* t, bool allowNegative, int64_t* out) {
  const char* p = t;
  bool negative = false;
  if (*p == '-' && allowNegative) {
    negative = true;
    ++p;
  }
  if (!*p) return false;
  uint64_t v = 0;
  for (; *p; ++p) {
    if (!IsDigit(*p)) return false;
    const uint64_t d = static_cast<uint64_t>(*p - '0');
    // Tests before multiplying, so v never wraps. With v = 1844674407370955161 the digit 5 passes
    // and gives UINT64_MAX, while 6 lowers the limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  if (negative) {
    // The magnitude may be one larger than INT64_MAX, so that -9223372036854775808 can be read.
    // Negating in unsigned arithmetic avoids signed overflow for that value.
    if (v > (uint64_t{1} << 63)) return false;
    *out = static_cast<int64_t>(uint64_t{0} - v);
  } else {
    // allowNegative also tells the signed types from the unsigned ones: 18446744073709551615 is
    // accepted here, but would fail the INT64_MAX check below.
    if (!allowNegative) {
      *out = static_cast<int64_t>(v);  // unsigned numbers keep their bits
      return true;
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(v);
  }
  return true;
}

// Leaves *out untouched on failure; ParseBounds depends on this to keep its preset upper bound.
bool ParseInt32(const char* t, int64_t* out) {
  int64_t v = 0;
  if (!ParseInt(t, true, &v) || v < INT32_MIN || v > INT32_MAX) return false;
  *out = v;
  return true;
}

// Optional '-', digits, optionally '.' and digits, optionally 'e' with an optional '-' and
// digits. Stores the bit pattern of the double.
bool ParseFloat(const char* t, int64_t* bits) {
  const char* p = t;
  if (*p == '-') ++p;
  // At least one digit must come before the point: "5." passes, ".5" does not.
  if (!IsDigit(*p)) return false;
  while (IsDigit(*p)) ++p;
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) ++p;
  }
  if (*p == 'e') {
    ++p;
    if (*p == '-') ++p;
    if (!IsDigit(*p)) return false;
    while (IsDigit(*p)) ++p;
  }
  if (*p) return false;
  // The checks above let through plain decimal notation only, so strtod never sees the "inf",
  // "nan" or hexadecimal forms it would also accept.
  const double v = std::strtod(t, nullptr);
  // Floats share the int64_t channel of the integers as raw bits: 1.0 is passed on as
  // 0x3FF0000000000000.
  std::memcpy(bits, &v, sizeof(v));
  return true;
}

bool IsStringLiteral(const char* t) {
  const size_t n = std::strlen(t);
  // The length test keeps a lone '"' from serving as both the opening and the closing quote.
  return n >= 2 && t[0] == '"' && t[n - 1] == '"';
}

bool IsHexBytes(const char* t) {
  if (t[0] != '0' || t[1] != 'x') return false;
  size_t n = 0;
  for (const char* p = t + 2; *p; ++p, ++n) {
    if (!IsDigit(*p) && !(*p >= 'a' && *p <= 'f')) return false;
  }
  // Two digits make a byte, so "0x0a" passes while "0x" and "0xabc" do not.
  return n > 0 && n % 2 == 0;
}

int FloatOp(const char* t) {
  if (Eq(t, "<")) return EBML_OP_LT;
  if (Eq(t, "<=")) return EBML_OP_LE;
  if (Eq(t, ">")) return EBML_OP_GT;
  if (Eq(t, ">=")) return EBML_OP_GE;
  return -1;
}

// ---- Parser --------------------------------------------------------------------------------

// Reads the next token into the parser's own buffer.
QuorError Next(EbmlSchemaParser* p, const char** out) {
  // A token put back is delivered before the tokenizer is asked again. In either case the result
  // lies in p->token, so a pointer from an earlier call now shows the new token.
  if (p->hasLookahead) {
    p->hasLookahead = 0;
    std::memcpy(p->token, p->lookahead, EBML_TOKEN_SIZE);
    *out = p->token;
    return QUOR_OK;
  }
  if (!p->current) return QUOR_ERR_INVALID_STATE;
  const char* t = nullptr;
  QuorError r = p->current->NextToken(p->current, &t);
  if (r != QUOR_OK) return r;
  const size_t n = strnlen(t, EBML_TOKEN_SIZE - 1);
  std::memcpy(p->token, t, n);
  p->token[n] = '\0';
  *out = p->token;
  return QUOR_OK;
}

// There is a single slot, so a second call before the next read would lose the first token. t must
// point to a buffer of EBML_TOKEN_SIZE bytes, because that many are copied.
void PutBack(EbmlSchemaParser* p, const char* t) {
  std::memcpy(p->lookahead, t, EBML_TOKEN_SIZE);
  p->hasLookahead = 1;
}

// The token is consumed even when it does not match, so this cannot be used to test for an
// optional token.
QuorError Expect(EbmlSchemaParser* p, const char* want) {
  const char* t = nullptr;
  QuorError r = Next(p, &t);
  if (r != QUOR_OK) return r;
  return Eq(t, want) ? QUOR_OK : QUOR_ERR_INVALID_STATE;
}

// The head of a definition, "name :=", whose first token *t was read: keeps the name in
// `name` and reads the token after ":=" into *t.
QuorError DefinitionHead(EbmlSchemaParser* p, const char** t, char (&name)[EBML_TOKEN_SIZE]) {
  if (!IsName(*t)) return QUOR_ERR_INVALID_STATE;
  // Copied before Expect, which overwrites the buffer that *t points to.
  std::memcpy(name, *t, EBML_TOKEN_SIZE);
  QuorError r = Expect(p, ":=");
  if (r != QUOR_OK) return r;
  return Next(p, t);
}

QuorError ParserDestroy(EbmlSchemaParser* self) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  // Destroying the tokenizers also releases their sources and any file text, so this must come
  // before the parser itself is freed.
  EbmlListFree(self->sources, [](void* d) {
    EbmlTokenizer* tok = static_cast<EbmlTokenizer*>(d);
    if (tok) tok->destroy(tok);
  });
  QuorMemFree(self, self->pool);
  return QUOR_OK;
}

// The tokenizer belongs to the parser once this succeeds. On failure QueueText still destroys it.
QuorError ParserAddSource(EbmlSchemaParser* self, EbmlTokenizer* tokenizer) {
  if (!self || !tokenizer || !self->sources) return QUOR_ERR_INVALID_ARG;
  QuorListNode* node = QuorListNodeCreate(self->pool);
  if (!node) return QUOR_ERR_NO_MEMORY;
  node->data = tokenizer;
  return QuorListPushBack(self->sources, node);
}

// Default hook, which drops the item. ParserParseHeader does not look at the result, so a hook
// cannot stop the parse by returning an error.
QuorError ParserOnHeaderItem(EbmlSchemaParser*, const char*, const char*) {
  return QUOR_OK;
}

QuorError ParserParseHeader(EbmlSchemaParser* self, EbmlSchema*) {
  for (;;) {
    const char* t = nullptr;
    QuorError r = Next(self, &t);
    if (r != QUOR_OK) return r;
    // The end of the text closes the block just as "}" does; the type, element and property
    // readers follow the same rule.
    if (!*t || Eq(t, "}")) return QUOR_OK;
    if (Eq(t, ";")) continue;
    char name[EBML_TOKEN_SIZE];
    if ((r = DefinitionHead(self, &t, name)) != QUOR_OK) return r;
    if (!*t) return QUOR_ERR_INVALID_STATE;
    char value[EBML_TOKEN_SIZE];
    std::memcpy(value, t, EBML_TOKEN_SIZE);
    if ((r = Expect(self, ";")) != QUOR_OK) return r;
    // name and value are local buffers that the next statement reuses, so a hook that keeps them
    // has to copy them.
    self->OnHeaderItem(self, name, value);
  }
}

// Reads statements of the form "name := base;" or "name := base [ properties ]". After the "]" a
// ";" is optional, since the loop skips stray ones.
QuorError ParserParseTypes(EbmlSchemaParser* self, EbmlSchema* schema) {
  for (;;) {
    const char* t = nullptr;
    QuorError r = Next(self, &t);
    if (r != QUOR_OK) return r;
    if (!*t || Eq(t, "}")) return QUOR_OK;
    if (Eq(t, ";")) continue;
    char name[EBML_TOKEN_SIZE];
    if ((r = DefinitionHead(self, &t, name)) != QUOR_OK) return r;
    if (!IsName(t)) return QUOR_ERR_INVALID_STATE;
    char base[EBML_TOKEN_SIZE];
    std::memcpy(base, t, EBML_TOKEN_SIZE);
    EbmlTypeDef* def = EbmlTypeDefCreate(schema->pool, name, base);
    if (!def) return QUOR_ERR_NO_MEMORY;
    // Once added, the definition belongs to the schema, so the error paths further down must not
    // destroy it.
    if ((r = schema->AddTypeDef(schema, def)) != QUOR_OK) {
      def->destroy(def);
      return r;
    }
    if ((r = Next(self, &t)) != QUOR_OK) return r;
    if (Eq(t, ";")) continue;
    if (!Eq(t, "[")) return QUOR_ERR_INVALID_STATE;
    // The base name is passed, not the new name, because it decides how the def and range values
    // are read.
    if ((r = self->ParseProperties(self, schema, def->props, def->baseName)) != QUOR_OK) return r;
  }
}

// Reads "name := id type", followed by ";", by a property list, by a "{" block of children, or by
// a list and then a block. A block is read by a recursive call with this element as enclosing; at
// the top level enclosing is null.
QuorError ParserParseElements(EbmlSchemaParser* self, EbmlSchema* schema, EbmlElementDef* enclosing,
                              uint32_t depth) {
  // Bounds the recursion, so deeply nested input fails with an error instead of exhausting the
  // stack.
  if (depth > EBML_SCHEMA_MAX_DEPTH) return QUOR_ERR_INVALID_STATE;
  for (;;) {
    const char* t = nullptr;
    QuorError r = Next(self, &t);
    if (r != QUOR_OK) return r;
    if (!*t || Eq(t, "}")) return QUOR_OK;
    if (Eq(t, ";")) continue;
    // '%' is an ordinary token character to the tokenizer, so this arrives as one token. It
    // concerns the enclosing element and is therefore an error at the top level.
    if (Eq(t, "%children")) {
      if (!enclosing) return QUOR_ERR_INVALID_STATE;
      enclosing->props->SetFlag(enclosing->props, 1);
      continue;
    }
    char name[EBML_TOKEN_SIZE];
    if ((r = DefinitionHead(self, &t, name)) != QUOR_OK) return r;
    if (!IsHexWord(t)) return QUOR_ERR_INVALID_STATE;
    char idText[EBML_TOKEN_SIZE];
    // The id needs its own copy because reading the type overwrites the token.
    std::memcpy(idText, t, EBML_TOKEN_SIZE);
    if ((r = Next(self, &t)) != QUOR_OK) return r;
    if (!IsName(t)) return QUOR_ERR_INVALID_STATE;
    EbmlElementDef* def = EbmlElementDefCreate(schema->pool, name, idText, t);
    if (!def) return QUOR_ERR_NO_MEMORY;
    // The schema owns the definition from here on, so a failing link leaves nothing dangling.
    if ((r = schema->AddElementDef(schema, def)) != QUOR_OK) {
      def->destroy(def);
      return r;
    }
    // The link is made in both directions: the child records the name of its parent, the parent
    // records the child's definition.
    if (enclosing) {
      if ((r = def->props->AddParent(def->props, enclosing->name)) != QUOR_OK) return r;
      if ((r = enclosing->props->AddChild(enclosing->props, def)) != QUOR_OK) return r;
    }
    if ((r = Next(self, &t)) != QUOR_OK) return r;
    if (Eq(t, ";")) continue;
    if (Eq(t, "{")) {
      if ((r = self->ParseElements(self, schema, def, depth + 1)) != QUOR_OK) return r;
      continue;
    }
    if (!Eq(t, "[")) return QUOR_ERR_INVALID_STATE;
    if ((r = self->ParseProperties(self, schema, def->props, def->typeName)) != QUOR_OK) return r;
    if ((r = Next(self, &t)) != QUOR_OK) return r;
    if (Eq(t, "{")) {
      if ((r = self->ParseElements(self, schema, def, depth + 1)) != QUOR_OK) return r;
    } else {
      // The block after "]" is optional, and finding out takes one token too many. That token may
      // be a name, a ";", a "}" or the end of the text, and the loop reads it again.
      PutBack(self, t);  // the next statement starts here
    }
  }
}

// Reads "name: value;" items up to "]". The reader of each value also consumes the closing ";",
// except for a def given as a name, whose ";" the loop skips. typeName matters to def and range
// only.
QuorError ParserParseProperties(EbmlSchemaParser* self, EbmlSchema* schema, EbmlElementProps* props,
                                const char* typeName) {
  if (!self->current || !props) return QUOR_ERR_INVALID_STATE;
  for (;;) {
    const char* t = nullptr;
    QuorError r = Next(self, &t);
    if (r != QUOR_OK) return r;
    if (!*t || Eq(t, "]")) return QUOR_OK;
    if (Eq(t, ";")) continue;
    char name[EBML_TOKEN_SIZE];
    std::memcpy(name, t, EBML_TOKEN_SIZE);
    if ((r = Expect(self, ":")) != QUOR_OK) return r;
    if (Eq(name, "parent")) {
      r = self->ParseParent(self, props);
    } else if (Eq(name, "level")) {
      r = self->ParseLevel(self, props);
    } else if (Eq(name, "card")) {
      r = self->ParseCard(self, props);
    } else if (Eq(name, "ordered")) {
      r = self->ParseOrdered(self, props);
    } else if (Eq(name, "def")) {
      r = self->ParseDefault(self, schema, props, typeName);
    } else if (Eq(name, "range")) {
      r = self->ParseRange(self, props, typeName);
    } else if (Eq(name, "size")) {
      r = self->ParseSize(self, props);
    } else {
      return QUOR_ERR_INVALID_STATE;
    }
    if (r != QUOR_OK) return r;
  }
}

// Takes a comma-separated list and adds each name as a parent, so "parent: a, b;" adds two.
QuorError ParserParseParent(EbmlSchemaParser* self, EbmlElementProps* props) {
  for (;;) {
    const char* t = nullptr;
    QuorError r = Next(self, &t);
    if (r != QUOR_OK) return r;
    if (!IsName(t)) return QUOR_ERR_INVALID_STATE;
    if ((r = props->AddParent(props, t)) != QUOR_OK) return r;
    if ((r = Next(self, &t)) != QUOR_OK) return r;
    if (Eq(t, ";")) return QUOR_OK;
    if (!Eq(t, ",")) return QUOR_ERR_INVALID_STATE;
  }
}

// Reads one bound item of a level or size: lo ".." hi, lo "..", ".." hi or lo. The token that
// follows the item is left in *after.
QuorError ParseBounds(EbmlSchemaParser* self, int64_t* lo, int64_t* hi, const char** after) {
  *lo = 0;
  *hi = EBML_BOUND_UNLIMITED;
  const char* t = nullptr;
  QuorError r = Next(self, &t);
  if (r != QUOR_OK) return r;
  if (Eq(t, "..")) {
    // For "..5" the lower bound keeps its preset 0 and hi becomes 5.
    if ((r = Next(self, &t)) != QUOR_OK) return r;
    if (!ParseInt32(t, hi)) return QUOR_ERR_INVALID_STATE;
    return Next(self, after);
  }
  if (!ParseInt32(t, lo)) return QUOR_ERR_INVALID_STATE;
  if ((r = Next(self, &t)) != QUOR_OK) return r;
  if (!Eq(t, "..")) {
    *after = t;
    return QUOR_OK;
  }
  if ((r = Next(self, &t)) != QUOR_OK) return r;
  // When no number follows "..", hi keeps EBML_BOUND_UNLIMITED and the token just read is already
  // the separator: "1..;" gives 1 to unlimited with ";" in *after.
  if (ParseInt32(t, hi)) return Next(self, after);
  *after = t;
  return QUOR_OK;
}

QuorError ParserParseLevel(EbmlSchemaParser* self, EbmlElementProps* props) {
  int64_t lo = 0;
  int64_t hi = 0;
  const char* after = nullptr;
  QuorError r = ParseBounds(self, &lo, &hi, &after);
  if (r != QUOR_OK) return r;
  // A level takes one item, so a comma is refused here, unlike in a size.
  if (!Eq(after, ";")) return QUOR_ERR_INVALID_STATE;
  return props->SetLevel(props, lo, hi);
}

// Each item of the list becomes a size entry of its own: "..4, 8..;" adds 0 to 4, then 8 to
// unlimited. after points into the token buffer, so it must be tested before the next read.
QuorError ParserParseSize(EbmlSchemaParser* self, EbmlElementProps* props) {
  for (;;) {
    int64_t lo = 0;
    int64_t hi = 0;
    const char* after = nullptr;
    QuorError r = ParseBounds(self, &lo, &hi, &after);
    if (r != QUOR_OK) return r;
    if ((r = props->AddSize(props, lo, hi)) != QUOR_OK) return r;
    if (Eq(after, ";")) return QUOR_OK;
    if (!Eq(after, ",")) return QUOR_ERR_INVALID_STATE;
  }
}

QuorError ParserParseCard(EbmlSchemaParser* self, EbmlElementProps* props) {
  const char* t = nullptr;
  QuorError r = Next(self, &t);
  if (r != QUOR_OK) return r;
  if (!(Eq(t, "*") || Eq(t, "?") || Eq(t, "1") || Eq(t, "+"))) return QUOR_ERR_INVALID_STATE;
  // Saved before Expect replaces the token with ";".
  const char card = t[0];
  if ((r = Expect(self, ";")) != QUOR_OK) return r;
  return props->SetCard(props, card);
}

QuorError ParserParseOrdered(EbmlSchemaParser* self, EbmlElementProps* props) {
  const char* t = nullptr;
  QuorError r = Next(self, &t);
  if (r != QUOR_OK) return r;
  uint32_t ordered;
  if (Eq(t, "1") || Eq(t, "yes")) {
    ordered = 1;
  } else if (Eq(t, "0") || Eq(t, "no")) {
    ordered = 0;
  } else {
    return QUOR_ERR_INVALID_STATE;
  }
  if ((r = Expect(self, ";")) != QUOR_OK) return r;
  return props->SetOrdered(props, ordered);
}

QuorError ParserParseDefault(EbmlSchemaParser* self, EbmlSchema* schema, EbmlElementProps* props,
                             const char* typeName) {
  uint32_t type = 0;
  // The type comes first because it decides which notation the value may use.
  QuorError r = schema->ResolveType(schema, typeName, &type);
  if (r != QUOR_OK) return r;
  const char* t = nullptr;
  if ((r = Next(self, &t)) != QUOR_OK) return r;
  // A name as default value is accepted and ignored; the property list skips its ";".
  if (IsName(t)) return QUOR_OK;
  int64_t value = 0;
  switch (type) {
    case EBML_TYPE_UINT:
      if (!ParseInt(t, false, &value)) return QUOR_ERR_INVALID_STATE;
      break;
    case EBML_TYPE_INT:
    case EBML_TYPE_DATE:
      if (!ParseInt(t, true, &value)) return QUOR_ERR_INVALID_STATE;
      break;
    case EBML_TYPE_FLOAT:
      if (!ParseFloat(t, &value)) return QUOR_ERR_INVALID_STATE;
      break;
    case EBML_TYPE_STRING:
    case EBML_TYPE_BINARY:
      if (!IsStringLiteral(t) && !IsHexBytes(t)) return QUOR_ERR_INVALID_STATE;
      value = 0;  // only the kind is kept
      break;
    default:
      return QUOR_ERR_INVALID_STATE;
  }
  if ((r = Expect(self, ";")) != QUOR_OK) return r;
  // The value travels as 64 raw bits beside its type: an int default of -1 is stored with all bits
  // set, a float as the bits of the double.
  return props->SetDefault(props, type, static_cast<uint64_t>(value));
}

// Adds a float range with its comparison operators; the range is destroyed when it cannot
// be added.
QuorError AddFloatRange(EbmlElementProps* props, uint32_t kind, int64_t lo, int64_t hi,
                        uint32_t lowerOp, uint32_t upperOp) {
  EbmlRange* range = EbmlRangeCreate(props->pool, kind, lo, hi);
  if (!range) return QUOR_ERR_NO_MEMORY;
  range->lowerOp = lowerOp;
  range->upperOp = upperOp;
  QuorError r = props->AddRange(props, range);
  if (r != QUOR_OK) range->destroy(range);
  return r;
}

// Reads a comma-separated list in which "lo..hi", "lo.." and a single value are allowed, plus
// "..hi" for signed types. "1..3, 7;" adds a between range of 1 and 3, then an equality with 7.
QuorError ParseIntRanges(EbmlSchemaParser* self, EbmlElementProps* props, bool isSigned) {
  for (;;) {
    const char* t = nullptr;
    QuorError r = Next(self, &t);
    if (r != QUOR_OK) return r;
    int64_t lo = 0;
    int64_t hi = 0;
    const char* sep = nullptr;
    if (isSigned && Eq(t, "..")) {
      if ((r = Next(self, &t)) != QUOR_OK) return r;
      if (!ParseInt(t, true, &hi)) return QUOR_ERR_INVALID_STATE;
      // A one-sided range carries its bound in the first value, here the upper one.
      if ((r = props->AddRangeValues(props, EBML_RANGE_INT_AT_MOST, hi, 0)) != QUOR_OK) return r;
      if ((r = Next(self, &sep)) != QUOR_OK) return r;
    } else {
      if (!ParseInt(t, isSigned, &lo)) return QUOR_ERR_INVALID_STATE;
      if ((r = Next(self, &t)) != QUOR_OK) return r;
      if (Eq(t, "..")) {
        if ((r = Next(self, &t)) != QUOR_OK) return r;
        if (ParseInt(t, isSigned, &hi)) {
          r = props->AddRangeValues(props, EBML_RANGE_INT_BETWEEN, lo, hi);
          if (r != QUOR_OK) return r;
          if ((r = Next(self, &sep)) != QUOR_OK) return r;
        } else {
          // The token after ".." was no number, so the range is open at the top and that token
          // must be the separator. It is tested as it stands, as another read would skip it.
          r = props->AddRangeValues(props, EBML_RANGE_INT_AT_LEAST, lo, 0);
          if (r != QUOR_OK) return r;
          sep = t;
        }
      } else {
        if ((r = props->AddRangeValues(props, EBML_RANGE_INT_EQ, lo, 0)) != QUOR_OK) return r;
        sep = t;
      }
    }
    if (Eq(sep, ";")) return QUOR_OK;
    if (!Eq(sep, ",")) return QUOR_ERR_INVALID_STATE;
  }
}

// Reads a comma-separated list of three forms: an operator and a number as in "> 0.0", two bounds
// as in "0.0 <= .. < 1.0", or a single number for equality.
QuorError ParseFloatRanges(EbmlSchemaParser* self, EbmlElementProps* props) {
  for (;;) {
    const char* t = nullptr;
    QuorError r = Next(self, &t);
    if (r != QUOR_OK) return r;
    int64_t lo = 0;
    int64_t hi = 0;
    const char* sep = nullptr;
    const int op = FloatOp(t);
    if (op >= 0) {
      if ((r = Next(self, &t)) != QUOR_OK) return r;
      if (!ParseFloat(t, &lo)) return QUOR_ERR_INVALID_STATE;
      r = AddFloatRange(props, EBML_RANGE_FLOAT_CMP, lo, 0, static_cast<uint32_t>(op), 0);
      if (r != QUOR_OK) return r;
      if ((r = Next(self, &sep)) != QUOR_OK) return r;
    } else {
      if (!ParseFloat(t, &lo)) return QUOR_ERR_INVALID_STATE;
      if ((r = Next(self, &t)) != QUOR_OK) return r;
      const int lower = FloatOp(t);
      // A lower bound is written on the left of the value, so only "<" and "<=" make sense after
      // it.
      if (lower == EBML_OP_LT || lower == EBML_OP_LE) {
        if ((r = Expect(self, "..")) != QUOR_OK) return r;
        if ((r = Next(self, &t)) != QUOR_OK) return r;
        const int upper = FloatOp(t);
        if (upper != EBML_OP_LT && upper != EBML_OP_LE) return QUOR_ERR_INVALID_STATE;
        if ((r = Next(self, &t)) != QUOR_OK) return r;
        if (!ParseFloat(t, &hi)) return QUOR_ERR_INVALID_STATE;
        // The lower operator is turned round, because the text says "bound < value" and the range
        // stores "value > bound". "0.0 < .. <= 1.0" is stored with EBML_OP_GT for 0.0 and
        // EBML_OP_LE for 1.0.
        r = AddFloatRange(props, EBML_RANGE_FLOAT_BETWEEN, lo, hi,
                          lower == EBML_OP_LT ? EBML_OP_GT : EBML_OP_GE,
                          upper == EBML_OP_LT ? EBML_OP_LT : EBML_OP_LE);
        if (r != QUOR_OK) return r;
        if ((r = Next(self, &sep)) != QUOR_OK) return r;
      } else {
        if ((r = props->AddRangeValues(props, EBML_RANGE_FLOAT_EQ, lo, 0)) != QUOR_OK) return r;
        sep = t;
      }
    }
    if (Eq(sep, ";")) return QUOR_OK;
    if (!Eq(sep, ",")) return QUOR_ERR_INVALID_STATE;
  }
}

QuorError ParserParseRange(EbmlSchemaParser* self, EbmlElementProps* props, const char* typeName) {
  if (Eq(typeName, "string")) {
    // String ranges are not kept: skip up to and including the next ";".
    for (;;) {
      const char* t = nullptr;
      QuorError r = Next(self, &t);
      if (r != QUOR_OK) return r;
      // At the end of a text the tokenizer keeps returning empty tokens, so without this test a
      // missing ";" would loop forever.
      if (!*t) return QUOR_ERR_INVALID_STATE;
      if (Eq(t, ";")) return QUOR_OK;
    }
  }
  if (Eq(typeName, "float")) return ParseFloatRanges(self, props);
  // isSigned decides whether a '-' and a leading ".." are accepted in the integer ranges.
  const bool isSigned = Eq(typeName, "int") || Eq(typeName, "date");
  return ParseIntRanges(self, props, isSigned);
}

QuorError ParserParse(EbmlSchemaParser* self, EbmlSchema* schema) {
  if (!self || !schema) return QUOR_ERR_INVALID_ARG;
  // Later texts add to the same schema and can build on earlier ones. Nothing rewinds a source, so
  // a text is read once and a second parse would find it at its end.
  for (QuorListNode* n = self->sources ? self->sources->head : nullptr; n; n = n->next) {
    self->current = static_cast<EbmlTokenizer*>(n->data);
    // Keeps a token put back while reading one text from turning up at the start of another.
    self->hasLookahead = 0;
    for (;;) {
      const char* t = nullptr;
      QuorError r = Next(self, &t);
      if (r != QUOR_OK) return r;
      if (!*t) break;
      if (Eq(t, ";")) continue;
      if (Eq(t, "declare")) {
        if ((r = Expect(self, "header")) != QUOR_OK) return r;
        if ((r = Expect(self, "{")) != QUOR_OK) return r;
        r = self->ParseHeader(self, schema);
      } else if (Eq(t, "define")) {
        if ((r = Next(self, &t)) != QUOR_OK) return r;
        if (Eq(t, "types")) {
          if ((r = Expect(self, "{")) != QUOR_OK) return r;
          r = self->ParseTypes(self, schema);
        } else if (Eq(t, "elements")) {
          if ((r = Expect(self, "{")) != QUOR_OK) return r;
          r = self->ParseElements(self, schema, nullptr, 0);
        } else {
          return QUOR_ERR_INVALID_STATE;
        }
      } else {
        return QUOR_ERR_INVALID_STATE;
      }
      if (r != QUOR_OK) return r;
    }
  }
  return QUOR_OK;
}

}  // namespace

// The text is borrowed, not copied, and must outlive its use by the source. position and ownedText
// are not set here, so the code depends on QuorMemAlloc returning zeroed memory.
QuorError EbmlTextSourceCreate(EbmlTextSource** out, const char* text, QuorMemPool* pool) {
  if (!out || !text) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  EbmlTextSource* s = static_cast<EbmlTextSource*>(QuorMemAlloc(sizeof(*s), pool));
  if (!s) return QUOR_ERR_NO_MEMORY;
  s->destroy = SourceDestroy;
  s->pool = pool;
  s->GetChar = SourceGetChar;
  s->text = text;
  *out = s;
  return QUOR_OK;
}

// On success the tokenizer takes over the source; on failure the caller still owns it.
QuorError EbmlTokenizerCreate(EbmlTokenizer** out, EbmlTextSource* source, QuorMemPool* pool) {
  if (!out || !source) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  EbmlTokenizer* t = static_cast<EbmlTokenizer*>(QuorMemAlloc(sizeof(*t), pool));
  if (!t) return QUOR_ERR_NO_MEMORY;
  t->destroy = TokenizerDestroy;
  t->pool = pool;
  t->NextToken = TokenizerNext;
  t->source = source;
  // Zero would be taken for a waiting '\0' and end the text before its first character.
  t->held = -1;
  *out = t;
  return QUOR_OK;
}

QuorError EbmlSchemaParserCreate(EbmlSchemaParser** out, QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  EbmlSchemaParser* p = static_cast<EbmlSchemaParser*>(QuorMemAlloc(sizeof(*p), pool));
  if (!p) return QUOR_ERR_NO_MEMORY;
  p->destroy = ParserDestroy;
  p->pool = pool;
  p->AddSource = ParserAddSource;
  p->Parse = ParserParse;
  p->ParseHeader = ParserParseHeader;
  p->ParseTypes = ParserParseTypes;
  p->ParseElements = ParserParseElements;
  p->ParseProperties = ParserParseProperties;
  p->ParseParent = ParserParseParent;
  p->ParseLevel = ParserParseLevel;
  p->ParseCard = ParserParseCard;
  p->ParseOrdered = ParserParseOrdered;
  p->ParseDefault = ParserParseDefault;
  p->ParseRange = ParserParseRange;
  p->ParseSize = ParserParseSize;
  p->OnHeaderItem = ParserOnHeaderItem;
  p->sources = QuorListCreate(pool);
  if (!p->sources) {
    // No source has been queued yet, so the bare structure is all there is to release.
    QuorMemFree(p, pool);
    return QUOR_ERR_NO_MEMORY;
  }
  *out = p;
  return QUOR_OK;
}

QuorError EbmlSchemaParserDestroy(EbmlSchemaParser* parser) {
  if (!parser) return QUOR_ERR_INVALID_ARG;
  return parser->destroy(parser);
}

namespace {

// Wraps a text in a source and a tokenizer and queues it. owned, when not null, passes to the
// parser on success only; on failure it remains with the caller.
QuorError QueueText(EbmlSchemaParser* parser, const char* text, char* owned) {
  EbmlTextSource* source = nullptr;
  QuorError r = EbmlTextSourceCreate(&source, text, parser->pool);
  if (r != QUOR_OK) return r;
  source->ownedText = owned;
  EbmlTokenizer* tokenizer = nullptr;
  if ((r = EbmlTokenizerCreate(&tokenizer, source, parser->pool)) != QUOR_OK) {
    // Cleared so that destroying the source leaves the text alone; otherwise
    // EbmlSchemaParserAddFile would free it a second time.
    source->ownedText = nullptr;
    source->destroy(source);
    return r;
  }
  if ((r = parser->AddSource(parser, tokenizer)) != QUOR_OK) {
    source->ownedText = nullptr;
    // The tokenizer already owns the source here, so this one call releases both.
    tokenizer->destroy(tokenizer);
    return r;
  }
  return QUOR_OK;
}

}  // namespace

// The text is read in place during the parse, so the caller must keep it valid and unchanged until
// EbmlSchemaParserBuild has returned.
QuorError EbmlSchemaParserAddText(EbmlSchemaParser* parser, const char* text) {
  if (!parser || !text) return QUOR_ERR_INVALID_ARG;
  return QueueText(parser, text, nullptr);
}

QuorError EbmlSchemaParserAddFile(EbmlSchemaParser* parser, const char* fileName) {
  if (!parser || !fileName) return QUOR_ERR_INVALID_ARG;
  char* text = nullptr;
  QuorError r = QuorFileReadAll(fileName, &text, parser->pool);
  if (r != QUOR_OK) return r;
  if (!text) return QUOR_ERR_READ;
  // The buffer is passed both as the text and as the owned block. It has to come from
  // parser->pool, since the source frees it with that pool.
  r = QueueText(parser, text, text);
  if (r != QUOR_OK) QuorMemFree(text, parser->pool);
  return r;
}

// Parses the queued texts into a new schema, so they have to be added before this call.
QuorError EbmlSchemaParserBuild(EbmlSchemaParser* parser, EbmlSchema** out) {
  if (!parser || !out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  EbmlSchema* schema = nullptr;
  QuorError r = EbmlSchemaCreate(&schema, parser->pool);
  if (r != QUOR_OK) return r;
  *out = schema;
  // *out is already set, so after a parse error the caller holds a schema with whatever was read
  // up to that point and is still responsible for it.
  return parser->Parse(parser, schema);
}
