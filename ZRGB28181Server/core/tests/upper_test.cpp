// This server registering with an upper platform (sipp as UAS on loopback):
// the challenge, the 200 with a Date, keepalives at the heartbeat and the
// unregistration. The clock is a fake one the test moves.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "ZRGB28181Base.h"
#include "core_test_support.h"
#include "session_test_support.h"

namespace {

std::vector<std::string> KeepaliveBodies(const std::string& log) {
  std::vector<std::string> bodies;
  std::regex sn("<CmdType>Keepalive</CmdType>\\r?\\n<SN>([0-9]+)</SN>");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), sn); it != std::sregex_iterator();
       ++it) {
    bodies.push_back((*it)[1]);
  }
  return bodies;
}

}  // namespace

class UpperPlatform : public CoreFixture {
 protected:
  ServerConfig Upper(int port) {
    return {"34010000", "34010000002000000001", "127.0.0.1", port, "upper-pass", 3600, 60};
  }
  std::unique_ptr<Sipp> StartUpper(int port, int calls,
                                   const std::string& scenario = "upper_platform.xml") {
    log_ = dir_ + "/upper_messages.log";
    return std::make_unique<Sipp>(
        std::vector<std::string>{"-sf",        Scenario(scenario),
                                 "-i",         "127.0.0.1",
                                 "-mi",        "127.0.0.1",
                                 "-p",         std::to_string(port),
                                 "-mp",        std::to_string(FreeUdpPort()),
                                 "-cp",        std::to_string(FreeUdpPort()),
                                 "-m",         std::to_string(calls),
                                 "-nostdin",   "-timeout",
                                 "60s",        "-timeout_error",
                                 "-trace_msg", "-message_file",
                                 log_});
  }
  std::string log_;
};

TEST_F(UpperPlatform, ChallengedRegistrationDateKeepalivesAndUnregistration) {
  int upperPort = FreeUdpPort();
  // One registration call, then three keepalive calls.
  auto sipp = StartUpper(upperPort, 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // sipp listening

  ZRGB28181Base::RegistrationInfo* registration = core_->RegisterToServer(Upper(upperPort));
  ASSERT_NE(registration, nullptr);
  ASSERT_TRUE(callback_.WaitFor("server-register", 1));
  EXPECT_EQ(callback_.Events()[0].extra, "0,1");  // registered, success
  // The 200 carried the platform's time: the (fake) clock was set to it.
  auto set = clock_.SetTimes();
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(ZRFormatTimeText(set[0]), "2014-06-05T09:07:03.042");

  // Heartbeat 60: nothing at 60 s, one keepalive past it, then one per 61 s.
  clock_.Advance(60);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(KeepaliveBodies(ReadFile(log_)).empty());
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(i == 0 ? 1 : 61);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // A registration older than 90 % of its time has lapsed: no keepalives.
  clock_.Advance(3300);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  core_->UnregisterFromServer(registration);
  ASSERT_TRUE(callback_.WaitFor("server-register", 2));
  EXPECT_EQ(callback_.Events().back().extra, "1,1");  // unregistered, success
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    EXPECT_TRUE(core_->Registrations().empty());
  }
  EXPECT_EQ(sipp->Wait(20000), 0);

  std::string log = ReadFile(log_);
  std::vector<std::string> sns = KeepaliveBodies(log);
  ASSERT_EQ(sns.size(), 3u) << log;
  EXPECT_EQ(sns[0], "1");
  EXPECT_EQ(sns[1], "2");
  EXPECT_EQ(sns[2], "3");
}

TEST_F(UpperPlatform, RefusalOtherThan401IsReportedAndTheRecordDropped) {
  int upperPort = FreeUdpPort();
  auto sipp = StartUpper(upperPort, 1, "upper_refuses.xml");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_NE(core_->RegisterToServer(Upper(upperPort)), nullptr);
  ASSERT_TRUE(callback_.WaitFor("server-register", 1));
  EXPECT_EQ(callback_.Events()[0].extra, "0,0");  // registration, failed
  EXPECT_TRUE(clock_.SetTimes().empty());
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    EXPECT_TRUE(core_->Registrations().empty());
  }
  EXPECT_EQ(sipp->Wait(10000), 0);
}

TEST_F(UpperPlatform, RegisterTimeZeroSendsNothing) {
  ServerConfig upper = Upper(FreeUdpPort());
  upper.registerTime = 0;
  EXPECT_EQ(core_->RegisterToServer(upper), nullptr);
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  EXPECT_TRUE(core_->Registrations().empty());
}

TEST_F(UpperPlatform, UnknownRegistrationPointerIsIgnored) {
  ZRGB28181Base::RegistrationInfo stranger;
  core_->UnregisterFromServer(&stranger);
  core_->UnregisterFromServer(nullptr);
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  EXPECT_TRUE(core_->Registrations().empty());
}

// An upper platform played datagram by datagram: it answers each REGISTER
// as the test says, or not at all.
class UpperPeer {
 public:
  int Port() const { return peer_.port(); }
  // The next REGISTER (retransmissions skipped); "" after timeoutMs.
  std::string NextRegister(int timeoutMs = 3000) {
    return peer_.Receive(timeoutMs, [this](const std::string& d) {
      if (d.rfind("REGISTER ", 0) != 0) return false;
      return seen_.insert(HeaderValue(d, "Via")).second;
    });
  }
  void Challenge(const std::string& request) {
    peer_.Reply(AnswerFor(request, "401 Unauthorized",
                          "WWW-Authenticate: Digest realm=\"34010000\", nonce=\"" +
                              std::to_string(++nonce_) + "\", algorithm=MD5\r\n"));
  }
  void Accept(const std::string& request) {
    peer_.Reply(AnswerFor(request, "200 OK", "Expires: 3600\r\n"));
  }

 private:
  zrtest::UdpPeer peer_;
  std::set<std::string> seen_;
  int nonce_ = 0;
};

// The outcomes OnServerRegister reported ("unregister,success" each).
std::vector<std::string> ServerRegisterReports(RecordingCallback& callback) {
  std::vector<std::string> out;
  for (const auto& e : callback.Events()) {
    if (e.what == "server-register") out.push_back(e.extra);
  }
  return out;
}

// Refused digests: after the third refused one the failure is reported and
// the record goes; the core registers again after 30 s, then after 60 s,
// and a success ends the retries.
TEST_F(UpperPlatform, RefusedDigestsAreReportedAndRetriedWithGrowingBackOff) {
  UpperPeer upper;
  ASSERT_NE(core_->RegisterToServer(Upper(upper.Port())), nullptr);
  auto refuseAll = [&] {
    for (int i = 0; i < 4; ++i) {  // the first REGISTER and three with a digest
      std::string reg = upper.NextRegister();
      ASSERT_FALSE(reg.empty()) << "REGISTER " << i;
      EXPECT_EQ(reg.find("Authorization:") != std::string::npos, i > 0) << reg;
      upper.Challenge(reg);
    }
  };
  refuseAll();
  ASSERT_TRUE(callback_.WaitFor("server-register", 1));
  EXPECT_EQ(ServerRegisterReports(callback_), std::vector<std::string>{"0,0"});
  EXPECT_EQ(upper.NextRegister(500), "");  // a fifth digest is not tried
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    EXPECT_TRUE(core_->Registrations().empty());
  }
  EXPECT_EQ(core_->PendingUpperRetries(), 1u);
  // First back-off: 30 s.
  clock_.Advance(29);
  EXPECT_EQ(upper.NextRegister(400), "");
  clock_.Advance(1);
  refuseAll();
  ASSERT_TRUE(callback_.WaitFor("server-register", 2));
  // Second: 60 s; this time the platform takes it.
  clock_.Advance(59);
  EXPECT_EQ(upper.NextRegister(400), "");
  clock_.Advance(1);
  std::string reg = upper.NextRegister();
  ASSERT_FALSE(reg.empty());
  upper.Accept(reg);
  ASSERT_TRUE(callback_.WaitFor("server-register", 3));
  EXPECT_EQ(ServerRegisterReports(callback_), (std::vector<std::string>{"0,0", "0,0", "0,1"}));
  EXPECT_EQ(core_->PendingUpperRetries(), 0u);
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  ASSERT_EQ(core_->Registrations().size(), 1u);
  EXPECT_EQ(core_->Registrations()[0]->config.port, upper.Port());
}

// A platform that does not answer for a while: each unanswered REGISTER is
// reported failed and tried again later (30 s, then 60 s), until it answers.
TEST_F(UpperPlatform, SilentUpperPlatformIsTriedAgainUntilItAnswers) {
  core_->SetSipGiveUpTime(800);  // a REGISTER is given up after 0.8 s instead of 32 s
  UpperPeer upper;
  ASSERT_NE(core_->RegisterToServer(Upper(upper.Port())), nullptr);
  ASSERT_FALSE(upper.NextRegister().empty());  // not answered
  ASSERT_TRUE(callback_.WaitFor("server-register", 1));
  clock_.Advance(30);
  ASSERT_FALSE(upper.NextRegister().empty());  // not answered either
  ASSERT_TRUE(callback_.WaitFor("server-register", 2));
  clock_.Advance(30);
  EXPECT_EQ(upper.NextRegister(400), "");
  clock_.Advance(30);
  std::string reg = upper.NextRegister();
  ASSERT_FALSE(reg.empty());
  upper.Accept(reg);
  ASSERT_TRUE(callback_.WaitFor("server-register", 3));
  EXPECT_EQ(ServerRegisterReports(callback_), (std::vector<std::string>{"0,0", "0,0", "0,1"}));
  // Back to the first back-off after the success: a later refusal waits 30 s.
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  ASSERT_EQ(core_->Registrations().size(), 1u);
  EXPECT_EQ(core_->Registrations()[0]->retryBackoff, 0);
}
