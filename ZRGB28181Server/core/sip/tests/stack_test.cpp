// Two stacks on loopback talking to each other, and the receive path fed
// directly with datagrams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZRSipDigest.h"
#include "ZRSipStack.h"
#include "ZRSipStackImpl.h"
#include "ZRTestUdpPeer.h"

namespace {

// Waits for the next event of `type`, freeing others; null on time-out.
ZRSipEvent* WaitFor(ZRSipStack& s, int type, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    ZRSipEvent* ev = s.event_wait(0, 50);
    s.lock();
    if (ev && ev->response) s.default_action(ev);
    s.automatic_action();
    s.unlock();
    if (!ev) continue;
    if (ev->type == type) return ev;
    ZRSipStack::event_free(ev);
  }
  return nullptr;
}

std::string Uri(const char* user, int port) {
  return std::string("sip:") + user + "@127.0.0.1:" + std::to_string(port);
}

std::string Body(const osip_message_t* m) {
  osip_body_t* b = nullptr;
  osip_message_get_body(m, 0, &b);
  return b && b->body ? std::string(b->body, b->length) : "";
}

std::string Header(const osip_message_t* m, const char* name) {
  osip_header_t* h = nullptr;
  osip_message_header_get_byname(m, name, 0, &h);
  return h && h->hvalue ? h->hvalue : "";
}

class TwoStacks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(a.init(), 0);
    ASSERT_EQ(b.init(), 0);
    ASSERT_EQ(a.listen_addr(IPPROTO_UDP, "127.0.0.1", 0), 0);
    ASSERT_EQ(b.listen_addr(IPPROTO_UDP, "127.0.0.1", 0), 0);
    pa = a.listen_port();
    pb = b.listen_port();
    ASSERT_GT(pa, 0);
    ASSERT_GT(pb, 0);
  }
  ZRSipStack a, b;
  int pa = 0, pb = 0;
};

// The peer, byte by byte.
using RawPeer = zrtest::UdpPeer;

// The value of the first header line `name` of a raw message.
std::string Line(const std::string& msg, const std::string& name) {
  size_t p = msg.find("\r\n" + name + ":");
  if (p == std::string::npos) return "";
  p += name.size() + 3;
  while (p < msg.size() && msg[p] == ' ') ++p;
  return msg.substr(p, msg.find("\r\n", p) - p);
}

std::string FirstLine(const std::string& msg) { return msg.substr(0, msg.find("\r\n")); }

// A request from the raw peer to the stack (CRLF line ends, Content-Length).
std::string Request(const std::string& method, int stack_port, int peer_port,
                    const std::string& branch, const std::string& call_id, int cseq,
                    const std::string& to_tag = "", const std::string& body = "",
                    const std::string& cseq_method = "") {
  std::string s =
      method + " sip:34020000002000000001@127.0.0.1:" + std::to_string(stack_port) + " SIP/2.0\r\n";
  s += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";rport;branch=" + branch +
       "\r\n";
  s += "From: <sip:34020000001320000001@127.0.0.1:" + std::to_string(peer_port) + ">;tag=77\r\n";
  s += "To: <sip:34020000002000000001@127.0.0.1:" + std::to_string(stack_port) + ">" +
       (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n";
  s += "Call-ID: " + call_id + "\r\n";
  s +=
      "CSeq: " + std::to_string(cseq) + " " + (cseq_method.empty() ? method : cseq_method) + "\r\n";
  s += "Contact: <sip:34020000001320000001@127.0.0.1:" + std::to_string(peer_port) + ">\r\n";
  s += "Max-Forwards: 70\r\n";
  if (!body.empty()) s += "Content-Type: application/sdp\r\n";
  s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return s;
}

// A response from the raw peer to a request the stack sent.
std::string Response(const std::string& req, int status, const std::string& reason,
                     const std::string& to_tag = "", const std::string& body = "",
                     int peer_port = 0) {
  std::string s = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
  s += "Via: " + Line(req, "Via") + "\r\n";
  s += "From: " + Line(req, "From") + "\r\n";
  s += "To: " + Line(req, "To") + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n";
  s += "Call-ID: " + Line(req, "Call-ID") + "\r\n";
  s += "CSeq: " + Line(req, "CSeq") + "\r\n";
  if (peer_port)
    s += "Contact: <sip:34020000001320000001@127.0.0.1:" + std::to_string(peer_port) + ">\r\n";
  if (!body.empty()) s += "Content-Type: application/sdp\r\n";
  s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return s;
}

const std::string kSdp =
    "v=0\r\no=x 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\n"
    "t=0 0\r\nm=video 6000 RTP/AVP 96\r\n";

class StackAndPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(s.init(), 0);
    ASSERT_EQ(s.listen_addr(IPPROTO_UDP, "127.0.0.1", 0), 0);
    port = s.listen_port();
  }
  // Runs the event loop until an event of `type` (others are freed).
  ZRSipEvent* Next(int type, int ms = 5000) { return WaitFor(s, type, ms); }
  ZRSipStack s;
  RawPeer peer;
  int port = 0;
};

}  // namespace

TEST(ZRSipStack, InitListenQuit) {
  ZRSipStack s;
  EXPECT_NE(s.listen_addr(IPPROTO_UDP, "127.0.0.1", 0), 0);  // not initialised
  ASSERT_EQ(s.init(), 0);
  EXPECT_NE(s.listen_addr(IPPROTO_TCP, "127.0.0.1", 0), 0);
  EXPECT_NE(s.listen_addr(IPPROTO_UDP, "not-an-address", 0), 0);
  ASSERT_EQ(s.listen_addr(IPPROTO_UDP, nullptr, 0), 0);  // all interfaces
  EXPECT_GT(s.listen_port(), 0);
  s.quit();
  EXPECT_EQ(s.listen_port(), 0);
  ASSERT_EQ(s.init(), 0);
  ASSERT_EQ(s.listen_addr(IPPROTO_UDP, "127.0.0.1", 0), 0);
}

TEST(ZRSipStack, EventWaitTimesOut) {
  ZRSipStack s;
  ASSERT_EQ(s.init(), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.event_wait(0, 30), nullptr);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_GE(ms, 25);
  EXPECT_LT(ms, 1000);
}

TEST_F(TwoStacks, MessageRequestAndAnswer) {
  osip_message_t* msg = nullptr;
  ASSERT_EQ(a.message_build_request(&msg, "MESSAGE", Uri("34020000001320000001", pb).c_str(),
                                    Uri("34020000002000000001", pa).c_str(), nullptr),
            0);
  const char* xml = "<?xml version=\"1.0\"?><Query><CmdType>Catalog</CmdType></Query>";
  osip_message_set_body(msg, xml, std::strlen(xml));
  osip_message_set_content_type(msg, "Application/MANSCDP+xml");
  osip_message_set_header(msg, "Date", "2014-06-05T09:07:03.042");
  a.lock();
  int tid = a.message_send_request(msg);
  a.unlock();
  ASSERT_GT(tid, 0);

  ZRSipEvent* in = WaitFor(b, EXOSIP_MESSAGE_NEW);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(in->request, nullptr);
  EXPECT_STREQ(in->request->sip_method, "MESSAGE");
  EXPECT_EQ(Body(in->request), xml);
  EXPECT_EQ(Header(in->request, "date"), "2014-06-05T09:07:03.042");
  ASSERT_NE(in->request->content_type, nullptr);
  EXPECT_STREQ(in->request->content_type->subtype, "MANSCDP+xml");
  EXPECT_NE(Header(in->request, "user-agent").find("ZRGB28181Server/"), std::string::npos);
  EXPECT_GT(in->tid, 0);
  osip_message_t* ans = nullptr;
  ASSERT_EQ(b.message_build_answer(in->tid, 200, &ans), 0);
  ASSERT_EQ(b.message_send_answer(in->tid, 200, ans), 0);
  // A second final answer on the same transaction is refused.
  EXPECT_NE(b.message_send_answer(in->tid, 200, nullptr), 0);
  ZRSipStack::event_free(in);

  ZRSipEvent* done = WaitFor(a, EXOSIP_MESSAGE_ANSWERED);
  ASSERT_NE(done, nullptr);
  ASSERT_NE(done->response, nullptr);
  EXPECT_EQ(done->response->status_code, 200);
  EXPECT_EQ(done->tid, tid);
  ZRSipStack::event_free(done);
}

TEST_F(TwoStacks, RegisterChallengedByServerAnswers) {
  osip_message_t* reg = nullptr;
  std::string from = "sip:34020000001320000001@127.0.0.1";
  std::string proxy = "sip:127.0.0.1:" + std::to_string(pb);
  int rid = a.register_build_initial_register(from.c_str(), proxy.c_str(), nullptr, 10, &reg);
  ASSERT_GT(rid, 0);
  EXPECT_EQ(Header(reg, "expires"), "30");  // raised to the minimum
  ASSERT_EQ(a.register_send_register(rid, reg), 0);

  // b plays the registrar with the answers the server core sends.
  ZRSipEvent* in = WaitFor(b, EXOSIP_MESSAGE_NEW);
  ASSERT_NE(in, nullptr);
  EXPECT_STREQ(in->request->sip_method, "REGISTER");
  EXPECT_TRUE(osip_list_eol(&in->request->authorizations, 0));
  osip_message_t* ans = nullptr;
  ASSERT_EQ(b.message_build_answer(in->tid, 401, &ans), 0);
  osip_message_set_header(ans, "WWW-Authenticate",
                          "Digest realm=\"34020000\",algorithm=MD5,nonce=\"1234567\"");
  osip_message_set_header(ans, "Date", "2014-06-05T09:07:03.042");
  ASSERT_EQ(b.message_send_answer(in->tid, 401, ans), 0);
  ZRSipStack::event_free(in);

  ZRSipEvent* fail = WaitFor(a, EXOSIP_REGISTRATION_FAILURE);
  ASSERT_NE(fail, nullptr);
  EXPECT_EQ(fail->rid, rid);
  ASSERT_NE(fail->response, nullptr);
  EXPECT_EQ(fail->response->status_code, 401);
  // As the core does: credentials, then a new REGISTER for the rid.
  a.clear_authentication_info();
  a.add_authentication_info("34020000001320000001", "34020000001320000001", "12345678", nullptr,
                            nullptr);
  osip_message_t* again = nullptr;
  ASSERT_EQ(a.register_build_register(rid, 3600, &again), 0);
  ASSERT_EQ(a.register_send_register(rid, again), 0);
  ZRSipStack::event_free(fail);

  in = WaitFor(b, EXOSIP_MESSAGE_NEW);
  ASSERT_NE(in, nullptr);
  osip_authorization_t* auth = nullptr;
  osip_message_get_authorization(in->request, 0, &auth);
  ASSERT_NE(auth, nullptr);
  char* uri = nullptr;
  osip_uri_to_str(in->request->req_uri, &uri);
  EXPECT_EQ(ZRSipUnquote(auth->uri), uri);
  osip_free(uri);
  EXPECT_EQ(ZRSipUnquote(auth->username), "34020000001320000001");
  EXPECT_EQ(ZRSipUnquote(auth->nonce), "1234567");
  std::string ha1 = ZRSipMd5Hex("34020000001320000001:34020000:12345678");
  std::string ha2 = ZRSipMd5Hex("REGISTER:" + ZRSipUnquote(auth->uri));
  EXPECT_EQ(ZRSipUnquote(auth->response), ZRSipMd5Hex(ha1 + ":1234567:" + ha2));
  EXPECT_EQ(Header(in->request, "expires"), "3600");
  ASSERT_EQ(b.message_build_answer(in->tid, 200, &ans), 0);
  ASSERT_EQ(b.message_send_answer(in->tid, 200, ans), 0);
  ZRSipStack::event_free(in);

  ZRSipEvent* ok = WaitFor(a, EXOSIP_REGISTRATION_SUCCESS);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->rid, rid);
  EXPECT_EQ(ok->response->status_code, 200);
  ZRSipStack::event_free(ok);
}

// A request the peer repeats after our answer gets the same answer again
// from the transaction, and no second event.
TEST_F(StackAndPeer, RepeatedRequestAbsorbedByTransaction) {
  std::string req = Request("MESSAGE", port, peer.port(), "z9hG4bKr1", "c1", 20);
  peer.Send(req, port);
  ZRSipEvent* ev = Next(EXOSIP_MESSAGE_NEW);
  ASSERT_NE(ev, nullptr);
  ASSERT_EQ(s.message_send_answer(ev->tid, 200, nullptr), 0);
  ZRSipStack::event_free(ev);
  std::string ans = peer.Receive(3000);
  EXPECT_EQ(FirstLine(ans), "SIP/2.0 200 OK");
  EXPECT_NE(Line(ans, "Via").find("rport=" + std::to_string(peer.port())), std::string::npos);
  EXPECT_NE(Line(ans, "To").find(";tag="), std::string::npos);
  peer.Send(req, port);
  std::string again = peer.Receive(3000);
  EXPECT_EQ(again, ans);
  EXPECT_EQ(Next(EXOSIP_MESSAGE_NEW, 600), nullptr);
}

// Non-INVITE server transactions end once answered; a retransmission that
// comes later still gets the same answer, and the application sees the
// request once. Branches without the RFC 3261 cookie keep their transaction.
TEST_F(StackAndPeer, RepeatedRequestAnsweredAfterItsTransactionEnded) {
  for (const char* branch : {"z9hG4bKlate1", "oldstyle1"}) {
    std::string req = Request("MESSAGE", port, peer.port(), branch, branch, 21);
    peer.Send(req, port);
    ZRSipEvent* ev = Next(EXOSIP_MESSAGE_NEW);
    ASSERT_NE(ev, nullptr) << branch;
    ASSERT_EQ(s.message_send_answer(ev->tid, 404, nullptr), 0);
    ZRSipStack::event_free(ev);
    std::string ans = peer.Receive(3000);
    EXPECT_EQ(FirstLine(ans), "SIP/2.0 404 Not Found") << branch;
    // Let the stack's timers run past the end of the transaction.
    for (int i = 0; i < 20; ++i) {
      s.automatic_action();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    peer.Send(req, port);
    EXPECT_EQ(peer.Receive(3000), ans) << branch;
    // The same branch with another method is another transaction.
    std::string other = Request("OPTIONS", port, peer.port(), branch, branch, 22);
    peer.Send(other, port);
    ev = Next(EXOSIP_MESSAGE_NEW, 2000);
    ASSERT_NE(ev, nullptr) << branch;
    EXPECT_STREQ(ev->request->sip_method, "OPTIONS");
    ZRSipStack::event_free(ev);
    EXPECT_EQ(Next(EXOSIP_MESSAGE_NEW, 300), nullptr) << branch;
  }
}

// A repeated request gets the last answer its transaction sent: nothing
// while unanswered, the provisional answer, then the final one (repeated by
// the ended transaction for a cookie branch, by the transaction itself for
// an old-style one). The application sees the request once.
TEST_F(StackAndPeer, RepeatedRequestGetsTheLastAnswer) {
  struct Case {
    const char* branch;
    std::vector<int> answers;
    const char* expected;
  };
  const Case cases[] = {
      {"z9hG4bKrep1", {}, ""},
      {"z9hG4bKrep2", {100}, "SIP/2.0 100 Trying"},
      {"z9hG4bKrep3", {100, 200}, "SIP/2.0 200 OK"},
      {"oldstylerep4", {100, 486}, "SIP/2.0 486 Busy Here"},
  };
  int cseq = 30;
  for (const Case& c : cases) {
    std::string req = Request("MESSAGE", port, peer.port(), c.branch, c.branch, ++cseq);
    peer.Send(req, port);
    ZRSipEvent* ev = Next(EXOSIP_MESSAGE_NEW);
    ASSERT_NE(ev, nullptr) << c.branch;
    std::string last;
    for (int status : c.answers) {
      ASSERT_EQ(s.message_send_answer(ev->tid, status, nullptr), 0) << c.branch;
      last = peer.Receive(3000);
      EXPECT_EQ(FirstLine(last).substr(0, 11), "SIP/2.0 " + std::to_string(status)) << c.branch;
    }
    ZRSipStack::event_free(ev);
    peer.Send(req, port);
    std::string again = peer.Receive(c.answers.empty() ? 500 : 3000);
    EXPECT_EQ(FirstLine(again), c.expected) << c.branch;
    EXPECT_EQ(again, last) << c.branch;
    EXPECT_EQ(Next(EXOSIP_MESSAGE_NEW, 200), nullptr) << c.branch;
  }
}

// Our request: a provisional and then a final answer are each reported once,
// a repeated final answer is absorbed, and the request is no longer repeated
// once answered.
TEST_F(StackAndPeer, AnswersToOurRequestReportedOnce) {
  osip_message_t* msg = nullptr;
  std::string to = Uri("34020000001320000001", peer.port());
  ASSERT_EQ(s.message_build_request(&msg, "MESSAGE", to.c_str(),
                                    Uri("34020000002000000001", port).c_str(), nullptr),
            0);
  osip_message_set_body(msg, "<Query/>", 8);
  int tid = s.message_send_request(msg);
  ASSERT_GT(tid, 0);
  std::string sent = peer.Receive(3000);
  ASSERT_FALSE(sent.empty());
  peer.Send(Response(sent, 100, "Trying"), port);
  ZRSipEvent* ev = Next(EXOSIP_MESSAGE_PROCEEDING);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->tid, tid);
  ZRSipStack::event_free(ev);
  peer.Send(Response(sent, 200, "OK", "9"), port);
  ev = Next(EXOSIP_MESSAGE_ANSWERED);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->tid, tid);
  ASSERT_NE(ev->response, nullptr);
  EXPECT_EQ(ev->response->status_code, 200);
  ASSERT_NE(ev->request, nullptr);
  EXPECT_EQ(Body(ev->request), "<Query/>");
  ZRSipStack::event_free(ev);
  peer.Send(Response(sent, 200, "OK", "9"), port);
  EXPECT_EQ(Next(EXOSIP_MESSAGE_ANSWERED, 600), nullptr);
  // At most a copy already on its way when the answer came; then none
  // (unanswered, copies would follow 0.5, 1.5 and 3.5 s after the first).
  int copies = 0;
  while (!peer.Receive(1500).empty()) ++copies;
  EXPECT_LE(copies, 1);
}

// Our 2xx to an INVITE is retransmitted until the ACK arrives, then stops.
TEST_F(StackAndPeer, InviteAnswerRetransmittedUntilAck) {
  std::string inv = Request("INVITE", port, peer.port(), "z9hG4bKi1", "c2", 1, "", kSdp);
  peer.Send(inv, port);
  ZRSipEvent* ev = Next(EXOSIP_CALL_INVITE);
  ASSERT_NE(ev, nullptr);
  int cid = ev->cid, did = ev->did;
  osip_message_t* ans = nullptr;
  ASSERT_EQ(s.call_build_answer(ev->tid, 200, &ans), 0);
  osip_message_set_body(ans, kSdp.data(), kSdp.size());
  osip_message_set_content_type(ans, "application/sdp");
  ASSERT_EQ(s.call_send_answer(ev->tid, 200, ans), 0);
  ZRSipStack::event_free(ev);
  std::string ok1 = peer.Receive(3000);
  ASSERT_EQ(FirstLine(ok1), "SIP/2.0 200 OK");
  EXPECT_NE(Line(ok1, "Contact").find("sip:34020000002000000001@127.0.0.1:" + std::to_string(port)),
            std::string::npos);
  std::string ok2 = peer.Receive(3000);
  EXPECT_EQ(ok2, ok1);
  // The INVITE repeated after the 2xx does not make a second call.
  peer.Send(inv, port);
  std::string tag = Line(ok1, "To").substr(Line(ok1, "To").find("tag=") + 4);
  peer.Send(Request("ACK", port, peer.port(), "z9hG4bKa1", "c2", 1, tag), port);
  ev = Next(EXOSIP_CALL_ACK);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->cid, cid);
  EXPECT_EQ(ev->did, did);
  ASSERT_NE(ev->ack, nullptr);
  ZRSipStack::event_free(ev);
  // Drain what is in flight, then nothing more comes.
  while (!peer.Receive(1200).empty()) {
  }
  EXPECT_EQ(peer.Receive(1500), "");
  EXPECT_EQ(Next(EXOSIP_CALL_INVITE, 300), nullptr);
}

// A retransmitted 2xx to our INVITE gets our ACK again.
TEST_F(StackAndPeer, AckResentOnAnswerRetransmission) {
  osip_message_t* inv = nullptr;
  ASSERT_EQ(s.call_build_initial_invite(&inv, Uri("34020000001320000001", peer.port()).c_str(),
                                        Uri("34020000002000000001", port).c_str(), nullptr,
                                        "34020000001320000001:0,34020000002000000001:0"),
            0);
  int cid = s.call_send_initial_invite(inv);
  ASSERT_GT(cid, 0);
  std::string req = peer.Receive(3000);
  ASSERT_EQ(FirstLine(req).rfind("INVITE ", 0), 0u);
  EXPECT_NE(Line(req, "Subject"), "");
  EXPECT_NE(Line(req, "Contact"), "");
  std::string ok = Response(req, 200, "OK", "9", kSdp, peer.port());
  peer.Send(ok, port);
  ZRSipEvent* ev = Next(EXOSIP_CALL_ANSWERED);
  ASSERT_NE(ev, nullptr);
  ASSERT_EQ(s.call_send_ack(ev->did, nullptr), 0);
  ZRSipStack::event_free(ev);
  std::string ack = peer.Receive(3000);
  ASSERT_EQ(FirstLine(ack).rfind("ACK sip:34020000001320000001@127.0.0.1:", 0), 0u) << ack;
  EXPECT_NE(Line(ack, "To").find("tag=9"), std::string::npos);
  EXPECT_EQ(Line(ack, "CSeq"), Line(req, "CSeq").substr(0, Line(req, "CSeq").find(' ')) + " ACK");
  peer.Send(ok, port);
  EXPECT_EQ(peer.Receive(3000), ack);
}

// The peer cancels its pending INVITE: 200 to the CANCEL, 487 to the INVITE.
TEST_F(StackAndPeer, IncomingCancel) {
  std::string inv = Request("INVITE", port, peer.port(), "z9hG4bKc1", "c3", 1, "", kSdp);
  peer.Send(inv, port);
  ZRSipEvent* ev = Next(EXOSIP_CALL_INVITE);
  ASSERT_NE(ev, nullptr);
  int cid = ev->cid;
  ASSERT_EQ(s.call_send_answer(ev->tid, 180, nullptr), 0);
  ZRSipStack::event_free(ev);
  EXPECT_EQ(FirstLine(peer.Receive(3000)), "SIP/2.0 180 Ringing");
  peer.Send(Request("CANCEL", port, peer.port(), "z9hG4bKc1", "c3", 1), port);
  std::string a = peer.Receive(3000), b = peer.Receive(3000);
  std::string both = FirstLine(a) + "|" + FirstLine(b);
  EXPECT_NE(both.find("SIP/2.0 200 OK"), std::string::npos) << both;
  EXPECT_NE(both.find("SIP/2.0 487"), std::string::npos) << both;
  ev = Next(EXOSIP_CALL_CANCELLED);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->cid, cid);
  ZRSipStack::event_free(ev);
}

// Requests for a dialog we do not have get 481 and no event.
TEST_F(StackAndPeer, UnknownDialogGets481) {
  peer.Send(Request("BYE", port, peer.port(), "z9hG4bKb1", "nope", 2, "1234"), port);
  EXPECT_EQ(FirstLine(peer.Receive(3000)), "SIP/2.0 481 Call/Transaction Does Not Exist");
  EXPECT_EQ(Next(EXOSIP_CALL_CLOSED, 300), nullptr);
}

// Terminating our INVITE before any answer: the CANCEL goes once the peer
// sent a provisional answer.
TEST_F(StackAndPeer, TerminatePendingInviteSendsCancel) {
  osip_message_t* inv = nullptr;
  ASSERT_EQ(
      s.call_build_initial_invite(&inv, Uri("34020000001320000001", peer.port()).c_str(),
                                  Uri("34020000002000000001", port).c_str(), nullptr, nullptr),
      0);
  int cid = s.call_send_initial_invite(inv);
  ASSERT_GT(cid, 0);
  std::string req = peer.Receive(3000);
  ASSERT_EQ(s.call_terminate(cid, 0), 0);
  peer.Send(Response(req, 100, "Trying"), port);
  std::string cancel;
  for (int i = 0; i < 5 && FirstLine(cancel).rfind("CANCEL", 0) != 0; ++i) cancel = peer.Receive(3000);
  ASSERT_EQ(FirstLine(cancel).rfind("CANCEL ", 0), 0u) << cancel;
  EXPECT_EQ(Line(cancel, "Via"), Line(req, "Via"));
  EXPECT_EQ(Line(cancel, "Call-ID"), Line(req, "Call-ID"));
  peer.Send(Response(cancel, 200, "OK"), port);
  peer.Send(Response(req, 487, "Request Terminated", "3"), port);
  ZRSipEvent* ev = Next(EXOSIP_CALL_REQUESTFAILURE);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->cid, cid);
  ZRSipStack::event_free(ev);
}

// The parsing half of the receive path: 0, or an error for a datagram it drops.
int Parse(const std::string& datagram) {
  osip_event_t* evt = nullptr;
  int i = ZRSipStack::Impl::Parse(datagram.data(), datagram.size(), &evt);
  if (evt) osip_event_free(evt);
  return i;
}

// Malformed and oversized datagrams are dropped; the stack keeps working.
TEST_F(StackAndPeer, MalformedDatagramsDropped) {
  const std::string good = Request("MESSAGE", port, peer.port(), "z9hG4bKm1", "c9", 20);
  std::string no_callid = good;
  no_callid.erase(no_callid.find("Call-ID"), no_callid.find("\r\n", no_callid.find("Call-ID")) -
                                                 no_callid.find("Call-ID") + 2);
  std::string no_via = good;
  no_via.erase(no_via.find("Via:"),
               no_via.find("\r\n", no_via.find("Via:")) - no_via.find("Via:") + 2);
  const std::vector<std::string> bad = {
      "garbage",
      "\r\n\r\n",
      std::string("INVITE \0 SIP/2.0\r\n\r\n", 20),
      "SIP/2.0 999 Nope\r\nVia: SIP/2.0/UDP 127.0.0.1:1;branch=z9hG4bKx\r\n\r\n",
      no_callid,
      no_via,
      Request("MESSAGE", port, peer.port(), "z9hG4bKm2", "c9", 20, "", "", "INVITE"),
  };
  for (const auto& d : bad) {
    EXPECT_NE(Parse(d), 0) << d;
    peer.Send(d, port);
  }
  std::string huge = good + std::string(70000, 'x');
  EXPECT_NE(Parse(huge), 0);
  peer.Send(huge, port);
  EXPECT_EQ(Next(EXOSIP_MESSAGE_NEW, 300), nullptr);
  peer.Send(good, port);
  ZRSipEvent* ev = Next(EXOSIP_MESSAGE_NEW);
  ASSERT_NE(ev, nullptr);
  ZRSipStack::event_free(ev);
}

// libosip2 alone drops an Authorization with unquoted values; through the
// receive path it arrives with its values readable.
TEST_F(StackAndPeer, UnquotedAuthorizationReadable) {
  std::string req = Request("REGISTER", port, peer.port(), "z9hG4bKu1", "c10", 2);
  req.insert(req.find("Max-Forwards"),
             "Authorization: Digest username=34020000001320000001,realm=34020000,nonce=123,"
             "uri=sip:34020000002000000001@34020000,response=abc,algorithm=MD5\r\n");
  peer.Send(req, port);
  ZRSipEvent* ev = Next(EXOSIP_MESSAGE_NEW);
  ASSERT_NE(ev, nullptr);
  osip_authorization_t* auth = nullptr;
  osip_message_get_authorization(ev->request, 0, &auth);
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(ZRSipUnquote(auth->username), "34020000001320000001");
  EXPECT_EQ(ZRSipUnquote(auth->realm), "34020000");
  EXPECT_EQ(ZRSipUnquote(auth->nonce), "123");
  EXPECT_EQ(ZRSipUnquote(auth->uri), "sip:34020000002000000001@34020000");
  EXPECT_EQ(ZRSipUnquote(auth->response), "abc");
  ZRSipStack::event_free(ev);
}

// A registrar refusing every digest gets a bounded number of REGISTERs, even
// from a loop that answers each 401 with fresh credentials.
TEST_F(StackAndPeer, RefusedCredentialsAreNotRetriedForever) {
  osip_message_t* reg = nullptr;
  std::string proxy = "sip:127.0.0.1:" + std::to_string(peer.port());
  int rid = s.register_build_initial_register("sip:34020000002000000001@127.0.0.1", proxy.c_str(),
                                              nullptr, 3600, &reg);
  ASSERT_GT(rid, 0);
  ASSERT_EQ(s.register_send_register(rid, reg), 0);
  s.add_authentication_info("34020000002000000001", "34020000002000000001", "wrong", nullptr,
                            nullptr);
  int registers = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    std::string r = peer.Receive(100);
    if (!r.empty() && FirstLine(r).rfind("REGISTER", 0) == 0) {
      ++registers;
      std::string ans = Response(r, 401, "Unauthorized", "1");
      ans.insert(ans.find("Content-Length"),
                 "WWW-Authenticate: Digest realm=\"34020000\",nonce=\"" +
                     std::to_string(registers) + "\"\r\n");
      peer.Send(ans, port);
    }
    ZRSipEvent* ev = s.event_wait(0, 10);
    if (!ev) continue;
    s.default_action(ev);
    if (ev->type == EXOSIP_REGISTRATION_FAILURE) {
      // What the server core does on every 401 of its own registration.
      osip_message_t* again = nullptr;
      if (s.register_build_register(rid, 3600, &again) == 0) s.register_send_register(rid, again);
    }
    ZRSipStack::event_free(ev);
  }
  EXPECT_GE(registers, 2);
  EXPECT_LE(registers, 5);
}

// Registering the same AOR at the same registrar again replaces the old
// registration; other registrations stay.
TEST_F(StackAndPeer, SameAorReplacesRegistration) {
  osip_message_t* reg = nullptr;
  std::string proxy = "sip:127.0.0.1:" + std::to_string(peer.port());
  std::string other = "sip:127.0.0.2:" + std::to_string(peer.port());
  const char* aor = "sip:34020000002000000001@127.0.0.1";
  int r1 = s.register_build_initial_register(aor, proxy.c_str(), nullptr, 3600, &reg);
  osip_message_free(reg);
  int r2 = s.register_build_initial_register(aor, other.c_str(), nullptr, 3600, &reg);
  osip_message_free(reg);
  int r3 = s.register_build_initial_register(aor, proxy.c_str(), nullptr, 0, &reg);
  ASSERT_GT(r1, 0);
  ASSERT_GT(r2, 0);
  ASSERT_GT(r3, 0);
  EXPECT_NE(r3, r1);
  EXPECT_EQ(Header(reg, "expires"), "0");
  osip_message_free(reg);
  EXPECT_EQ(s.register_build_register(r1, 3600, &reg), OSIP_NOTFOUND);
  EXPECT_EQ(s.register_remove(r1), OSIP_NOTFOUND);
  EXPECT_EQ(s.register_remove(r2), 0);
  EXPECT_EQ(s.register_remove(r3), 0);
}

// Final answers to an incoming INVITE other than 2xx: the application's 4xx,
// and the 603 of terminating an unanswered call; the peer's ACK is absorbed.
TEST_F(StackAndPeer, InviteRefused) {
  struct Case {
    bool terminate;
    const char* expected;
  };
  const Case cases[] = {{false, "SIP/2.0 404 Not Found"}, {true, "SIP/2.0 603 Decline"}};
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "r" + std::to_string(++n);
    std::string inv = Request("INVITE", port, peer.port(), "z9hG4bK" + id, id, 1, "", kSdp);
    peer.Send(inv, port);
    ZRSipEvent* ev = Next(EXOSIP_CALL_INVITE);
    ASSERT_NE(ev, nullptr);
    if (c.terminate) {
      EXPECT_EQ(s.call_terminate(ev->cid, ev->did), 0);
    } else {
      EXPECT_EQ(s.call_send_answer(ev->tid, 404, nullptr), 0);
    }
    ZRSipStack::event_free(ev);
    std::string ans = peer.Receive(3000);
    EXPECT_EQ(FirstLine(ans), c.expected);
    std::string tag = Line(ans, "To").substr(Line(ans, "To").find("tag=") + 4);
    std::string ack = Request("ACK", port, peer.port(), "z9hG4bK" + id, id, 1, tag);
    peer.Send(ack, port);
    EXPECT_EQ(peer.Receive(700), "");  // no retransmission once acknowledged
    EXPECT_EQ(Next(EXOSIP_CALL_ACK, 100), nullptr);
  }
}

// A challenged INVITE is sent again with credentials by default_action: new
// branch, CSeq + 1, the same Call-ID and call id.
TEST_F(StackAndPeer, ChallengedInviteRetriedWithCredentials) {
  s.add_authentication_info("34020000002000000001", "34020000002000000001", "12345678", nullptr,
                            "34020000");
  osip_message_t* inv = nullptr;
  ASSERT_EQ(
      s.call_build_initial_invite(&inv, Uri("34020000001320000001", peer.port()).c_str(),
                                  Uri("34020000002000000001", port).c_str(), nullptr, nullptr),
      0);
  int cid = s.call_send_initial_invite(inv);
  ASSERT_GT(cid, 0);
  std::string first = peer.Receive(3000);
  std::string challenge = Response(first, 401, "Unauthorized", "1");
  challenge.insert(challenge.find("Content-Length"),
                   "WWW-Authenticate: Digest realm=\"34020000\",nonce=\"n1\",qop=\"auth\"\r\n");
  peer.Send(challenge, port);
  std::string ack = peer.Receive(3000);  // the transaction's ACK for the 401
  EXPECT_EQ(FirstLine(ack).rfind("ACK ", 0), 0u) << ack;
  ZRSipEvent* ev = Next(EXOSIP_CALL_REQUESTFAILURE);  // Next runs default_action
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->cid, cid);
  ZRSipStack::event_free(ev);
  std::string second = peer.Receive(3000);
  ASSERT_EQ(FirstLine(second), FirstLine(first));
  EXPECT_EQ(Line(second, "Call-ID"), Line(first, "Call-ID"));
  EXPECT_NE(Line(second, "Via"), Line(first, "Via"));
  int n1 = std::stoi(Line(first, "CSeq")), n2 = std::stoi(Line(second, "CSeq"));
  EXPECT_EQ(n2, n1 + 1);
  std::string auth = Line(second, "Authorization");
  EXPECT_NE(auth.find("qop=auth"), std::string::npos) << auth;
  EXPECT_NE(auth.find("nonce=\"n1\""), std::string::npos) << auth;
  peer.Send(Response(second, 200, "OK", "2", kSdp, peer.port()), port);
  ev = Next(EXOSIP_CALL_ANSWERED);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->cid, cid);
  ZRSipStack::event_free(ev);
}

// default_action follows a redirect: the request goes again to the Contact
// of the 3xx, with a new branch and the next CSeq.
TEST_F(StackAndPeer, RedirectFollowed) {
  RawPeer moved;
  for (const char* method : {"MESSAGE", "INVITE"}) {
    osip_message_t* m = nullptr;
    std::string to = Uri("34020000001320000001", peer.port());
    std::string from = Uri("34020000002000000001", port);
    if (std::string(method) == "INVITE") {
      ASSERT_EQ(s.call_build_initial_invite(&m, to.c_str(), from.c_str(), nullptr, nullptr), 0);
      ASSERT_GT(s.call_send_initial_invite(m), 0);
    } else {
      ASSERT_EQ(s.message_build_request(&m, method, to.c_str(), from.c_str(), nullptr), 0);
      ASSERT_GT(s.message_send_request(m), 0);
    }
    std::string first = peer.Receive(3000);
    std::string redirect = Response(first, 302, "Moved Temporarily", "1");
    redirect.insert(
        redirect.find("Content-Length"),
        "Contact: <sip:34020000001320000002@127.0.0.1:" + std::to_string(moved.port()) + ">\r\n");
    peer.Send(redirect, port);
    ZRSipEvent* ev =
        Next(std::string(method) == "INVITE" ? EXOSIP_CALL_REDIRECTED : EXOSIP_MESSAGE_REDIRECTED);
    ASSERT_NE(ev, nullptr);  // Next has run default_action on it
    ZRSipStack::event_free(ev);
    std::string second = moved.Receive(3000);
    EXPECT_EQ(FirstLine(second), std::string(method) + " sip:34020000001320000002@127.0.0.1:" +
                                     std::to_string(moved.port()) + " SIP/2.0");
    EXPECT_EQ(Line(second, "Call-ID"), Line(first, "Call-ID"));
    EXPECT_EQ(std::stoi(Line(second, "CSeq")), std::stoi(Line(first, "CSeq")) + 1);
  }
}

// While the application is behind by as many events as the limit, new
// requests (a MESSAGE, an INVITE) are answered 503 by the stack and counted;
// once it has caught up they are reported again.
TEST_F(StackAndPeer, NewRequestsRefusedWhileTheEventQueueIsFull) {
  s.set_event_queue_limit(2);
  for (int i = 0; i < 2; ++i) {
    peer.Send(Request("MESSAGE", port, peer.port(), "z9hG4bKq" + std::to_string(i), "q", 1 + i),
              port);
  }
  auto answered = [&](const std::string& status) {
    return peer.Receive(3000, [&status](const std::string& d) {
      return FirstLine(d).rfind("SIP/2.0 " + status, 0) == 0;
    });
  };
  // Both queued: nothing answered yet; then the third and an INVITE are refused.
  EXPECT_EQ(peer.Receive(300), "");
  peer.Send(Request("MESSAGE", port, peer.port(), "z9hG4bKq2", "q", 3), port);
  std::string busy = answered("503");
  ASSERT_FALSE(busy.empty());
  EXPECT_EQ(Line(busy, "CSeq"), "3 MESSAGE");
  std::string inv = Request("INVITE", port, peer.port(), "z9hG4bKqi", "qi", 1, "", kSdp);
  peer.Send(inv, port);
  busy = answered("503");
  ASSERT_FALSE(busy.empty());
  EXPECT_EQ(Line(busy, "CSeq"), "1 INVITE");
  EXPECT_EQ(s.refused_busy(), 2u);
  // The two queued requests are reported, and nothing for the refused ones.
  for (int i = 0; i < 2; ++i) {
    ZRSipEvent* ev = s.event_wait(1, 0);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->type, EXOSIP_MESSAGE_NEW);
    EXPECT_EQ(std::string(ev->request->cseq->number), std::to_string(1 + i));
    ZRSipStack::event_free(ev);
  }
  EXPECT_EQ(s.event_wait(0, 300), nullptr);
  peer.Send(Request("MESSAGE", port, peer.port(), "z9hG4bKq4", "q", 4), port);
  ZRSipEvent* ev = Next(EXOSIP_MESSAGE_NEW);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(std::string(ev->request->cseq->number), "4");
  ZRSipStack::event_free(ev);
  EXPECT_EQ(s.refused_busy(), 2u);
}
