// The stack against sipp (started here on free loopback ports): sipp plays a
// device, a registrar, a camera answering INVITE and an upper platform
// inviting the server; the test plays the server's event loop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZRSipDigest.h"
#include "ZRSipStack.h"
#include "ZRTestPorts.h"
#include "ZRTestProcess.h"
#include "ZRTestSipp.h"

namespace {

const char* kSipp = "/usr/bin/sipp";

// One sipp run: one call of `scenario`, bounded in time.
class Sipp {
 public:
  // remote_port 0: sipp waits for the stack (server scenarios).
  void Start(const std::string& scenario, int remote_port, std::vector<std::string> extra = {}) {
    zrtest::SippArgs args(std::string(ZR_SIPP_DIR) + "/" + scenario + ".xml");
    if (remote_port) args.Remote(remote_port);
    port_ = args.port();
    log_ = "sipp_" + scenario + "_" + std::to_string(port_) + ".log";
    args.Add({"-m", "1", "-timeout", "40s", "-timeout_error", "-recv_timeout", "20s", "-s",
              "34020000001320000001", "-trace_err", "-error_file", log_ + ".err", "-trace_msg",
              "-message_file", log_ + ".msg"});
    args.Add(std::move(extra));
    process_ = std::make_unique<zrtest::Process>(args.Build(), log_);
    // Give sipp time to bind before the stack sends to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  int port() const { return port_; }
  bool Running() { return process_ && process_->Running(); }
  // sipp's exit status (0: the call succeeded), -1 when it had to be killed.
  int Wait(int ms) { return process_ ? process_->WaitOrKill(ms) : -1; }
  std::string Log() const {
    std::stringstream ss;
    for (const char* suffix : {"", ".err", ".msg"}) {
      std::ifstream f(log_ + suffix);
      ss << "---- " << log_ << suffix << "\n" << f.rdbuf();
    }
    return ss.str();
  }

 private:
  std::unique_ptr<zrtest::Process> process_;
  int port_ = 0;
  std::string log_;
};

// The server's event loop: wait, default and automatic actions, dispatch.
class Loop {
 public:
  explicit Loop(ZRSipStack& s) : s_(s) {}
  // Runs until `done` says so or ms pass; every event goes to `handle`.
  bool Run(const std::function<void(ZRSipEvent*)>& handle, const std::function<bool()>& done,
           int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ZRSipEvent* ev = s_.event_wait(0, 16);
      s_.lock();
      if (ev && ev->response &&
          (ev->response->status_code == 401 || ev->response->status_code == 407))
        s_.default_action(ev);
      s_.automatic_action();
      s_.unlock();
      if (!ev) continue;
      types.push_back(ev->type);
      handle(ev);
      ZRSipStack::event_free(ev);
    }
    return true;
  }
  int Count(int type) const {
    int n = 0;
    for (int t : types) n += t == type;
    return n;
  }
  std::vector<int> types;

 private:
  ZRSipStack& s_;
};

std::string Body(const osip_message_t* m) {
  osip_body_t* b = nullptr;
  if (m) osip_message_get_body(m, 0, &b);
  return b && b->body ? std::string(b->body, b->length) : "";
}

std::string Header(const osip_message_t* m, const char* name) {
  osip_header_t* h = nullptr;
  if (m) osip_message_header_get_byname(m, name, 0, &h);
  return h && h->hvalue ? h->hvalue : "";
}

const char* kSdp =
    "v=0\r\no=34020000002000000001 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\n"
    "t=0 0\r\nm=video 6000 RTP/AVP 96 98 97\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\n"
    "y=0100000001\r\nf=\r\n";

class SippTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kSipp, X_OK) != 0) GTEST_SKIP() << "sipp is not installed";
    ASSERT_EQ(stack.init(), 0);
    ASSERT_EQ(stack.listen_addr(IPPROTO_UDP, "127.0.0.1", 0), 0);
    port = stack.listen_port();
  }
  std::string Own() const { return "sip:34020000002000000001@127.0.0.1:" + std::to_string(port); }
  ZRSipStack stack;
  int port = 0;
};

}  // namespace

// A device registers with digest authentication and sends a MESSAGE; the
// answers the loop sends by tid reach it.
TEST_F(SippTest, DeviceRegistersAndSendsMessage) {
  Sipp sipp;
  sipp.Start("device_register_message", port);
  Loop loop(stack);
  int registers = 0, messages = 0;
  bool ok = loop.Run(
      [&](ZRSipEvent* ev) {
        ASSERT_EQ(ev->type, EXOSIP_MESSAGE_NEW);
        ASSERT_NE(ev->request, nullptr);
        osip_message_t* ans = nullptr;
        if (MSG_IS_REGISTER(ev->request)) {
          ++registers;
          osip_authorization_t* auth = nullptr;
          osip_message_get_authorization(ev->request, 0, &auth);
          int status = 401;
          if (auth) {
            std::string ha1 = ZRSipMd5Hex(ZRSipUnquote(auth->username) + ":" +
                                          ZRSipUnquote(auth->realm) + ":12345678");
            std::string expect = ZRSipDigestResponse(ha1, ZRSipUnquote(auth->nonce), "", "", "",
                                                     "REGISTER", ZRSipUnquote(auth->uri));
            EXPECT_EQ(ZRSipUnquote(auth->response), expect);
            status = 200;
          }
          ASSERT_EQ(stack.message_build_answer(ev->tid, status, &ans), 0);
          if (status == 401)
            osip_message_set_header(ans, "WWW-Authenticate",
                                    "Digest realm=\"34020000\",algorithm=MD5,nonce=\"1402\"");
          osip_message_set_header(ans, "Date", "2014-06-05T09:07:03.042");
          stack.lock();
          EXPECT_EQ(stack.message_send_answer(ev->tid, status, ans), 0);
          stack.unlock();
        } else {
          EXPECT_STREQ(ev->request->sip_method, "MESSAGE");
          ASSERT_NE(ev->request->content_type, nullptr);
          EXPECT_STREQ(ev->request->content_type->subtype, "MANSCDP+xml");
          EXPECT_NE(Body(ev->request).find("<CmdType>Keepalive</CmdType>"), std::string::npos);
          ++messages;
          EXPECT_EQ(stack.message_send_answer(ev->tid, 200, nullptr), 0);
        }
      },
      [&] { return messages == 1 && !sipp.Running(); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(registers, 2);
  EXPECT_EQ(sipp.Wait(5000), 0) << sipp.Log();
}

// Registration client against a registrar that challenges every REGISTER:
// the loop adds credentials on the first 401, default_action answers the
// later challenges, and the short expiry the registrar grants is refreshed.
class RegistrarTest : public SippTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RegistrarTest, RegistersAndRefreshes) {
  Sipp sipp;
  sipp.Start("registrar", 0, {"-set", "qop", GetParam()});
  std::string from = "sip:34020000002000000001@127.0.0.1";
  std::string proxy = "sip:127.0.0.1:" + std::to_string(sipp.port());
  osip_message_t* reg = nullptr;
  stack.lock();
  int rid =
      stack.register_build_initial_register(from.c_str(), proxy.c_str(), Own().c_str(), 3600, &reg);
  ASSERT_GT(rid, 0);
  ASSERT_EQ(stack.register_send_register(rid, reg), 0);
  stack.unlock();
  Loop loop(stack);
  int success = 0;
  bool ok = loop.Run(
      [&](ZRSipEvent* ev) {
        EXPECT_EQ(ev->rid, rid);
        if (ev->type == EXOSIP_REGISTRATION_FAILURE) {
          ASSERT_NE(ev->response, nullptr);
          ASSERT_EQ(ev->response->status_code, 401);
          if (loop.Count(EXOSIP_REGISTRATION_FAILURE) == 1) {
            // First challenge: no credentials yet, as in the server core.
            stack.clear_authentication_info();
            stack.add_authentication_info("34020000002000000001", "34020000002000000001",
                                          "12345678", nullptr, nullptr);
            osip_message_t* again = nullptr;
            stack.lock();
            ASSERT_EQ(stack.register_build_register(rid, 3600, &again), 0);
            ASSERT_EQ(stack.register_send_register(rid, again), 0);
            stack.unlock();
          }
        } else if (ev->type == EXOSIP_REGISTRATION_SUCCESS) {
          ++success;
          EXPECT_EQ(Header(ev->response, "date"), "2014-06-05T09:07:03.042");
          EXPECT_EQ(Header(ev->request, "expires"), "3600");
        }
      },
      [&] { return success == 2; });
  EXPECT_TRUE(ok);
  EXPECT_EQ(loop.Count(EXOSIP_REGISTRATION_FAILURE), 2);
  EXPECT_EQ(sipp.Wait(5000), 0) << sipp.Log();
}

INSTANTIATE_TEST_SUITE_P(Qop, RegistrarTest, ::testing::Values("", ",qop=\"auth\""));

// The server invites a camera (sipp UAS): 180, 200 with SDP, ACK with SDP,
// INFO with an edited request URI, BYE.
TEST_F(SippTest, InviteToDevice) {
  Sipp sipp;
  sipp.Start("device_uas", 0);
  std::string to = "sip:34020000001320000001@127.0.0.1:" + std::to_string(sipp.port());
  osip_message_t* inv = nullptr;
  ASSERT_EQ(stack.call_build_initial_invite(&inv, to.c_str(), Own().c_str(), nullptr, nullptr), 0);
  osip_message_set_body(inv, kSdp, std::strlen(kSdp));
  osip_message_set_content_type(inv, "application/sdp");
  osip_message_set_header(inv, "Subject", "34020000001320000001:0,34020000002000000001:0");
  std::string callid = ZRSipStack::call_id_number(inv);
  EXPECT_FALSE(callid.empty());
  stack.lock();
  int cid = stack.call_send_initial_invite(inv);
  stack.unlock();
  ASSERT_GT(cid, 0);
  Loop loop(stack);
  int did = 0;
  bool info_answered = false, bye_answered = false;
  bool ok = loop.Run(
      [&](ZRSipEvent* ev) {
        if (ev->type == EXOSIP_CALL_ANSWERED) {
          EXPECT_EQ(ev->cid, cid);
          EXPECT_EQ(ZRSipStack::call_id_number(ev->request), callid);
          EXPECT_NE(Body(ev->response).find("m=video 6000"), std::string::npos);
          did = ev->did;
          osip_message_t* ack = nullptr;
          stack.lock();
          ASSERT_EQ(stack.call_build_ack(ev->did, &ack), 0);
          osip_message_set_body(ack, kSdp, std::strlen(kSdp));
          osip_message_set_content_type(ack, "application/sdp");
          ASSERT_EQ(stack.call_send_ack(ev->did, ack), 0);
          osip_message_t* info = nullptr;
          ASSERT_EQ(stack.call_build_request(ev->did, "INFO", &info), 0);
          // The request URI is the camera's Contact; edit it as the core may.
          ASSERT_NE(info->req_uri, nullptr);
          osip_free(info->req_uri->username);
          info->req_uri->username = osip_strdup("34020000001320000001");
          const char* rtsp = "PLAY RTSP/1.0\r\nCSeq: 1\r\nScale: 1.000000\r\nRange: npt=0-\r\n";
          osip_message_set_body(info, rtsp, std::strlen(rtsp));
          osip_message_set_content_type(info, "application/RTSP");
          EXPECT_GT(stack.call_send_request(ev->did, info), 0);
          stack.unlock();
        } else if (ev->type == EXOSIP_CALL_MESSAGE_ANSWERED) {
          ASSERT_NE(ev->request, nullptr);
          if (MSG_IS_INFO(ev->request)) {
            info_answered = true;
            EXPECT_EQ(ev->did, did);
            stack.lock();
            EXPECT_EQ(stack.call_terminate(cid, did), 0);
            stack.unlock();
          } else if (MSG_IS_BYE(ev->request)) {
            bye_answered = true;
          }
        }
      },
      [&] { return bye_answered; });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(info_answered);
  EXPECT_EQ(loop.Count(EXOSIP_CALL_RINGING), 1);
  EXPECT_EQ(loop.Count(EXOSIP_CALL_ANSWERED), 1);
  EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
  // The call context goes once its transactions are over.
  loop.Run([](ZRSipEvent*) {}, [&] { return loop.Count(EXOSIP_CALL_RELEASED) == 1; }, 15000);
  EXPECT_EQ(loop.Count(EXOSIP_CALL_RELEASED), 1);
}

// An upper platform invites the server (sipp UAC): 180 and 200 with SDP, the
// ACK, a MESSAGE in the dialog, then its BYE.
TEST_F(SippTest, InviteFromPlatform) {
  Sipp sipp;
  sipp.Start("platform_uac", port);
  Loop loop(stack);
  int cid = 0;
  bool closed = false;
  bool ok = loop.Run(
      [&](ZRSipEvent* ev) {
        switch (ev->type) {
          case EXOSIP_CALL_INVITE: {
            cid = ev->cid;
            EXPECT_GT(ev->did, 0);
            EXPECT_NE(Body(ev->request).find("m=video 7000"), std::string::npos);
            stack.lock();
            EXPECT_EQ(stack.call_send_answer(ev->tid, 180, nullptr), 0);
            osip_message_t* ans = nullptr;
            ASSERT_EQ(stack.call_build_answer(ev->tid, 200, &ans), 0);
            osip_message_set_body(ans, kSdp, std::strlen(kSdp));
            osip_message_set_content_type(ans, "application/sdp");
            EXPECT_EQ(stack.call_send_answer(ev->tid, 200, ans), 0);
            stack.unlock();
            break;
          }
          case EXOSIP_CALL_ACK:
            EXPECT_EQ(ev->cid, cid);
            ASSERT_NE(ev->ack, nullptr);
            EXPECT_NE(Body(ev->response).find("m=video 6000"), std::string::npos);
            break;
          case EXOSIP_CALL_MESSAGE_NEW: {
            EXPECT_EQ(ev->cid, cid);
            EXPECT_STREQ(ev->request->sip_method, "MESSAGE");
            EXPECT_NE(Body(ev->request).find("<Notify>"), std::string::npos);
            osip_message_t* ans = nullptr;
            stack.lock();
            ASSERT_EQ(stack.call_build_answer(ev->tid, 200, &ans), 0);
            EXPECT_EQ(stack.call_send_answer(ev->tid, 200, ans), 0);
            stack.unlock();
            break;
          }
          case EXOSIP_CALL_CLOSED:
            EXPECT_EQ(ev->cid, cid);
            closed = true;
            // Already answered by the stack: the core's own answer fails harmlessly.
            EXPECT_NE(stack.call_send_answer(ev->tid, 200, nullptr), 0);
            break;
          default:
            break;
        }
      },
      [&] { return closed && !sipp.Running(); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(loop.Count(EXOSIP_CALL_ACK), 1);
  EXPECT_EQ(sipp.Wait(5000), 0) << sipp.Log();
}
