#include "ZRPlayerFeed.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "ZRPlayerLib.h"

namespace {
// The feeding thread hands the player at most this much per call.
constexpr size_t kFeedChunkBytes = 64 << 10;
}  // namespace

// --- live feed -------------------------------------------------------------------------

ZRLivePlayerFeed::ZRLivePlayerFeed(void* window, size_t ringBytes)
    : window_(window), ringBytes_(std::max<size_t>(ringBytes, 4096)) {}

ZRLivePlayerFeed::~ZRLivePlayerFeed() { Detach(); }

bool ZRLivePlayerFeed::Attach() {
  Detach();
  ZRPlayerDefCreateParam param{kPlayerType, window_, kPlayerBufferBytes};
  void* player = ZRPlayerDefCreate(&param);
  if (!player) return false;
  if (!ring_) ring_.reset(new (std::nothrow) uint8_t[ringBytes_]);
  if (!ring_) {
    ZRPlayerDefDestroy(player);
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    head_ = used_ = 0;
    stop_ = false;
  }
  fedBytes_ = droppedBytes_ = droppedPayloads_ = 0;
  player_ = player;
  feeder_ = std::thread([this] { FeedLoop(); });
  return true;
}

void ZRLivePlayerFeed::OnPayload(const ZRRtpPacket& packet) {
  const size_t n = packet.payloadSize;
  if (n == 0) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_ || !ring_ || ringBytes_ - used_ < n) {
      droppedBytes_ += n;
      ++droppedPayloads_;
      return;
    }
    size_t tail = (head_ + used_) % ringBytes_;
    const size_t first = std::min(n, ringBytes_ - tail);
    std::memcpy(ring_.get() + tail, packet.payload, first);
    std::memcpy(ring_.get(), packet.payload + first, n - first);
    used_ += n;
  }
  ready_.notify_one();
}

void ZRLivePlayerFeed::FeedLoop() {
  std::vector<uint8_t> chunk(kFeedChunkBytes);
  void* player = player_.load();
  for (;;) {
    size_t n = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stop_ || used_ > 0; });
      if (stop_) return;
      // The ring is copied out so that the data thread can fill it again
      // while the player works.
      n = std::min(used_, chunk.size());
      const size_t first = std::min(n, ringBytes_ - head_);
      std::memcpy(chunk.data(), ring_.get() + head_, first);
      std::memcpy(chunk.data() + first, ring_.get(), n - first);
      head_ = (head_ + n) % ringBytes_;
      used_ -= n;
    }
    ZRPlayerDefPutPSData(player, chunk.data(), static_cast<int>(n), nullptr);
    fedBytes_ += n;
  }
}

void ZRLivePlayerFeed::Detach() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  ready_.notify_all();
  if (feeder_.joinable()) feeder_.join();
  if (void* player = player_.exchange(nullptr)) ZRPlayerDefDestroy(player);
}

// --- replay ------------------------------------------------------------------------------

ZRStreamReplay::~ZRStreamReplay() { Stop(); }

bool ZRStreamReplay::Start(const std::string& path, void* window) {
  Stop();
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  ZRPlayerDefCreateParam param{kPlayerType, window, kPlayerBufferBytes};
  player_ = ZRPlayerDefCreate(&param);
  if (!player_) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  stop_ = false;
  finished_ = false;
  inCall_ = false;
  fedBytes_ = 0;
  pieces_ = 0;
  feeder_ = std::thread([this] { FeedLoop(); });
  return true;
}

void ZRStreamReplay::FeedLoop() {
  using Clock = std::chrono::steady_clock;
  uint8_t piece[kPieceBytes];
  Clock::time_point start{};
  bool timed = false;
  for (;;) {
    const ssize_t n = read(fd_, piece, sizeof piece);
    if (n <= 0) break;
    int64_t timeMs = -1;
    {
      std::lock_guard<std::mutex> guard(waitMutex_);
      if (stop_) return;
      inCall_ = true;
    }
    // A buffered player makes this wait while its ring is full (also while
    // it is paused); Stop destroys the player to end the wait.
    ZRPlayerDefPutPSData(player_, piece, static_cast<int>(n), &timeMs);
    {
      std::lock_guard<std::mutex> guard(waitMutex_);
      inCall_ = false;
      if (stop_) return;
    }
    fedBytes_ += static_cast<uint64_t>(n);
    ++pieces_;
    if (timeMs < 0) continue;
    // The stream's own pace: no further ahead of the wall clock than the lead.
    if (!timed) {
      start = Clock::now() - std::chrono::milliseconds(timeMs);
      timed = true;
    }
    const auto due = start + std::chrono::milliseconds(timeMs - kLeadMs);
    std::unique_lock<std::mutex> lock(waitMutex_);
    if (wake_.wait_until(lock, due, [this] { return stop_.load(); })) return;
  }
  {
    std::lock_guard<std::mutex> guard(waitMutex_);
    if (stop_) return;
    inCall_ = true;
  }
  // The pictures the demultiplexer and the decoder still hold are shown.
  ZRPlayerDefPutEndOfStream(player_);
  {
    std::lock_guard<std::mutex> guard(waitMutex_);
    inCall_ = false;
  }
  finished_ = true;
}

void ZRStreamReplay::Stop() {
  if (!player_) return;
  bool inside = false;
  {
    std::lock_guard<std::mutex> guard(waitMutex_);
    stop_ = true;
    inside = inCall_;
  }
  wake_.notify_all();
  void* player = player_;
  // A feeding thread waiting inside the player for room is released by
  // destroying the player; otherwise it ends at its next check.
  if (inside) ZRPlayerDefDestroy(player);
  if (feeder_.joinable()) feeder_.join();
  if (!inside) ZRPlayerDefDestroy(player);
  player_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}
