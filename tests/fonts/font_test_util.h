// Helpers of the subsetter tests: running SfntSubset, judging its output with fontTools,
// rendering with FreeType, and building small fonts byte by byte.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fonttest {

struct SubsetResult {
  uint16_t code = 0xFFFF;
  std::vector<uint8_t> font;
  std::vector<uint8_t> keep;
};

SubsetResult Subset(const std::vector<uint8_t>& source, const std::u16string& text,
                    uint16_t format = 0, uint16_t layoutOption = 0, uint16_t encoding = 0xFFFF,
                    uint16_t language = 1033);
SubsetResult SubsetGlyphs(const std::vector<uint8_t>& source, const std::vector<uint16_t>& glyphs,
                          uint16_t format = 0);

// The format value of a plain subset after the glyph compactor (dense numbers everywhere).
constexpr uint16_t kCompacted = 3;
// A plain subset run through SfntCompactGlyphs; code is the compactor's result.
SubsetResult Compact(const SubsetResult& plain);

// fontTools' verdict on a subset (check_subset.py); empty when sound.
std::vector<std::string> FontToolsProblems(const std::string& sourcePath,
                                           const SubsetResult& subset, uint16_t format);

// ttx to XML and back to a font; the output of both runs when either fails or complains.
std::string TtxRoundTripProblems(const std::vector<uint8_t>& font);

// Renders every glyph with FreeType at a few pixel sizes; for each source glyph index kept,
// the subset's rendering (by its own index) must be identical. Returns the differences.
std::vector<std::string> RenderDifferences(const std::vector<uint8_t>& source,
                                           const SubsetResult& subset, uint16_t format,
                                           const std::u16string& text);

// Tables of an sfnt file: tag -> bytes.
std::map<std::string, std::vector<uint8_t>> Tables(const std::vector<uint8_t>& font);
// Offset and length of a table in the file (0, 0 when absent).
std::pair<uint32_t, uint32_t> TableSpan(const std::vector<uint8_t>& font, const std::string& tag);

uint16_t GetU16(const std::vector<uint8_t>& b, size_t off);
uint32_t GetU32(const std::vector<uint8_t>& b, size_t off);
void PutU16(std::vector<uint8_t>& b, size_t off, uint16_t v);
void PutU32(std::vector<uint8_t>& b, size_t off, uint32_t v);

}  // namespace fonttest
