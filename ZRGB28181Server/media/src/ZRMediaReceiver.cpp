#include "ZRMediaReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#include "ZRStreamStats.h"

const uint8_t ZRMediaReceiver::kRtcpAnswer[kRtcpAnswerSize] = {
    0x80, 0xC9, 0x00, 0x01,              // RR, no report blocks, length 1
    0x29, 0x0F, 0x12, 0x33,              // receiver SSRC
    0x81, 0xCA, 0x00, 0x03,              // SDES, one chunk, length 3
    0x29, 0x0F, 0x12, 0x33,              // chunk SSRC
    0x01, 0x06,                          // CNAME, 6 bytes
    0x28, 0x6E, 0x6F, 0x6E, 0x65, 0x29,  // "(none)"
};

namespace {

constexpr uint8_t kRtcpSenderReport = 200;
constexpr uint8_t kRtcpSourceDescription = 202;
// The shortest RTCP packet: the 4-byte common header and the sender's SSRC
// (RFC 3550 6.4). Anything shorter, or of another version than 2, is not a
// report and gets no answer: answering every 2-byte datagram with 24 bytes
// would amplify traffic toward a forged source twelve times.
constexpr ssize_t kRtcpMinimumBytes = 8;
constexpr uint8_t kRtpVersion = 2;
// Datagrams taken per receive call; one slot holds the largest UDP datagram.
constexpr int kBatch = 64;
constexpr size_t kSlotSize = 65536;
constexpr size_t kRtcpBufferSize = 65536;
// A partly filled block goes to the writer once it is this old, and when the
// stream pauses this long, so the file never lags far behind the stream.
constexpr int kFlushMs = 100;
// Pauses of the data thread between receive calls (see DataLoop). A pause
// must stay far below the time the socket buffer lasts at the highest rate
// (512 KiB, accounted twice by Linux: about 400 datagrams of 1400 bytes).
constexpr long kNapUs = 200;
constexpr long kFullBatchNapUs = 50;
constexpr long kLongestNapUs = 400;

int OpenBoundSocket(const std::string& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!address.empty() && inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The kernel caps SO_RCVBUF at net.core.rmem_max; as a privileged process we
// may go past that cap, which a high packet rate needs.
void SetReceiveBuffer(int fd, int bytes) {
  if (bytes <= 0) {
    return;
  }
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int got = 0;
  socklen_t len = sizeof got;
  // Linux reports twice the requested size (bookkeeping overhead included).
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) == 0 && got / 2 < bytes) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
  }
}

int64_t CoarseMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

ZRMediaReceiver::~ZRMediaReceiver() { StopReceiving(); }

bool ZRMediaReceiver::IsReceiving() const { return receiving_.load(); }

void ZRMediaReceiver::SetDuration(uint32_t durationMs) {
  durationMs_.store(durationMs, std::memory_order_relaxed);
}

ZRMediaReceiverStats ZRMediaReceiver::GetStats() const {
  constexpr auto r = std::memory_order_relaxed;
  ZRMediaReceiverStats s;
  s.payloadType = payloadType_.load(r);
  s.sequence = sequence_.load(r);
  s.timestamp = timestamp_.load(r);
  s.ssrc = ssrc_.load(r);
  s.firstSsrc = firstSsrc_.load(r);
  s.durationMs = durationMs_.load(r);
  s.elapsedMs = elapsedMs_.load(r);
  s.receivedBytes = receivedBytes_.load(r);
  s.datagrams = datagrams_.load(r);
  s.shortDatagrams = shortDatagrams_.load(r);
  s.malformedDatagrams = malformedDatagrams_.load(r);
  s.payloadBytes = payloadBytes_.load(r);
  s.rtcpAnswers = rtcpAnswers_.load(r);
  s.rtcpIgnored = rtcpIgnored_.load(r);
  s.receiveCalls = receiveCalls_.load(r);
  s.storedBytes = storedBytes_.load(r);
  s.unstoredBytes = unstoredBytes_.load(r);
  s.streamFileOpen = streamFileOpen_.load(r);
  s.streamFileFailed = streamFileFailed_.load(r);
  s.dataThreadCpuNs = dataThreadCpuNs_.load(r);
  s.writerThreadCpuNs = writerThreadCpuNs_.load(r);
  s.realtimeDataThread = realtime_.load(r);
  return s;
}

void ZRMediaReceiver::ResetDisplayState() {
  constexpr auto r = std::memory_order_relaxed;
  payloadType_.store(kDefaultPayloadType, r);
  firstSsrc_.store(kNoSsrc, r);
  elapsedMs_.store(0, r);
  receivedBytes_.store(0, r);
}

void ZRMediaReceiver::CloseAll() {
  if (rtpFd_ >= 0) {
    close(rtpFd_);
    rtpFd_ = -1;
  }
  if (rtcpFd_ >= 0) {
    close(rtcpFd_);
    rtcpFd_ = -1;
  }
  if (fileFd_ >= 0) {
    close(fileFd_);
    fileFd_ = -1;
  }
  freeBlocks_.Reset(0);
  fullBlocks_.Reset(0);
  storeMemory_.reset();
}

void ZRMediaReceiver::BlockRing::Reset(size_t capacity) {
  slots_.reset(capacity > 0 ? new Block[capacity] : nullptr);
  capacity_ = capacity;
  head_.store(0);
  tail_.store(0);
}

bool ZRMediaReceiver::BlockRing::Push(const Block& block) {
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) >= capacity_) {
    return false;
  }
  slots_[tail % capacity_] = block;
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

bool ZRMediaReceiver::BlockRing::Pop(Block* block) {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) {
    return false;
  }
  *block = slots_[head % capacity_];
  head_.store(head + 1, std::memory_order_release);
  return true;
}

int ZRMediaReceiver::StartReceiving(const ZRMediaReceiverConfig& config, ZRPayloadSink* sink) {
  std::lock_guard<std::mutex> lock(apiMutex_);
  if (receiving_.load()) {
    return 0;
  }
  constexpr auto r = std::memory_order_relaxed;
  ResetDisplayState();
  stop_.store(false);
  sequence_.store(0, r);
  timestamp_.store(0, r);
  ssrc_.store(0, r);
  datagrams_.store(0, r);
  shortDatagrams_.store(0, r);
  malformedDatagrams_.store(0, r);
  payloadBytes_.store(0, r);
  rtcpAnswers_.store(0, r);
  rtcpIgnored_.store(0, r);
  streamSource_.store(kNoStreamSource);
  receiveCalls_.store(0, r);
  storedBytes_.store(0, r);
  unstoredBytes_.store(0, r);
  streamFileOpen_.store(false, r);
  streamFileFailed_.store(false, r);
  realtime_.store(false, r);
  config_ = config;
  config_.storeBlockBytes = std::max<size_t>(config_.storeBlockBytes, 1);
  config_.storeBlocks = std::max(config_.storeBlocks, 1);

  if (config.port == 0xFFFF) {
    return 0;  // no room for the RTCP port
  }
  rtpFd_ = OpenBoundSocket(config.bindAddress, config.port);
  if (rtpFd_ < 0) {
    return 0;
  }
  SetReceiveBuffer(rtpFd_, config.receiveBufferBytes);
  rtcpFd_ = OpenBoundSocket(config.bindAddress, static_cast<uint16_t>(config.port + 1));
  if (rtcpFd_ < 0) {
    CloseAll();
    return 0;
  }
  if (sink != nullptr && !sink->Attach()) {
    CloseAll();
    return 0;
  }
  sink_ = sink;

  if (!config.streamFilePath.empty()) {
    fileFd_ = open(config.streamFilePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (fileFd_ >= 0) {
    const size_t blocks = static_cast<size_t>(config_.storeBlocks);
    uint8_t* memory = nullptr;
    if (config_.storeBlockBytes <= SIZE_MAX / blocks) {
      memory = new (std::nothrow) uint8_t[config_.storeBlockBytes * blocks];
    }
    storeMemory_.reset(memory);
    if (memory == nullptr) {
      close(fileFd_);
      fileFd_ = -1;
    } else {
      // Touched now, so that the data thread takes no page faults later.
      std::memset(memory, 0, config_.storeBlockBytes * blocks);
      freeBlocks_.Reset(blocks);
      fullBlocks_.Reset(blocks);
      for (size_t i = 0; i < blocks; ++i) {
        freeBlocks_.Push(Block{memory + i * config_.storeBlockBytes, 0});
      }
    }
  }
  producerDone_.store(false);
  streamFileOpen_.store(fileFd_ >= 0, r);
  if (fileFd_ >= 0) {
    // Wakes the data thread now and then while the stream pauses, to pass
    // the last partly filled block to the writer.
    timeval idle{0, kFlushMs * 1000};
    setsockopt(rtpFd_, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  }

  try {
    if (fileFd_ >= 0) {
      writerThread_ = std::thread(&ZRMediaReceiver::WriterLoop, this);
    }
    controlThread_ = std::thread(&ZRMediaReceiver::ControlLoop, this);
    dataThread_ = std::thread(&ZRMediaReceiver::DataLoop, this);
  } catch (const std::system_error&) {
    stop_.store(true);
    shutdown(rtcpFd_, SHUT_RDWR);
    if (controlThread_.joinable()) {
      controlThread_.join();
    }
    EndHandOff();
    if (writerThread_.joinable()) {
      writerThread_.join();
    }
    CloseAll();
    if (sink_ != nullptr) {
      sink_->Detach();
      sink_ = nullptr;
    }
    streamFileOpen_.store(false, r);
    return 0;
  }
  receiving_.store(true);
  return 1;
}

void ZRMediaReceiver::StopReceiving() {
  std::lock_guard<std::mutex> lock(apiMutex_);
  stop_.store(true);
  // Shutting a socket down wakes a thread blocked in a receive on it; the
  // descriptors are closed only after the threads are gone, so no thread
  // ever uses a closed (or reused) descriptor.
  if (rtpFd_ >= 0) {
    shutdown(rtpFd_, SHUT_RDWR);
  }
  if (rtcpFd_ >= 0) {
    shutdown(rtcpFd_, SHUT_RDWR);
  }
  if (controlThread_.joinable()) {
    controlThread_.join();
  }
  if (dataThread_.joinable()) {
    dataThread_.join();
  }
  // The writer stores what the data thread handed off, then ends, so the
  // stream file is complete once this returns.
  EndHandOff();
  if (writerThread_.joinable()) {
    writerThread_.join();
  }
  CloseAll();
  if (sink_ != nullptr) {
    sink_->Detach();
    sink_ = nullptr;
  }
  receiving_.store(false);
  stop_.store(false);
  ResetDisplayState();
  streamFileOpen_.store(false, std::memory_order_relaxed);
}

void ZRMediaReceiver::HandOff(Block* block) {
  // Never fails: there are no more blocks than the ring holds.
  fullBlocks_.Push(*block);
  storeSignal_.fetch_add(1, std::memory_order_release);
  storeSignal_.notify_one();
  *block = Block{};
}

void ZRMediaReceiver::EndHandOff() {
  producerDone_.store(true, std::memory_order_release);
  storeSignal_.fetch_add(1, std::memory_order_release);
  storeSignal_.notify_one();
}

void ZRMediaReceiver::DataLoop() {
  constexpr auto r = std::memory_order_relaxed;
  if (config_.realtimeDataThread) {
    // Refused without the privilege; the thread then keeps its priority.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    realtime_.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0, r);
  }
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBatch * kSlotSize]);
  mmsghdr msgs[kBatch];
  iovec slots[kBatch];
  // Senders' addresses, read until the stream's source is known (RTCP is
  // answered only toward it from then on).
  sockaddr_in senders[kBatch];
  for (int i = 0; buffer && i < kBatch; ++i) {
    slots[i].iov_base = buffer.get() + i * kSlotSize;
    slots[i].iov_len = kSlotSize;
    msgs[i] = mmsghdr{};
    msgs[i].msg_hdr.msg_iov = &slots[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = &senders[i];
  }

  // Elapsed stream time: timestamps are unwrapped into a 64-bit line by
  // adding each one's signed 32-bit distance from the previous one, so a
  // wrap-around or a slightly reordered datagram moves the line the right way.
  bool haveTimestamp = false;
  uint32_t lastTimestamp = 0;
  int64_t line = 0;
  int64_t furthest = 0;
  bool haveSsrc = false;
  const size_t blockBytes = config_.storeBlockBytes;
  Block block;
  int64_t blockSinceMs = 0;

  // Between two receive calls the loop only parses headers in place, copies
  // payload into the current block and adds to the counters once per batch.
  while (buffer && !stop_.load(std::memory_order_acquire)) {
    const int64_t batchStartNs = MonotonicNs();
    for (int i = 0; !haveSsrc && i < kBatch; ++i) {
      msgs[i].msg_hdr.msg_namelen = sizeof senders[i];
    }
    const int n = recvmmsg(rtpFd_, msgs, kBatch, MSG_WAITFORONE, nullptr);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (block.used > 0) {
          HandOff(&block);  // the stream pauses: store what came
        }
        continue;
      }
      break;  // also the end of a shut-down socket
    }
    if (stop_.load(std::memory_order_acquire)) {
      break;  // the zero-length read of a shut-down socket
    }
    const bool storing = fileFd_ >= 0 && !streamFileFailed_.load(r);
    uint64_t bytes = 0;
    uint64_t shortOnes = 0;
    uint64_t malformed = 0;
    uint64_t payload = 0;
    uint64_t unstored = 0;
    bool accepted = false;
    ZRRtpPacket last;  // header fields of the last accepted datagram
    ZRRtpPacket packet;
    for (int i = 0; i < n; ++i) {
      const size_t len = msgs[i].msg_len;
      bytes += len;
      if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) {
        ++malformed;
        continue;
      }
      switch (ZRParseRtpPacket(static_cast<const uint8_t*>(slots[i].iov_base), len, &packet)) {
        case ZRRtpParseResult::kTooShort:
          ++shortOnes;
          continue;
        case ZRRtpParseResult::kMalformed:
          ++malformed;
          continue;
        case ZRRtpParseResult::kOk:
          break;
      }
      accepted = true;
      last.payloadType = packet.payloadType;
      last.sequence = packet.sequence;
      last.timestamp = packet.timestamp;
      last.ssrc = packet.ssrc;
      if (!haveSsrc) {
        haveSsrc = true;
        firstSsrc_.store(packet.ssrc, r);
        if (msgs[i].msg_hdr.msg_namelen >= sizeof(sockaddr_in) &&
            senders[i].sin_family == AF_INET) {
          streamSource_.store(senders[i].sin_addr.s_addr, std::memory_order_release);
        }
        for (int k = 0; k < kBatch; ++k) {
          msgs[k].msg_hdr.msg_name = nullptr;  // the source is known now
          msgs[k].msg_hdr.msg_namelen = 0;
        }
      }
      if (!haveTimestamp) {
        haveTimestamp = true;
      } else {
        line += static_cast<int32_t>(packet.timestamp - lastTimestamp);
        furthest = std::max(furthest, line);
      }
      lastTimestamp = packet.timestamp;
      payload += packet.payloadSize;
      const uint8_t* from = packet.payload;
      size_t left = storing ? packet.payloadSize : 0;
      while (left > 0) {
        if (block.data == nullptr) {
          if (!freeBlocks_.Pop(&block)) {
            unstored += left;  // every block waits for the disk
            break;
          }
          blockSinceMs = CoarseMs();
        }
        const size_t take = std::min(left, blockBytes - block.used);
        std::memcpy(block.data + block.used, from, take);
        block.used += take;
        from += take;
        left -= take;
        if (block.used == blockBytes) {
          HandOff(&block);
        }
      }
      if (sink_ != nullptr) {
        sink_->OnPayload(packet);
      }
    }
    if (accepted) {
      payloadType_.store(last.payloadType, r);
      sequence_.store(last.sequence, r);
      timestamp_.store(last.timestamp, r);
      ssrc_.store(last.ssrc, r);
    }
    if (block.used > 0 && CoarseMs() - blockSinceMs >= kFlushMs) {
      HandOff(&block);
    }
    elapsedMs_.store(ZRRtpUnitsToMs(furthest, config_.clockRate), r);
    receivedBytes_.fetch_add(bytes, r);
    datagrams_.fetch_add(static_cast<uint64_t>(n), r);
    receiveCalls_.fetch_add(1, r);
    shortDatagrams_.fetch_add(shortOnes, r);
    malformedDatagrams_.fetch_add(malformed, r);
    payloadBytes_.fetch_add(payload, r);
    if (unstored > 0) {
      unstoredBytes_.fetch_add(unstored, r);
    }
    // Let datagrams gather in the socket buffer instead of waking for each
    // one: far fewer wake-ups per datagram, and a busy stream is taken in
    // batches. After a full batch the pause is shorter, so that the thread
    // keeps up with a faster stream, yet as long as the batch took (up to
    // 0.4 ms): under a flood the thread, real-time as it may be, sleeps about
    // as long as it works.
    long napNs = kNapUs * 1000;
    if (n == kBatch) {
      napNs = static_cast<long>(std::clamp<int64_t>(MonotonicNs() - batchStartNs,
                                                    kFullBatchNapUs * 1000, kLongestNapUs * 1000));
    }
    timespec nap{0, napNs};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, nullptr);
  }
  // A block still held goes to the writer even when empty: the writer alone
  // returns blocks to the free ring, which has room for one producer only.
  if (block.data != nullptr) {
    HandOff(&block);
  }
  EndHandOff();
  dataThreadCpuNs_.store(ThreadCpuNs(), r);
}

void ZRMediaReceiver::WriterLoop() {
  constexpr auto r = std::memory_order_relaxed;
  bool failed = false;
  for (;;) {
    const uint32_t signal = storeSignal_.load(std::memory_order_acquire);
    Block block;
    if (!fullBlocks_.Pop(&block)) {
      if (producerDone_.load(std::memory_order_acquire)) {
        if (!fullBlocks_.Pop(&block)) {
          break;  // the data thread has ended and everything is written
        }
      } else {
        storeSignal_.wait(signal, std::memory_order_acquire);
        continue;
      }
    }
    size_t done = 0;
    while (!failed && done < block.used) {
      const ssize_t n = write(fileFd_, block.data + done, block.used - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        failed = true;
        streamFileFailed_.store(true, r);
        break;
      }
      done += static_cast<size_t>(n);
    }
    storedBytes_.fetch_add(done, r);
    block.used = 0;
    freeBlocks_.Push(block);
  }
  writerThreadCpuNs_.store(ThreadCpuNs(), r);
}

void ZRMediaReceiver::ControlLoop() {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kRtcpBufferSize]);
  if (!buffer) {
    return;
  }
  while (!stop_.load(std::memory_order_acquire)) {
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(rtcpFd_, buffer.get(), kRtcpBufferSize, 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (stop_.load(std::memory_order_acquire)) {
      break;
    }
    // The packet type of the first (or only) packet of a compound decides.
    const bool report = n >= kRtcpMinimumBytes && (buffer[0] >> 6) == kRtpVersion &&
                        (buffer[1] == kRtcpSenderReport || buffer[1] == kRtcpSourceDescription);
    // Once the stream has come, only its source is answered.
    const uint64_t source = streamSource_.load(std::memory_order_acquire);
    const bool fromStream =
        source == kNoStreamSource ||
        (from.ss_family == AF_INET &&
         reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr == source);
    if (!report || !fromStream) {
      rtcpIgnored_.fetch_add(1, std::memory_order_relaxed);
    } else {
      if (sendto(rtpFd_, kRtcpAnswer, kRtcpAnswerSize, 0, reinterpret_cast<sockaddr*>(&from),
                 fromLen) == static_cast<ssize_t>(kRtcpAnswerSize)) {
        rtcpAnswers_.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
}

std::string ZRDefaultStreamFilePath(const std::string& configFilePath) {
  const size_t slash = configFilePath.find_last_of('/');
  if (slash == std::string::npos) {
    return "Download.ps";
  }
  return configFilePath.substr(0, slash + 1) + "Download.ps";
}
