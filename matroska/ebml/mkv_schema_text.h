// The built-in Matroska schema text, in the schema grammar of the schema parser. Shared by the
// Matroska writer and reader.
#ifndef MATROSKA_EBML_MKV_SCHEMA_TEXT_H
#define MATROSKA_EBML_MKV_SCHEMA_TEXT_H

struct EbmlSchema;

// A terminated text that lives as long as the process.
const char* MkvSchemaText();

// The schema of that text, parsed once per process (on the first call, safely from any thread)
// and shared by every writer: it is only read after it is built, never changed or freed. Null
// when it cannot be built (memory).
EbmlSchema* MkvBuiltinSchema();

#endif  // MATROSKA_EBML_MKV_SCHEMA_TEXT_H
