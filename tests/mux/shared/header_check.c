/* The public header used from C: every record and function is reachable. */
#include "vekmux/vekmux.h"

int vek_header_check_c(void) {
  vek_m_settings settings;
  vek_stream_settings stream;
  vek_title_settings title;
  vek_chapter_entry chapter;
  vek_block_info block;
  bufstream_tt bs;
  const char* name = vekMuxDefaults(&settings, 0x8000);
  (void)stream;
  (void)title;
  (void)chapter;
  (void)block;
  (void)bs;
  return name != NULL && sizeof(vek_stream_settings) == 256 && sizeof(vek_chapter_entry) == 64 &&
         sizeof(vek_block_info) == 68 && vekMuxGetAPIExt(VEK_APIEXT_QUERY) != NULL;
}
