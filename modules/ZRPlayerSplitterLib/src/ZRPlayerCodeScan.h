// A start-code scanner for the demuxers' hot loops. It walks a buffer with
// the same rules as ZRStartCode (Next finds the next 00 00 01 xx at or after
// pos and stands on it, Skip steps over its 4 bytes, a miss leaves pos at
// size - 3 so that a code cut by the end of the data is found once more
// bytes follow), but looks for the rare pair of zero bytes first: in
// compressed payload that lets it test 32 or 64 positions at a time.
#ifndef ZRPLAYERSPLITTERLIB_ZRPLAYERCODESCAN_H
#define ZRPLAYERSPLITTERLIB_ZRPLAYERCODESCAN_H

#include "ZRBaseType.h"

namespace ZRPlayerCodeScan {

// First k in [from, n - 4] with q[k] == 0, q[k + 1] == 0, q[k + 2] == 1, or
// -1.
long FindPrefix(const uint8* q, long n, long from);

}  // namespace ZRPlayerCodeScan

class ZRPlayerCodeScanner {
 public:
  ZRPlayerCodeScanner(const uint8* p, long n, long start) : data(p), size(n), pos(start) {}

  // The next code (0x000001xx) at or after pos, pos on its first byte; 0
  // when there is none (pos = size - 3 then, or unchanged with fewer than 4
  // bytes left).
  uint32 Next() {
    if (data == nullptr || pos < 0 || size - pos < 4) return 0;
    const long k = ZRPlayerCodeScan::FindPrefix(data, size, pos);
    if (k < 0) {
      pos = size - 3;
      return 0;
    }
    pos = k;
    return 0x100u | data[k + 3];
  }
  void Skip() { pos += 4; }

  const uint8* data;
  long size;
  long pos;
};

#endif  // ZRPLAYERSPLITTERLIB_ZRPLAYERCODESCAN_H
