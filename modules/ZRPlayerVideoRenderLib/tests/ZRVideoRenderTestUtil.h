// Pictures and pixel comparisons shared by the renderer tests.
#ifndef ZRPLAYERVIDEORENDERLIB_TESTS_ZRVIDEORENDERTESTUTIL_H
#define ZRPLAYERVIDEORENDERLIB_TESTS_ZRVIDEORENDERTESTUTIL_H

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

#include "ZRImage.h"
#include "ZRPlayerMediaDecoded.h"
#include "ZRRectF.h"

// Readable rectangles in failure messages.
inline void PrintTo(const CRect& r, std::ostream* os) {
  *os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

namespace zrvr {

// The eight colour bars (RGB) of a test card, left to right.
inline constexpr int kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                    {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};

// A CS_RGB24 picture: the eight bars across, each row a little darker than
// the one above and every column a little different, so that a shifted,
// mirrored or chroma-swapped picture is caught.
inline bool MakeRgbPicture(ZRImage& rgb, int w, int h, bool plainBars = false) {
  if (!rgb.Create(w, h, ZRImage::CS_RGB24)) return false;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = rgb.planes[0] + y * rgb.pitches[0];
    for (int x = 0; x < w; ++x) {
      const int* c = kBars[x * 8 / w];
      const int shade = plainBars ? 0 : (y * 40 / h) + (x % 7);
      row[3 * x + 0] = static_cast<uint8_t>(std::max(0, c[2] - shade));
      row[3 * x + 1] = static_cast<uint8_t>(std::max(0, c[1] - shade));
      row[3 * x + 2] = static_cast<uint8_t>(std::max(0, c[0] - shade));
    }
  }
  return true;
}

// The same picture in colour space cs, in a decoded frame.
inline bool MakeFrame(ZRPlayerMedia::DecodedVideoFrame& f, int w, int h, int cs,
                      bool plainBars = false) {
  ZRImage rgb;
  if (!MakeRgbPicture(rgb, w, h, plainBars)) return false;
  f.image.Destroy();
  if (!f.image.Create(w, h, cs)) return false;
  if (cs == ZRImage::CS_YUV420J) {
    // Laid out as the decoders deliver full-range pictures: U in plane 1.
    ZRImage view = f.image;
    view.SetDeleteFlag(0);
    view.colorSpace = ZRImage::CS_YUV420;
    return view.ConvertFrom(&rgb) == 1;
  }
  return f.image.ConvertFrom(&rgb) == 1;
}

// What the picture looks like on screen, as CS_RGB24 converted by ZRImageLib.
// A CS_YUV420J picture is shown with U in plane 1, like CS_YUV420.
inline bool ExpectedRgb(const ZRImage& pic, ZRImage& out) {
  ZRImage view = pic;
  view.SetDeleteFlag(0);
  if (view.colorSpace == ZRImage::CS_YUV420J) view.colorSpace = ZRImage::CS_YUV420;
  out.Destroy();
  return out.Create(pic.width, pic.height, ZRImage::CS_RGB24) && out.ConvertFrom(&view) == 1;
}

// Compares the window pixels in `at` (CS_RGB24) with the picture pixels in
// `from` of the same size; "" when equal, else the first difference.
inline std::string ComparePixels(const ZRImage& window, const CRect& at, const ZRImage& picture,
                                 const CRect& from, int tolerance = 0) {
  if (at.Width() != from.Width() || at.Height() != from.Height()) return "sizes differ";
  for (long y = 0; y < at.Height(); ++y) {
    for (long x = 0; x < at.Width(); ++x) {
      const uint8_t* a = window.planes[0] + (at.top + y) * window.pitches[0] + 3 * (at.left + x);
      const uint8_t* b =
          picture.planes[0] + (from.top + y) * picture.pitches[0] + 3 * (from.left + x);
      for (int c = 0; c < 3; ++c) {
        if (std::abs(a[c] - b[c]) > tolerance) {
          std::ostringstream s;
          s << "window (" << at.left + x << "," << at.top + y << ") byte " << c << " = "
            << int(a[c]) << ", picture (" << from.left + x << "," << from.top + y
            << ") = " << int(b[c]);
          return s.str();
        }
      }
    }
  }
  return "";
}

// 1 when every pixel of r in the CS_RGB24 window is black.
inline bool IsBlack(const ZRImage& window, const CRect& r) {
  for (long y = r.top; y < r.bottom; ++y) {
    for (long x = r.left; x < r.right; ++x) {
      const uint8_t* p = window.planes[0] + y * window.pitches[0] + 3 * x;
      if (p[0] || p[1] || p[2]) return false;
    }
  }
  return true;
}

}  // namespace zrvr

#endif  // ZRPLAYERVIDEORENDERLIB_TESTS_ZRVIDEORENDERTESTUTIL_H
