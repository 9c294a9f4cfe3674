#include "ZRBuffer.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "ZRData.h"

int ZRData::IsSameData(const ZRData* other) const {
  if (other == nullptr) return data == nullptr || size == 0 ? 1 : 0;
  if (size != other->size) return 0;
  if (data == nullptr || other->data == nullptr || size == 0 || data == other->data) return 1;
  if (size < 0) return 1;
  return std::memcmp(data, other->data, static_cast<size_t>(size)) == 0 ? 1 : 0;
}

namespace {

// True when p points into the block [b, b + cap): the caller is handing in
// bytes of the buffer's own block, which must be read before it is freed.
bool Inside(const uint8* p, const uint8* b, int cap) {
  if (b == nullptr || p == nullptr) return false;
  auto up = reinterpret_cast<uintptr_t>(p);
  auto ub = reinterpret_cast<uintptr_t>(b);
  return up >= ub && up < ub + static_cast<uintptr_t>(cap);
}

}  // namespace

ZRBuffer::ZRBuffer() : flags(FLAGS_DELETE), capacity(0), readPos(0) {}

ZRBuffer::ZRBuffer(const ZRBuffer& other) : ZRData(), flags(FLAGS_DELETE), capacity(0), readPos(0) {
  *this = other;
}

ZRBuffer::ZRBuffer(ZRBuffer&& other) noexcept
    : ZRData(other.data, other.size),
      flags(other.flags),
      capacity(other.capacity),
      readPos(other.readPos) {
  other.data = nullptr;
  other.size = 0;
  other.flags = FLAGS_DELETE;
  other.capacity = 0;
  other.readPos = 0;
}

ZRBuffer& ZRBuffer::operator=(const ZRBuffer& other) {
  if (this == &other) return *this;
  if ((other.flags & FLAGS_DELETE) && other.data != nullptr) {
    // Deep copy of an owned block: the copy owns a block of its own.
    uint8* p = static_cast<uint8*>(std::malloc(other.capacity > 0 ? other.capacity : 1));
    if (p == nullptr) {
      Free();
      return *this;
    }
    if (other.capacity > 0) std::memcpy(p, other.data, static_cast<size_t>(other.capacity));
    Free();
    data = p;
    size = other.size;
    flags = FLAGS_DELETE;
    capacity = other.capacity;
    readPos = other.readPos;
  } else {
    // Borrowed or empty: the copy borrows the same memory.
    Free();
    data = other.data;
    size = other.size;
    flags = other.flags;
    capacity = other.capacity;
    readPos = other.readPos;
  }
  return *this;
}

ZRBuffer& ZRBuffer::operator=(ZRBuffer&& other) noexcept {
  if (this == &other) return *this;
  Free();
  Exchange(&other);
  return *this;
}

ZRBuffer::~ZRBuffer() { Free(); }

int ZRBuffer::Alloc(long n) {
  if (n < 0 || n > INT_MAX) return 0;
  if (data != nullptr && capacity >= n) return 1;
  Free();
  if (n == 0) return 1;
  data = static_cast<uint8*>(std::malloc(static_cast<size_t>(n)));
  if (data == nullptr) return 0;
  capacity = static_cast<int>(n);
  return 1;
}

int ZRBuffer::Realloc(long n) {
  if (n < 0 || n > INT_MAX) return 0;
  if (data != nullptr && capacity >= n) return 1;
  if (n == 0) return 1;
  uint8* p = static_cast<uint8*>(std::malloc(static_cast<size_t>(n)));
  if (p == nullptr) return 0;
  if (data != nullptr) {
    int keep = size < capacity ? size : capacity;
    if (keep > 0) std::memcpy(p, data, static_cast<size_t>(keep));
    if (flags & FLAGS_DELETE) std::free(data);
  }
  data = p;
  flags = FLAGS_DELETE;
  capacity = static_cast<int>(n);
  return 1;
}

int ZRBuffer::CopyFrom(const char* s) {
  size_t len = s != nullptr ? std::strlen(s) : 0;
  if (len > static_cast<size_t>(INT_MAX)) return 0;
  return CopyFrom(reinterpret_cast<const uint8*>(s), static_cast<long>(len));
}

int ZRBuffer::CopyFrom(const ZRData& d) { return CopyFrom(d.data, d.size); }

int ZRBuffer::CopyFrom(const uint8* p, long n) {
  if (n < 0 || n > INT_MAX) return 0;
  if (p != nullptr && n != 0) {
    // Bytes from our own block survive Alloc: a block that holds them is
    // already large enough and is kept.
    if (!Alloc(n)) return 0;
    std::memmove(data, p, static_cast<size_t>(n));
  }
  size = static_cast<int>(n);
  return 1;
}

int ZRBuffer::Add(const ZRData& d) { return Add(d.data, d.size); }

int ZRBuffer::Add(const uint8* p, long n) {
  if (n < 1) return 1;
  if (p == nullptr) return 0;
  int used = size > 0 ? size : 0;
  long need = static_cast<long>(used) + n;
  if (need > INT_MAX) return 0;
  if (data == nullptr || capacity < need) {
    // Grow by half again so that appends stay linear overall.
    long grow = static_cast<long>(capacity) + capacity / 2;
    long want = need > grow ? need : grow;
    if (want > INT_MAX) want = INT_MAX;
    bool own = Inside(p, data, capacity);
    long at = own ? static_cast<long>(p - data) : 0;
    if (!Realloc(want) && !Realloc(need)) return 0;
    if (own) p = data + at;
  }
  std::memmove(data + used, p, static_cast<size_t>(n));
  size = static_cast<int>(need);
  return 1;
}

int ZRBuffer::ReverseAdd(const uint8* p, long n) {
  if (p == nullptr) return 0;
  if (n < 1) return 1;
  int used = size > 0 ? size : 0;
  if (data == nullptr) used = 0;
  if (used > capacity) used = capacity;
  long m = static_cast<long>(used) + n;
  if (m > INT_MAX) return 0;
  if (data == nullptr || m > capacity) {
    // Grow by half again, as Add does, so that a file gathered from its end
    // in chunks is copied a bounded number of times, not once per chunk.
    long want = static_cast<long>(capacity) + capacity / 2;
    if (want < m) want = m;
    if (want > INT_MAX) want = INT_MAX;
    uint8* nb = static_cast<uint8*>(std::malloc(static_cast<size_t>(want)));
    if (nb == nullptr && want > m) {
      want = m;
      nb = static_cast<uint8*>(std::malloc(static_cast<size_t>(want)));
    }
    if (nb == nullptr) return 0;
    // The new bytes go right in front of the old ones at the end of the new
    // block; copy them before the old block goes away (they may be part of
    // it).
    uint8* const front = nb + want - m;
    std::memcpy(front, p, static_cast<size_t>(n));
    if (used > 0) std::memcpy(front + n, data + capacity - used, static_cast<size_t>(used));
    if (data != nullptr && (flags & FLAGS_DELETE)) std::free(data);
    data = nb;
    capacity = static_cast<int>(want);
    flags = FLAGS_DELETE;
  } else {
    std::memmove(data + capacity - used - n, p, static_cast<size_t>(n));
  }
  size = static_cast<int>(m);
  return 1;
}

int ZRBuffer::SetData(ZRData& d) { return SetData(d.data, d.size); }

int ZRBuffer::SetData(uint8* p, long n) {
  Free();
  data = p;
  size = static_cast<int>(n);
  capacity = static_cast<int>(n);
  readPos = 0;
  flags = 0;
  return 1;
}

int ZRBuffer::Free() {
  if (data != nullptr && (flags & FLAGS_DELETE)) std::free(data);
  data = nullptr;
  size = 0;
  flags = FLAGS_DELETE;
  capacity = 0;
  readPos = 0;
  return 1;
}

int ZRBuffer::Reset() {
  size = 0;
  readPos = 0;
  return 1;
}

int ZRBuffer::Rewind() {
  if (readPos <= 0) return 1;
  if (readPos >= size) {
    size = 0;
  } else {
    std::memmove(data, data + readPos, static_cast<size_t>(size - readPos));
    size -= readPos;
  }
  readPos = 0;
  return 1;
}

int ZRBuffer::ClearDeleteFlag() {
  flags = 0;
  return 1;
}

int ZRBuffer::Exchange(ZRBuffer* other) {
  if (other == nullptr) return 0;
  if (other == this) return 1;
  uint8* d = data;
  int s = size, f = flags, c = capacity, r = readPos;
  data = other->data;
  size = other->size;
  flags = other->flags;
  capacity = other->capacity;
  readPos = other->readPos;
  other->data = d;
  other->size = s;
  other->flags = f;
  other->capacity = c;
  other->readPos = r;
  return 1;
}
