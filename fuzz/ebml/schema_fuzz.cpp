// Arbitrary schema text through the schema parser: it must answer with a status, never crash,
// overread or loop. Whatever it builds is then walked and turned into nodes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "matroska/ebml/ebml_node.h"
#include "matroska/ebml/ebml_schema.h"
#include "matroska/ebml/ebml_schema_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // terminated copy
  EbmlSchemaParser* parser = nullptr;
  if (EbmlSchemaParserCreate(&parser, nullptr) != 0) return 0;
  EbmlSchemaParserAddText(parser, text.c_str());
  EbmlSchema* schema = nullptr;
  EbmlSchemaParserBuild(parser, &schema);
  EbmlSchemaIterator* iter = nullptr;
  if (schema && EbmlSchemaIteratorCreate(&iter, nullptr) == 0) {
    EbmlSchemaIteratorSetSchema(iter, schema);
    for (QuorListNode* n = schema->elements ? schema->elements->head : nullptr; n; n = n->next) {
      const EbmlElementDef* def = static_cast<const EbmlElementDef*>(n->data);
      EbmlNode* node = EbmlNodeCreate(def->id, schema, iter, nullptr);
      uint32_t flag = 0;
      EbmlElementDefIsParentOf(iter, def, def, &flag);
      EbmlTreeFree(node, schema, iter, nullptr);
    }
    // Walk the first two levels.
    EbmlElementDef* def = nullptr;
    if (EbmlSchemaIteratorFirst(iter, &def) == 0) {
      for (int i = 0; i < 64; ++i) {
        if (EbmlSchemaIteratorDescend(iter) == 0) EbmlSchemaIteratorAscend(iter);
        if (EbmlSchemaIteratorNext(iter) != 0) break;
      }
    }
    EbmlSchemaIteratorDestroy(iter);
  }
  if (schema) EbmlSchemaDestroy(schema);
  EbmlSchemaParserDestroy(parser);
  return 0;
}
