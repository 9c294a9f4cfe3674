// The demuxers' start-code search: the vectorised prefix search and the
// scanner against plain byte loops and ZRStartCode, and the index of known
// prefixes against a plain search of the bytes it describes, over random
// appends (searched or not) and consumption from the front.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ZRPlayerCodeScan.h"
#include "ZRStartCode.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rng {
  uint32_t x;
  explicit Rng(uint32_t seed) : x(seed * 2654435761u + 7) {}
  uint32_t Next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// Bytes where prefixes are common: zeros and ones dominate.
Bytes Noise(Rng& r, size_t n, int zeroPercent) {
  Bytes b(n);
  for (uint8_t& x : b) {
    const uint32_t v = r.Below(100);
    x = v < static_cast<uint32_t>(zeroPercent)        ? 0
        : v < static_cast<uint32_t>(zeroPercent) + 15 ? 1
                                                      : static_cast<uint8_t>(r.Next() | 2);
  }
  return b;
}

long PlainFind(const uint8_t* q, long n, long from) {
  for (long k = from < 0 ? 0 : from; k + 4 <= n; ++k)
    if (q[k] == 0 && q[k + 1] == 0 && q[k + 2] == 1) return k;
  return -1;
}

}  // namespace

TEST(CodeScan, FindPrefixMatchesAPlainSearch) {
  Rng r(1);
  for (int zeros : {1, 30, 70}) {
    for (long n = 0; n < 300; ++n) {
      const Bytes b = Noise(r, static_cast<size_t>(n), zeros);
      for (long from = 0; from <= n; from += 1 + (n > 100 ? 7 : 0)) {
        ASSERT_EQ(ZRPlayerCodeScan::FindPrefix(b.data(), n, from), PlainFind(b.data(), n, from))
            << "zeros " << zeros << " n " << n << " from " << from;
      }
    }
  }
  // One prefix at every place of a long run of other bytes (each position of
  // the 32 and 64 byte blocks and of the tail).
  for (long at = 0; at + 4 <= 200; ++at) {
    Bytes b(200, 0x55);
    b[static_cast<size_t>(at)] = 0;
    b[static_cast<size_t>(at) + 1] = 0;
    b[static_cast<size_t>(at) + 2] = 1;
    ASSERT_EQ(ZRPlayerCodeScan::FindPrefix(b.data(), 200, 0), at);
    ASSERT_EQ(ZRPlayerCodeScan::FindPrefix(b.data(), at + 3, 0), -1) << "no code byte yet";
  }
  EXPECT_EQ(ZRPlayerCodeScan::FindPrefix(nullptr, 100, 0), -1);
}

TEST(CodeScan, CopyingListsEveryPrefix) {
  Rng r(3);
  for (int zeros : {2, 35, 80}) {
    for (long n = 0; n < 300; ++n) {
      const Bytes b = Noise(r, static_cast<size_t>(n), zeros);
      Bytes copy(static_cast<size_t>(n) + 1, 0xEE);
      std::vector<long> got = {-5}, want = {-5};  // appended to, never cleared
      ZRPlayerCodeScan::CopyFindPrefixes(copy.data(), b.data(), n, got);
      for (long k = 0; k + 3 <= n; ++k)
        if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1) want.push_back(k);
      ASSERT_EQ(got, want) << "zeros " << zeros << " n " << n;
      ASSERT_TRUE(std::equal(b.begin(), b.end(), copy.begin())) << n;
      ASSERT_EQ(copy[static_cast<size_t>(n)], 0xEE) << "wrote past the end, n " << n;
    }
  }
}

TEST(CodeScan, ScannerWalksLikeZRStartCode) {
  Rng r(2);
  for (int round = 0; round < 400; ++round) {
    Bytes b = Noise(r, r.Below(400), round % 2 ? 40 : 5);
    const long n = static_cast<long>(b.size());
    const long start = n > 0 ? static_cast<long>(r.Below(static_cast<uint32_t>(n))) : 0;
    ZRStartCode want(b.data(), n, 0);
    want.pos = static_cast<int>(start);
    ZRPlayerCodeScanner got(b.data(), n, start);
    for (;;) {
      const uint32 w = want.Next();
      ASSERT_EQ(got.Next(), w) << round;
      ASSERT_EQ(got.pos, want.pos) << round;
      if (w == 0) break;
      want.Skip();
      got.Skip();
    }
  }
}

TEST(CodeScan, IndexAnswersLikeAPlainSearch) {
  // A buffer consumed from the front, with the index kept beside it: pieces
  // are appended with the true list of their prefixes or unsearched, the
  // front is dropped, and every answer must be the plain search's.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Rng r(seed);
    Bytes live;
    ZRPlayerCodeIndex index;
    for (int step = 0; step < 300; ++step) {
      const uint32_t op = r.Below(10);
      if (op < 6) {
        const Bytes piece = Noise(r, r.Below(op == 0 ? 3 : 120), static_cast<int>(r.Below(60)));
        const long size0 = static_cast<long>(live.size());
        live.insert(live.end(), piece.begin(), piece.end());
        std::vector<long> list;
        for (long k = 0; k + 3 <= static_cast<long>(piece.size()); ++k)
          if (piece[k] == 0 && piece[k + 1] == 0 && piece[k + 2] == 1) list.push_back(k);
        const bool searched = r.Below(5) != 0;
        index.Appended(live.data(), size0, static_cast<long>(live.size()), searched, list.data(),
                       list.size());
      } else if (op < 9) {
        const long n = static_cast<long>(r.Below(static_cast<uint32_t>(live.size()) + 1));
        live.erase(live.begin(), live.begin() + n);
        index.Drop(n);
      } else {
        live.clear();
        index.Clear();
      }
      const long size = static_cast<long>(live.size());
      for (long pos = 0; pos <= size; pos += 1 + static_cast<long>(r.Below(5))) {
        ASSERT_EQ(index.Find(live.data(), size, pos), PlainFind(live.data(), size, pos))
            << "seed " << seed << " step " << step << " pos " << pos << " from " << index.From()
            << " to " << index.To();
      }
      // A slice the index reports as wholly listed lists every prefix in it.
      const long b = size > 0 ? static_cast<long>(r.Below(static_cast<uint32_t>(size))) : 0;
      const long e = b + static_cast<long>(r.Below(static_cast<uint32_t>(size - b) + 1));
      std::vector<long> slice;
      if (index.Slice(b, e, slice)) {
        std::vector<long> want;
        for (long k = b; k + 3 <= e; ++k)
          if (live[k] == 0 && live[k + 1] == 0 && live[k + 2] == 1) want.push_back(k - b);
        ASSERT_EQ(slice, want) << "seed " << seed << " step " << step;
      }
    }
  }
}
