// The one interface of the video readers: plug-ins (through their bound
// slots) and the built-in readers. The records are the plug-in header's:
// the 64-byte stream information, packets, picture and sound decodes.
#pragma once

#include <cstdint>

#include "quazelite_plugin.h"

namespace qz {

struct VideoReaderOps {
  void* (*open)(const char* fileName, QzVideoInfo* info);
  // 0, -1 end of stream (also any failed or short read), other negative
  // values: try again.
  int (*readPacket)(void* reader, QzVideoPacket* packet);
  int (*decodePicture)(void* reader, QzVideoPacket* packet, QzVideoPicture* picture);
  int (*decodeSound)(void* reader, QzVideoPacket* packet, QzVideoSound* sound);
  void (*freePacket)(void* reader, QzVideoPacket* packet);
  int (*seek)(void* reader, std::int64_t position, int byUnits);  // milliseconds unless by units
  void (*flushPicture)(void* reader);
  void (*flushSound)(void* reader);
  void (*close)(void* reader);
  std::int64_t (*frameCount)(void* reader);
  const char* (*name)(void* reader);
};

// CDXL: fixed-size chunks of a header, a palette, bitplanes and 8-bit sound.
struct CdxlReader;
CdxlReader* OpenCDXL(const char* fileName, QzVideoInfo* info);
int ReadCDXLPacket(CdxlReader* reader, QzVideoPacket* packet);
int DecodeCDXLVideo(CdxlReader* reader, QzVideoPacket* packet, QzVideoPicture* picture);
int DecodeCDXLAudio(CdxlReader* reader, QzVideoPacket* packet, QzVideoSound* sound);
void FreeCDXLPacket(CdxlReader* reader, QzVideoPacket* packet);
int SeekCDXL(CdxlReader* reader, std::int64_t ms);
std::int64_t GetCDXLFrameCount(CdxlReader* reader);
const char* GetCDXLFormatName(CdxlReader* reader);
double GetCDXLFrameRate(const CdxlReader* reader);
void CloseCDXL(CdxlReader* reader);

// The CDXL reader behind the interface.
extern const VideoReaderOps kCdxlReaderOps;

// RIFF AVI (uncompressed 24-bit or Motion-JPEG pictures, PCM sound) behind
// the interface, and the pictures it decoded since it was opened.
extern const VideoReaderOps kAviReaderOps;
std::uint32_t AviVideoDecodes(const void* reader);
// Video-adapter plug-ins behind the interface: OpenPluginVideo opens the
// file through the plug-in's slots (null when it does not take it, or has
// no open); the handle it returns is read through kPluginVideoReaderOps.
extern const VideoReaderOps kPluginVideoReaderOps;
void* OpenPluginVideo(const QzPluginInfo* info, const char* fileName, QzVideoInfo* videoInfo);

}  // namespace qz
