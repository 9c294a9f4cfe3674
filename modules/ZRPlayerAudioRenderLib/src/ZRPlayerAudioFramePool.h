// The renderer's frame records: a fixed number of DecodedAudioFrames made
// when the renderer opens, each on exactly one of two lists, the free list
// or the ready queue (oldest first). Queueing takes a free record, fills it
// and appends it to the ready queue; the feeder takes the oldest ready
// record and gives it back to the free list once it is written. Every list
// operation takes the pool's own lock, which may be taken under the
// renderer's lock but never the other way round.
#ifndef ZRPLAYERAUDIORENDERLIB_ZRPLAYERAUDIOFRAMEPOOL_H
#define ZRPLAYERAUDIORENDERLIB_ZRPLAYERAUDIOFRAMEPOOL_H

#include <cstdint>

#include "ZRLock.h"
#include "ZRPlayerMediaDecoded.h"

class ZRPlayerAudioFramePool {
 public:
  struct Record {
    Record* prev = nullptr;
    Record* next = nullptr;
    uint32_t sequence = 0;  // bumped each time the record returns to the free list
    ZRPlayerMedia::DecodedAudioFrame frame;
  };

  ZRPlayerAudioFramePool() = default;
  ~ZRPlayerAudioFramePool();
  ZRPlayerAudioFramePool(const ZRPlayerAudioFramePool&) = delete;
  ZRPlayerAudioFramePool& operator=(const ZRPlayerAudioFramePool&) = delete;

  // count records, each with a PCM buffer of bufferBytes already allocated
  // so that frames up to that size need no allocation while playing. 1 on
  // success; 0 (and nothing made) when an allocation fails.
  int Create(int count, int bufferBytes);
  // Frees every record and its buffer.
  void Destroy();

  // A record off the free list, or null when none is free.
  Record* TakeFree();
  // Back to the free list (its sequence number goes up).
  void PutFree(Record* r);
  // Appends to the ready queue (newest).
  void PushReady(Record* r);
  // Puts back at the head of the ready queue (it becomes the oldest).
  void PushReadyFront(Record* r);
  // The oldest ready record, taken off the queue, or null.
  Record* PopReady();
  // Moves every ready record to the free list.
  void FreeAllReady();

  int FreeCount();
  int ReadyCount();
  int RecordCount() const { return m_recordCount; }

 private:
  struct List {
    Record* head = nullptr;
    Record* tail = nullptr;
    int count = 0;
    void PushBack(Record* r);
    void PushFront(Record* r);
    Record* PopFront();
  };

  ZRLock m_lock;
  Record* m_records = nullptr;
  int m_recordCount = 0;
  uint32_t m_nextSequence = 0;
  List m_free;
  List m_ready;
};

#endif  // ZRPLAYERAUDIORENDERLIB_ZRPLAYERAUDIOFRAMEPOOL_H
