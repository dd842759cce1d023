// The video set-ups of the parser manager: H.264, HEVC, MPEG-1/2 video, VC-1 and MPEG-4 part 2
// are set up by CVideoSetups (setup_video.h).
#include "input/manager/parser_manager.h"

uint32_t CParserManager::CreateMPEGVideo(const uint8_t* data, int32_t size) {
  return videoSetups.CreateMPEGVideo(VideoTarget(), data, size);
}
uint32_t CParserManager::CreateH264(const uint8_t* data, int32_t size) {
  return videoSetups.CreateH264(VideoTarget(), data, size);
}
uint32_t CParserManager::CreateHEVC(const uint8_t* data, int32_t size) {
  return videoSetups.CreateHEVC(VideoTarget(), data, size);
}
uint32_t CParserManager::CreateVC1(const uint8_t* data, int32_t size) {
  return videoSetups.CreateVC1(VideoTarget(), data, size);
}
uint32_t CParserManager::CreateMPEG4(const uint8_t* data, int32_t size) {
  return videoSetups.CreateMPEG4(VideoTarget(), data, size);
}
