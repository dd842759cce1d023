// The built-in Matroska schema text, in the schema grammar of the schema parser. Shared by the
// Matroska writer and reader.
#ifndef MATROSKA_EBML_MKV_SCHEMA_TEXT_H
#define MATROSKA_EBML_MKV_SCHEMA_TEXT_H

// A terminated text that lives as long as the process.
const char* MkvSchemaText();

#endif  // MATROSKA_EBML_MKV_SCHEMA_TEXT_H
