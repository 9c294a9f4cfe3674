// The core against hand-made datagrams: nonces, unquoted digests, address
// rules of real requests, and input that is broken or hostile.
#include <gtest/gtest.h>
#include <poll.h>

#include <random>
#include <regex>

#include "ZRGB28181Auth.h"
#include "ZRGB28181Base.h"
#include "ZRTestDigest.h"
#include "core_test_support.h"

namespace {

// A SIP peer on a loopback socket that writes requests by hand.
class RawPeer {
 public:
  explicit RawPeer(int serverPort) : serverPort_(serverPort) {}
  int port() const { return peer_.port(); }

  void Send(const std::string& bytes) { peer_.Send(bytes, serverPort_); }
  // The next MESSAGE the server sends to this socket, or "" after timeoutMs.
  std::string ReceiveQuery(int timeoutMs = 3000) {
    return peer_.Receive(timeoutMs,
                         [](const std::string& d) { return d.rfind("MESSAGE ", 0) == 0; });
  }
  // The next datagram that is a final answer (provisional ones are skipped),
  // or "" after timeoutMs.
  std::string Receive(int timeoutMs = 3000) {
    return peer_.Receive(timeoutMs, [](const std::string& d) { return Status(d) >= 200; });
  }
  static int Status(const std::string& answer) {
    std::smatch m;
    if (!std::regex_search(answer, m, std::regex("^SIP/2\\.0 ([0-9]{3})"))) return 0;
    return std::stoi(m[1]);
  }
  static std::string Header(const std::string& answer, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(answer, m,
                           std::regex("\\r\\n" + name + ": *([^\\r]*)\\r\\n", std::regex::icase))) {
      return {};
    }
    return m[1];
  }
  static std::string Nonce(const std::string& answer) {
    std::smatch m;
    std::string challenge = Header(answer, "WWW-Authenticate");
    if (!std::regex_search(challenge, m, std::regex("nonce=\"([^\"]*)\""))) return {};
    return m[1];
  }

  // A REGISTER; the optional parts are given as whole header lines.
  std::string Register(const std::string& from, const std::string& contact,
                       const std::string& expiresLine, const std::string& authorization) {
    ++cseq_;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_.port()) +
                      ";rport;branch=z9hG4bK" + std::to_string(rng_());
    return "REGISTER sip:34020000002000000001@34020000 SIP/2.0\r\n"
           "Via: " +
           via +
           "\r\n"
           "From: " +
           from + ";tag=" + std::to_string(rng_()) +
           "\r\n"
           "To: " +
           from +
           "\r\n"
           "Call-ID: raw" +
           std::to_string(peer_.port()) +
           "@127.0.0.1\r\n"
           "CSeq: " +
           std::to_string(cseq_) + " REGISTER\r\n" +
           (contact.empty() ? std::string() : "Contact: " + contact + "\r\n") +
           "Max-Forwards: 70\r\n" + expiresLine + authorization + "Content-Length: 0\r\n\r\n";
  }
  static std::string Authorization(const std::string& user, const std::string& nonce,
                                   const std::string& password, bool quoted = true) {
    const std::string uri = "sip:34020000002000000001@34020000";
    std::string response =
        zrtest::DigestResponse(user, "34020000", password, "REGISTER", uri, nonce);
    auto q = [quoted](const std::string& v) { return quoted ? "\"" + v + "\"" : v; };
    return "Authorization: Digest username=" + q(user) + ",realm=" + q("34020000") +
           ",nonce=" + q(nonce) + ",uri=" + q(uri) + ",response=" + q(response) +
           ",algorithm=MD5\r\n";
  }

 private:
  zrtest::UdpPeer peer_;
  int serverPort_ = 0;
  int cseq_ = 0;
  std::mt19937 rng_{std::random_device{}()};
};

const char kDevice[] = "34020000001320000077";

std::string FromOf(const char* user) { return std::string("<sip:") + user + "@34020000>"; }

}  // namespace

class RawRequests : public CoreFixture {
 protected:
  // A challenge for the device, answered with its digest: the answer.
  std::string RegisterWithDigest(RawPeer& peer, const std::string& from, const std::string& contact,
                                 const std::string& expires, const char* user = kDevice,
                                 bool quoted = true) {
    peer.Send(peer.Register(from, contact, expires, ""));
    std::string challenge = peer.Receive();
    EXPECT_EQ(RawPeer::Status(challenge), 401) << challenge;
    std::string nonce = RawPeer::Nonce(challenge);
    peer.Send(peer.Register(from, contact, expires,
                            RawPeer::Authorization(user, nonce, kPassword, quoted)));
    return peer.Receive();
  }
};

TEST_F(RawRequests, ChallengeCarriesRealmNonceAndDate) {
  RawPeer peer(port_);
  peer.Send(peer.Register(FromOf(kDevice), "", "Expires: 3600\r\n", ""));
  std::string answer = peer.Receive();
  ASSERT_EQ(RawPeer::Status(answer), 401) << answer;
  std::string challenge = RawPeer::Header(answer, "WWW-Authenticate");
  EXPECT_TRUE(std::regex_match(challenge, std::regex("Digest realm=\"34020000\",algorithm=MD5,"
                                                     "nonce=\"[0-9]{30}\"")))
      << challenge;
  EXPECT_TRUE(std::regex_match(RawPeer::Header(answer, "Date"),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                          "\\.[0-9]{3}")));
}

TEST_F(RawRequests, UnquotedDigestVerifiesAndContactWithoutPortTakesTheVia) {
  RawPeer peer(port_);
  std::string answer =
      RegisterWithDigest(peer, FromOf(kDevice), std::string("<sip:") + kDevice + "@127.0.0.1>",
                         "Expires: 3600\r\n", kDevice, false);
  ASSERT_EQ(RawPeer::Status(answer), 200) << answer;
  EXPECT_FALSE(RawPeer::Header(answer, "Date").empty());
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  ZRGB28181UserAgent* agent = core_->FindUserAgent(kDevice);
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(agent->address, "127.0.0.1");
  EXPECT_EQ(agent->port, peer.port());  // from the Via
  EXPECT_EQ(callback_.Count("register"), 1u);
}

TEST_F(RawRequests, ForeignOrStaleNoncesGetAFresh401) {
  RawPeer peer(port_);
  // A correct digest over a nonce the server never issued (a plain time, as
  // servers that do not check nonces issue them).
  peer.Send(peer.Register(FromOf(kDevice), "", "Expires: 3600\r\n",
                          RawPeer::Authorization(kDevice, "1717000000", kPassword)));
  std::string answer = peer.Receive();
  ASSERT_EQ(RawPeer::Status(answer), 401) << answer;
  std::string fresh = RawPeer::Nonce(answer);
  EXPECT_EQ(fresh.size(), 30u);

  // With the fresh nonce the device gets in.
  std::string request = peer.Register(FromOf(kDevice), "", "Expires: 3600\r\n",
                                      RawPeer::Authorization(kDevice, fresh, kPassword));
  peer.Send(request);
  ASSERT_EQ(RawPeer::Status(peer.Receive()), 200);
  ASSERT_TRUE(callback_.WaitFor("register", 1));

  // The same request captured and replayed more than an hour later fails.
  clock_.Advance(3601);
  const std::string branch = "branch=z9hG4bK";
  std::string replay = request;
  replay.insert(replay.find(branch) + branch.size(), "replay");  // a new transaction
  peer.Send(replay);
  answer = peer.Receive();
  EXPECT_EQ(RawPeer::Status(answer), 401) << answer;
  EXPECT_NE(RawPeer::Nonce(answer), fresh);
}

TEST_F(RawRequests, RegisterWithoutFromUserIsRefusedAndNotRecorded) {
  RawPeer peer(port_);
  std::string answer =
      RegisterWithDigest(peer, "<sip:34020000>",
                         std::string("<sip:") + kDevice + "@127.0.0.1:5099>", "Expires: 3600\r\n");
  EXPECT_EQ(RawPeer::Status(answer), 400) << answer;
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  EXPECT_TRUE(core_->UserAgents().empty());
  EXPECT_EQ(callback_.Count("register"), 0u);
}

TEST_F(RawRequests, UnregisteringAnUnknownAgentGets400WithDate) {
  RawPeer peer(port_);
  std::string answer = RegisterWithDigest(peer, FromOf(kDevice), "", "Expires: 0\r\n");
  EXPECT_EQ(RawPeer::Status(answer), 400) << answer;
  EXPECT_FALSE(RawPeer::Header(answer, "Date").empty());
  EXPECT_EQ(callback_.Count("unregister"), 0u);
}

TEST_F(RawRequests, BrokenDatagramsNeverStopTheServer) {
  RawPeer peer(port_);
  std::mt19937 rng(7);
  std::vector<std::string> junk = {
      "",
      "hello",
      std::string(65000, 'A'),
      "REGISTER sip:x SIP/2.0\r\nVia:",
      "REGISTER sip:x SIP/2.0\r\n\r\n",
      "REGISTER sip:34020000002000000001@34020000 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1\r\n"
      "From: <sip:@>\r\nTo: <>\r\nCall-ID: x\r\nCSeq: 1 REGISTER\r\nContent-Length: 99999\r\n\r\n",
      "MESSAGE sip:34020000002000000001@34020000 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:1;"
      "branch=z9hG4bKm1\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\nCall-ID: m1\r\nCSeq: 1 "
      "MESSAGE\r\nContent-Type: Application/MANSCDP+xml\r\nContent-Length: 9\r\n\r\n<Notify><",
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:1;branch=z9hG4bKx\r\nFrom: <sip:a@b>;tag=1"
      "\r\nTo: <sip:c@d>\r\nCall-ID: r\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n",
  };
  std::string random(2000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  junk.push_back(random);
  std::string header = "REGISTER sip:34020000002000000001@34020000 SIP/2.0\r\n";
  for (int i = 0; i < 2000; ++i) header += "X-Long: " + std::string(20, 'x') + "\r\n";
  junk.push_back(header + "\r\n");
  for (const std::string& j : junk) peer.Send(j);

  // The server still answers. A Contact on port 0 names no port: the Via
  // gives the address.
  RawPeer device(port_);
  std::string answer =
      RegisterWithDigest(device, FromOf(kDevice), std::string("<sip:") + kDevice + "@127.0.0.1:0>",
                         "Expires: 3600\r\n");
  ASSERT_EQ(RawPeer::Status(answer), 200) << answer;
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  ASSERT_EQ(core_->UserAgents().size(), 1u);
  EXPECT_EQ(core_->UserAgents()[0]->id, kDevice);
  EXPECT_EQ(core_->UserAgents()[0]->port, device.port());
}

// An address that is not on this host: the server listens on all interfaces
// at the same port. A port that is taken: no line runs, yet the core starts,
// answers nothing and stops cleanly.
TEST(CoreStart, ForeignAddressFallsBackAndBusyPortLeavesTheLineDown) {
  int port = FreeUdpPort();
  // 192.0.2.1 (TEST-NET-1) is never on this host; binding to it fails and
  // nothing is ever sent there.
  ServerConfig config{"34020000", "34020000002000000001", "192.0.2.1", port, "12345678", 0, 0};
  const ServerConfig* lines[2] = {&config, nullptr};
  RecordingCallback callback;
  FakeClock clock;
  ZRGB28181Base* core = ZRGB28181Base::Create(lines, &callback, nullptr, &clock);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->ListeningPort(), port);
  EXPECT_EQ(core->ListeningAddress(), "0.0.0.0");
  EXPECT_EQ(core->Line(0).running, 1);
  {
    RawPeer peer(port);  // reaches it on loopback
    peer.Send(peer.Register(FromOf(kDevice), "", "Expires: 3600\r\n", ""));
    EXPECT_EQ(RawPeer::Status(peer.Receive()), 401);
  }

  ServerConfig busy = config;
  busy.address = "127.0.0.1";
  const ServerConfig* busyLines[2] = {&busy, nullptr};
  ZRGB28181Base* second = ZRGB28181Base::Create(busyLines, &callback, nullptr, &clock);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ListeningPort(), 0);
  EXPECT_EQ(second->Line(0).running, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  second->Stop();
  second->Stop();  // a second stop returns at once
  delete second;
  core->Stop();
  delete core;
}

namespace {

std::string Message(int peerPort, const std::string& contentType, const std::string& body, int n) {
  std::string ct = contentType.empty() ? std::string() : "Content-Type: " + contentType + "\r\n";
  return "MESSAGE sip:34020000002000000001@34020000 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:" +
         std::to_string(peerPort) + ";rport;branch=z9hG4bKmsg" + std::to_string(n) +
         "\r\n"
         "From: <sip:" +
         std::string(kDevice) + "@34020000>;tag=m" + std::to_string(n) +
         "\r\n"
         "To: <sip:34020000002000000001@34020000>\r\n"
         "Call-ID: msg" +
         std::to_string(n) +
         "@127.0.0.1\r\n"
         "CSeq: 1 MESSAGE\r\n" +
         ct + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Keepalive(const std::string& deviceId, const std::string& status = "OK") {
  return "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n<SN>5</SN>\r\n"
         "<DeviceID>" +
         deviceId + "</DeviceID>\r\n<Status>" + status + "</Status>\r\n</Notify>\r\n";
}

}  // namespace

TEST_F(RawRequests, ManscdpMessagesAreAnsweredByTheirContent) {
  RawPeer peer(port_);
  ASSERT_EQ(RawPeer::Status(RegisterWithDigest(peer, FromOf(kDevice), "", "Expires: 3600\r\n")),
            200);
  struct Case {
    const char* what;
    std::string type, body;
    int status;  // 0: no answer at all
  } cases[] = {
      {"keepalive", "Application/MANSCDP+xml", Keepalive(kDevice), 200},
      {"keepalive not OK", "application/MANSCDP+xml", Keepalive(kDevice, "ERROR"), 200},
      {"subtype in other letter case", "Application/manscdp+xml", Keepalive(kDevice), 0},
      {"other content type", "text/plain", Keepalive(kDevice), 0},
      {"no body", "Application/MANSCDP+xml", "", 0},
      {"no content type", "", Keepalive(kDevice), 0},
      {"not XML", "Application/MANSCDP+xml", "keepalive, honest", 400},
      {"empty DeviceID", "Application/MANSCDP+xml", Keepalive(""), 400},
      {"unknown device", "Application/MANSCDP+xml", Keepalive("34020000001320009999"), 403},
      {"server's own ID", "Application/MANSCDP+xml", Keepalive("34020000002000000001"), 400},
      {"other Notify", "Application/MANSCDP+xml",
       "<Notify><CmdType>MediaStatus</CmdType><DeviceID>" + std::string(kDevice) +
           "</DeviceID></Notify>",
       200},
  };
  int n = 0;
  for (const Case& c : cases) {
    peer.Send(Message(peer.port(), c.type, c.body, ++n));
    std::string answer = peer.Receive(c.status ? 3000 : 500);
    EXPECT_EQ(RawPeer::Status(answer), c.status) << c.what << "\n" << answer;
    if (c.status) {
      EXPECT_TRUE(RawPeer::Header(answer, "Date").empty()) << c.what;
    }
  }
  // Both keepalives were reported, with their Status.
  std::vector<std::string> statuses;
  for (const RecordedEvent& e : callback_.Events()) {
    if (e.what == "keepalive") statuses.push_back(e.extra);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"OK", "ERROR"}));
}

namespace {

std::string DeviceResponse(const std::string& cmdType, int sn, const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<Response>\r\n<CmdType>" + cmdType +
         "</CmdType>\r\n<SN>" + std::to_string(sn) + "</SN>\r\n<DeviceID>" + kDevice +
         "</DeviceID>\r\n" + inner + "</Response>\r\n";
}

const char kChannel[] = "34020000001310000077";

std::string DeviceCatalog(int sn) {
  return DeviceResponse("Catalog", sn,
                        "<SumNum>1</SumNum>\r\n<DeviceList Num=\"1\">\r\n<Item>\r\n<DeviceID>" +
                            std::string(kChannel) +
                            "</DeviceID>\r\n<Name>Camera 1</Name>\r\n</Item>\r\n</DeviceList>\r\n");
}

}  // namespace

// A device of another project sends Keepalive, DeviceInfo SN 1 and Catalog
// SN 1 on its own right after registering, while the server's own Catalog
// query (SN 1 too, the server's first number) is out. The DeviceInfo is not
// the answer to that query: both are stored, and the catalog answer the
// device then sends to the query is taken without harm.
TEST_F(RawRequests, UnaskedAnswersAfterRegisteringAreStored) {
  RawPeer peer(port_);
  ASSERT_EQ(RawPeer::Status(RegisterWithDigest(peer, FromOf(kDevice), "", "Expires: 3600\r\n")),
            200);
  CommandRequest query;
  query.kind = 1;
  query.deviceId = kDevice;
  ASSERT_EQ(core_->SendCommand(query), 1);
  int n = 100;
  struct Step {
    const char* what;
    std::string body;
    int status;
  } steps[] = {
      {"keepalive", Keepalive(kDevice), 200},
      {"unasked DeviceInfo SN 1",
       DeviceResponse("DeviceInfo", 1, "<Manufacturer>Other</Manufacturer>\r\n"), 200},
      {"unasked Catalog SN 1", DeviceCatalog(1), 200},
      {"the answer to the query, SN 1 again", DeviceCatalog(1), 200},
      {"unasked DeviceStatus SN 2",
       DeviceResponse("DeviceStatus", 2, "<Online>ONLINE</Online>\r\n"), 200},
      {"a record list nobody asked for", DeviceResponse("RecordInfo", 3, "<SumNum>0</SumNum>\r\n"),
       400},
  };
  for (const Step& s : steps) {
    peer.Send(Message(peer.port(), "Application/MANSCDP+xml", s.body, ++n));
    std::string answer = peer.Receive();
    EXPECT_EQ(RawPeer::Status(answer), s.status) << s.what << "\n" << answer;
  }
  ASSERT_TRUE(callback_.WaitFor("devicestatus", 1));
  EXPECT_EQ(callback_.Count("deviceinfo"), 1u);
  EXPECT_EQ(callback_.Count("catalog"), 1u);
  // The channel can now be played: the server finds the device by it.
  EXPECT_NE(core_->FindUserAgent(kChannel), nullptr);
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  ZRGB28181UserAgent* agent = core_->FindUserAgent(kDevice);
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(agent->info.Manufacturer, "Other");
  EXPECT_EQ(agent->status.Online, "ONLINE");
  ASSERT_EQ(agent->catalog.size(), 1u);
  EXPECT_EQ(core_->Commands().Size(), 0u);
}

namespace {

// A MESSAGE query of the server as the device socket receives it; "" after
// timeoutMs.
std::string NextQuery(zrtest::UdpPeer& socket, int timeoutMs = 3000) {
  return socket.Receive(timeoutMs,
                        [](const std::string& d) { return d.rfind("MESSAGE ", 0) == 0; });
}

}  // namespace

// A device behind NAT: its Contact and Via name the address inside
// (port 5999 here, where nothing listens); the datagrams come from another
// port. Queries follow the datagram's source, after REGISTER and after a
// keepalive from a new port (the NAT mapping changed).
TEST_F(RawRequests, QueriesFollowTheDatagramSource) {
  RawPeer peer(port_);
  const std::string inside = "127.0.0.1:5999";
  std::string request =
      peer.Register(FromOf(kDevice), std::string("<sip:") + kDevice + "@" + inside + ">",
                    "Expires: 3600\r\n", "");
  auto viaInside = [&](std::string r) {
    return std::regex_replace(r, std::regex("Via: SIP/2.0/UDP 127\\.0\\.0\\.1:[0-9]+"),
                              "Via: SIP/2.0/UDP " + inside);
  };
  peer.Send(viaInside(request));
  std::string challenge = peer.Receive();
  ASSERT_EQ(RawPeer::Status(challenge), 401) << challenge;
  peer.Send(viaInside(peer.Register(
      FromOf(kDevice), std::string("<sip:") + kDevice + "@" + inside + ">", "Expires: 3600\r\n",
      RawPeer::Authorization(kDevice, RawPeer::Nonce(challenge), kPassword))));
  ASSERT_EQ(RawPeer::Status(peer.Receive()), 200);

  CommandRequest query;
  query.kind = 2;
  query.deviceId = kDevice;
  ASSERT_EQ(core_->SendCommand(query), 1);
  const std::string first = peer.ReceiveQuery();
  EXPECT_NE(first.find("<CmdType>DeviceInfo</CmdType>"), std::string::npos) << first;
  // The RawPeer's own socket is not reachable here; a second socket plays
  // the device after its mapping changed.
  zrtest::UdpPeer moved;
  std::string keepalive = Message(moved.port(), "Application/MANSCDP+xml", Keepalive(kDevice), 300);
  moved.Send(viaInside(keepalive), port_);
  EXPECT_EQ(RawPeer::Status(moved.Receive(
                3000, [](const std::string& d) { return RawPeer::Status(d) >= 200; })),
            200);
  ASSERT_EQ(core_->SendCommand(query), 1);
  const std::string second = NextQuery(moved);
  EXPECT_NE(second.find("<CmdType>DeviceInfo</CmdType>"), std::string::npos) << second;
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  ZRGB28181UserAgent* agent = core_->FindUserAgent(kDevice);
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(agent->port, moved.port());
}

// A device whose registration expired, or that sent no keepalive for three
// periods, is offline once; a keepalive (while registered) or a REGISTER
// brings it back once. A REGISTER with the expiry only in its Contact
// registers (RFC 3261 10.2.1.1).
TEST_F(RawRequests, OfflineAndBackOnceEach) {
  core_->SetDeviceKeepalivePeriod(60);
  RawPeer peer(port_);
  ASSERT_EQ(RawPeer::Status(RegisterWithDigest(peer, FromOf(kDevice),
                                               std::string("<sip:") + kDevice + "@127.0.0.1:" +
                                                   std::to_string(peer.port()) + ">;expires=600",
                                               "")),
            200);
  ASSERT_TRUE(callback_.WaitFor("register", 1));
  auto registered = [&] {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    ZRGB28181UserAgent* agent = core_->FindUserAgent(kDevice);
    return agent ? agent->registered : -1;
  };
  EXPECT_EQ(registered(), 1);
  clock_.Advance(180);  // three periods exactly: still online
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(callback_.Count("offline"), 0u);
  clock_.Advance(1);
  ASSERT_TRUE(callback_.WaitFor("offline", 1));
  EXPECT_EQ(registered(), 0);
  clock_.Advance(5);
  int n = 400;
  peer.Send(Message(peer.port(), "Application/MANSCDP+xml", Keepalive(kDevice), ++n));
  EXPECT_EQ(RawPeer::Status(peer.Receive()), 200);
  ASSERT_TRUE(callback_.WaitFor("online", 1));
  EXPECT_EQ(registered(), 1);
  // The registration runs out (600 s after it was made) although
  // keepalives still come; a keepalive then does not bring it back.
  for (int i = 0; i < 8; ++i) {
    clock_.Advance(59);
    peer.Send(Message(peer.port(), "Application/MANSCDP+xml", Keepalive(kDevice), ++n));
    EXPECT_EQ(RawPeer::Status(peer.Receive()), 200);
  }
  ASSERT_TRUE(callback_.WaitFor("offline", 2));
  peer.Send(Message(peer.port(), "Application/MANSCDP+xml", Keepalive(kDevice), ++n));
  EXPECT_EQ(RawPeer::Status(peer.Receive()), 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(callback_.Count("online"), 1u);
  EXPECT_EQ(registered(), 0);
  ASSERT_EQ(RawPeer::Status(RegisterWithDigest(peer, FromOf(kDevice), "", "Expires: 3600\r\n")),
            200);
  ASSERT_TRUE(callback_.WaitFor("online", 2));
  EXPECT_EQ(registered(), 1);
  EXPECT_EQ(callback_.Count("offline"), 2u);
  EXPECT_EQ(callback_.Count("register"), 1u);  // the same agent all along
}

// A camera that is also a recorder's channel registers under its own ID: it
// gets its own record, and its unregistration removes that record only.
TEST_F(RawRequests, CameraThatIsARecordersChannelIsItsOwnAgent) {
  const char kRecorder[] = "34020000001180000001";
  RawPeer recorder(port_);
  ASSERT_EQ(RawPeer::Status(RegisterWithDigest(recorder, FromOf(kRecorder), "", "Expires: 3600\r\n",
                                               kRecorder)),
            200);
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    ZRGB28181UserAgent* agent = core_->FindUserAgent(kRecorder);
    ASSERT_NE(agent, nullptr);
    agent->catalog.push_back(new ZRGB28181Catalog{});
    agent->catalog.back()->DeviceID = kDevice;  // the camera as its channel
    core_->ReindexUserAgent(agent);
  }
  RawPeer camera(port_);
  ASSERT_EQ(RawPeer::Status(RegisterWithDigest(camera, FromOf(kDevice), "", "Expires: 3600\r\n")),
            200);
  ASSERT_TRUE(callback_.WaitFor("register", 2));
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    ASSERT_EQ(core_->UserAgents().size(), 2u);
    ZRGB28181UserAgent* agent = core_->FindUserAgent(kDevice);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->id, kDevice);
    EXPECT_EQ(agent->port, camera.port());
  }
  ASSERT_EQ(RawPeer::Status(RegisterWithDigest(camera, FromOf(kDevice), "", "Expires: 0\r\n")),
            200);
  ASSERT_TRUE(callback_.WaitFor("unregister", 1));
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  ASSERT_EQ(core_->UserAgents().size(), 1u);
  EXPECT_EQ(core_->UserAgents()[0]->id, kRecorder);
  EXPECT_EQ(core_->FindUserAgent(kDevice), core_->UserAgents()[0]);  // as its channel again
}
