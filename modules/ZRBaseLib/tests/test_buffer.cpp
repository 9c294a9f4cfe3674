#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ZRBuffer.h"
#include "ZRData.h"

namespace {

std::string Text(const uint8* p, int n) { return std::string(reinterpret_cast<const char*>(p), n); }
std::string Valid(const ZRBuffer& b) { return Text(b.data, b.size); }
std::string ValidReverse(const ZRBuffer& b) { return Text(b.End() - b.size, b.size); }
uint8* U(const char* s) { return reinterpret_cast<uint8*>(const_cast<char*>(s)); }

void ExpectEmpty(const ZRBuffer& b) {
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(b.capacity, 0);
  EXPECT_EQ(b.readPos, 0);
  EXPECT_EQ(b.flags, ZRBuffer::FLAGS_DELETE);
}

TEST(ZRData, DefaultIsNullAndInvalid) {
  ZRData d;
  EXPECT_EQ(d.data, nullptr);
  EXPECT_EQ(d.size, 0);
  EXPECT_EQ(d.IsValid(), 0);
  uint8 x = 1;
  d.data = &x;
  EXPECT_EQ(d.IsValid(), 0);
  d.size = 1;
  EXPECT_EQ(d.IsValid(), 1);
}

TEST(ZRData, AssignmentCopiesBothFields) {
  uint8 x[4] = {1, 2, 3, 4};
  ZRData a(x, 4), b;
  b = a;
  EXPECT_EQ(b.data, x);
  EXPECT_EQ(b.size, 4);
}

TEST(ZRData, IsSameData) {
  uint8 x[3] = {1, 2, 3}, y[3] = {1, 2, 3}, z[3] = {1, 2, 4};
  ZRData empty, dx(x, 3), dy(y, 3), dz(z, 3), dshort(x, 2), dnull(nullptr, 3);
  EXPECT_EQ(empty.IsSameData(nullptr), 1);
  EXPECT_EQ(dx.IsSameData(nullptr), 0);
  EXPECT_EQ(ZRData(x, 0).IsSameData(nullptr), 1);
  EXPECT_EQ(dx.IsSameData(&dshort), 0);  // different sizes
  EXPECT_EQ(dx.IsSameData(&dnull), 1);   // null on one side
  EXPECT_EQ(dx.IsSameData(&dx), 1);      // same pointer
  EXPECT_EQ(dx.IsSameData(&dy), 1);      // equal bytes
  EXPECT_EQ(dx.IsSameData(&dz), 0);      // different bytes
  EXPECT_EQ(empty.IsSameData(&empty), 1);
}

TEST(ZRBuffer, FreshBufferIsEmptyAndOwning) {
  ZRBuffer b;
  ExpectEmpty(b);
}

TEST(ZRBuffer, AllocKeepsContentAndSizeWhenLargeEnough) {
  ZRBuffer b;
  ASSERT_EQ(b.CopyFrom("ABCDEF"), 1);
  uint8* block = b.data;
  int cap = b.capacity;
  b.readPos = 2;
  EXPECT_EQ(b.Alloc(3), 1);
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.capacity, cap);
  EXPECT_EQ(b.size, 6);
  EXPECT_EQ(b.readPos, 2);
  EXPECT_EQ(Valid(b), "ABCDEF");
}

TEST(ZRBuffer, AllocLargerDropsEverything) {
  ZRBuffer b;
  ASSERT_EQ(b.CopyFrom("ABC"), 1);
  b.readPos = 1;
  EXPECT_EQ(b.Alloc(100), 1);
  EXPECT_NE(b.data, nullptr);
  EXPECT_EQ(b.capacity, 100);
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(b.readPos, 0);
  EXPECT_EQ(b.flags, ZRBuffer::FLAGS_DELETE);
}

TEST(ZRBuffer, AllocOverBorrowedMemoryDoesNotFreeIt) {
  uint8 mem[4] = {1, 2, 3, 4};
  ZRBuffer b;
  b.SetData(mem, 4);
  EXPECT_EQ(b.Alloc(4), 1);  // large enough: nothing changes, still borrowed
  EXPECT_EQ(b.data, mem);
  EXPECT_EQ(b.flags, 0);
  EXPECT_EQ(b.Alloc(8), 1);  // grows: a block of its own (ASan catches a free of mem)
  EXPECT_NE(b.data, mem);
  EXPECT_EQ(b.flags, ZRBuffer::FLAGS_DELETE);
  EXPECT_EQ(b.capacity, 8);
}

TEST(ZRBuffer, AllocRejectsImpossibleSizes) {
  ZRBuffer b;
  EXPECT_EQ(b.Alloc(-1), 0);
  EXPECT_EQ(b.Alloc(0), 1);
  ExpectEmpty(b);
}

TEST(ZRBuffer, ReallocKeepsContentSizeAndReadPos) {
  ZRBuffer b;
  ASSERT_EQ(b.CopyFrom("ABCD"), 1);
  b.readPos = 1;
  EXPECT_EQ(b.Realloc(2), 1);  // already large enough
  EXPECT_EQ(b.capacity, 4);
  EXPECT_EQ(b.Realloc(64), 1);
  EXPECT_EQ(b.capacity, 64);
  EXPECT_EQ(b.size, 4);
  EXPECT_EQ(b.readPos, 1);
  EXPECT_EQ(Valid(b), "ABCD");
}

TEST(ZRBuffer, ReallocOfBorrowedMemoryTakesACopy) {
  uint8 mem[3] = {'x', 'y', 'z'};
  ZRBuffer b;
  b.SetData(mem, 3);
  EXPECT_EQ(b.Realloc(10), 1);
  EXPECT_NE(b.data, mem);
  EXPECT_EQ(b.flags, ZRBuffer::FLAGS_DELETE);
  EXPECT_EQ(Valid(b), "xyz");
  EXPECT_EQ(Text(mem, 3), "xyz");
}

TEST(ZRBuffer, CopyFromText) {
  ZRBuffer b;
  EXPECT_EQ(b.CopyFrom("hello"), 1);
  EXPECT_EQ(b.size, 5);
  EXPECT_EQ(b.capacity, 5);  // the NUL is not copied
  EXPECT_EQ(Valid(b), "hello");
  EXPECT_EQ(b.CopyFrom(""), 1);
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(b.capacity, 5);  // block untouched
}

TEST(ZRBuffer, CopyFromNullOrZeroSetsSizeWithoutTouchingTheBlock) {
  ZRBuffer b;
  ASSERT_EQ(b.CopyFrom("ABCDEF"), 1);
  uint8* block = b.data;
  EXPECT_EQ(b.CopyFrom(nullptr, 3), 1);
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.size, 3);
  EXPECT_EQ(Valid(b), "ABC");
  EXPECT_EQ(b.CopyFrom(U("zz"), 0), 1);
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(Text(block, 6), "ABCDEF");
  ZRData d;
  EXPECT_EQ(b.CopyFrom(d), 1);
  EXPECT_EQ(b.size, 0);
}

TEST(ZRBuffer, CopyFromData) {
  ZRBuffer b;
  ZRData d(U("data!"), 5);
  EXPECT_EQ(b.CopyFrom(d), 1);
  EXPECT_NE(b.data, d.data);
  EXPECT_EQ(Valid(b), "data!");
}

TEST(ZRBuffer, CopyFromOwnBytes) {
  ZRBuffer b;
  ASSERT_EQ(b.CopyFrom("ABCDEF"), 1);
  EXPECT_EQ(b.CopyFrom(b.data + 2, 4), 1);
  EXPECT_EQ(Valid(b), "CDEF");
}

TEST(ZRBuffer, AddAppends) {
  ZRBuffer b;
  EXPECT_EQ(b.Add(U("AB"), 2), 1);
  EXPECT_EQ(b.Add(ZRData(U("CDE"), 3)), 1);
  EXPECT_EQ(b.Add(U("F"), 0), 1);
  EXPECT_EQ(b.Add(nullptr, 0), 1);
  EXPECT_EQ(b.Add(nullptr, 2), 0);
  EXPECT_EQ(Valid(b), "ABCDE");
  EXPECT_GE(b.capacity, 5);
  EXPECT_EQ(b.flags, ZRBuffer::FLAGS_DELETE);
}

TEST(ZRBuffer, AddManySmallPiecesGrowsGeometrically) {
  ZRBuffer b;
  std::string expect;
  int reallocations = 0;
  uint8* last = nullptr;
  for (int i = 0; i < 20000; ++i) {
    uint8 c = static_cast<uint8>('a' + i % 26);
    ASSERT_EQ(b.Add(&c, 1), 1);
    expect.push_back(static_cast<char>(c));
    if (b.data != last) ++reallocations, last = b.data;
  }
  EXPECT_EQ(Valid(b), expect);
  EXPECT_LT(reallocations, 40);
}

TEST(ZRBuffer, AddOwnBytesWhileGrowing) {
  ZRBuffer b;
  ASSERT_EQ(b.CopyFrom("ABCD"), 1);
  ASSERT_EQ(b.capacity, 4);
  EXPECT_EQ(b.Add(b.data, b.size), 1);  // source is the block being replaced
  EXPECT_EQ(Valid(b), "ABCDABCD");
}

TEST(ZRBuffer, AddIntoBorrowedMemoryWithRoom) {
  uint8 mem[8] = {'x', 'y', 0, 0, 0, 0, 0, 0};
  ZRBuffer b;
  b.SetData(mem, 8);
  b.size = 2;
  EXPECT_EQ(b.Add(U("zw"), 2), 1);
  EXPECT_EQ(b.data, mem);
  EXPECT_EQ(Text(mem, 4), "xyzw");
  EXPECT_EQ(b.Add(U("0123456789"), 10), 1);  // no room: takes a block of its own
  EXPECT_NE(b.data, mem);
  EXPECT_EQ(b.flags, ZRBuffer::FLAGS_DELETE);
  EXPECT_EQ(Valid(b), "xyzw0123456789");
}

TEST(ZRBuffer, ReverseAddBuildsFromTheEnd) {
  ZRBuffer b;
  EXPECT_EQ(b.ReverseAdd(U("CD"), 2), 1);
  EXPECT_EQ(b.ReverseAdd(U("AB"), 2), 1);
  EXPECT_EQ(b.size, 4);
  EXPECT_EQ(b.capacity, 4);
  EXPECT_EQ(ValidReverse(b), "ABCD");
  EXPECT_EQ(Text(b.End() - 4, 4), "ABCD");
}

TEST(ZRBuffer, ReverseAddUsesRoomInFrontOfTheValidBytes) {
  ZRBuffer b;
  ASSERT_EQ(b.Alloc(10), 1);
  EXPECT_EQ(b.ReverseAdd(U("XYZ"), 3), 1);
  uint8* block = b.data;
  EXPECT_EQ(b.ReverseAdd(U("UVW"), 3), 1);
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.capacity, 10);
  EXPECT_EQ(ValidReverse(b), "UVWXYZ");
  EXPECT_EQ(b.ReverseAdd(U("0123456"), 7), 1);  // grows by half again: 15
  EXPECT_EQ(b.capacity, 15);
  EXPECT_EQ(b.size, 13);
  EXPECT_EQ(ValidReverse(b), "0123456UVWXYZ");
  EXPECT_EQ(Text(b.End() - 13, 13), "0123456UVWXYZ");
}

TEST(ZRBuffer, ReverseAddInManyChunksGrowsGeometrically) {
  // 16 MiB gathered from its end in 64 KiB chunks, as a file is read
  // backwards: the block is replaced a dozen times, not once per chunk
  // (which copied everything gathered each time: quadratic).
  ZRBuffer b;
  std::string chunk(65536, 'x');
  int blocks = 0;
  const uint8* last = nullptr;
  for (int i = 0; i < 256; ++i) {
    chunk[0] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(b.ReverseAdd(U(chunk.c_str()), static_cast<long>(chunk.size())), 1);
    if (b.data != last) ++blocks;
    last = b.data;
  }
  EXPECT_EQ(b.size, 256 * 65536);
  EXPECT_LE(blocks, 16);
  // The chunks lie in the order they were put in front: the last one first.
  EXPECT_EQ(b.End()[-b.size], 'a' + 255 % 26);
  EXPECT_EQ(b.End()[-65536], 'a');
}

TEST(ZRBuffer, ReverseAddArguments) {
  ZRBuffer b;
  EXPECT_EQ(b.ReverseAdd(nullptr, 3), 0);
  EXPECT_EQ(b.ReverseAdd(U("A"), 0), 1);
  ExpectEmpty(b);
}

TEST(ZRBuffer, ReverseAddOfOwnBytes) {
  ZRBuffer b;
  ASSERT_EQ(b.ReverseAdd(U("AB"), 2), 1);
  EXPECT_EQ(b.ReverseAdd(b.End() - 2, 2), 1);
  EXPECT_EQ(ValidReverse(b), "ABAB");
}

TEST(ZRBuffer, SetDataBorrowsAndNeverFrees) {
  uint8 mem[5] = {1, 2, 3, 4, 5};
  {
    ZRBuffer b;
    ASSERT_EQ(b.CopyFrom("owned"), 1);  // freed by SetData (ASan checks leaks)
    b.readPos = 3;
    EXPECT_EQ(b.SetData(mem, 5), 1);
    EXPECT_EQ(b.data, mem);
    EXPECT_EQ(b.size, 5);
    EXPECT_EQ(b.capacity, 5);
    EXPECT_EQ(b.readPos, 0);
    EXPECT_EQ(b.flags, 0);
    ZRData d(mem + 1, 2);
    EXPECT_EQ(b.SetData(d), 1);
    EXPECT_EQ(b.data, mem + 1);
    EXPECT_EQ(b.size, 2);
  }  // the destructor must not free mem
  EXPECT_EQ(mem[4], 5);
}

TEST(ZRBuffer, FreeAndReset) {
  ZRBuffer b;
  ASSERT_EQ(b.CopyFrom("ABC"), 1);
  b.readPos = 1;
  uint8* block = b.data;
  EXPECT_EQ(b.Reset(), 1);
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(b.readPos, 0);
  EXPECT_EQ(b.capacity, 3);
  EXPECT_EQ(b.Free(), 1);
  ExpectEmpty(b);
  uint8 mem[2];
  b.SetData(mem, 2);
  b.Free();
  ExpectEmpty(b);
}

TEST(ZRBuffer, RewindDropsConsumedBytes) {
  ZRBuffer b;
  ASSERT_EQ(b.CopyFrom("ABCDEF"), 1);
  b.readPos = 3;
  EXPECT_EQ(b.Rewind(), 1);
  EXPECT_EQ(Valid(b), "DEF");
  EXPECT_EQ(b.readPos, 0);
  EXPECT_EQ(b.Rewind(), 1);  // readPos 0: nothing
  EXPECT_EQ(Valid(b), "DEF");
  b.readPos = 3;  // everything consumed
  b.Rewind();
  EXPECT_EQ(b.size, 0);
  EXPECT_EQ(b.readPos, 0);
  ASSERT_EQ(b.CopyFrom("AB"), 1);
  b.readPos = 9;  // beyond size: empties, no out-of-range move
  b.Rewind();
  EXPECT_EQ(b.size, 0);
}

TEST(ZRBuffer, ClearDeleteFlagHandsTheBlockOver) {
  uint8* taken = nullptr;
  {
    ZRBuffer b;
    ASSERT_EQ(b.CopyFrom("keep"), 1);
    taken = b.data;
    EXPECT_EQ(b.ClearDeleteFlag(), 1);
    EXPECT_EQ(b.flags, 0);
  }
  EXPECT_EQ(Text(taken, 4), "keep");  // still valid: the buffer did not free it
  ZRBuffer owner;
  owner.SetData(taken, 4);
  owner.flags = ZRBuffer::FLAGS_DELETE;  // the taker now owns it and frees it
}

TEST(ZRBuffer, ExchangeSwapsAllFiveFields) {
  uint8 mem[3] = {7, 8, 9};
  ZRBuffer a, b;
  ASSERT_EQ(a.CopyFrom("owned"), 1);
  a.readPos = 2;
  b.SetData(mem, 3);
  uint8* block = a.data;
  EXPECT_EQ(a.Exchange(&b), 1);
  EXPECT_EQ(a.data, mem);
  EXPECT_EQ(a.size, 3);
  EXPECT_EQ(a.capacity, 3);
  EXPECT_EQ(a.flags, 0);
  EXPECT_EQ(a.readPos, 0);
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.size, 5);
  EXPECT_EQ(b.capacity, 5);
  EXPECT_EQ(b.flags, ZRBuffer::FLAGS_DELETE);
  EXPECT_EQ(b.readPos, 2);
  EXPECT_EQ(a.Exchange(nullptr), 0);
}

// Copies of an owning buffer are deep: each copy frees only its own block.
TEST(ZRBuffer, CopyOfOwningBufferIsDeep) {
  auto* a = new ZRBuffer;
  ASSERT_EQ(a->CopyFrom("ABCDEF"), 1);
  a->readPos = 2;
  ZRBuffer b(*a);
  EXPECT_NE(b.data, a->data);
  EXPECT_EQ(b.flags, ZRBuffer::FLAGS_DELETE);
  EXPECT_EQ(b.size, 6);
  EXPECT_EQ(b.capacity, 6);
  EXPECT_EQ(b.readPos, 2);
  EXPECT_EQ(Valid(b), "ABCDEF");
  b.data[0] = 'x';
  EXPECT_EQ(a->data[0], 'A');
  delete a;  // frees a's block only
  EXPECT_EQ(Valid(b), "xBCDEF");
}

TEST(ZRBuffer, CopyKeepsTheReverseLayout) {
  ZRBuffer a;
  ASSERT_EQ(a.Alloc(8), 1);
  ASSERT_EQ(a.ReverseAdd(U("tail"), 4), 1);
  ZRBuffer b = a;
  EXPECT_EQ(b.capacity, 8);
  EXPECT_EQ(ValidReverse(b), "tail");
}

TEST(ZRBuffer, AssignmentOfOwningBufferIsDeep) {
  ZRBuffer a, b;
  ASSERT_EQ(a.CopyFrom("first"), 1);
  ASSERT_EQ(b.CopyFrom("second, longer"), 1);  // b's old block is freed
  b = a;
  EXPECT_NE(b.data, a.data);
  EXPECT_EQ(Valid(b), "first");
  ZRBuffer& self = b;
  b = self;  // self-assignment keeps everything
  EXPECT_EQ(Valid(b), "first");
  a.Free();
  EXPECT_EQ(Valid(b), "first");
}

TEST(ZRBuffer, CopyOfBorrowingBufferBorrowsTheSameMemory) {
  uint8 mem[4] = {'w', 'x', 'y', 'z'};
  ZRBuffer a;
  a.SetData(mem, 4);
  ZRBuffer b(a), c;
  c = a;
  EXPECT_EQ(b.data, mem);
  EXPECT_EQ(b.flags, 0);
  EXPECT_EQ(c.data, mem);
  EXPECT_EQ(c.flags, 0);
  EXPECT_EQ(c.size, 4);
}  // none of the three frees mem

TEST(ZRBuffer, CopyOfEmptyBufferIsEmpty) {
  ZRBuffer a;
  ZRBuffer b(a);
  ExpectEmpty(b);
}

TEST(ZRBuffer, MoveHandsTheBlockOver) {
  ZRBuffer a;
  ASSERT_EQ(a.CopyFrom("moved"), 1);
  uint8* block = a.data;
  ZRBuffer b(std::move(a));
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.flags, ZRBuffer::FLAGS_DELETE);
  ExpectEmpty(a);
  ZRBuffer c;
  ASSERT_EQ(c.CopyFrom("old"), 1);
  c = std::move(b);
  EXPECT_EQ(c.data, block);
  ExpectEmpty(b);
  EXPECT_EQ(Valid(c), "moved");
}

TEST(ZRBuffer, BuffersInAVectorSurviveGrowth) {
  std::vector<ZRBuffer> v;
  for (int i = 0; i < 50; ++i) {
    v.emplace_back();
    ASSERT_EQ(v.back().CopyFrom(std::to_string(i).c_str()), 1);
  }
  std::vector<ZRBuffer> copy = v;
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(Valid(v[i]), std::to_string(i));
    EXPECT_EQ(Valid(copy[i]), std::to_string(i));
    EXPECT_NE(v[i].data, copy[i].data);
  }
}

TEST(ZRBuffer, EndIsDataPlusCapacity) {
  ZRBuffer b;
  ASSERT_EQ(b.Alloc(12), 1);
  EXPECT_EQ(b.End(), b.data + 12);
}

}  // namespace
