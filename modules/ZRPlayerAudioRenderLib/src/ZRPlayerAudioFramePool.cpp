/*
 * Keeps a fixed array of records on two doubly linked lists, free and ready, each tracking head,
 * tail and count. Create allocates the array and every record's PCM buffer before it takes the
 * lock, then numbers each record and appends it to the free list. Destroy frees the array and
 * empties both lists. Each public method takes m_lock, so a record moves between the lists in one
 * step as seen by other threads.
 */
#include "ZRPlayerAudioFramePool.h"

#include <new>

void ZRPlayerAudioFramePool::List::PushBack(Record* r) {
  r->next = nullptr;
  r->prev = tail;
  if (tail != nullptr) {
    tail->next = r;
  } else {
    head = r;
  }
  tail = r;
  ++count;
}

void ZRPlayerAudioFramePool::List::PushFront(Record* r) {
  r->prev = nullptr;
  r->next = head;
  if (head != nullptr) {
    head->prev = r;
  } else {
    tail = r;
  }
  head = r;
  ++count;
}

// Null on an empty list; otherwise the head is detached and its links are cleared, so a popped
// record keeps no stale neighbours.
ZRPlayerAudioFramePool::Record* ZRPlayerAudioFramePool::List::PopFront() {
  Record* r = head;
  if (r == nullptr) return nullptr;
  head = r->next;
  if (head != nullptr) {
    head->prev = nullptr;
  } else {
    tail = nullptr;
  }
  r->next = r->prev = nullptr;
  --count;
  return r;
}

ZRPlayerAudioFramePool::~ZRPlayerAudioFramePool() { Destroy(); }

int ZRPlayerAudioFramePool::Create(int count, int bufferBytes) {
  // Records from an earlier Create are freed first, so a second Create never leaks the first
  // array.
  Destroy();
  if (count <= 0) return 0;
  Record* records = new (std::nothrow) Record[count];
  if (records == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    // A failed buffer allocation deletes the whole array, and the pool stays empty, as Destroy
    // left it.
    if (bufferBytes > 0 && !records[i].frame.data.Alloc(bufferBytes)) {
      delete[] records;
      return 0;
    }
  }
  ZRAutoLock lock(&m_lock);
  m_records = records;
  m_recordCount = count;
  for (int i = 0; i < count; ++i) {
    // m_nextSequence is never reset, so numbers keep rising across Destroy and Create.
    records[i].sequence = m_nextSequence++;
    m_free.PushBack(&records[i]);
  }
  return 1;
}

void ZRPlayerAudioFramePool::Destroy() {
  ZRAutoLock lock(&m_lock);
  delete[] m_records;  // each frame frees its buffer
  m_records = nullptr;
  m_recordCount = 0;
  m_free = List();
  m_ready = List();
}

ZRPlayerAudioFramePool::Record* ZRPlayerAudioFramePool::TakeFree() {
  ZRAutoLock lock(&m_lock);
  return m_free.PopFront();
}

void ZRPlayerAudioFramePool::PutFree(Record* r) {
  if (r == nullptr) return;
  ZRAutoLock lock(&m_lock);
  r->sequence = m_nextSequence++;
  m_free.PushBack(r);
}

void ZRPlayerAudioFramePool::PushReady(Record* r) {
  if (r == nullptr) return;
  ZRAutoLock lock(&m_lock);
  m_ready.PushBack(r);
}

void ZRPlayerAudioFramePool::PushReadyFront(Record* r) {
  if (r == nullptr) return;
  ZRAutoLock lock(&m_lock);
  m_ready.PushFront(r);
}

ZRPlayerAudioFramePool::Record* ZRPlayerAudioFramePool::PopReady() {
  ZRAutoLock lock(&m_lock);
  return m_ready.PopFront();
}

void ZRPlayerAudioFramePool::FreeAllReady() {
  ZRAutoLock lock(&m_lock);
  // Records keep their oldest-first order on the free list's tail and are renumbered as PutFree
  // does.
  while (Record* r = m_ready.PopFront()) {
    r->sequence = m_nextSequence++;
    m_free.PushBack(r);
  }
}

int ZRPlayerAudioFramePool::FreeCount() {
  ZRAutoLock lock(&m_lock);
  return m_free.count;
}

int ZRPlayerAudioFramePool::ReadyCount() {
  ZRAutoLock lock(&m_lock);
  return m_ready.count;
}
