// Media receiver of a session: the RTP and RTCP sockets on the receiver's
// port pair, the data thread that stores each RTP payload in the stream file
// and hands it to an optional payload sink, the control thread that answers
// RTCP reports, and the counters the console shows. Free of GUI types; the
// console's video window holds one, and so does the headless mode.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ZRRtpPacket.h"

// Receives the payload of every accepted RTP datagram (the live player is
// fed through one). All three calls come from the receiver; OnPayload runs on
// its data thread, the others on the thread calling Start/StopReceiving.
class ZRPayloadSink {
 public:
  virtual ~ZRPayloadSink() = default;
  // Before the threads start; false makes StartReceiving fail.
  virtual bool Attach() { return true; }
  // One call per accepted datagram in arrival order. `packet.payload` is
  // valid only during the call. Must not call StopReceiving.
  virtual void OnPayload(const ZRRtpPacket& packet) = 0;
  // After both threads have ended.
  virtual void Detach() {}
};

struct ZRMediaReceiverConfig {
  uint16_t port = 6000;              // RTP; RTCP is received on port + 1
  std::string bindAddress;           // dotted IPv4; empty binds any local address
  std::string streamFilePath;        // truncated at start; empty stores nothing
  uint32_t clockRate = 90000;        // RTP timestamp units per second
  int receiveBufferBytes = 0x80000;  // SO_RCVBUF of the RTP socket
  // The data thread copies payload into blocks that a writer thread stores
  // with one write() each, so a slow disk never holds up the receive loop.
  // When every block waits for the disk, payload is counted as not stored.
  // A block is kept moderate because a kernel without preemption does not
  // switch to the data thread in the middle of a write() on the same core;
  // the 32 MiB in all cover the writer being kept off the CPU for about a
  // tenth of a second at 280 MB/s.
  size_t storeBlockBytes = 256 << 10;
  int storeBlocks = 128;
  // Run the data thread under the lowest real-time priority when the process
  // may: a busy machine then cannot keep it off the CPU for longer than the
  // socket buffer lasts. It sleeps between batches, so it never holds a core.
  bool realtimeDataThread = true;
};

// A snapshot of the receiver's state. Each field is read atomically; the set
// as a whole is not (these are display values).
struct ZRMediaReceiverStats {
  int payloadType = 96;             // of the last accepted datagram
  int sequence = 0;                 // of the last accepted datagram
  uint32_t timestamp = 0;           // of the last accepted datagram
  uint32_t ssrc = 0;                // of the last accepted datagram
  uint32_t firstSsrc = 0xFFFFFFFF;  // of the first accepted datagram
  uint32_t durationMs = 0;          // requested span, set by the console
  uint32_t elapsedMs = 0;           // stream time covered: RTP timestamp distance in ms
  uint64_t receivedBytes = 0;       // sum of all datagram lengths on the RTP port
  uint64_t datagrams = 0;           // every datagram, dropped ones included
  uint64_t shortDatagrams = 0;      // shorter than the 12-byte header: dropped
  uint64_t malformedDatagrams = 0;  // header claims more than the datagram holds
  uint64_t payloadBytes = 0;        // accepted payload (stream file and sink)
  uint64_t rtcpAnswers = 0;         // receiver reports sent
  uint64_t rtcpIgnored = 0;         // RTCP datagrams not answered (not a report, or a stranger)
  uint64_t receiveCalls = 0;        // receive calls that returned datagrams
  uint64_t storedBytes = 0;         // payload written to the stream file
  uint64_t unstoredBytes = 0;       // payload lost to the file: the disk fell behind
  bool streamFileOpen = false;
  bool streamFileFailed = false;  // a write failed; storing stopped
  // CPU time of the last session's data and writer threads, set as each
  // thread ends (nanoseconds).
  uint64_t dataThreadCpuNs = 0;
  uint64_t writerThreadCpuNs = 0;
  bool realtimeDataThread = false;  // the data thread got its real-time priority
};

class ZRMediaReceiver {
 public:
  static constexpr uint32_t kNoSsrc = 0xFFFFFFFF;
  static constexpr int kDefaultPayloadType = 96;
  static constexpr size_t kRtcpAnswerSize = 24;
  // Receiver report with no blocks plus a CNAME "(none)" description.
  static const uint8_t kRtcpAnswer[kRtcpAnswerSize];

  ZRMediaReceiver() = default;
  ~ZRMediaReceiver();
  ZRMediaReceiver(const ZRMediaReceiver&) = delete;
  ZRMediaReceiver& operator=(const ZRMediaReceiver&) = delete;

  // Binds the port pair, attaches the sink, opens the stream file (receiving
  // goes on without storing when it cannot be opened) and starts the threads.
  // 1 on success; 0 when already receiving or a socket, the sink or a thread
  // cannot be set up, and then nothing stays open.
  int StartReceiving(const ZRMediaReceiverConfig& config, ZRPayloadSink* sink = nullptr);
  // Ends both threads, closes the sockets and the file, detaches the sink and
  // resets the header fields and counters the console shows. Harmless when idle.
  void StopReceiving();

  bool IsReceiving() const;
  void SetDuration(uint32_t durationMs);
  ZRMediaReceiverStats GetStats() const;

 private:
  void DataLoop();
  void ControlLoop();
  void WriterLoop();
  void ResetDisplayState();
  void CloseAll();

  // Blocks of payload pass from the data thread to the writer thread and
  // back through two rings, each with one producer and one consumer and no
  // lock, so the data thread never waits for the writer.
  struct Block {
    uint8_t* data = nullptr;
    size_t used = 0;
  };
  class BlockRing {
   public:
    void Reset(size_t capacity);
    bool Push(const Block& block);  // producer; false when full
    bool Pop(Block* block);         // consumer; false when empty

   private:
    std::unique_ptr<Block[]> slots_;
    size_t capacity_ = 0;
    std::atomic<uint64_t> head_{0};  // next to pop
    std::atomic<uint64_t> tail_{0};  // next to push
  };
  void HandOff(Block* block);
  void EndHandOff();

  std::mutex apiMutex_;  // serialises Start/StopReceiving
  std::atomic<bool> receiving_{false};
  ZRMediaReceiverConfig config_;
  ZRPayloadSink* sink_ = nullptr;
  int rtpFd_ = -1;
  int rtcpFd_ = -1;
  int fileFd_ = -1;
  std::thread dataThread_;
  std::thread controlThread_;
  std::thread writerThread_;
  std::atomic<bool> stop_{false};

  std::unique_ptr<uint8_t[]> storeMemory_;
  BlockRing freeBlocks_;  // writer -> data thread
  BlockRing fullBlocks_;  // data thread -> writer
  // Bumped after each hand-off and at the end; the writer sleeps on it.
  std::atomic<uint32_t> storeSignal_{0};
  std::atomic<bool> producerDone_{false};
  std::atomic<bool> realtime_{false};  // the data thread runs under SCHED_FIFO

  std::atomic<int> payloadType_{kDefaultPayloadType};
  std::atomic<int> sequence_{0};
  std::atomic<uint32_t> timestamp_{0};
  std::atomic<uint32_t> ssrc_{0};
  std::atomic<uint32_t> firstSsrc_{kNoSsrc};
  std::atomic<uint32_t> durationMs_{0};
  std::atomic<uint32_t> elapsedMs_{0};
  std::atomic<uint64_t> receivedBytes_{0};
  std::atomic<uint64_t> datagrams_{0};
  std::atomic<uint64_t> shortDatagrams_{0};
  std::atomic<uint64_t> malformedDatagrams_{0};
  std::atomic<uint64_t> payloadBytes_{0};
  std::atomic<uint64_t> rtcpAnswers_{0};
  std::atomic<uint64_t> rtcpIgnored_{0};
  // The IPv4 address (network order) of the first accepted RTP datagram;
  // kNoStreamSource until one came.
  static constexpr uint64_t kNoStreamSource = UINT64_MAX;
  std::atomic<uint64_t> streamSource_{kNoStreamSource};
  std::atomic<uint64_t> receiveCalls_{0};
  std::atomic<uint64_t> storedBytes_{0};
  std::atomic<uint64_t> unstoredBytes_{0};
  std::atomic<uint64_t> dataThreadCpuNs_{0};
  std::atomic<uint64_t> writerThreadCpuNs_{0};
  std::atomic<bool> streamFileOpen_{false};
  std::atomic<bool> streamFileFailed_{false};
};

// Default stream file: "Download.ps" in the folder of the settings file.
std::string ZRDefaultStreamFilePath(const std::string& configFilePath);
