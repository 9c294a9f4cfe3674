#include "ZRPlayerCodeScan.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZR_CODESCAN_X86 1
#endif

namespace {

// Tests the candidates of a mask of zero pairs (bit i: q[base + i] and
// q[base + i + 1] are 0) in order; the first with 01 after the pair, or -1.
// Candidates beyond last end the search (*done).
inline long FirstCode(const uint8* q, long base, uint64_t m, long last, bool* done) {
  while (m != 0) {
    const long c = base + __builtin_ctzll(m);
    if (c > last) {
      *done = true;
      return -1;
    }
    if (q[c + 2] == 1) return c;
    m &= m - 1;
  }
  return -1;
}

long Tail(const uint8* q, long k, long last) {
  for (; k <= last; ++k) {
    if (q[k + 1] != 0) {
      ++k;  // q[k + 1] cannot start a pair either
      continue;
    }
    if (q[k] == 0 && q[k + 2] == 1) return k;
  }
  return -1;
}

#if defined(ZR_CODESCAN_X86)

long FindSse2(const uint8* q, long n, long k) {
  const long last = n - 4;
  const __m128i z = _mm_setzero_si128();
  // 32 candidates a round; the loads reach k + 32 < n.
  for (; k + 33 <= n; k += 32) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k + 1));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k + 16));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k + 17));
    const __m128i m0 = _mm_cmpeq_epi8(_mm_or_si128(a0, b0), z);
    const __m128i m1 = _mm_cmpeq_epi8(_mm_or_si128(a1, b1), z);
    if (_mm_movemask_epi8(_mm_or_si128(m0, m1)) == 0) continue;
    const uint64_t m = static_cast<uint32_t>(_mm_movemask_epi8(m0)) |
                       (static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m1))) << 16);
    bool done = false;
    const long c = FirstCode(q, k, m, last, &done);
    if (c >= 0 || done) return c;
  }
  return Tail(q, k, last);
}

__attribute__((target("avx2"))) long FindAvx2(const uint8* q, long n, long k) {
  const long last = n - 4;
  const __m256i z = _mm256_setzero_si256();
  // 64 candidates a round; the loads reach k + 64 < n.
  for (; k + 65 <= n; k += 64) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k + 1));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k + 33));
    const __m256i m0 = _mm256_cmpeq_epi8(_mm256_or_si256(a0, b0), z);
    const __m256i m1 = _mm256_cmpeq_epi8(_mm256_or_si256(a1, b1), z);
    if (_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1))) continue;
    const uint64_t m =
        static_cast<uint32_t>(_mm256_movemask_epi8(m0)) |
        (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m1))) << 32);
    bool done = false;
    const long c = FirstCode(q, k, m, last, &done);
    if (c >= 0 || done) return c;
  }
  return FindSse2(q, n, k);
}

// Copies n bytes and lists the prefixes lying wholly inside them, testing
// the bytes for zero while they pass through the registers.
__attribute__((target("avx2"))) void CopyFindAvx2(uint8* dst, const uint8* src, long n,
                                                  std::vector<long>& out) {
  const __m256i z = _mm256_setzero_si256();
  long k = 0;
  uint64_t carry = 0;  // 1: the byte before this block is 0
  // Ask for every line of the input at once: a datagram's worth of bytes
  // that is not in the cache then arrives in about the time of one miss
  // instead of one miss after another.
  for (long i = 0; i < n; i += 64)
    _mm_prefetch(reinterpret_cast<const char*>(src + i), _MM_HINT_T0);
  // 128 bytes a step: the four loads go out together, so the input (which
  // comes from memory, not from the cache) streams in at the rate memcpy
  // gets; the zero test of the whole step is one branch.
  for (; k + 128 <= n; k += 128) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k + 32));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k + 64));
    const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), v0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k + 32), v1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k + 64), v2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k + 96), v3);
    const __m256i anyZero =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, z), _mm256_cmpeq_epi8(v1, z)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v2, z), _mm256_cmpeq_epi8(v3, z)));
    if (carry == 0 && _mm256_testz_si256(anyZero, anyZero)) continue;
    const __m256i vs[4] = {v0, v1, v2, v3};
    for (int j = 0; j < 4; ++j) {
      const long b = k + 32 * j;
      const uint64_t zeros =
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(vs[j], z)));
      if ((zeros | carry) != 0) {
        const uint64_t zz = (zeros << 1) | carry;
        uint64_t pairs = zz & (zz >> 1);
        while (pairs != 0) {
          const long c = b - 1 + __builtin_ctzll(pairs);
          if (c + 2 < n && src[c + 2] == 1) out.push_back(c);
          pairs &= pairs - 1;
        }
      }
      carry = zeros >> 31;
    }
  }
  for (; k + 32 <= n; k += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), v);
    const uint64_t zeros = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, z)));
    if ((zeros | carry) != 0) {
      // Bit j of zz stands for byte k - 1 + j; a pair starts where two
      // neighbouring bits are set.
      const uint64_t zz = (zeros << 1) | carry;
      uint64_t pairs = zz & (zz >> 1);
      while (pairs != 0) {
        const long c = k - 1 + __builtin_ctzll(pairs);
        if (c + 2 < n && src[c + 2] == 1) out.push_back(c);
        pairs &= pairs - 1;
      }
    }
    carry = zeros >> 31;
  }
  // The rest byte by byte, with the pair that may start on the last byte of
  // the vector part.
  for (long c = k > 0 ? k - 1 : 0; c < n; ++c) {
    if (c >= k) dst[c] = src[c];
    if (c + 2 < n && src[c] == 0 && src[c + 1] == 0 && src[c + 2] == 1) out.push_back(c);
  }
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

#endif

}  // namespace

namespace ZRPlayerCodeScan {

long FindPrefix(const uint8* q, long n, long from) {
  if (q == nullptr || from < 0 || n - from < 4) return -1;
#if defined(ZR_CODESCAN_X86)
  return HaveAvx2() ? FindAvx2(q, n, from) : FindSse2(q, n, from);
#else
  return Tail(q, from, n - 4);
#endif
}

void CopyFindPrefixes(uint8* dst, const uint8* src, long n, std::vector<long>& out) {
  if (dst == nullptr || src == nullptr || n <= 0) return;
#if defined(ZR_CODESCAN_X86)
  if (HaveAvx2()) {
    CopyFindAvx2(dst, src, n, out);
    return;
  }
#endif
  std::memcpy(dst, src, static_cast<size_t>(n));
  for (long k = FindPrefix(dst, n, 0); k >= 0; k = FindPrefix(dst, n, k + 1)) out.push_back(k);
  if (n >= 3 && dst[n - 3] == 0 && dst[n - 2] == 0 && dst[n - 1] == 1) out.push_back(n - 3);
}

}  // namespace ZRPlayerCodeScan
