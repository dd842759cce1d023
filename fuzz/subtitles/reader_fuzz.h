// Shared body of the reader targets: the readers open files by name, so each input is written
// to a file of this process first.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "subtitles/text_subtitle_read.h"

inline std::string FuzzFile(const char* ext, const uint8_t* data, size_t size) {
  const std::string path = "/tmp/vekmux-fuzz-" + std::to_string(getpid()) + ext;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return std::string();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

inline void Exercise(ITextSubtitleRead* r, const std::string& path) {
  r->Open(path.c_str());
  SubtitleCue cue;
  int n = 0;
  while (r->ReadNextSubtitle(&cue) == 0 && ++n < 100000) {
    if (cue.text[sizeof cue.text - 1] != 0) __builtin_trap();
  }
  uint64_t t = 20000000;
  r->SetPosition(&t);
  L1SubtitleFormat f;
  r->GetStreamFormat(&f);
  if (r->GetHeaderSize() != 0 && r->GetHeaderData() == nullptr) __builtin_trap();
}
