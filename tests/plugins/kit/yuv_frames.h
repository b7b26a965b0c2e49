/* The pictures of the "yuvvideo" test plug-in, shared with the tests that
 * check them: planar 4:2:0 samples as a function of plane, frame and place,
 * sweeping the whole 0..255 range so that the conversion clamps too. */
#ifndef QZ_TEST_YUV_FRAMES_H
#define QZ_TEST_YUV_FRAMES_H

static unsigned char YuvTestSample(int plane, int frame, int x, int y) {
  switch (plane) {
    case 0: return (unsigned char)((x * 13 + y * 29 + frame * 50 + 7) & 0xFF);
    case 1: return (unsigned char)((x * 37 + y * 11 + frame * 7 + 60) & 0xFF);
    default: return (unsigned char)((x * 5 + y * 41 + frame * 23 + 100) & 0xFF);
  }
}

#endif
