// Start-code search for the demuxers' hot loops.
//
// ZRPlayerCodeScanner walks a buffer with the same rules as ZRStartCode
// (Next finds the next 00 00 01 xx at or after pos and stands on it, Skip
// steps over its 4 bytes, a miss leaves pos at size - 3 so that a code cut
// by the end of the data is found once more bytes follow). It looks for the
// rare pair of zero bytes first, which tests 32 or 64 positions at a time.
//
// The Program Stream demuxer copies bytes from buffer to buffer (packs to
// the pack contents, PES payload to the H.264 demuxer). The positions of
// the code prefixes found in the source travel with the bytes in a
// ZRPlayerCodeIndex, so the next stage need not search them again.
#ifndef ZRPLAYERSPLITTERLIB_ZRPLAYERCODESCAN_H
#define ZRPLAYERSPLITTERLIB_ZRPLAYERCODESCAN_H

#include <algorithm>
#include <vector>

#include "ZRBaseType.h"

namespace ZRPlayerCodeScan {

// First k in [from, n - 4] with q[k] == 0, q[k + 1] == 0, q[k + 2] == 1, or
// -1.
long FindPrefix(const uint8* q, long n, long from);

// Copies src[0 .. n) to dst (not overlapping) and appends to out, in
// ascending order, the offset of every prefix lying wholly inside the n
// bytes.
void CopyFindPrefixes(uint8* dst, const uint8* src, long n, std::vector<long>& out);

}  // namespace ZRPlayerCodeScan

// Where the prefixes 00 00 01 lie in a buffer that is consumed from the
// front. Offsets in the interface are relative to the buffer's first live
// byte. Every prefix at an offset in [From(), To()) is listed; outside that
// range the bytes are searched.
class ZRPlayerCodeIndex {
 public:
  void Clear() {
    codes_.clear();
    head_ = 0;
    from_ = to_ = base_;
  }

  long From() const { return from_ - base_; }
  long To() const { return to_ - base_; }

  // The first n live bytes were consumed.
  void Drop(long n) {
    if (n <= 0) return;
    base_ += n;
    if (to_ <= base_) {
      Clear();
      return;
    }
    if (from_ < base_) from_ = base_;
    while (head_ < codes_.size() && codes_[head_] < base_) ++head_;
    if (head_ > 256 && head_ * 2 > codes_.size()) {
      codes_.erase(codes_.begin(), codes_.begin() + static_cast<long>(head_));
      head_ = 0;
    }
  }

  // live[size0 .. size) were appended. When exact, list holds every prefix
  // lying wholly inside the new bytes (offsets relative to size0, in
  // ascending order); otherwise the new bytes are left to be searched.
  void Appended(const uint8* live, long size0, long size, bool exact, const long* list,
                size_t count) {
    if (!exact) return;
    if (To() < size0 - 2) {
      // Unsearched bytes lie between: the listed range starts anew here and
      // what lies before it is searched.
      codes_.clear();
      head_ = 0;
      from_ = to_ = base_ + size0 - 2;
    }
    // Prefixes across the junction.
    long k = To();
    for (; k < size0 && k + 2 < size; ++k) {
      if (live[k] == 0 && live[k + 1] == 0 && live[k + 2] == 1) codes_.push_back(base_ + k);
    }
    if (k < size0) {
      to_ = base_ + k;
      return;
    }
    for (size_t i = 0; i < count; ++i) codes_.push_back(base_ + size0 + list[i]);
    if (base_ + size - 2 > to_) to_ = base_ + size - 2;
  }

  // First prefix k >= pos with k <= size - 4 (its code byte at hand), or -1.
  long Find(const uint8* live, long size, long pos) const {
    const long from = From(), to = To();
    if (pos < from) {
      const long n = from + 3 < size ? from + 3 : size;
      const long k = ZRPlayerCodeScan::FindPrefix(live, n, pos);
      if (k >= 0) return k;
      pos = from;
    }
    if (pos < to) {
      auto it =
          std::lower_bound(codes_.begin() + static_cast<long>(head_), codes_.end(), base_ + pos);
      if (it != codes_.end()) {
        const long c = *it - base_;
        return c <= size - 4 ? c : -1;
      }
      pos = to;
    }
    return ZRPlayerCodeScan::FindPrefix(live, size, pos);
  }

  // The listed prefixes lying wholly inside [begin, end), relative to
  // begin, into out; false when that range is not wholly listed.
  bool Slice(long begin, long end, std::vector<long>& out) const {
    out.clear();
    if (begin < From() || end - 2 > To()) return false;
    auto it =
        std::lower_bound(codes_.begin() + static_cast<long>(head_), codes_.end(), base_ + begin);
    for (; it != codes_.end() && *it - base_ + 2 < end; ++it) out.push_back(*it - base_ - begin);
    return true;
  }

 private:
  std::vector<long> codes_;  // absolute positions, ascending; live from head_
  size_t head_ = 0;
  long base_ = 0;  // absolute position of the first live byte
  long from_ = 0;  // absolute
  long to_ = 0;
};

class ZRPlayerCodeScanner {
 public:
  ZRPlayerCodeScanner(const uint8* p, long n, long start, const ZRPlayerCodeIndex* index = nullptr)
      : data(p), size(n), pos(start), index_(index) {}

  // The next code (0x000001xx) at or after pos, pos on its first byte; 0
  // when there is none (pos = size - 3 then, or unchanged with fewer than 4
  // bytes left).
  uint32 Next() {
    if (data == nullptr || pos < 0 || size - pos < 4) return 0;
    const long k = index_ != nullptr ? index_->Find(data, size, pos)
                                     : ZRPlayerCodeScan::FindPrefix(data, size, pos);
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

 private:
  const ZRPlayerCodeIndex* index_;
};

#endif  // ZRPLAYERSPLITTERLIB_ZRPLAYERCODESCAN_H
