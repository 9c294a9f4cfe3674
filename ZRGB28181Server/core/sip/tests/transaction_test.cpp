// The stack's transactions and dialog timers on a recorded wire and a clock
// the test moves: what goes out, when, and what the application hears, with
// no socket and no real waiting (RFC 3261 17.1.2.2, 17.2.2, 13.3.1.4).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRSipStackImpl.h"

namespace {

using zrsip::k64T1Ms;
using zrsip::kT1Ms;
using zrsip::kT2Ms;
using zrsip::kT4Ms;

// Every datagram the stack sends, with the test clock's time (ms).
class RecordingWire : public zrsip::Wire {
 public:
  struct Datagram {
    std::string bytes;
    std::string host;
    int port = 0;
    int64_t at_ms = 0;
  };
  explicit RecordingWire(const zrsip::Clock* clock) : clock_(clock) {}
  bool Send(std::string_view bytes, const char* host, int port) override {
    sent.push_back({std::string(bytes), host ? host : "", port, clock_->MonotonicUs() / 1000});
    return true;
  }
  std::vector<Datagram> sent;

 private:
  const zrsip::Clock* clock_;
};

// Starts at the real time of libosip2's clock (its INVITE transactions set
// their timers from it) and moves only when the test says so.
class ManualClock : public zrsip::Clock {
 public:
  ManualClock() : start_us_(zrsip::SystemClock().OsipUs()) {}
  int64_t OsipUs() const override { return start_us_ + advanced_us_; }
  int64_t MonotonicUs() const override { return advanced_us_; }
  void AdvanceMs(int64_t ms) { advanced_us_ += ms * 1000; }

 private:
  int64_t start_us_;
  int64_t advanced_us_ = 0;
};

std::string FirstLine(const std::string& msg) { return msg.substr(0, msg.find("\r\n")); }

std::string Line(const std::string& msg, const std::string& name) {
  size_t p = msg.find("\r\n" + name + ":");
  if (p == std::string::npos) return "";
  p += name.size() + 3;
  while (p < msg.size() && msg[p] == ' ') ++p;
  return msg.substr(p, msg.find("\r\n", p) - p);
}

constexpr int kPeerPort = 5070;
constexpr int kOurPort = 5060;

std::string Request(const std::string& method, const std::string& branch, int cseq,
                    const std::string& call_id = "c1") {
  return method + " sip:34020000002000000001@127.0.0.1:5060 SIP/2.0\r\n" +
         "Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=" + branch + "\r\n" +
         "From: <sip:34020000001320000001@127.0.0.1:5070>;tag=77\r\n" +
         "To: <sip:34020000002000000001@127.0.0.1:5060>\r\n" + "Call-ID: " + call_id + "\r\n" +
         "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" +
         "Contact: <sip:34020000001320000001@127.0.0.1:5070>\r\n" +
         "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

std::string Response(const std::string& req, int status, const std::string& reason) {
  return "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n" + "Via: " + Line(req, "Via") +
         "\r\n" + "From: " + Line(req, "From") + "\r\n" + "To: " + Line(req, "To") + ";tag=9\r\n" +
         "Call-ID: " + Line(req, "Call-ID") + "\r\n" + "CSeq: " + Line(req, "CSeq") + "\r\n" +
         "Content-Length: 0\r\n\r\n";
}

class Transactions : public ::testing::Test {
 protected:
  void SetUp() override {
    im.clock = &clock;
    im.wire = &wire;
    im.bound_addr = "127.0.0.1";
    im.bound_port = kOurPort;
    ASSERT_EQ(im.InitOsip(), 0);
  }
  void TearDown() override {
    im.ClearTransactions();
    im.calls.clear();
    im.ReleaseOsip();
    im.ClearEvents();
  }
  // Moves the clock in steps of 10 ms, running the timers after each.
  void Advance(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 10) {
      clock.AdvanceMs(10);
      im.RunTimers();
    }
  }
  void Receive(const std::string& datagram) {
    ASSERT_EQ(im.Receive(datagram.data(), datagram.size(), "127.0.0.1", kPeerPort), 0);
  }
  // The events queued so far, in order (freed by the fixture).
  std::vector<int> EventTypes() {
    std::vector<int> types;
    std::lock_guard<std::mutex> q(im.qmu);
    for (ZRSipEvent* ev : im.queue) types.push_back(ev->type);
    return types;
  }
  int SendMessage() {
    osip_message_t* m = nullptr;
    EXPECT_EQ(im.BuildRequest("MESSAGE", nullptr, "sip:34020000001320000001@127.0.0.1:5070",
                              "sip:34020000002000000001@127.0.0.1:5060", nullptr, 20, &m),
              0);
    return im.SendRequest(m, zrsip::TrKind::PlainOut, 0, 0);
  }
  // The times (ms) at which the wire carried datagrams starting with `first_line`.
  std::vector<int64_t> SendTimes(const std::string& first_line) {
    std::vector<int64_t> at;
    for (const auto& d : wire.sent)
      if (FirstLine(d.bytes) == first_line) at.push_back(d.at_ms);
    return at;
  }

  ManualClock clock;
  RecordingWire wire{&clock};
  ZRSipStack::Impl im;
};

}  // namespace

// Unanswered, our request goes out again after T1, 2·T1, 4·T1, then every T2
// (timer E), and after 64·T1 (timer F) the application hears of a time-out.
TEST_F(Transactions, UnansweredRequestRepeatedThenTimedOut) {
  ASSERT_GT(SendMessage(), 0);
  const std::string line = "MESSAGE sip:34020000001320000001@127.0.0.1:5070 SIP/2.0";
  Advance(k64T1Ms + 100);
  std::vector<int64_t> expected = {0};
  for (int64_t interval = kT1Ms, at = kT1Ms; at < k64T1Ms; at += interval) {
    expected.push_back(at);
    interval = std::min(interval * 2, kT2Ms);
  }
  std::vector<int64_t> at = SendTimes(line);
  ASSERT_EQ(at.size(), expected.size());
  for (size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(at[i], expected[i], 10) << i;
  // The copies are byte for byte the first.
  for (const auto& d : wire.sent) EXPECT_EQ(d.bytes, wire.sent[0].bytes);
  EXPECT_EQ(EventTypes(), std::vector<int>{EXOSIP_MESSAGE_REQUESTFAILURE});
  EXPECT_TRUE(im.trs.empty());
}

// The first copy of our request is lost: the copy sent T1 later (same
// branch, same CSeq, Via with rport) is answered and completes the transaction.
TEST_F(Transactions, RequestAnsweredAfterItsFirstCopyWasLost) {
  const int tid = SendMessage();
  ASSERT_GT(tid, 0);
  ASSERT_EQ(wire.sent.size(), 1u);  // the lost copy
  Advance(kT1Ms + 10);
  ASSERT_EQ(wire.sent.size(), 2u);
  const std::string second = wire.sent[1].bytes;
  EXPECT_EQ(second, wire.sent[0].bytes);
  EXPECT_EQ(wire.sent[1].host, "127.0.0.1");
  EXPECT_EQ(wire.sent[1].port, kPeerPort);
  EXPECT_NE(Line(second, "Via").find(";rport;branch=z9hG4bK"), std::string::npos) << second;
  Receive(Response(second, 200, "OK"));
  ASSERT_EQ(EventTypes(), std::vector<int>{EXOSIP_MESSAGE_ANSWERED});
  EXPECT_EQ(im.queue.front()->tid, tid);
  Advance(kT2Ms);
  EXPECT_EQ(wire.sent.size(), 2u);
}

// A provisional answer moves the request to Proceeding: it is then repeated
// every T2. The final answer ends the repeats; a repeated final answer within
// T4 (timer K) is absorbed, and each answer is reported once.
TEST_F(Transactions, AnswersEndRepeatsAndAreReportedOnce) {
  ASSERT_GT(SendMessage(), 0);
  const std::string request = wire.sent.at(0).bytes;
  const std::string line = FirstLine(request);
  Receive(Response(request, 100, "Trying"));
  Advance(kT2Ms * 2 + 100);
  std::vector<int64_t> at = SendTimes(line);
  ASSERT_EQ(at.size(), 3u);  // the first, then two at T2 intervals
  EXPECT_NEAR(at[2] - at[1], kT2Ms, 10);
  Receive(Response(request, 200, "OK"));
  Receive(Response(request, 200, "OK"));
  Advance(kT4Ms - 100);
  EXPECT_EQ(SendTimes(line).size(), 3u);
  Receive(Response(request, 200, "OK"));
  EXPECT_EQ(EventTypes(), (std::vector<int>{EXOSIP_MESSAGE_PROCEEDING, EXOSIP_MESSAGE_ANSWERED}));
  Advance(200);
  EXPECT_TRUE(im.trs.empty());  // timer K fired
}

// A request repeated by the peer gets the last answer again: nothing before
// the application answered, the final answer afterwards, for 64·T1 (timer J)
// from the stack's answer cache. After that it is a new request.
TEST_F(Transactions, RepeatedRequestGetsTheCachedAnswerFor64T1) {
  const std::string req = Request("MESSAGE", "z9hG4bKj1", 20);
  Receive(req);
  ASSERT_EQ(EventTypes(), std::vector<int>{EXOSIP_MESSAGE_NEW});
  const int tid = im.queue.front()->tid;
  Receive(req);
  EXPECT_TRUE(wire.sent.empty());
  ASSERT_EQ(im.SendAnswer(tid, 200, nullptr), 0);
  ASSERT_EQ(wire.sent.size(), 1u);
  EXPECT_EQ(wire.sent[0].port, kPeerPort);
  Advance(k64T1Ms - 100);
  Receive(req);
  ASSERT_EQ(wire.sent.size(), 2u);
  EXPECT_EQ(wire.sent[1].bytes, wire.sent[0].bytes);
  EXPECT_EQ(EventTypes().size(), 1u);
  Advance(200);
  Receive(req);
  EXPECT_EQ(wire.sent.size(), 2u);
  EXPECT_EQ(EventTypes(), (std::vector<int>{EXOSIP_MESSAGE_NEW, EXOSIP_MESSAGE_NEW}));
}

// Our 2xx to an INVITE goes out again after T1, 2·T1, ... capped at T2 until
// the ACK arrives (RFC 3261 13.3.1.4); without ACK, the first repeat due
// after 64·T1 is a BYE instead.
TEST_F(Transactions, InviteAnswerRepeatedUntilAckOrHungUp) {
  for (bool acked : {true, false}) {
    SCOPED_TRACE(acked ? "acknowledged" : "never acknowledged");
    wire.sent.clear();
    im.ClearEvents();
    const std::string call_id = acked ? "acked" : "unacked";
    const std::string inv = Request("INVITE", "z9hG4bKi" + call_id, 1, call_id);
    Receive(inv);
    ASSERT_FALSE(im.queue.empty());
    ZRSipEvent* ev = im.queue.back();
    ASSERT_EQ(ev->type, EXOSIP_CALL_INVITE);
    ASSERT_EQ(im.SendAnswer(ev->tid, 200, nullptr), 0);
    const std::string ok = "SIP/2.0 200 OK";
    if (acked) {
      Advance(kT1Ms + 2 * kT1Ms + 100);  // two repeats
      std::string ack =
          "ACK sip:34020000002000000001@127.0.0.1:5060 SIP/2.0\r\n"
          "Via: SIP/2.0/UDP 127.0.0.1:5070;rport;branch=z9hG4bKack\r\n"
          "From: <sip:34020000001320000001@127.0.0.1:5070>;tag=77\r\n"
          "To: " +
          Line(wire.sent.at(0).bytes, "To") + "\r\nCall-ID: " + call_id +
          "\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
      Receive(ack);
      Advance(k64T1Ms);
      std::vector<int64_t> at = SendTimes(ok);
      ASSERT_EQ(at.size(), 3u);
      EXPECT_NEAR(at[1] - at[0], kT1Ms, 10);
      EXPECT_NEAR(at[2] - at[1], 2 * kT1Ms, 10);
      EXPECT_TRUE(SendTimes("BYE sip:34020000001320000001@127.0.0.1:5070 SIP/2.0").empty());
    } else {
      Advance(k64T1Ms + kT2Ms + 100);
      std::vector<int64_t> at = SendTimes(ok);
      ASSERT_GE(at.size(), 8u);
      for (size_t i = 1; i < at.size(); ++i)
        EXPECT_NEAR(at[i] - at[i - 1], std::min(kT1Ms << (i - 1), kT2Ms), 10) << i;
      std::vector<int64_t> bye = SendTimes("BYE sip:34020000001320000001@127.0.0.1:5070 SIP/2.0");
      ASSERT_FALSE(bye.empty());  // (then repeated by its own timer E)
      EXPECT_GE(bye[0], k64T1Ms);
      EXPECT_NEAR(bye[0] - at.back(), kT2Ms, 10);
    }
  }
}

// Our INVITE, unanswered, is repeated by libosip2's timer A and given up by
// timer B after 64·T1: the application hears "no answer". (libosip2 arms
// each next timer A from the system clock, so past the first repeat only
// the number of copies and the give-up follow the test clock.)
TEST_F(Transactions, UnansweredInviteGivenUp) {
  osip_message_t* inv = nullptr;
  ASSERT_EQ(im.BuildRequest("INVITE", nullptr, "sip:34020000001320000001@127.0.0.1:5070",
                            "sip:34020000002000000001@127.0.0.1:5060", nullptr, 20, &inv),
            0);
  ASSERT_GT(im.SendInitialInvite(inv), 0);
  const std::string line = FirstLine(wire.sent.at(0).bytes);
  Advance(k64T1Ms + 100);
  std::vector<int64_t> at = SendTimes(line);
  ASSERT_GE(at.size(), 6u);
  EXPECT_NEAR(at[1] - at[0], kT1Ms, 20);
  EXPECT_LE(at.back(), k64T1Ms);
  std::vector<int> types = EventTypes();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), EXOSIP_CALL_NOANSWER);
}
