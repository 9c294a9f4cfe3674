// The MANSCDP dispatcher and the commands of the core, with documents fed
// straight to the dispatcher and loopback sockets standing for a device and
// the upper platform: SIP answers, SendCommand, response matching and
// storing, time-outs of commands, the relay and the server's own answers.
#include <gtest/gtest.h>
#include <poll.h>

#include <regex>
#include <set>

#include "ZRGB28181Base.h"
#include "ZRGB28181DeviceModel.h"
#include "ZRGB28181Manscdp.h"
#include "core_test_support.h"

namespace {

const std::string kServer = "34020000002000000001";
const std::string kUpper = "34010000002000000001";
const std::string kDevice = "34020000001320000001";

// A loopback socket that collects the MESSAGE requests sent to it.
class Peer {
 public:
  int port() const { return peer_.port(); }
  // The body of the next MESSAGE not seen before (retransmissions, which
  // carry the same Via branch, are skipped); "" after timeoutMs.
  std::string NextBody(int timeoutMs = 3000) {
    const std::string m = peer_.Receive(timeoutMs, [this](const std::string& d) {
      if (d.rfind("MESSAGE ", 0) != 0) return false;
      std::smatch branch;
      return !std::regex_search(d, branch, std::regex("branch=([^;\\r\\n]+)")) ||
             seen_.insert(branch[1]).second;
    });
    const size_t body = m.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : m.substr(body + 4);
  }

 private:
  zrtest::UdpPeer peer_;
  std::set<std::string> seen_;
};

class TestCore : public ZRGB28181Base {
 public:
  using ZRGB28181Base::ZRGB28181Base;
  ZRGB28181UserAgent* AddAgent(const std::string& id, int port) {
    auto* a = new ZRGB28181UserAgent;
    a->id = id;
    a->address = "127.0.0.1";
    a->port = port;
    a->registered = 1;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    AddUserAgent(a);
    return a;
  }
};

// A request as the stack hands it over, from fromUser with its first Via
// at viaPort (no Via when viaPort is 0).
ZRSipEvent* Event(const std::string& fromUser, int viaPort, const std::string& viaHost) {
  std::string text = "MESSAGE sip:" + kServer + "@127.0.0.1:5060 SIP/2.0\r\n";
  if (viaPort)
    text += "Via: SIP/2.0/UDP " + viaHost + ":" + std::to_string(viaPort) + ";branch=z9hG4bKx\r\n";
  text += "From: <sip:" + fromUser + "@127.0.0.1>;tag=1\r\nTo: <sip:" + kServer +
          "@127.0.0.1>\r\nCall-ID: 1@127.0.0.1\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
  auto* e = new ZRSipEvent;
  e->type = EXOSIP_MESSAGE_NEW;
  osip_message_init(&e->request);
  osip_message_parse(e->request, text.data(), text.size());
  return e;
}

std::string Query(const std::string& cmdType, int sn, const std::string& id) {
  return ZRManscdpQuery(cmdType, sn, id);
}

std::string SnOf(const std::string& body) {
  std::smatch m;
  return std::regex_search(body, m, std::regex("<SN>([0-9]+)</SN>")) ? std::string(m[1]) : "";
}

std::string CatalogPart(const std::string& sn, int sumNum, int first, int count,
                        const std::string& id = kDevice) {
  std::string s = "<?xml version=\"1.0\"?>\r\n<Response>\r\n<CmdType>Catalog</CmdType>\r\n<SN>" +
                  sn + "</SN>\r\n<DeviceID>" + id + "</DeviceID>\r\n<SumNum>" +
                  std::to_string(sumNum) + "</SumNum>\r\n<DeviceList Num=\"" +
                  std::to_string(count) + "\">\r\n";
  for (int i = first; i < first + count; ++i) {
    char item[32];
    std::snprintf(item, sizeof item, "340200000013100%05d", i);
    s += "<Item>\r\n<DeviceID>" + std::string(item) + "</DeviceID>\r\n</Item>\r\n";
  }
  return s + "</DeviceList>\r\n</Response>\r\n";
}

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    local_ = {"34020000", kServer, "127.0.0.1", FreeUdpPort(), "12345678", 0, 0};
    const ServerConfig* lines[2] = {&local_, nullptr};
    core_ = std::make_unique<TestCore>(&clock_);
    core_->Start(lines, &callback_, nullptr);
    ASSERT_NE(core_->ListeningPort(), 0);
    core_->SetUpperPlatform({"34010000", kUpper, "127.0.0.1", upper_.port(), "", 0, 0});
    agent_ = core_->AddAgent(kDevice, device_.port());
  }
  void TearDown() override { core_->Stop(); }

  // Feeds a document as if it came from `from` with its Via at viaPort.
  int Dispatch(const std::string& body, const std::string& from = kDevice, int viaPort = -1,
               const std::string& viaHost = "127.0.0.1") {
    std::unique_ptr<ZRSipEvent> e(Event(from, viaPort < 0 ? device_.port() : viaPort, viaHost));
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    return core_->OnManscdp(Line(), e.get(), body);
  }
  SipLine& Line() { return const_cast<SipLine&>(core_->Line(0)); }
  size_t Commands() {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    return core_->Commands().Size();
  }
  int Send(int kind, const std::string& id = kDevice) {
    CommandRequest r;
    r.kind = kind;
    r.deviceId = id;
    return core_->SendCommand(r);
  }

  ServerConfig local_;
  FakeClock clock_;
  RecordingCallback callback_;
  std::unique_ptr<TestCore> core_;
  Peer device_, upper_;
  ZRGB28181UserAgent* agent_ = nullptr;
};

TEST_F(Dispatcher, SipAnswers) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<a>";
  struct Case {
    std::string body;
    int status;
    std::string from = kDevice;
  } cases[] = {
      {"not xml", 400},
      {"<Query><CmdType>Catalog</CmdType><SN>1</SN></Query>", 400},  // no DeviceID
      {"<Query><DeviceID></DeviceID></Query>", 400},
      {Query("Catalog", 1, "34020000001320000099"), 403},  // nobody by that ID
      {"<Control><CmdType>DeviceControl</CmdType><SN>1</SN><DeviceID>" + kServer +
           "</DeviceID></Control>",
       400},
      {"<Notify><CmdType>Keepalive</CmdType><SN>1</SN><DeviceID>" + kServer +
           "</DeviceID></Notify>",
       400},
      {"<Response><CmdType>RecordInfo</CmdType><SN>999</SN><DeviceID>" + kDevice +
           "</DeviceID></Response>",
       400},
      {"<Other><DeviceID>" + kDevice + "</DeviceID></Other>", 0},
      {"<Notify><CmdType>MediaStatus</CmdType><SN>1</SN><DeviceID>" + kDevice +
           "</DeviceID></Notify>",
       200},
      {"<Query><CmdType>Unknown</CmdType><SN>1</SN><DeviceID>" + kServer + "</DeviceID></Query>",
       200, kUpper},
      // Only the upper platform may query or control through the server.
      {Query("DeviceInfo", 1, kServer), 403},
      {Query("DeviceInfo", 1, kDevice), 403},
      {"<Query><DeviceID>" + kDevice + "</DeviceID>" + deep + "</Query>", 400},
      {"<Query><DeviceID>" + kDevice + "</DeviceID><Pad>" + std::string(kManscdpMaxBodyBytes, 'x') +
           "</Pad></Query>",
       400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dispatch(c.body, c.from), c.status) << c.body.substr(0, 200);
  }
  EXPECT_EQ(Commands(), 0u);
}

TEST_F(Dispatcher, SendCommandQueriesWithTheTemplates) {
  EXPECT_EQ(Send(1), 1);
  EXPECT_EQ(device_.NextBody(), ZRManscdpQuery("Catalog", 1, kDevice));
  EXPECT_EQ(Send(2), 1);
  EXPECT_EQ(device_.NextBody(), ZRManscdpQuery("DeviceInfo", 2, kDevice));
  EXPECT_EQ(Send(3), 1);
  EXPECT_EQ(device_.NextBody(), ZRManscdpQuery("DeviceStatus", 3, kDevice));
  CommandRequest r;
  r.kind = 4;
  r.deviceId = kDevice;
  r.code = 3;
  r.startTime = "2014-06-05T10:00:01";
  r.endTime = "2014-06-05T10:00:00";
  EXPECT_EQ(core_->SendCommand(r), 0);  // start after end: refused, no SN used
  r.endTime = "2014-06-05T10:00:01";
  EXPECT_EQ(core_->SendCommand(r), 1);
  EXPECT_EQ(device_.NextBody(),
            ZRManscdpRecordInfoQuery(4, kDevice, r.startTime, r.endTime, "64010000002100000001",
                                     "Address", 3, "64010000003000000001"));
  EXPECT_EQ(Send(1, "34020000001320000099"), 0);  // no such agent
  EXPECT_EQ(Send(0), 0);
  EXPECT_EQ(Send(11), 0);
  EXPECT_EQ(Commands(), 4u);
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  EXPECT_EQ(agent_->pendingCatalogSn, 1);
  EXPECT_EQ(agent_->pendingRecordSn, 4);
  EXPECT_EQ(core_->Commands().Find(2)->kind, 2);
  EXPECT_EQ(core_->Commands().Find(2)->deviceId, kDevice);
}

TEST_F(Dispatcher, CatalogInTwoPartsThenLatePartRefused) {
  ASSERT_EQ(Send(1), 1);
  const std::string sn = SnOf(device_.NextBody());
  EXPECT_EQ(Dispatch(CatalogPart(sn, 5, 0, 2)), 200);
  EXPECT_EQ(Commands(), 1u);
  EXPECT_EQ(Dispatch(CatalogPart(sn, 5, 2, 3)), 200);
  EXPECT_EQ(Commands(), 0u);
  EXPECT_EQ(callback_.Count("catalog"), 2u);
  // A part sent again after the answer was complete is not taken for a new
  // answer: the list stays whole.
  EXPECT_EQ(Dispatch(CatalogPart(sn, 5, 0, 2)), 200);
  EXPECT_EQ(Commands(), 0u);
  EXPECT_EQ(callback_.Count("catalog"), 2u);
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    EXPECT_EQ(agent_->catalog.size(), 5u);
    EXPECT_EQ(agent_->self.ParentID, kServer);
    EXPECT_EQ(agent_->pendingCatalogSn, -1);
  }
  // The agent is now found by its channels' IDs.
  EXPECT_EQ(core_->FindUserAgent("34020000001310000004"), agent_);
  // A part whose SN is not the pending catalog SN is not stored.
  ASSERT_EQ(Send(1), 1);
  const std::string sn2 = SnOf(device_.NextBody());
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    agent_->pendingCatalogSn = 12345;
  }
  EXPECT_EQ(Dispatch(CatalogPart(sn2, 1, 7, 1)), 200);
  EXPECT_EQ(Commands(), 0u);
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  EXPECT_EQ(agent_->catalog.size(), 5u);
}

std::string Answer(const std::string& cmdType, const std::string& sn, const std::string& id,
                   const std::string& extra = "") {
  return "<Response><CmdType>" + cmdType + "</CmdType><SN>" + sn + "</SN><DeviceID>" + id +
         "</DeviceID>" + extra + "</Response>";
}

// Responses are matched by SN, CmdType and device; what a registered device
// sends about itself unasked is stored as if asked for.
TEST_F(Dispatcher, ResponsesMatchSnCmdTypeAndDevice) {
  const std::string other = "34020000001320000002";
  ZRGB28181UserAgent* second = core_->AddAgent(other, device_.port());
  ZRGB28181UserAgent* unregistered = core_->AddAgent("34020000001320000003", device_.port());
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    unregistered->registered = 0;
    agent_->catalog.push_back(new ZRGB28181Catalog{});
    agent_->catalog.back()->DeviceID = "34020000001310000001";
    core_->ReindexUserAgent(agent_);
  }
  ASSERT_EQ(Send(2), 1);  // our DeviceInfo query
  const std::string sn = SnOf(device_.NextBody());
  struct Case {
    const char* what;
    std::string body;
    int status;
    size_t commands;  // outstanding afterwards
  } cases[] = {
      {"another device, same SN and CmdType: its own unasked answer",
       Answer("DeviceInfo", sn, other, "<Manufacturer>B</Manufacturer>"), 200, 1},
      {"our device, same SN, other CmdType: unasked status",
       Answer("DeviceStatus", sn, kDevice, "<Online>ONLINE</Online>"), 200, 1},
      {"a channel's unasked answer is not the device's",
       Answer("DeviceInfo", "77", "34020000001310000001"), 400, 1},
      {"an unregistered agent", Answer("DeviceInfo", "77", "34020000001320000003"), 400, 1},
      {"unasked record list", Answer("RecordInfo", sn, kDevice), 400, 1},
      {"unasked control answer", Answer("DeviceControl", sn, kDevice), 400, 1},
      {"the answer", Answer("DeviceInfo", sn, kDevice, "<Manufacturer>A</Manufacturer>"), 200, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dispatch(c.body), c.status) << c.what;
    EXPECT_EQ(Commands(), c.commands) << c.what;
  }
  EXPECT_EQ(callback_.Count("deviceinfo"), 2u);
  EXPECT_EQ(callback_.Count("devicestatus"), 1u);
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  EXPECT_EQ(agent_->info.Manufacturer, "A");
  EXPECT_EQ(second->info.Manufacturer, "B");
  EXPECT_EQ(agent_->status.Online, "ONLINE");
}

// While our catalog query is answered, an unasked catalog is answered but
// not stored (two lists must not interleave); one that comes alone is stored
// part by part like an answer.
TEST_F(Dispatcher, UnaskedCatalogInParts) {
  ASSERT_EQ(Send(1), 1);
  const std::string sn = SnOf(device_.NextBody());
  EXPECT_EQ(Dispatch(CatalogPart(sn, 3, 0, 1)), 200);
  EXPECT_EQ(Dispatch(CatalogPart("900", 1, 50, 1)), 200);  // ignored
  EXPECT_EQ(Dispatch(CatalogPart(sn, 3, 1, 2)), 200);
  EXPECT_EQ(Commands(), 0u);
  EXPECT_EQ(Dispatch(CatalogPart("901", 4, 10, 2)), 200);
  EXPECT_EQ(Commands(), 1u);
  EXPECT_EQ(Dispatch(CatalogPart("901", 4, 12, 2)), 200);
  EXPECT_EQ(Commands(), 0u);
  EXPECT_EQ(callback_.Count("catalog"), 4u);
  EXPECT_EQ(core_->FindUserAgent("34020000001310000013"), agent_);
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  EXPECT_EQ(agent_->catalog.size(), 4u);
  EXPECT_EQ(agent_->catalog.front()->DeviceID, "34020000001310000010");
  EXPECT_EQ(agent_->pendingCatalogSn, -1);
}

// An alarm Notify fed without a request (as the fuzzer does) is reported
// and not answered: there is nobody to answer.
TEST_F(Dispatcher, AlarmWithoutRequest) {
  const std::string alarm = "<Notify><CmdType>Alarm</CmdType><SN>3</SN><DeviceID>" + kDevice +
                            "</DeviceID><AlarmPriority>1</AlarmPriority></Notify>";
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  EXPECT_EQ(core_->OnManscdp(Line(), nullptr, alarm), 200);
  EXPECT_EQ(callback_.Count("alarm"), 1u);
}

// A device cannot grow a list without bound: items beyond the claimed
// SumNum are ignored, SumNum is capped, a part sent again counts once, and
// the command ends its time-out after it was sent, whatever arrives.
TEST_F(Dispatcher, ListsAreBounded) {
  ASSERT_EQ(Send(1), 1);
  std::string sn = SnOf(device_.NextBody());
  EXPECT_EQ(Dispatch(CatalogPart(sn, 5, 0, 2)), 200);
  EXPECT_EQ(Dispatch(CatalogPart(sn, 5, 0, 2)), 200);  // the same part again
  EXPECT_EQ(Commands(), 1u);
  EXPECT_EQ(Dispatch(CatalogPart(sn, 5, 2, 9)), 200);  // 9 items where 3 remain
  EXPECT_EQ(Commands(), 0u);
  EXPECT_EQ(callback_.Count("catalog"), 2u);
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    ASSERT_EQ(agent_->catalog.size(), 5u);
    EXPECT_EQ(agent_->catalog[2]->DeviceID, "34020000001310000002");
    EXPECT_EQ(agent_->catalog[4]->DeviceID, "34020000001310000004");
  }

  core_->SetListItemLimit(4);
  ASSERT_EQ(Send(1), 1);
  sn = SnOf(device_.NextBody());
  EXPECT_EQ(Dispatch(CatalogPart(sn, 2000000000, 100, 3)), 200);
  EXPECT_EQ(Commands(), 1u);
  EXPECT_EQ(Dispatch(CatalogPart(sn, 2000000000, 103, 3)), 200);
  EXPECT_EQ(Commands(), 0u);  // complete at the limit
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    EXPECT_EQ(agent_->catalog.size(), 4u);
  }

  core_->SetListItemLimit(kDefaultListItemLimit);
  ASSERT_EQ(Send(1), 1);
  sn = SnOf(device_.NextBody());
  for (int part = 0; part < 3; ++part) {
    clock_.Advance(100);
    EXPECT_EQ(Dispatch(CatalogPart(sn, 100, part * 2, 2)), 200);
  }
  EXPECT_EQ(Commands(), 1u);
  clock_.Advance(1);
  // 301 s after it was sent the command is gone although parts kept coming.
  EXPECT_EQ(Dispatch(Answer("RecordInfo", sn, kDevice)), 400);
  EXPECT_EQ(Commands(), 0u);
}

TEST_F(Dispatcher, InfoAndStatusStored) {
  ASSERT_EQ(Send(2), 1);
  std::string sn = SnOf(device_.NextBody());
  EXPECT_EQ(Dispatch("<Response><CmdType>DeviceInfo</CmdType><SN>" + sn + "</SN><DeviceID>" +
                     kDevice + "</DeviceID><Manufacturer>M</Manufacturer></Response>"),
            200);
  ASSERT_EQ(Send(3), 1);
  sn = SnOf(device_.NextBody());
  EXPECT_EQ(
      Dispatch("<Response><CmdType>DeviceStatus</CmdType><SN>" + sn + "</SN><DeviceID>" + kDevice +
               "</DeviceID><Online>ONLINE</Online><Alarmstatus Num=\"1\"><Item>"
               "<DeviceID>34020000001340000001</DeviceID><DutyStatus>ONDUTY</DutyStatus>"
               "</Item></Alarmstatus></Response>"),
      200);
  EXPECT_EQ(callback_.Count("deviceinfo"), 1u);
  EXPECT_EQ(callback_.Count("devicestatus"), 1u);
  EXPECT_EQ(Commands(), 0u);
  EXPECT_EQ(core_->FindUserAgent("34020000001340000001"), agent_);  // a status item
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  EXPECT_EQ(agent_->info.Manufacturer, "M");
  EXPECT_EQ(agent_->status.Online, "ONLINE");
}

TEST_F(Dispatcher, UnansweredCommandsExpire) {
  core_->SetCommandTimeout(120);
  ASSERT_EQ(Send(7), 1);  // guard: answered by a DeviceControl response
  const std::string sn = SnOf(device_.NextBody());
  ASSERT_EQ(Send(3), 1);
  clock_.Advance(120);
  EXPECT_EQ(Commands(), 2u);
  // Within the time-out the answer is taken; one second past it, it is
  // refused like an unknown SN and the record is gone.
  const std::string status = "<Response><CmdType>DeviceStatus</CmdType><SN>" +
                             SnOf(device_.NextBody()) + "</SN><DeviceID>" + kDevice +
                             "</DeviceID></Response>";
  EXPECT_EQ(Dispatch(status), 200);
  clock_.Advance(1);
  EXPECT_EQ(Dispatch("<Response><CmdType>DeviceControl</CmdType><SN>" + sn + "</SN><DeviceID>" +
                     kDevice + "</DeviceID><Result>OK</Result></Response>"),
            400);
  EXPECT_EQ(Commands(), 0u);
  EXPECT_EQ(callback_.Count("devicecontrol"), 0u);
  // Many unanswered commands do not pile up beyond the time-out.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(Send(2), 1);
    clock_.Advance(10);
  }
  EXPECT_LE(Commands(), 14u);
  EXPECT_GE(Commands(), 12u);
}

TEST_F(Dispatcher, RelayOfQueriesAndResponses) {
  // The upper platform asks about the device with SN 17.
  EXPECT_EQ(Dispatch(Query("Catalog", 17, kDevice), kUpper, upper_.port()), 200);
  std::string relayed = device_.NextBody();
  const std::string sn = SnOf(relayed);
  ASSERT_FALSE(sn.empty()) << relayed;
  EXPECT_NE(sn, "17");
  EXPECT_NE(relayed.find("<CmdType>Catalog</CmdType>"), std::string::npos);
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    ZRGB28181Base::CMD* cmd = core_->Commands().Find(std::stoi(sn));
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->relayed, 1);
    EXPECT_EQ(cmd->upperSn, 17);
    EXPECT_EQ(cmd->replyTo, "sip:" + kUpper + "@127.0.0.1:" + std::to_string(upper_.port()));
  }
  // Every part goes back with SN 17; the record stays for further parts.
  for (int part = 0; part < 2; ++part) {
    EXPECT_EQ(Dispatch(CatalogPart(sn, 5, part * 2, part ? 3 : 2)), 200);
    std::string back = upper_.NextBody();
    EXPECT_EQ(SnOf(back), "17") << back;
    EXPECT_NE(back.find("<SumNum>5</SumNum>"), std::string::npos);
  }
  EXPECT_EQ(Commands(), 1u);
  EXPECT_EQ(callback_.Count("catalog"), 0u);  // not stored for a relayed query

  // A control is relayed and its response removes the record.
  EXPECT_EQ(Dispatch("<Control><CmdType>DeviceControl</CmdType><SN>21</SN><DeviceID>" + kDevice +
                         "</DeviceID><GuardCmd>SetGuard</GuardCmd></Control>",
                     kUpper, upper_.port()),
            200);
  std::string csn = SnOf(device_.NextBody());
  EXPECT_EQ(Commands(), 2u);
  EXPECT_EQ(Dispatch("<Response><CmdType>DeviceControl</CmdType><SN>" + csn + "</SN><DeviceID>" +
                     kDevice + "</DeviceID><Result>OK</Result></Response>"),
            200);
  EXPECT_EQ(SnOf(upper_.NextBody()), "21");
  EXPECT_EQ(Commands(), 1u);

  // PTZ and reboot controls are relayed without a record.
  EXPECT_EQ(Dispatch(ZRManscdpPtzControl(22, kDevice, "A50F010800FA00B7"), kUpper, upper_.port()),
            200);
  std::string ptz = device_.NextBody();
  EXPECT_NE(ptz.find("<PTZCmd>A50F010800FA00B7</PTZCmd>"), std::string::npos);
  EXPECT_NE(SnOf(ptz), "22");
  EXPECT_EQ(Commands(), 1u);

  // Without a Via nothing is relayed (the request is still answered 200).
  EXPECT_EQ(Dispatch(Query("DeviceInfo", 23, kDevice), kUpper, 0), 200);
  EXPECT_EQ(device_.NextBody(300), "");
  EXPECT_EQ(Commands(), 1u);
}

TEST_F(Dispatcher, OwnAnswersToTheUpperPlatform) {
  // 9 items: the device's self item and 5 channels, and two more agents'
  // empty self items and one channel.
  ASSERT_EQ(Send(1), 1);
  std::string sn = SnOf(device_.NextBody());
  ASSERT_EQ(Dispatch(CatalogPart(sn, 5, 0, 5)), 200);
  core_->AddAgent("34020000001320000002", device_.port());
  ZRGB28181UserAgent* third = core_->AddAgent("34020000001320000003", device_.port());
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    third->catalog.push_back(new ZRGB28181Catalog{});
    third->catalog.back()->DeviceID = "34020000001310000099";
    core_->ReindexUserAgent(third);
  }
  EXPECT_EQ(Dispatch(Query("Catalog", 31, kServer), kUpper, upper_.port()), 200);
  const char* nums[] = {"Num=\"4\"", "Num=\"4\"", "Num=\"1\""};
  for (const char* num : nums) {
    std::string doc = upper_.NextBody();
    EXPECT_NE(doc.find(num), std::string::npos) << doc;
    EXPECT_NE(doc.find("<SumNum>9</SumNum>"), std::string::npos);
    EXPECT_EQ(SnOf(doc), "31");
  }
  EXPECT_EQ(Dispatch(Query("DeviceInfo", 32, kServer), kUpper, upper_.port()), 200);
  EXPECT_EQ(upper_.NextBody(), ZRSelfDeviceInfoAnswer("32", kServer));
  EXPECT_EQ(Dispatch(Query("DeviceStatus", 33, kServer), kUpper, upper_.port()), 200);
  std::string status = upper_.NextBody();
  EXPECT_NE(status.find("<Online>ONLINE</Online>"), std::string::npos);
  EXPECT_TRUE(std::regex_search(status, std::regex("<DeviceTime>[0-9]{4}-[0-9]{2}-[0-9]{2}T"
                                                   "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}<")));
  EXPECT_EQ(Dispatch("<Query><CmdType>RecordInfo</CmdType><SN>34</SN><DeviceID>" + kServer +
                         "</DeviceID></Query>",
                     kUpper, upper_.port()),
            200);
  EXPECT_NE(upper_.NextBody().find("<RecordList Num=\"0\"></RecordList>"), std::string::npos);
  EXPECT_EQ(Commands(), 0u);
}

TEST_F(Dispatcher, Decoders) {
  core_->AddAgent("34020000001330000001", device_.port());
  std::vector<std::string> list;
  EXPECT_EQ(core_->CollectDecoders(&list), 1);
  EXPECT_EQ(list, std::vector<std::string>{"34020000001330000001"});
}

}  // namespace

// Once this server has registered with the upper platform, a request with
// its ID is taken only from its address.
TEST_F(Dispatcher, OnceRegisteredTheUpperPlatformMustComeFromItsAddress) {
  zrtest::UdpPeer registrar;
  ASSERT_NE(core_->RegisterToServer(
                {"34010000", kUpper, "127.0.0.1", registrar.port(), "upper-pass", 3600, 60}),
            nullptr);
  const std::string reg = registrar.Receive(
      3000, [](const std::string& d) { return d.rfind("REGISTER ", 0) == 0; });
  ASSERT_FALSE(reg.empty());
  std::string ok = "SIP/2.0 200 OK\r\n";
  for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"}) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(reg, m, std::regex(std::string("\r\n") + name + ": ([^\r]*)")));
    ok += std::string(name) + ": " + std::string(m[1]) + (std::string(name) == "To" ? ";tag=up" : "") +
          "\r\n";
  }
  registrar.Reply(ok + "Expires: 3600\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(callback_.WaitFor("server-register", 1));

  EXPECT_EQ(Dispatch(Query("DeviceInfo", 51, kDevice), kUpper, upper_.port()), 200);
  EXPECT_FALSE(device_.NextBody().empty());
  // Its ID from another address (a documentation address no packet goes to).
  EXPECT_EQ(Dispatch(Query("DeviceInfo", 52, kDevice), kUpper, upper_.port(), "192.0.2.7"), 403);
  EXPECT_EQ(device_.NextBody(300), "");
  EXPECT_EQ(core_->RefusedStrangerRequests(), 1u);
  ASSERT_EQ(callback_.Count("refused"), 1u);
  EXPECT_EQ(callback_.Events().back().deviceId,
            kUpper + "@192.0.2.7:" + std::to_string(upper_.port()));
}

// Relayed records are bounded: past the limit a relayed query gets 503 and
// is counted; PTZ and reboot, which hold no record, still go; once records
// expire there is room again.
TEST_F(Dispatcher, RelayedRecordsAreBounded) {
  core_->SetMaxRelayedCommands(2);
  for (int sn = 61; sn <= 62; ++sn) {
    EXPECT_EQ(Dispatch(Query("DeviceInfo", sn, kDevice), kUpper, upper_.port()), 200);
    EXPECT_FALSE(device_.NextBody().empty());
  }
  EXPECT_EQ(Dispatch(Query("DeviceInfo", 63, kDevice), kUpper, upper_.port()), 503);
  EXPECT_EQ(device_.NextBody(300), "");
  EXPECT_EQ(core_->RefusedBusyRelays(), 1u);
  EXPECT_EQ(Commands(), 2u);
  EXPECT_EQ(Dispatch(ZRManscdpPtzControl(64, kDevice, "A50F010800FA00B7"), kUpper, upper_.port()),
            200);
  EXPECT_FALSE(device_.NextBody().empty());
  clock_.Advance(ZRGB28181CommandList::kDefaultTimeoutSeconds + 1);
  EXPECT_EQ(Dispatch(Query("DeviceInfo", 65, kDevice), kUpper, upper_.port()), 200);
  EXPECT_FALSE(device_.NextBody().empty());
  EXPECT_EQ(Commands(), 1u);
}

// The server's own catalog goes to the upper platform in paced parts: 100
// agents are 25 parts of 4; 20 leave at once, the rest a window (100 ms) later.
TEST_F(Dispatcher, OwnCatalogAnswerIsPaced) {
  for (int i = 2; i <= 100; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "340200000013200%05d", i);
    core_->AddAgent(id, device_.port());
  }
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(Dispatch(Query("Catalog", 41, kServer), kUpper, upper_.port()), 200);
  std::chrono::steady_clock::time_point twentyFirst;
  for (int part = 0; part < 25; ++part) {
    std::string doc = upper_.NextBody();
    ASSERT_FALSE(doc.empty()) << "part " << part;
    EXPECT_EQ(SnOf(doc), "41");
    EXPECT_NE(doc.find("<SumNum>100</SumNum>"), std::string::npos);
    if (part == 20) twentyFirst = std::chrono::steady_clock::now();
  }
  EXPECT_EQ(upper_.NextBody(300), "");
  // The 21st part cannot have been read before it was sent.
  EXPECT_GE(twentyFirst - asked, std::chrono::milliseconds(95));
}
