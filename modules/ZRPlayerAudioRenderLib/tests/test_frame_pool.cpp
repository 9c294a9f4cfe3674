// The frame pool against a plain model: two lists, every record on one.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>

#include "ZRPlayerAudioFramePool.h"

using Record = ZRPlayerAudioFramePool::Record;

TEST(AudioFramePool, SixteenRecordsWithBuffersMadeUpFront) {
  ZRPlayerAudioFramePool pool;
  // Create answers 1 on success and gives every record a buffer of at least 7680 bytes before any
  // is taken, which the loop checks through each record's capacity and data pointer.
  ASSERT_EQ(pool.Create(16, 7680), 1);
  EXPECT_EQ(pool.FreeCount(), 16);
  EXPECT_EQ(pool.ReadyCount(), 0);
  std::set<Record*> taken;
  for (int i = 0; i < 16; ++i) {
    Record* r = pool.TakeFree();
    ASSERT_NE(r, nullptr);
    EXPECT_GE(r->frame.data.capacity, 7680);
    EXPECT_NE(r->frame.data.data, nullptr);
    taken.insert(r);
  }
  // The set keeps each pointer once, so a size of 16 shows that the 16 takes handed out distinct
  // records; the 17th take finds the free list empty and answers null.
  EXPECT_EQ(taken.size(), 16u);
  EXPECT_EQ(pool.TakeFree(), nullptr);
  EXPECT_EQ(pool.FreeCount(), 0);
}

TEST(AudioFramePool, ReadyQueueIsOldestFirstAndTakesBackAtTheHead) {
  ZRPlayerAudioFramePool pool;
  ASSERT_EQ(pool.Create(16, 0), 1);
  Record* a = pool.TakeFree();
  Record* b = pool.TakeFree();
  Record* c = pool.TakeFree();
  pool.PushReady(a);
  pool.PushReady(b);
  pool.PushReady(c);
  EXPECT_EQ(pool.ReadyCount(), 3);
  // PopReady answers the oldest record, and PushReadyFront puts it back at the head, so it comes
  // out again before b.
  EXPECT_EQ(pool.PopReady(), a);
  pool.PushReadyFront(a);
  EXPECT_EQ(pool.PopReady(), a);
  EXPECT_EQ(pool.PopReady(), b);
  const uint32_t before = b->sequence;
  pool.PutFree(b);
  // PutFree raises the sequence; only the increase is checked, not its size.
  EXPECT_GT(b->sequence, before);
  pool.PushReady(a);
  // c and a are still queued, so FreeAllReady returns both and all 16 records are free again.
  pool.FreeAllReady();
  EXPECT_EQ(pool.ReadyCount(), 0);
  EXPECT_EQ(pool.FreeCount(), 16);
  EXPECT_EQ(pool.PopReady(), nullptr);
}

// Random operations against two deques: the pool hands out the same records
// in the same order and every record stays on exactly one list.
TEST(AudioFramePool, RandomOperationsMatchAModel) {
  ZRPlayerAudioFramePool pool;
  ASSERT_EQ(pool.Create(16, 0), 1);
  std::deque<Record*> freeModel;
  for (int i = 0; i < 16; ++i) {
    Record* r = pool.TakeFree();
    freeModel.push_back(r);
  }
  // All 16 are taken and put back in a known order, so freeModel matches the pool's free list from
  // the start.
  for (Record* r : freeModel) pool.PutFree(r);
  std::deque<Record*> readyModel;
  std::vector<Record*> held;
  // The fixed seed makes every run replay the same 20000 operations.
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    switch (rng() % 6) {
      case 0: {
        Record* r = pool.TakeFree();
        Record* want = freeModel.empty() ? nullptr : freeModel.front();
        if (!freeModel.empty()) freeModel.pop_front();
        ASSERT_EQ(r, want);
        if (r != nullptr) held.push_back(r);
        break;
      }
      case 1:
        if (!held.empty()) {
          pool.PushReady(held.back());
          readyModel.push_back(held.back());
          held.pop_back();
        }
        break;
      case 2: {
        Record* r = pool.PopReady();
        Record* want = readyModel.empty() ? nullptr : readyModel.front();
        if (!readyModel.empty()) readyModel.pop_front();
        ASSERT_EQ(r, want);
        if (r != nullptr) held.push_back(r);
        break;
      }
      case 3:
        if (!held.empty()) {
          pool.PushReadyFront(held.back());
          readyModel.push_front(held.back());
          held.pop_back();
        }
        break;
      case 4:
        if (!held.empty()) {
          pool.PutFree(held.back());
          freeModel.push_back(held.back());
          held.pop_back();
        }
        break;
      case 5:
        if (rng() % 50 == 0) {
          pool.FreeAllReady();
          // The model appends the ready records to the free tail in queue order, so the next takes
          // check the order the pool gave them back in.
          for (Record* r : readyModel) freeModel.push_back(r);
          readyModel.clear();
        }
        break;
    }
    ASSERT_EQ(pool.FreeCount(), static_cast<int>(freeModel.size()));
    ASSERT_EQ(pool.ReadyCount(), static_cast<int>(readyModel.size()));
    // Each record is on exactly one of free, ready or held.
    ASSERT_EQ(freeModel.size() + readyModel.size() + held.size(), 16u);
  }
}
