// How the console feeds Program Stream into the player library's Def
// players: the live feed between the media receiver and a real-time player,
// and the replay of a stored stream file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ZRMediaReceiver.h"

// Live video: the receiver's data thread hands every payload to a bounded
// byte ring and never waits on the player; a feeding thread of its own
// gives the bytes to ZRPlayerDefPutPSData of a real-time player (type 1,
// which drops video under overload and picks up again at the next key
// frame). Payload that finds the ring full is dropped and counted; the
// stream file is written by the receiver either way.
class ZRLivePlayerFeed : public ZRPayloadSink {
 public:
  static constexpr int kPlayerType = 1;                 // ZRPlayerStreamRealTime
  static constexpr int kPlayerBufferBytes = 0x200000;   // the player's own ring
  static constexpr size_t kDefaultRingBytes = 4 << 20;  // about 8 s of a 4 Mbit/s camera

  explicit ZRLivePlayerFeed(void* window, size_t ringBytes = kDefaultRingBytes);
  ~ZRLivePlayerFeed() override;
  ZRLivePlayerFeed(const ZRLivePlayerFeed&) = delete;
  ZRLivePlayerFeed& operator=(const ZRLivePlayerFeed&) = delete;

  // ZRPayloadSink: Attach creates the player and starts the feeding thread
  // (false when the player cannot be created); Detach ends both.
  bool Attach() override;
  void OnPayload(const ZRRtpPacket& packet) override;
  void Detach() override;

  // The Def handle of the live player (null when detached): the window
  // thread's play, pause, fast and slow act on it.
  void* Player() const { return player_.load(); }

  uint64_t FedBytes() const { return fedBytes_.load(); }          // given to the player
  uint64_t DroppedBytes() const { return droppedBytes_.load(); }  // ring full
  uint64_t DroppedPayloads() const { return droppedPayloads_.load(); }

 private:
  void FeedLoop();

  void* window_;
  std::unique_ptr<uint8_t[]> ring_;
  size_t ringBytes_;
  size_t head_ = 0;  // next byte to read (guarded by mutex_)
  size_t used_ = 0;  // bytes in the ring (guarded by mutex_)
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::thread feeder_;
  std::atomic<void*> player_{nullptr};
  std::atomic<uint64_t> fedBytes_{0};
  std::atomic<uint64_t> droppedBytes_{0};
  std::atomic<uint64_t> droppedPayloads_{0};
};

// Replay of a stored stream file into a buffered player (type 2) on a
// thread of its own, at the stream's own pace (the times the player reports
// for the data fed), ending with the end-of-stream call so the last
// pictures show. The player stays (showing the last picture, taking play,
// pause, fast and slow) until the replay is stopped.
class ZRStreamReplay {
 public:
  static constexpr int kPlayerType = 2;                // ZRPlayerStreamFile
  static constexpr int kPlayerBufferBytes = 0x200000;  // 2 MiB
  static constexpr size_t kPieceBytes = 4096;
  // How far the data may run ahead of the wall clock: the player's queue
  // stays filled without the whole file going in at once.
  static constexpr int64_t kLeadMs = 500;

  ZRStreamReplay() = default;
  ~ZRStreamReplay();
  ZRStreamReplay(const ZRStreamReplay&) = delete;
  ZRStreamReplay& operator=(const ZRStreamReplay&) = delete;

  // Opens the file and creates the player; false (nothing started) when
  // either fails. Starts the feeding thread.
  bool Start(const std::string& path, void* window);
  // Ends the thread and destroys the player; harmless when idle.
  void Stop();

  bool Active() const { return player_ != nullptr; }
  bool Finished() const { return finished_.load(); }  // the end of the file went in
  void* Player() const { return player_; }
  uint64_t FedBytes() const { return fedBytes_.load(); }
  int Pieces() const { return pieces_.load(); }

 private:
  void FeedLoop();

  int fd_ = -1;
  void* player_ = nullptr;
  std::thread feeder_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  bool inCall_ = false;  // the thread is inside a player call (guarded by waitMutex_)
  std::atomic<uint64_t> fedBytes_{0};
  std::atomic<int> pieces_{0};
  std::mutex waitMutex_;
  std::condition_variable wake_;
};
