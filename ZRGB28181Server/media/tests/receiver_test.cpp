// The receiver on loopback: the test sends the datagrams itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZRTestTempDir.h"
#include "ZRMediaReceiver.h"
#include "ZRStreamStats.h"
#include "ZRTestPorts.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A UDP socket on 127.0.0.1 with an ephemeral or given port.
class UdpSocket {
 public:
  explicit UdpSocket(uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = Loopback(port);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~UdpSocket() {
    if (fd_ >= 0) close(fd_);
  }
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool bound() const { return bound_; }
  uint16_t port() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
  }
  bool SendTo(uint16_t port, const Bytes& d) const {
    sockaddr_in sa = Loopback(port);
    return sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) ==
           static_cast<ssize_t>(d.size());
  }
  // One datagram within `timeoutMs`; false on time-out. `fromPort` gets the sender's port.
  bool Receive(int timeoutMs, Bytes* d, uint16_t* fromPort) const {
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    d->resize(2048);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        recvfrom(fd_, d->data(), d->size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    d->resize(static_cast<size_t>(n));
    *fromPort = ntohs(from.sin_port);
    return true;
  }

  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// A port pair that was free a moment ago.
uint16_t FreePortPair() { return static_cast<uint16_t>(zrtest::FreeLoopbackPortBlock()); }

struct RtpFields {
  uint8_t payloadType = 96;
  uint16_t sequence = 1;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0x11223344;
};

Bytes Rtp(const RtpFields& f, const Bytes& payload, int csrcCount = 0, int extensionWords = -1,
          int padding = 0) {
  Bytes d = {static_cast<uint8_t>(0x80 | (padding ? 0x20 : 0) | (extensionWords >= 0 ? 0x10 : 0) |
                                  csrcCount),
             f.payloadType, static_cast<uint8_t>(f.sequence >> 8),
             static_cast<uint8_t>(f.sequence)};
  for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(f.timestamp >> s));
  for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(f.ssrc >> s));
  d.insert(d.end(), static_cast<size_t>(csrcCount) * 4, 0xCC);
  if (extensionWords >= 0) {
    d.insert(d.end(), {0xBE, 0xDE, 0, static_cast<uint8_t>(extensionWords)});
    d.insert(d.end(), static_cast<size_t>(extensionWords) * 4, 0xEE);
  }
  d.insert(d.end(), payload.begin(), payload.end());
  if (padding) {
    d.insert(d.end(), static_cast<size_t>(padding - 1), 0xAA);
    d.push_back(static_cast<uint8_t>(padding));
  }
  return d;
}

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Records what the receiver hands to its sink.
class RecordingSink : public ZRPayloadSink {
 public:
  explicit RecordingSink(bool attachResult = true) : attachResult_(attachResult) {}
  bool Attach() override {
    ++attaches;
    return attachResult_;
  }
  void OnPayload(const ZRRtpPacket& packet) override {
    std::lock_guard<std::mutex> lock(mutex);
    payload.insert(payload.end(), packet.payload, packet.payload + packet.payloadSize);
    sequences.push_back(packet.sequence);
  }
  void Detach() override { ++detaches; }

  std::mutex mutex;
  Bytes payload;
  std::vector<uint16_t> sequences;
  int attaches = 0;
  int detaches = 0;

 private:
  bool attachResult_;
};

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    config_.bindAddress = "127.0.0.1";
    config_.streamFilePath = (dir_ / "Download.ps").string();
  }
  void TearDown() override {
    receiver_.StopReceiving();
  }

  // Starts on a free port pair, retrying when another process took it first.
  bool Start(ZRPayloadSink* sink = nullptr) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      config_.port = FreePortPair();
      if (config_.port != 0 && receiver_.StartReceiving(config_, sink) == 1) return true;
    }
    return false;
  }
  bool WaitDatagrams(uint64_t n) {
    return WaitFor([&] { return receiver_.GetStats().datagrams >= n; });
  }
  Bytes StreamFile() const { return ReadFile(config_.streamFilePath); }

  zrtest::TempDir temp_{"zrmedia"};
  fs::path dir_;
  ZRMediaReceiverConfig config_;
  ZRMediaReceiver receiver_;
  UdpSocket sender_;
};

TEST_F(ReceiverTest, StoresOnlyThePayloadOfEachDatagramKind) {
  RecordingSink sink;
  ASSERT_TRUE(Start(&sink));
  EXPECT_EQ(sink.attaches, 1);

  struct Kind {
    const char* name;
    Bytes datagram;
    Bytes stored;  // what must reach the file and the sink
  };
  RtpFields f;
  std::vector<Kind> kinds;
  auto next = [&f](uint32_t ts) {
    RtpFields g = f;
    g.sequence = static_cast<uint16_t>(f.sequence++);
    g.timestamp = ts;
    return g;
  };
  const Bytes p1 = Pattern(1388, 1), p2 = Pattern(200, 2), p3 = Pattern(300, 3),
              p4 = Pattern(77, 4), p5 = Pattern(500, 5);
  kinds.push_back({"plain", Rtp(next(1000), p1), p1});
  kinds.push_back({"csrc", Rtp(next(1000), p2, 3), p2});
  kinds.push_back({"extension", Rtp(next(1000), p3, 0, 2), p3});
  kinds.push_back({"padding", Rtp(next(1000), p4, 0, -1, 5), p4});
  kinds.push_back({"eleven bytes", Bytes(11, 0x80), {}});
  Bytes cut = Rtp(next(1000), Pattern(10, 6), 0, 4);  // extension claims 16 bytes, holds 10
  cut.resize(12 + 4 + 10);
  kinds.push_back({"extension beyond end", cut, {}});
  kinds.push_back({"padding beyond end", Rtp(next(1000), Bytes{1, 2}, 0, -1, 2), {}});
  kinds.back().datagram.back() = 200;  // padding count larger than the payload
  kinds.push_back({"all three", Rtp(next(4600), p5, 2, 1, 3), p5});

  uint64_t total = 0;
  Bytes expected;
  for (const Kind& k : kinds) {
    ASSERT_TRUE(sender_.SendTo(config_.port, k.datagram)) << k.name;
    total += k.datagram.size();
    expected.insert(expected.end(), k.stored.begin(), k.stored.end());
  }
  ASSERT_TRUE(WaitDatagrams(kinds.size()));
  const ZRMediaReceiverStats s = receiver_.GetStats();
  EXPECT_EQ(s.datagrams, kinds.size());
  EXPECT_EQ(s.receivedBytes, total);
  EXPECT_EQ(s.shortDatagrams, 1u);
  EXPECT_EQ(s.malformedDatagrams, 2u);
  EXPECT_EQ(s.payloadBytes, expected.size());
  EXPECT_TRUE(s.streamFileOpen);
  EXPECT_EQ(s.sequence, 7);  // the last accepted datagram's
  EXPECT_EQ(s.timestamp, 4600u);
  EXPECT_EQ(s.ssrc, 0x11223344u);
  EXPECT_EQ(s.firstSsrc, 0x11223344u);
  EXPECT_EQ(s.elapsedMs, 40u);  // 3600 units at 90 kHz

  receiver_.StopReceiving();
  EXPECT_EQ(sink.detaches, 1);
  EXPECT_EQ(StreamFile(), expected);
  EXPECT_EQ(receiver_.GetStats().storedBytes, expected.size());
  EXPECT_EQ(receiver_.GetStats().unstoredBytes, 0u);
  EXPECT_EQ(sink.payload, expected);
  EXPECT_EQ(sink.sequences, (std::vector<uint16_t>{1, 2, 3, 4, 7}));
}

// The writer stores a partly filled block once the stream pauses, so the
// file follows the stream while receiving goes on.
TEST_F(ReceiverTest, StreamFileFollowsTheStreamWhileReceiving) {
  ASSERT_TRUE(Start());
  RtpFields f;
  Bytes expected;
  for (int i = 0; i < 5; ++i) {
    const Bytes payload = Pattern(300, static_cast<uint8_t>(i));
    ASSERT_TRUE(sender_.SendTo(config_.port, Rtp(f, payload)));
    expected.insert(expected.end(), payload.begin(), payload.end());
    ++f.sequence;
  }
  EXPECT_TRUE(WaitFor([&] { return StreamFile().size() >= expected.size(); }));
  EXPECT_TRUE(receiver_.IsReceiving());
  EXPECT_EQ(StreamFile(), expected);
  EXPECT_EQ(receiver_.GetStats().storedBytes, expected.size());
}

// A stream file that takes data slower than it comes (a pipe nobody reads
// for a while): the data thread never waits for it, the payload that finds
// no free block is counted as not stored, what is stored keeps its order,
// and every accepted byte is either stored or counted.
TEST_F(ReceiverTest, PayloadTheWriterCannotTakeIsCountedNotWaitedFor) {
  const fs::path fifo = dir_ / "slow.ps";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader must exist for the receiver's open to go through.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  config_.streamFilePath = fifo.string();
  config_.storeBlockBytes = 4096;  // payloads of 1000 bytes straddle blocks
  config_.storeBlocks = 2;
  RecordingSink sink;
  ASSERT_TRUE(Start(&sink));
  ASSERT_TRUE(receiver_.GetStats().streamFileOpen);

  // Far more than the pipe and the two blocks hold.
  const int kPackets = 400;
  RtpFields f;
  Bytes expected;
  for (int i = 0; i < kPackets; ++i) {
    const Bytes payload = Pattern(1000, static_cast<uint8_t>(i * 7));
    ASSERT_TRUE(sender_.SendTo(config_.port, Rtp(f, payload)));
    expected.insert(expected.end(), payload.begin(), payload.end());
    ++f.sequence;
    f.timestamp += 90;
    if (i % 50 == 49) {
      ASSERT_TRUE(WaitDatagrams(static_cast<uint64_t>(i + 1 - 50)));
    }
  }
  ASSERT_TRUE(WaitDatagrams(kPackets));
  ZRMediaReceiverStats s = receiver_.GetStats();
  EXPECT_EQ(s.datagrams, static_cast<uint64_t>(kPackets));
  EXPECT_EQ(s.payloadBytes, expected.size());
  EXPECT_GT(s.unstoredBytes, 0u);

  // Stopping waits for the writer, which needs the pipe read.
  Bytes drained;
  std::thread drain([&] {
    const int flags = fcntl(reader, F_GETFL);
    fcntl(reader, F_SETFL, flags & ~O_NONBLOCK);
    uint8_t buf[8192];
    ssize_t n;
    while ((n = read(reader, buf, sizeof buf)) > 0) drained.insert(drained.end(), buf, buf + n);
  });
  receiver_.StopReceiving();
  drain.join();  // the receiver closed its end: the read sees the end
  close(reader);

  s = receiver_.GetStats();
  EXPECT_EQ(s.storedBytes, drained.size());
  EXPECT_EQ(s.storedBytes + s.unstoredBytes, expected.size());
  // Nothing is lost before both blocks are full, and up to there the stream
  // is stored as it came.
  const size_t blocks = 2 * 4096;
  ASSERT_GE(drained.size(), blocks);
  EXPECT_TRUE(std::equal(drained.begin(), drained.begin() + blocks, expected.begin()));
  // The sink got everything regardless.
  std::lock_guard<std::mutex> lock(sink.mutex);
  EXPECT_EQ(sink.payload, expected);
}

TEST_F(ReceiverTest, ElevenByteDatagramIsCountedOnly) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(sender_.SendTo(config_.port, Bytes(11, 0x80)));
  ASSERT_TRUE(WaitDatagrams(1));
  const ZRMediaReceiverStats s = receiver_.GetStats();
  EXPECT_EQ(s.receivedBytes, 11u);
  EXPECT_EQ(s.shortDatagrams, 1u);
  EXPECT_EQ(s.payloadType, 96);
  EXPECT_EQ(s.sequence, 0);
  EXPECT_EQ(s.timestamp, 0u);
  EXPECT_EQ(s.ssrc, 0u);
  EXPECT_EQ(s.firstSsrc, ZRMediaReceiver::kNoSsrc);
  EXPECT_EQ(s.elapsedMs, 0u);
  EXPECT_EQ(ZRFormatStreamLine(s.receivedBytes, s.elapsedMs), "接收数据: 0KB   码率: 0KBps\r\n");
  receiver_.StopReceiving();
  EXPECT_TRUE(StreamFile().empty());
}

TEST_F(ReceiverTest, ElapsedIsMillisecondsAcrossTimestampWrap) {
  ASSERT_TRUE(Start());
  receiver_.SetDuration(60000);
  // 100 ms per packet at 90 kHz, starting half a second before the wrap, with
  // one late (reordered) packet that must not move elapsed back.
  const uint32_t start = 0xFFFFFFFFu - 45000;
  std::vector<uint32_t> stamps;
  for (uint32_t k = 0; k <= 20; ++k) stamps.push_back(start + k * 9000);
  stamps.insert(stamps.begin() + 12, start + 3 * 9000);
  const Bytes payload = Pattern(1000, 9);
  RtpFields f;
  f.ssrc = 0xCAFEBABE;
  for (uint32_t ts : stamps) {
    f.timestamp = ts;
    ASSERT_TRUE(sender_.SendTo(config_.port, Rtp(f, payload)));
    ++f.sequence;
  }
  ASSERT_TRUE(WaitDatagrams(stamps.size()));
  const ZRMediaReceiverStats s = receiver_.GetStats();
  EXPECT_EQ(s.elapsedMs, 2000u);
  EXPECT_EQ(s.timestamp, start + 20 * 9000);
  EXPECT_LT(s.timestamp, start);  // it did wrap
  EXPECT_EQ(s.durationMs, 60000u);
  const uint64_t bytes = stamps.size() * (12 + payload.size());
  EXPECT_EQ(s.receivedBytes, bytes);
  // 22 datagrams of 1012 bytes in 2 s: 21 KB, 10.87 KB/s
  EXPECT_EQ(ZRFormatStreamLine(s.receivedBytes, s.elapsedMs), "接收数据: 21KB   码率: 10KBps\r\n");
  EXPECT_EQ(ZRFormatTimeLine(s.elapsedMs, s.durationMs), "00:00:02/00:01:00");
  EXPECT_EQ(ZRProgressPercent(s.elapsedMs, s.durationMs), 3);
  EXPECT_EQ(ZRFormatProgressText(ZRProgressPercent(s.elapsedMs, s.durationMs)), "3%");
}

Bytes RtcpPacket(uint8_t type, size_t size = 28) {
  Bytes d(size, 0);
  d[0] = 0x80;
  d[1] = type;
  d[3] = static_cast<uint8_t>(size / 4 - 1);
  return d;
}

TEST_F(ReceiverTest, AnswersSenderReportsAndDescriptionsOnce) {
  ASSERT_TRUE(Start());
  const Bytes answer(ZRMediaReceiver::kRtcpAnswer,
                     ZRMediaReceiver::kRtcpAnswer + ZRMediaReceiver::kRtcpAnswerSize);
  ASSERT_EQ(answer.size(), 24u);
  EXPECT_EQ(answer, (Bytes{0x80, 0xC9, 0x00, 0x01, 0x29, 0x0F, 0x12, 0x33, 0x81, 0xCA, 0x00, 0x03,
                           0x29, 0x0F, 0x12, 0x33, 0x01, 0x06, '(',  'n',  'o',  'n',  'e',  ')'}));
  Bytes compound = RtcpPacket(200);
  const Bytes sdes = RtcpPacket(202, 12);
  compound.insert(compound.end(), sdes.begin(), sdes.end());
  struct {
    const char* name;
    Bytes packet;
    int answers;
  } const cases[] = {
      {"sender report", RtcpPacket(200), 1},
      {"receiver report", RtcpPacket(201), 0},
      {"source description", RtcpPacket(202, 12), 1},
      {"bye", RtcpPacket(203, 8), 0},
      {"one byte", Bytes{0x80}, 0},
      // Shorter than a header and an SSRC, or not version 2: no answer (a
      // 24-byte answer to 2 bytes would amplify a forged source's traffic).
      {"two-byte sender report", Bytes{0x80, 200}, 0},
      {"seven-byte description", Bytes{0x80, 202, 0, 1, 0, 0, 0}, 0},
      {"version 1 sender report", [] { Bytes d = RtcpPacket(200); d[0] = 0x40; return d; }(), 0},
      {"version 3 description", [] { Bytes d = RtcpPacket(202, 8); d[0] = 0xC0; return d; }(), 0},
      {"eight-byte description", RtcpPacket(202, 8), 1},
      {"sender report + description", compound, 1},
  };
  uint64_t answered = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UdpSocket peer;
    // Every case is followed by a sender report; the control thread takes
    // datagrams in order, so an answer to the case arrives before that one's.
    ASSERT_TRUE(peer.SendTo(config_.port + 1, c.packet));
    ASSERT_TRUE(peer.SendTo(config_.port + 1, RtcpPacket(200)));
    Bytes got;
    uint16_t from = 0;
    for (int i = 0; i < c.answers + 1; ++i) {
      ASSERT_TRUE(peer.Receive(5000, &got, &from)) << "answer " << i;
      EXPECT_EQ(got, answer);
      EXPECT_EQ(from, config_.port);  // answered from the RTP socket
    }
    EXPECT_FALSE(peer.Receive(200, &got, &from)) << "one answer too many";
    answered += c.answers + 1;
  }
  EXPECT_EQ(receiver_.GetStats().rtcpAnswers, answered);
  EXPECT_EQ(receiver_.GetStats().rtcpIgnored, 7u);
  EXPECT_EQ(receiver_.GetStats().datagrams, 0u);  // nothing leaked onto the RTP side
}

// Once the stream has come, a report from another address is not answered
// (it would point our answers at whoever the forged source is); the stream's
// source still is, from any of its ports.
TEST_F(ReceiverTest, AnswersOnlyTheStreamsSourceOnceItCame) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(sender_.SendTo(config_.port, Rtp(RtpFields{}, Pattern(64, 1))));
  ASSERT_TRUE(WaitDatagrams(1));
  // A stranger on another loopback address.
  const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(stranger, 0);
  sockaddr_in away = UdpSocket::Loopback(0);
  away.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
  ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr*>(&away), sizeof away), 0);
  const Bytes report = RtcpPacket(200);
  const sockaddr_in to = UdpSocket::Loopback(static_cast<uint16_t>(config_.port + 1));
  ASSERT_EQ(sendto(stranger, report.data(), report.size(), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(report.size()));
  ASSERT_TRUE(WaitFor([&] { return receiver_.GetStats().rtcpIgnored == 1; }));
  timeval brief{0, 200000};
  setsockopt(stranger, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
  uint8_t got[64];
  EXPECT_LT(recv(stranger, got, sizeof got, 0), 0) << "the stranger was answered";
  close(stranger);

  UdpSocket rtcpPort;  // the source's own RTCP socket: same address, other port
  ASSERT_TRUE(rtcpPort.SendTo(config_.port + 1, report));
  Bytes answer;
  uint16_t from = 0;
  EXPECT_TRUE(rtcpPort.Receive(5000, &answer, &from));
  EXPECT_EQ(answer.size(), ZRMediaReceiver::kRtcpAnswerSize);
  // Counted just after the answer went out.
  EXPECT_TRUE(WaitFor([&] { return receiver_.GetStats().rtcpAnswers == 1; }));
  EXPECT_EQ(receiver_.GetStats().rtcpIgnored, 1u);
}

TEST_F(ReceiverTest, StartFailsWhenEitherPortIsTakenAndClosesBoth) {
  for (int taken = 0; taken < 2; ++taken) {
    SCOPED_TRACE(taken == 0 ? "RTP port taken" : "RTCP port taken");
    const uint16_t port = FreePortPair();
    ASSERT_NE(port, 0);
    config_.port = port;
    {
      UdpSocket blocker(static_cast<uint16_t>(port + taken));
      ASSERT_TRUE(blocker.bound());
      EXPECT_EQ(receiver_.StartReceiving(config_), 0);
    }
    EXPECT_FALSE(receiver_.IsReceiving());
    // Both ports can be bound again: the receiver kept neither open.
    UdpSocket rtp(port), rtcp(static_cast<uint16_t>(port + 1));
    EXPECT_TRUE(rtp.bound());
    EXPECT_TRUE(rtcp.bound());
  }
  EXPECT_FALSE(fs::exists(config_.streamFilePath));  // no file for a failed start
}

TEST_F(ReceiverTest, SinkRefusalFailsStartAndClosesBoth) {
  RecordingSink sink(false);
  const uint16_t port = FreePortPair();
  ASSERT_NE(port, 0);
  config_.port = port;
  EXPECT_EQ(receiver_.StartReceiving(config_, &sink), 0);
  EXPECT_EQ(sink.attaches, 1);
  EXPECT_EQ(sink.detaches, 0);
  UdpSocket rtp(port), rtcp(static_cast<uint16_t>(port + 1));
  EXPECT_TRUE(rtp.bound());
  EXPECT_TRUE(rtcp.bound());
  receiver_.StopReceiving();
  EXPECT_EQ(sink.detaches, 0);
}

TEST_F(ReceiverTest, StopWhenIdleChangesNothing) {
  receiver_.StopReceiving();
  receiver_.StopReceiving();
  const ZRMediaReceiverStats s = receiver_.GetStats();
  EXPECT_FALSE(receiver_.IsReceiving());
  EXPECT_EQ(s.firstSsrc, ZRMediaReceiver::kNoSsrc);
  EXPECT_EQ(s.payloadType, ZRMediaReceiver::kDefaultPayloadType);
  EXPECT_EQ(s.receivedBytes, 0u);
  EXPECT_EQ(s.elapsedMs, 0u);
}

TEST_F(ReceiverTest, StopResetsTheDisplayStateAndRestartTruncatesTheFile) {
  ASSERT_TRUE(Start());
  RtpFields f;
  f.payloadType = 98;
  for (int i = 0; i < 3; ++i) {
    f.timestamp += 3600;
    ASSERT_TRUE(sender_.SendTo(config_.port, Rtp(f, Pattern(100, 1))));
  }
  ASSERT_TRUE(WaitDatagrams(3));
  EXPECT_EQ(receiver_.GetStats().payloadType, 98);
  EXPECT_EQ(receiver_.StartReceiving(config_), 0);  // already receiving
  EXPECT_TRUE(receiver_.IsReceiving());
  receiver_.StopReceiving();
  EXPECT_EQ(StreamFile().size(), 300u);
  ZRMediaReceiverStats s = receiver_.GetStats();
  EXPECT_EQ(s.payloadType, 96);
  EXPECT_EQ(s.firstSsrc, ZRMediaReceiver::kNoSsrc);
  EXPECT_EQ(s.receivedBytes, 0u);
  EXPECT_EQ(s.elapsedMs, 0u);

  ASSERT_EQ(receiver_.StartReceiving(config_), 1);
  const Bytes second = Pattern(50, 7);
  ASSERT_TRUE(sender_.SendTo(config_.port, Rtp(f, second)));
  ASSERT_TRUE(WaitDatagrams(1));
  receiver_.StopReceiving();
  EXPECT_EQ(StreamFile(), second);
}

TEST_F(ReceiverTest, ReceivingGoesOnWithoutAStreamFile) {
  config_.streamFilePath = (dir_ / "no such folder" / "Download.ps").string();
  ASSERT_TRUE(Start());
  EXPECT_FALSE(receiver_.GetStats().streamFileOpen);
  ASSERT_TRUE(sender_.SendTo(config_.port, Rtp(RtpFields{}, Pattern(64, 1))));
  ASSERT_TRUE(WaitDatagrams(1));
  EXPECT_EQ(receiver_.GetStats().payloadBytes, 64u);
  EXPECT_EQ(receiver_.GetStats().firstSsrc, RtpFields{}.ssrc);
}

// The console reads the counters on its own thread while the data thread
// writes them; stopping must also be safe while datagrams keep coming.
TEST_F(ReceiverTest, CountersReadWhileReceivingAndStopUnderLoad) {
  RecordingSink sink;
  ASSERT_TRUE(Start(&sink));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const ZRMediaReceiverStats s = receiver_.GetStats();
      const std::string line = ZRFormatStreamLine(s.receivedBytes, s.elapsedMs) +
                               ZRFormatTimeLine(s.elapsedMs, s.durationMs);
      EXPECT_FALSE(line.empty());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const int kPackets = 500;
  const Bytes payload = Pattern(1000, 3);
  RtpFields f;
  Bytes expected;
  for (int i = 0; i < kPackets; ++i) {
    f.timestamp += 90;
    ++f.sequence;
    ASSERT_TRUE(sender_.SendTo(config_.port, Rtp(f, payload)));
    expected.insert(expected.end(), payload.begin(), payload.end());
    // Keep at most about 100 datagrams in flight, so that a starved data
    // thread on a busy machine never lets the socket buffer overflow.
    if (i % 50 == 49) {
      ASSERT_TRUE(WaitDatagrams(static_cast<uint64_t>(i + 1 - 50)));
    }
  }
  ASSERT_TRUE(WaitDatagrams(kPackets));
  EXPECT_EQ(receiver_.GetStats().elapsedMs, static_cast<uint32_t>(kPackets - 1));
  // Keep sending while stopping.
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    while (flooding.load()) sender_.SendTo(config_.port, Rtp(f, payload));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  receiver_.StopReceiving();
  flooding = false;
  flood.join();
  done = true;
  reader.join();
  EXPECT_FALSE(receiver_.IsReceiving());
  const Bytes file = StreamFile();
  ASSERT_GE(file.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin()));
  std::lock_guard<std::mutex> lock(sink.mutex);
  EXPECT_EQ(sink.payload, file);
}

// Stopping while datagrams pour in, again and again, with a handful of small
// blocks so that they go round between the data thread and the writer all
// the time: every payload byte is stored or counted as not stored, and the
// file holds exactly what was stored. (Run under TSan this also checks
// that each block ring keeps one producer while the threads end.)
TEST_F(ReceiverTest, StopsUnderFloodManyTimesAndAccountsForEveryByte) {
  config_.storeBlockBytes = 4096;
  config_.storeBlocks = 3;
  config_.realtimeDataThread = false;
  const Bytes payload = Pattern(1000, 7);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Start());
    std::atomic<bool> flooding{true};
    const uint16_t port = config_.port;
    std::thread flood([&] {
      RtpFields f;
      while (flooding.load()) {
        ++f.sequence;
        f.timestamp += 90;
        sender_.SendTo(port, Rtp(f, payload));
      }
    });
    ASSERT_TRUE(WaitDatagrams(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    receiver_.StopReceiving();
    flooding = false;
    flood.join();
    const ZRMediaReceiverStats s = receiver_.GetStats();
    EXPECT_FALSE(s.streamFileFailed);
    EXPECT_EQ(s.storedBytes + s.unstoredBytes, s.payloadBytes);
    EXPECT_EQ(StreamFile().size(), s.storedBytes);
  }
}

TEST(ReceiverPaths, DefaultStreamFileBesideTheSettings) {
  EXPECT_EQ(ZRDefaultStreamFilePath("/etc/zr/config.ini"), "/etc/zr/Download.ps");
  EXPECT_EQ(ZRDefaultStreamFilePath("/config.ini"), "/Download.ps");
  EXPECT_EQ(ZRDefaultStreamFilePath("config.ini"), "Download.ps");
}

}  // namespace
