// ZRBuffer: an owning or borrowing byte buffer.
#ifndef ZRBASELIB_ZRBUFFER_H
#define ZRBASELIB_ZRBUFFER_H

#include "ZRBaseLibExport.h"
#include "ZRBaseType.h"
#include "ZRData.h"

// A block of bytes with a valid region, used in one of two fill directions:
//
//  - forward (the usual one): the valid bytes are data[0 .. size);
//  - reverse (only through ReverseAdd): the valid bytes are the last `size`
//    bytes of the block, data[capacity - size .. capacity), and End() is one
//    past the last valid byte.
//
// A buffer is empty (data null, every count 0, flags FLAGS_DELETE), owning
// (FLAGS_DELETE set: the block was allocated here with malloc and is freed
// here) or borrowing (flags 0: the block belongs to someone else).
//
// Ownership of copies. Copying never leads to one block being freed twice:
//
//  - copying an OWNING buffer (copy constructor or assignment) is a deep copy:
//    the copy allocates a block of the same capacity, takes all `capacity`
//    bytes (so both fill directions survive) and owns it; data, size,
//    capacity and readPos then describe the same layout over the new block.
//    When that allocation fails the copy is left empty (data null).
//  - copying a BORROWING or empty buffer copies the five fields as they
//    stand: the copy borrows the same memory (flags 0) and frees nothing.
//  - moving (std::move) hands the block over: the target takes the five
//    fields and the source is left empty.
//
// To hand a block over explicitly use Exchange (swaps all five fields) or
// take the pointer and call ClearDeleteFlag (after which this buffer no
// longer frees it). To borrow memory, SetData. Never assign a ZRData into a
// ZRBuffer through a ZRData reference: that overwrites `data` behind the
// buffer's back.
//
// No operation throws; those that can fail return 1 on success, 0 on failure.
class ZRBASELIB_API ZRBuffer : public ZRData {
 public:
  enum { FLAGS_DELETE = 1 };

  int flags;     // FLAGS_DELETE: the block is freed by this buffer; 0: borrowed
  int capacity;  // bytes allocated (for borrowed memory, the length handed in)
  int readPos;   // leading bytes already consumed by the owner (see Rewind)

  ZRBuffer();
  ZRBuffer(const ZRBuffer& other);
  ZRBuffer(ZRBuffer&& other) noexcept;
  ZRBuffer& operator=(const ZRBuffer& other);
  ZRBuffer& operator=(ZRBuffer&& other) noexcept;
  virtual ~ZRBuffer();

  // When a block exists and capacity >= n: 1, nothing changes (neither size
  // nor content). Otherwise frees an owned block, resets every field,
  // allocates n bytes, capacity = n, size = 0. On failure the buffer is left
  // empty and the result is 0. Alloc(0) on an empty buffer leaves it empty.
  int Alloc(long n);
  // Keeps the content: when a block exists and capacity >= n, 1; otherwise
  // allocates n bytes, copies the old size bytes, frees the old block when
  // owned, flags = FLAGS_DELETE, capacity = n; size and readPos keep their
  // values. On failure the buffer is unchanged and the result is 0.
  int Realloc(long n);

  // Copies the characters of s without the terminating NUL: when the length
  // is nonzero, Alloc(len) then copy; size = len in every case.
  int CopyFrom(const char* s);
  // When both pointer and length are nonzero, Alloc(n) and copy; size = n in
  // every case (also when nothing was copied). A negative n fails.
  int CopyFrom(const ZRData& d);
  int CopyFrom(const uint8* p, long n);

  // Appends n bytes at data + size (forward direction) and size += n. The
  // block grows geometrically so that a run of appends stays linear.
  int Add(const ZRData& d);
  int Add(const uint8* p, long n);
  // Prepends n bytes in the reverse fill direction: afterwards the valid
  // bytes are p[0 .. n) followed by the old valid bytes, ending at End().
  // 0 when p is null; 1 and no change when n < 1. When the block must grow
  // it grows to size + n bytes, or by half again when that is more (so that
  // gathering in many chunks stays linear).
  int ReverseAdd(const uint8* p, long n);

  // Frees an owned block, then borrows the caller's memory: data = p,
  // size = capacity = n, readPos = 0, flags = 0. Returns 1.
  int SetData(ZRData& d);
  int SetData(uint8* p, long n);

  // Frees an owned block; every field 0 and flags = FLAGS_DELETE. Returns 1.
  int Free();
  // size = 0 and readPos = 0; the block stays. Returns 1.
  int Reset();
  // When readPos > 0: moves data[readPos .. size) to the front, size -=
  // readPos, readPos = 0 (a readPos beyond size empties the buffer). Returns 1.
  int Rewind();
  // flags = 0: this buffer no longer frees its block; ownership passes to
  // whoever took the pointer. Returns 1.
  int ClearDeleteFlag();
  // Swaps all five fields with other. 1, or 0 when other is null.
  int Exchange(ZRBuffer* other);

  // data + capacity: one past the last valid byte in the reverse direction.
  uint8* End() const { return data + capacity; }
};

#endif  // ZRBASELIB_ZRBUFFER_H
