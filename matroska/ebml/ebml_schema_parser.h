// The schema text parser: cuts a schema text into tokens and turns its header, types and
// elements blocks into an EbmlSchema.
//
// Every tokenizer keeps its own state (held-back character, pending "..", token buffer), so
// several parsers may run at once on different threads.
#ifndef MATROSKA_EBML_EBML_SCHEMA_PARSER_H
#define MATROSKA_EBML_EBML_SCHEMA_PARSER_H

#include <cstdint>

#include "framework/quor_error.h"
#include "framework/quor_list.h"
#include "framework/quor_mem.h"
#include "matroska/ebml/ebml_schema.h"

// Room of a token: at most 127 characters and the terminator. A longer token is a syntax
// error (-6).
constexpr uint32_t EBML_TOKEN_SIZE = 128;
// Element definitions nest at most this deep; deeper nesting is a syntax error (-6).
constexpr uint32_t EBML_SCHEMA_MAX_DEPTH = 64;

struct EbmlTextSource {
  QuorError (*destroy)(EbmlTextSource* self);
  QuorMemPool* pool;
  // Yields the character at the position and advances; 0 at the terminator (and stays there).
  QuorError (*GetChar)(EbmlTextSource* self, char* out);
  const char* text;  // terminated; not owned unless ownedText is set
  uint64_t position;
  char* ownedText;  // a buffer the source frees with itself (texts read from a file)
};

struct EbmlTokenizer {
  QuorError (*destroy)(EbmlTokenizer* self);  // destroys its source too
  QuorMemPool* pool;
  // 0 and the next token (an empty token at the end of the text); -2 for missing arguments;
  // -6 for a '/' that starts no comment or a token longer than 127 characters. The token
  // stays valid until the next call.
  QuorError (*NextToken)(EbmlTokenizer* self, const char** token);
  EbmlTextSource* source;
  int32_t held;          // the held-back character, -1 for none
  uint32_t dotsPending;  // ".." is the next token
  char token[EBML_TOKEN_SIZE];
};

struct EbmlSchemaParser {
  QuorError (*destroy)(EbmlSchemaParser* self);
  QuorMemPool* pool;
  QuorError (*AddSource)(EbmlSchemaParser* self, EbmlTokenizer* tokenizer);
  QuorError (*Parse)(EbmlSchemaParser* self, EbmlSchema* schema);
  QuorError (*ParseHeader)(EbmlSchemaParser* self, EbmlSchema* schema);
  QuorError (*ParseTypes)(EbmlSchemaParser* self, EbmlSchema* schema);
  QuorError (*ParseElements)(EbmlSchemaParser* self, EbmlSchema* schema, EbmlElementDef* enclosing,
                             uint32_t depth);
  QuorError (*ParseProperties)(EbmlSchemaParser* self, EbmlSchema* schema, EbmlElementProps* props,
                               const char* typeName);
  QuorError (*ParseParent)(EbmlSchemaParser* self, EbmlElementProps* props);
  QuorError (*ParseLevel)(EbmlSchemaParser* self, EbmlElementProps* props);
  QuorError (*ParseCard)(EbmlSchemaParser* self, EbmlElementProps* props);
  QuorError (*ParseOrdered)(EbmlSchemaParser* self, EbmlElementProps* props);
  QuorError (*ParseDefault)(EbmlSchemaParser* self, EbmlSchema* schema, EbmlElementProps* props,
                            const char* typeName);
  QuorError (*ParseRange)(EbmlSchemaParser* self, EbmlElementProps* props, const char* typeName);
  QuorError (*ParseSize)(EbmlSchemaParser* self, EbmlElementProps* props);
  QuorError (*OnHeaderItem)(EbmlSchemaParser* self, const char* name, const char* value);
  QuorList* sources;  // of EbmlTokenizer*, in the order they were added
  EbmlTokenizer* current;
  // The parser's copy of the token being looked at, and one token read ahead (after "]").
  char token[EBML_TOKEN_SIZE];
  char lookahead[EBML_TOKEN_SIZE];
  uint32_t hasLookahead;
};

QuorError EbmlTextSourceCreate(EbmlTextSource** out, const char* text, QuorMemPool* pool);
QuorError EbmlTokenizerCreate(EbmlTokenizer** out, EbmlTextSource* source, QuorMemPool* pool);

QuorError EbmlSchemaParserCreate(EbmlSchemaParser** out, QuorMemPool* pool);
// Queues a text (not copied: it must outlive the parser).
QuorError EbmlSchemaParserAddText(EbmlSchemaParser* parser, const char* text);
// Creates an empty schema in the parser's pool, stores it in *out and parses the queued texts
// into it; the result is the parse status. The schema is handed out also when the parse fails,
// holding what was parsed before the failure.
QuorError EbmlSchemaParserBuild(EbmlSchemaParser* parser, EbmlSchema** out);

// ---- Part of the interface that no product path calls
QuorError EbmlSchemaParserDestroy(EbmlSchemaParser* parser);

// Reads a whole file and queues its text; the read's failure is returned and nothing queued.
QuorError EbmlSchemaParserAddFile(EbmlSchemaParser* parser, const char* fileName);

#endif  // MATROSKA_EBML_EBML_SCHEMA_PARSER_H
