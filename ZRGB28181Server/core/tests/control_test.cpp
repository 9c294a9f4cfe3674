// Device control and alarms end to end on loopback: the control documents
// of kinds 5 to 10 as a device (sipp) receives them, and an alarm Notify
// answered, reported, replied to and forwarded to two upper platforms.
#include <gtest/gtest.h>

#include "session_test_support.h"

namespace {

// The SN of a logged MESSAGE body.
int LoggedSn(const std::string& message) {
  std::smatch m;
  if (!std::regex_search(message, m, std::regex("<SN>([0-9]+)</SN>"))) return -1;
  return std::stoi(m[1]);
}

}  // namespace

class Control : public SessionFixture {};

TEST_F(Control, ControlDocumentsOfEachKind) {
  int devicePort = FreeUdpPort();
  core_->AddAgent(kCamera, devicePort, {kChannel});
  auto device = StartSipp("session_answer_any.xml", devicePort, kCamera, "device",
                          {"-m", "6"});  // -m given twice: the last one counts
  struct Case {
    CommandRequest request;
    std::string expected;  // the document's lines after DeviceID
  };
  auto request = [](int kind, int option, int code, int speed = 0) {
    CommandRequest r;
    r.kind = kind;
    r.option = option;
    r.deviceId = kChannel;
    r.code = code;
    r.speed = speed;
    r.alarmTime = "2014-06-05T09:07:03";
    r.alarmMethod = 2;
    return r;
  };
  std::vector<Case> cases = {
      {request(5, 0, 0, 200), "<PTZCmd>A50F000800C80084</PTZCmd>\r\n</Control>\r\n"},
      {request(6, 0, 0), "<RecordCmd>Record</RecordCmd>\r\n</Control>\r\n"},
      {request(7, 1, 0), "<GuardCmd>ResetGuard</GuardCmd>\r\n</Control>\r\n"},
      {request(8, 0, 3),
       "<AlarmPriority>3</AlarmPriority>\r\n<AlarmTime>2014-06-05T09:07:03</AlarmTime>\r\n"
       "<AlarmMethod>2</AlarmMethod>\r\n</Notify>\r\n"},
      {request(9, 0, 5),
       "<AlarmCmd>ResetAlarm</AlarmCmd>\r\n<Info>\r\n<AlarmMethod>5</AlarmMethod>\r\n</Info>\r\n"
       "</Control>\r\n"},
      {request(10, 0, 0), "<TeleBoot>Boot</TeleBoot>\r\n</Control>\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core_->SendControlCommand(c.request), 1) << c.request.kind;
  }
  // Kinds outside 5-10 and unknown devices send nothing and take no SN.
  EXPECT_EQ(core_->SendControlCommand(request(4, 0, 0)), 0);
  EXPECT_EQ(core_->SendControlCommand(request(11, 0, 0)), 0);
  CommandRequest stranger = request(6, 0, 0);
  stranger.deviceId = "34020000001320000099";
  EXPECT_EQ(core_->SendControlCommand(stranger), 0);
  EXPECT_EQ(core_->NextSn(), 7);
  ASSERT_EQ(device->Wait(20000), 0) << Log("device");

  auto messages = LoggedMessages(Log("device"), "MESSAGE sip:");
  ASSERT_EQ(messages.size(), cases.size());
  // The stack may deliver them in any order: match each by its SN.
  for (size_t i = 0; i < cases.size(); ++i) {
    const int sn = static_cast<int>(i) + 1;
    const std::string* found = nullptr;
    for (const std::string& m : messages) {
      if (LoggedSn(m) == sn) found = &m;
    }
    ASSERT_NE(found, nullptr) << sn;
    EXPECT_EQ(found->rfind("MESSAGE sip:" + std::string(kCamera) + "@127.0.0.1:", 0), 0u);
    EXPECT_EQ(HeaderValue(*found, "Content-Type"), "application/MANSCDP+xml");
    std::string tail = "<SN>" + std::to_string(sn) + "</SN>\r\n<DeviceID>" + kChannel +
                       "</DeviceID>\r\n" + cases[i].expected;
    EXPECT_NE(found->find(tail), std::string::npos) << *found;
  }
}

TEST_F(Control, AlarmIsAnsweredReportedRepliedAndForwardedToEveryRegistration) {
  int devicePort = FreeUdpPort();
  int replyPort = FreeUdpPort();
  core_->AddAgent(kCamera, devicePort);
  // Two upper platforms, each taking a REGISTER and then the forward.
  int upper1 = FreeUdpPort(), upper2 = FreeUdpPort();
  auto platform1 =
      StartSipp("session_answer_any.xml", upper1, "34010000002000000001", "upper1", {"-m", "2"});
  auto platform2 =
      StartSipp("session_answer_any.xml", upper2, "34010000002000000002", "upper2", {"-m", "2"});
  ServerConfig upper{"34010000", "34010000002000000001", "127.0.0.1", upper1, "x", 3600, 600};
  ASSERT_NE(core_->RegisterToServer(upper), nullptr);
  upper.id = "34010000002000000002";
  upper.port = upper2;
  ASSERT_NE(core_->RegisterToServer(upper), nullptr);
  ASSERT_TRUE(callback_.WaitFor("server-register", 2));

  auto reply = StartSipp("session_answer_any.xml", replyPort, kCamera, "reply");
  auto device = StartSipp(
      "session_alarm_device.xml", devicePort, kCamera, "alarm",
      {"-key", "reply_port", std::to_string(replyPort), "127.0.0.1:" + std::to_string(port_)});
  EXPECT_EQ(device->Wait(20000), 0) << Log("alarm");  // the 200
  ASSERT_TRUE(callback_.WaitFor("alarm", 1));
  EXPECT_EQ(callback_.Events().back().deviceId, kCamera);
  EXPECT_NE(callback_.Events().back().body.find("<SN>77</SN>"), std::string::npos);

  EXPECT_EQ(reply->Wait(20000), 0) << Log("reply");
  EXPECT_EQ(platform1->Wait(20000), 0) << Log("upper1");
  EXPECT_EQ(platform2->Wait(20000), 0) << Log("upper2");
  // One reply and two forwards: five numbers of the counter.
  EXPECT_EQ(core_->NextSn(), 6);

  auto replies = LoggedMessages(Log("reply"), "MESSAGE sip:");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(
      replies[0].rfind(
          "MESSAGE sip:" + std::string(kCamera) + "@127.0.0.1:" + std::to_string(replyPort), 0),
      0u);
  EXPECT_NE(replies[0].find("<?xml version=\"1.0\"?>\r\n<Response>\r\n<CmdType>Alarm</CmdType>\r\n"
                            "<SN>1</SN>\r\n<DeviceID>" +
                            std::string(kCamera) +
                            "</DeviceID>\r\n<Result>OK</Result>\r\n"
                            "</Response>"),
            std::string::npos)
      << replies[0];
  int i = 0;
  for (const char* name : {"upper1", "upper2"}) {
    auto forwards = LoggedMessages(Log(name), "MESSAGE sip:");
    ASSERT_EQ(forwards.size(), 1u) << name;
    EXPECT_EQ(LoggedSn(forwards[0]), 3 + 2 * i++) << forwards[0];
    EXPECT_NE(forwards[0].find("<CmdType>Alarm</CmdType>"), std::string::npos);
    EXPECT_NE(forwards[0].find("<AlarmMethod>5</AlarmMethod>"), std::string::npos);
    EXPECT_FALSE(HeaderValue(forwards[0], "Date").empty());
  }
}
