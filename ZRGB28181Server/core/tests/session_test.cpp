// Media sessions end to end on loopback, with sipp playing the cameras, the
// decoder and the upper platform: own sessions (INVITE with the offer, ACK,
// INFO, BYE from either side), refused and unanswered INVITEs, a decoder
// session whose legs carry each other's SDP, and a session relayed for the
// upper platform.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>

#include "ZRGB28181Base.h"
#include "session_test_support.h"

class Sessions : public SessionFixture {};

TEST_F(Sessions, PlaybackOfferInfoPlayPauseAndCloseWithBye) {
  int devicePort = FreeUdpPort();
  ZRGB28181UserAgent* camera = core_->AddAgent(kCamera, devicePort, {kChannel});
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    // Two record files of the channel; the time point lies in the second.
    for (auto [s, e, start] : {std::tuple{"2014-06-05T09:00:00", "2014-06-05T09:30:00", 1000},
                               std::tuple{"2014-06-05T10:00:00", "2014-06-05T10:30:00", 5000}}) {
      auto* r = new ZRGB28181RecordInfo;
      r->DeviceID = kChannel;
      r->StartTime = s;
      r->EndTime = e;
      r->start = start;
      r->end = start + 1800;
      camera->records.push_back(r);
    }
  }
  auto device = StartSipp("session_device.xml", devicePort, kCamera, "device");

  SessionRequest request;
  request.type = 1;
  request.channelId = kChannel;
  request.timePoint = "2014-06-05T10:00:00";
  request.receiverAddress = "127.0.0.1";
  request.receiverPort = 6000;
  ZRGB28181Base::SessionInfo* session = core_->OpenSession(request);
  ASSERT_NE(session, nullptr);
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    EXPECT_EQ(session->record.StartTime, "2014-06-05T10:00:00");
    EXPECT_EQ(session->request.ssrc, kPlaybackSsrc);
  }
  ASSERT_TRUE(WaitUntil([&] { return Established(session); }));
  // A control before the counter moves: the CSeq is the next SN.
  EXPECT_EQ(core_->ControlSession(session, {3, 30}), 1);  // double speed from 30 s
  EXPECT_EQ(core_->ControlSession(session, {1, 45}), 1);  // pause at 45 s
  EXPECT_EQ(core_->ControlSession(session, {4, 0}), 0);   // no such action: nothing sent
  EXPECT_EQ(core_->NextSn(), 4);                          // ... but the counter moved
  EXPECT_EQ(core_->ControlSession(nullptr, {0, 0}), 0);
  core_->CloseSession(session);
  EXPECT_EQ(SessionCount(), 0u);
  core_->CloseSession(session);  // no longer in the list: ignored
  ASSERT_EQ(device->Wait(20000), 0) << Log("device");

  std::string log = Log("device");
  auto invites = LoggedMessages(log, "INVITE sip:");
  ASSERT_EQ(invites.size(), 1u) << log;
  const std::string& invite = invites[0];
  EXPECT_EQ(invite.rfind("INVITE sip:" + std::string(kChannel) +
                             "@127.0.0.1:" + std::to_string(devicePort) + " SIP/2.0",
                         0),
            0u);
  std::string sdp =
      ZRSdpOfferPlayback(kServerId, "127.0.0.1", 1, kChannel, "127.0.0.1", 5000, 6800, 6000);
  EXPECT_NE(invite.find("\r\n\r\n" + sdp), std::string::npos) << invite;
  EXPECT_NE(sdp.find("t=5000 6800\r\n"), std::string::npos);
  std::string subject = HeaderValue(invite, "Subject");
  // The camera agent's own id, the playback serial, our id and the SSRC.
  EXPECT_TRUE(std::regex_match(
      subject, std::regex(std::string(kCamera) + ":1[0-9]{19}," + kServerId + ":100000001")))
      << subject;
  EXPECT_FALSE(HeaderValue(invite, "Date").empty());
  EXPECT_EQ(HeaderValue(invite, "Content-Type"), "application/sdp");

  auto infos = LoggedMessages(log, "INFO sip:");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_NE(infos[0].find("PLAY RTSP/1.0\r\nCSeq: 1\r\nScale: 2.000000\r\nRange: npt=30-\r\n"),
            std::string::npos)
      << infos[0];
  EXPECT_NE(infos[1].find("PAUSE RTSP/1.0\r\nCSeq: 2\r\nPauseTime: 45\r\n"), std::string::npos);
  EXPECT_FALSE(HeaderValue(infos[0], "Date").empty());
  EXPECT_EQ(LoggedMessages(log, "BYE sip:").size(), 1u);
  EXPECT_TRUE(callback_.Failures().empty());
}

TEST_F(Sessions, RealTimeOfferAndTheDeviceHangsUpFirst) {
  int devicePort = FreeUdpPort();
  core_->AddAgent(kCamera, devicePort);
  auto device = StartSipp("session_device_hangup.xml", devicePort, kCamera, "device");

  SessionRequest request;
  request.channelId = kCamera;
  request.receiverAddress = "127.0.0.1";
  request.receiverPort = 6000;
  request.ssrc = 7;
  ZRGB28181Base::SessionInfo* session = core_->OpenSession(request);
  ASSERT_NE(session, nullptr);
  // The Notify inside the dialog is reported; the device's BYE then removes
  // the session without a report.
  ASSERT_TRUE(callback_.WaitFor("medianotify", 1)) << Log("device");
  ASSERT_TRUE(WaitUntil([&] { return SessionCount() == 0; })) << Log("device");
  EXPECT_EQ(device->Wait(20000), 0) << Log("device");
  EXPECT_TRUE(callback_.Failures().empty());
  EXPECT_EQ(callback_.Count("medianotify"), 1u);
  core_->CloseSession(session);  // already gone: ignored

  std::string log = Log("device");
  auto invites = LoggedMessages(log, "INVITE sip:");
  ASSERT_EQ(invites.size(), 1u) << log;
  EXPECT_NE(
      invites[0].find("\r\n\r\n" + ZRSdpOfferPlay(kServerId, "127.0.0.1", "127.0.0.1", 6000, 7)),
      std::string::npos)
      << invites[0];
  EXPECT_EQ(HeaderValue(invites[0], "Subject"),
            "34020000001320000001:04020000001320000001,34020000002000000001:7");
  // One ACK, without SDP; no BYE from the server.
  auto acks = LoggedMessages(log, "ACK sip:");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(HeaderValue(acks[0], "Content-Length"), "0");
  EXPECT_TRUE(HeaderValue(acks[0], "Date").empty());
  EXPECT_TRUE(LoggedMessages(log, "BYE sip:").size() == 1u);  // the device's own
}

TEST_F(Sessions, RefusedInviteRemovesTheSessionAndIsReported) {
  int devicePort = FreeUdpPort();
  core_->AddAgent(kCamera, devicePort);
  auto device = StartSipp("session_device_busy.xml", devicePort, kCamera, "device");
  SessionRequest request;
  request.channelId = kCamera;
  request.receiverAddress = "127.0.0.1";
  request.receiverPort = 6000;
  ZRGB28181Base::SessionInfo* session = core_->OpenSession(request);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !callback_.Failures().empty(); }));
  auto failures = callback_.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].session, session);
  EXPECT_EQ(failures[0].status, 486);
  EXPECT_EQ(failures[0].channelId, kCamera);
  EXPECT_EQ(SessionCount(), 0u);
  EXPECT_EQ(device->Wait(20000), 0) << Log("device");
}

TEST_F(Sessions, ClosingBeforeTheAnswerCancelsTheInvite) {
  int devicePort = FreeUdpPort();
  core_->AddAgent(kCamera, devicePort);
  auto device = StartSipp("session_device_cancelled.xml", devicePort, kCamera, "device");
  SessionRequest request;
  request.channelId = kCamera;
  request.receiverAddress = "127.0.0.1";
  request.receiverPort = 6000;
  ZRGB28181Base::SessionInfo* session = core_->OpenSession(request);
  ASSERT_NE(session, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the 100 Trying is in
  core_->CloseSession(session);
  EXPECT_EQ(SessionCount(), 0u);
  // The device sees CANCEL (and acknowledges its 487); nobody is told of a
  // failure the console caused itself.
  EXPECT_EQ(device->Wait(20000), 0) << Log("device");
  EXPECT_EQ(LoggedMessages(Log("device"), "CANCEL sip:").size(), 1u);
  EXPECT_TRUE(callback_.Failures().empty());
}

TEST_F(Sessions, UnansweredInviteIsGivenUpAndReported) {
  // A device that takes the INVITE (and its retransmissions) but never answers.
  LoopbackDevice device;
  ASSERT_NE(device.Port(), 0);
  core_->AddAgent(kCamera, device.Port());

  SessionRequest request;
  request.channelId = kCamera;
  request.receiverAddress = "127.0.0.1";
  request.receiverPort = 6000;
  ZRGB28181Base::SessionInfo* session = core_->OpenSession(request);
  ASSERT_NE(session, nullptr);
  // The INVITE goes out more than once, then the transaction times out
  // (64 T1, about 32 s).
  const int invites = device.Count(
      "INVITE ", [&] { return !callback_.Failures().empty(); }, 50000);
  auto failures = callback_.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].session, session);
  EXPECT_EQ(failures[0].status, 0);
  EXPECT_GE(invites, 2);
  EXPECT_EQ(SessionCount(), 0u);
}

TEST_F(Sessions, OpenSessionRefusals) {
  int devicePort = FreeUdpPort();
  core_->AddAgent(kCamera, devicePort);
  SessionRequest good;
  good.channelId = kCamera;
  good.receiverAddress = "127.0.0.1";
  good.receiverPort = 6000;
  struct Case {
    const char* what;
    std::function<void(SessionRequest&)> change;
  } cases[] = {
      {"no channel", [](SessionRequest& r) { r.channelId.clear(); }},
      {"unknown channel", [](SessionRequest& r) { r.channelId = "34020000001320000099"; }},
      {"no receiver address (the default settings)",
       [](SessionRequest& r) { r.receiverAddress.clear(); }},
      {"no receiver port", [](SessionRequest& r) { r.receiverPort = 0; }},
      {"unknown decoder", [](SessionRequest& r) { r.decoderId = kDecoder; }},
      {"playback without a time point", [](SessionRequest& r) { r.type = 1; }},
      {"playback without a record",
       [](SessionRequest& r) {
         r.type = 2;
         r.timePoint = "2014-06-05T10:00:00";
       }},
  };
  for (const Case& c : cases) {
    SessionRequest r = good;
    c.change(r);
    EXPECT_EQ(core_->OpenSession(r), nullptr) << c.what;
  }
  EXPECT_EQ(SessionCount(), 0u);
  EXPECT_EQ(core_->NextSn(), 1);  // nothing took a number
}

TEST_F(Sessions, DecoderSessionLegsCarryEachOthersSdpAndTheDecoderHangsUp) {
  int cameraPort = FreeUdpPort();
  int decoderPort = FreeUdpPort();
  core_->AddAgent(kCamera, cameraPort);
  core_->AddAgent(kDecoder, decoderPort);
  auto camera = StartSipp("session_camera.xml", cameraPort, kCamera, "camera");
  auto decoder = StartSipp("session_decoder.xml", decoderPort, kDecoder, "decoder");

  SessionRequest request;
  request.channelId = kCamera;
  request.decoderId = kDecoder;
  ZRGB28181Base::SessionInfo* session = core_->OpenSession(request);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Established(session) || SessionCount() == 0; }));
  // The decoder's BYE ends the camera leg too and removes the session.
  ASSERT_TRUE(WaitUntil([&] { return SessionCount() == 0; }));
  EXPECT_EQ(decoder->Wait(20000), 0) << Log("decoder");
  EXPECT_EQ(camera->Wait(20000), 0) << Log("camera");

  std::string decoderLog = Log("decoder");
  auto invites = LoggedMessages(decoderLog, "INVITE sip:");
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0].rfind("INVITE sip:" + std::string(kDecoder) + "@", 0), 0u);
  EXPECT_EQ(HeaderValue(invites[0], "Content-Type"), "application/sdp");
  auto acks = LoggedMessages(decoderLog, "ACK sip:");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_NE(acks[0].find("o=CAMERA 0 0 IN IP4 127.0.0.1"), std::string::npos);
  std::string cameraLog = Log("camera");
  auto cameraInvites = LoggedMessages(cameraLog, "INVITE sip:");
  ASSERT_EQ(cameraInvites.size(), 1u);
  EXPECT_NE(cameraInvites[0].find("o=DECODER 0 0 IN IP4 127.0.0.1"), std::string::npos);
  EXPECT_EQ(LoggedMessages(cameraLog, "BYE sip:").size(), 1u);
}

TEST_F(Sessions, RelayedSessionFromTheUpperPlatform) {
  int cameraPort = FreeUdpPort();
  core_->AddAgent(kCamera, cameraPort);
  auto camera = StartSipp("session_relayed_camera.xml", cameraPort, kCamera, "camera");
  auto upper = StartSipp("session_upper.xml", FreeUdpPort(), "34010000002000000001", "upper",
                         {"-key", "camera", kCamera, "127.0.0.1:" + std::to_string(port_)});
  // Once acknowledged, the session knows the SDP the upper platform took:
  // the camera's.
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    for (const auto* s : core_->Sessions()) {
      if (s->relayed && s->answerAddress == "127.0.0.1" && s->answerPort == 17002) return true;
    }
    return false;
  }));
  EXPECT_EQ(upper->Wait(30000), 0) << Log("upper");
  EXPECT_EQ(camera->Wait(20000), 0) << Log("camera");
  EXPECT_TRUE(WaitUntil([&] { return SessionCount() == 0; }));
  // The camera's Notify went to the upper platform, not to the console.
  EXPECT_EQ(callback_.Count("medianotify"), 0u);

  std::string cameraLog = Log("camera");
  auto invites = LoggedMessages(cameraLog, "INVITE sip:");
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(HeaderValue(invites[0], "Subject"),
            "34020000001320000001:04020000001320000001,34020000002000000001:0");
  auto infos = LoggedMessages(cameraLog, "INFO sip:");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_FALSE(HeaderValue(infos[0], "Date").empty());
  EXPECT_NE(infos[0].find("PLAY RTSP/1.0\r\nCSeq: 5\r\n"), std::string::npos);
  auto messages = LoggedMessages(Log("upper"), "MESSAGE sip:");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(HeaderValue(messages[0], "Content-Type"), "application/MANSCDP+xml");
}

// The upper platform never acknowledges the 200 it was sent: once the
// stack stops repeating it and hangs up that call, the camera is hung up
// too, the session goes and the callback hears of it.
TEST_F(Sessions, RelayedSessionWithoutAckEndsBothLegs) {
  core_->SetSipGiveUpTime(1500);
  int cameraPort = FreeUdpPort();
  core_->AddAgent(kCamera, cameraPort);
  auto camera = StartSipp("session_camera_hung_up.xml", cameraPort, kCamera, "camera");
  auto upper = StartSipp("session_upper_no_ack.xml", FreeUdpPort(), "34010000002000000001",
                         "upper", {"-key", "camera", kCamera, "127.0.0.1:" + std::to_string(port_)});
  ZRGB28181Base::SessionInfo* session = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    if (core_->Sessions().size() == 1 && core_->Sessions()[0]->legs[0].deviceDid > 0) {
      session = core_->Sessions()[0];
    }
    return session != nullptr;
  }));
  EXPECT_EQ(upper->Wait(30000), 0) << Log("upper");
  EXPECT_EQ(camera->Wait(30000), 0) << Log("camera");
  EXPECT_TRUE(WaitUntil([&] { return SessionCount() == 0; }));
  ASSERT_EQ(callback_.Released().size(), 1u);
  EXPECT_EQ(callback_.Released()[0], session);
  EXPECT_TRUE(callback_.Failures().empty());
  EXPECT_EQ(LoggedMessages(Log("camera"), "BYE sip:").size(), 1u);
}

// Only the upper platform's queries, controls and INVITEs are relayed: the
// same requests from another ID are refused with 403, counted and reported,
// and nothing reaches the camera.
TEST_F(Sessions, OnlyTheUpperPlatformIsRelayed) {
  constexpr const char* kStranger = "34020000001320000077";
  constexpr const char* kUpper = "34010000002000000001";
  LoopbackDevice device;
  ASSERT_NE(device.Port(), 0);
  core_->AddAgent(kCamera, device.Port());
  zrtest::UdpPeer peer;
  int cseq = 0;
  auto request = [&](const std::string& method, const std::string& from, const std::string& type,
                     const std::string& body) {
    ++cseq;
    return method + " sip:" + kCamera + "@127.0.0.1:" + std::to_string(port_) +
           " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
           ";rport;branch=z9hG4bKwho" + std::to_string(cseq) + "\r\nFrom: <sip:" + from +
           "@127.0.0.1:" + std::to_string(peer.port()) + ">;tag=w" + std::to_string(cseq) +
           "\r\nTo: <sip:" + kCamera + "@127.0.0.1:" + std::to_string(port_) +
           ">\r\nCall-ID: who" + std::to_string(cseq) + "\r\nCSeq: 1 " + method +
           "\r\nContact: <sip:" + from + "@127.0.0.1:" + std::to_string(peer.port()) +
           ">\r\nMax-Forwards: 70\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string query = std::string("<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>DeviceInfo"
                                        "</CmdType>\r\n<SN>5</SN>\r\n<DeviceID>") +
                            kCamera + "</DeviceID>\r\n</Query>\r\n";
  const std::string reboot = std::string("<?xml version=\"1.0\"?>\r\n<Control>\r\n<CmdType>"
                                         "DeviceControl</CmdType>\r\n<SN>6</SN>\r\n<DeviceID>") +
                             kCamera + "</DeviceID>\r\n<TeleBoot>Boot</TeleBoot>\r\n</Control>\r\n";
  const std::string ownCatalog = std::string("<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>"
                                             "Catalog</CmdType>\r\n<SN>7</SN>\r\n<DeviceID>") +
                                 kServerId + "</DeviceID>\r\n</Query>\r\n";
  const std::string sdp =
      "v=0\r\no=X 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=video 17000 RTP/AVP 96\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\n";
  struct {
    const char* name;
    const char* from;
    std::string method, type, body;
    const char* status;
    const char* reaches;  // what the camera gets; "" nothing
  } const cases[] = {
      {"stranger's query", kStranger, "MESSAGE", "Application/MANSCDP+xml", query, "403", ""},
      {"stranger's reboot", kStranger, "MESSAGE", "Application/MANSCDP+xml", reboot, "403", ""},
      {"stranger's catalog query", kStranger, "MESSAGE", "Application/MANSCDP+xml", ownCatalog,
       "403", ""},
      {"upper platform's query", kUpper, "MESSAGE", "Application/MANSCDP+xml", query, "200",
       "MESSAGE "},
      {"upper platform's reboot", kUpper, "MESSAGE", "Application/MANSCDP+xml", reboot, "200",
       "MESSAGE "},
      // Last: its 403 is repeated until an ACK the test does not send.
      {"stranger's INVITE", kStranger, "INVITE", "application/sdp", sdp, "403", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.Send(request(c.method, c.from, c.type, c.body), port_);
    std::string answer = peer.Receive(3000, [](const std::string& d) {
      return d.rfind("SIP/2.0 1", 0) != 0 && d.rfind("SIP/2.0 ", 0) == 0;
    });
    EXPECT_EQ(answer.substr(0, 11), std::string("SIP/2.0 ") + c.status) << answer;
    if (*c.reaches) {
      EXPECT_FALSE(device.Expect(c.reaches, 3000).empty());
    } else {
      EXPECT_EQ(device.Receive(300), "");
    }
  }
  EXPECT_EQ(core_->RefusedStrangerRequests(), 4u);
  EXPECT_EQ(callback_.Count("refused"), 4u);
  EXPECT_EQ(SessionCount(), 0u);
}

TEST_F(Sessions, RelayedRefusalGoesBackToTheUpperPlatform) {
  int cameraPort = FreeUdpPort();
  core_->AddAgent(kCamera, cameraPort);
  auto camera = StartSipp("session_device_busy.xml", cameraPort, kCamera, "camera");
  auto upper =
      StartSipp("session_upper_refused_486.xml", FreeUdpPort(), "34010000002000000001", "upper",
                {"-key", "camera", kCamera, "127.0.0.1:" + std::to_string(port_)});
  EXPECT_EQ(upper->Wait(20000), 0) << Log("upper");
  EXPECT_EQ(camera->Wait(20000), 0) << Log("camera");
  EXPECT_TRUE(WaitUntil([&] { return SessionCount() == 0; }));
  // The console never asked for it: no report.
  EXPECT_TRUE(callback_.Failures().empty());
}

TEST_F(Sessions, UpperPlatformInviteRefusals) {
  // An INVITE for an unknown channel gets 404, one without SDP 400.
  core_->AddAgent(kCamera, FreeUdpPort());
  for (auto [camera, status] :
       {std::pair{"34020000001320000099", "404"}, std::pair{kCamera, "400"}}) {
    auto upper = StartSipp("session_upper_refused.xml", FreeUdpPort(), "34010000002000000001",
                           "refused",
                           {"-set", "expected_status", status, "-key", "camera", camera,
                            "127.0.0.1:" + std::to_string(port_)});
    EXPECT_EQ(upper->Wait(20000), 0) << status << Log("refused");
  }
  EXPECT_EQ(SessionCount(), 0u);
}

TEST_F(Sessions, FinalAnswersThatCannotBeFollowedAreReported) {
  // A challenge the server holds no credentials for and a redirection
  // without a Contact end the INVITE as surely as a refusal does.
  struct Case {
    const char* status;
    const char* headers;
  } cases[] = {
      {"401 Unauthorized",
       "WWW-Authenticate: Digest realm=\"34020000\", nonce=\"0123456789abcdef\", "
       "algorithm=MD5\r\n"},
      {"407 Proxy Authentication Required",
       "Proxy-Authenticate: Digest realm=\"34020000\", nonce=\"0123456789abcdef\"\r\n"},
      {"302 Moved Temporarily", ""},
      {"603 Decline", ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    LoopbackDevice device;
    const size_t before = callback_.Failures().size();
    const Invited invited = InviteNewCamera(device, ++round);
    ASSERT_FALSE(invited.invite.empty());
    device.Send(AnswerFor(invited.invite, c.status, c.headers));
    EXPECT_FALSE(device.Expect("ACK ").empty());
    // Asked once: nothing to retry with, nowhere to go.
    const int again = device.Count(
        "INVITE ", [&] { return callback_.Failures().size() > before; }, 10000);
    EXPECT_EQ(again, 0);
    ExpectOneFailure(before, invited.session, std::atoi(c.status), invited.camera);
    EXPECT_EQ(SessionCount(), 0u);
  }
}

TEST_F(Sessions, DecoderSessionWithARefusedLegIsCleanedUpAndReported) {
  struct Case {
    const char* what;
    const char* decoderScenario;
    const char* cameraScenario;  // null: the camera must not be asked at all
  } cases[] = {
      // The decoder has answered (and repeats its 200 while the camera
      // waits): it gets its ACK, without the camera's SDP, and a BYE.
      {"the camera refuses after the decoder answered", "session_decoder_hung_up.xml",
       "session_camera_busy_late.xml"},
      {"the decoder refuses", "session_device_busy.xml", nullptr},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    const std::string camera = DeviceOfRound(kCamera, round);
    const std::string decoder = DeviceOfRound(kDecoder, round);
    const std::string cameraLog = "camera" + std::to_string(round);
    const std::string decoderLog = "decoder" + std::to_string(round);
    LoopbackDevice silent;
    const int cameraPort = c.cameraScenario ? FreeUdpPort() : silent.Port();
    ASSERT_NE(cameraPort, 0);
    const int decoderPort = FreeUdpPort();
    core_->AddAgent(camera, cameraPort);
    core_->AddAgent(decoder, decoderPort);
    std::unique_ptr<Sipp> cameraSipp;
    if (c.cameraScenario) cameraSipp = StartSipp(c.cameraScenario, cameraPort, camera, cameraLog);
    auto decoderSipp = StartSipp(c.decoderScenario, decoderPort, decoder, decoderLog);

    const size_t before = callback_.Failures().size();
    SessionRequest request;
    request.channelId = camera;
    request.decoderId = decoder;
    ZRGB28181Base::SessionInfo* session = core_->OpenSession(request);
    ASSERT_NE(session, nullptr);
    auto reported = [&] { return callback_.Failures().size() > before; };
    if (!c.cameraScenario) {
      EXPECT_EQ(silent.Count("INVITE ", reported, 10000), 0);
    }
    ASSERT_TRUE(WaitUntil(reported)) << Log(decoderLog);
    EXPECT_EQ(SessionCount(), 0u);
    EXPECT_EQ(decoderSipp->Wait(20000), 0) << Log(decoderLog);
    if (cameraSipp) {
      EXPECT_EQ(cameraSipp->Wait(20000), 0) << Log(cameraLog);
    }

    // Reported once, for the camera channel, with the refusal's status.
    auto failures = callback_.Failures();
    ASSERT_EQ(failures.size(), before + 1);
    EXPECT_EQ(failures.back().session, session);
    EXPECT_EQ(failures.back().status, 486);
    EXPECT_EQ(failures.back().channelId, camera);
    const std::string log = Log(decoderLog);
    EXPECT_EQ(LoggedMessages(log, "INVITE sip:").size(), 1u);
    if (c.cameraScenario) {
      EXPECT_EQ(LoggedMessages(Log(cameraLog), "INVITE sip:").size(), 1u);
      // The decoder's 200 came more than once before its ACK; none of them
      // was taken for the camera's answer.
      int decoderOks = 0;
      for (const std::string& m : LoggedMessages(log, "SIP/2.0 200 OK")) {
        decoderOks += HeaderValue(m, "CSeq").find("INVITE") != std::string::npos;
      }
      EXPECT_GE(decoderOks, 2) << log;
      EXPECT_EQ(LoggedMessages(log, "ACK sip:").size(), 1u) << log;
      EXPECT_EQ(LoggedMessages(log, "BYE sip:").size(), 1u) << log;
    }
  }
}

TEST_F(Sessions, RepeatedAnswerIsAcknowledgedAgainAndChangesNothing) {
  // The device repeats its 200 after the ACK, as it would when the ACK was
  // lost: the ACK goes again, and the session stays the one it was.
  LoopbackDevice device;
  ASSERT_NE(device.Port(), 0);
  core_->AddAgent(kCamera, device.Port());
  ZRGB28181Base::SessionInfo* session = core_->OpenSession(RealTimeRequest(kCamera));
  ASSERT_NE(session, nullptr);
  const std::string invite = device.Expect("INVITE ");
  ASSERT_FALSE(invite.empty());
  const std::string contact =
      "sip:" + std::string(kCamera) + "@127.0.0.1:" + std::to_string(device.Port());
  const std::string ok = AnswerFor(invite, "200 OK", "", contact,
                                   "v=0\r\no=CAMERA 0 0 IN IP4 127.0.0.1\r\ns=Play\r\n"
                                   "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video 15060 RTP/AVP 96\r\n"
                                   "a=sendonly\r\na=rtpmap:96 PS/90000\r\ny=0000000007\r\n");
  device.Send(ok);
  const std::string ack = device.Expect("ACK ");
  ASSERT_FALSE(ack.empty());
  ASSERT_TRUE(WaitUntil([&] { return Established(session); }));
  const ZRSessionLeg first = Leg(session);

  for (int repeat = 0; repeat < 2; ++repeat) {
    device.Send(ok);
    EXPECT_EQ(device.Expect("ACK "), ack) << repeat;  // the dialog's ACK, again
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // any late effect
  EXPECT_EQ(SessionCount(), 1u);
  const ZRSessionLeg now = Leg(session);
  EXPECT_EQ(now.callId, first.callId);
  EXPECT_EQ(now.deviceCid, first.deviceCid);
  EXPECT_EQ(now.deviceDid, first.deviceDid);
  EXPECT_TRUE(callback_.Failures().empty());

  // Still one dialog to end.
  core_->CloseSession(session);
  const std::string bye = device.Expect("BYE ");
  ASSERT_FALSE(bye.empty());
  EXPECT_EQ(HeaderValue(bye, "Call-ID"), HeaderValue(invite, "Call-ID"));
  device.Send(AnswerFor(bye, "200 OK"));
  EXPECT_TRUE(device.Expect("BYE ", 1000).empty());  // answered: not repeated
  EXPECT_EQ(SessionCount(), 0u);
}

TEST_F(Sessions, InviteLeftWithoutFinalAnswerIsCancelledAndReported) {
  // A device that says Trying or Ringing and then nothing more: its INVITE
  // transaction alone would wait for ever. (The test's clock moves only
  // when told.)
  const int timeout = ZRGB28181Base::kDefaultInviteTimeoutSeconds;
  int round = 0;
  for (const char* provisional : {"100 Trying", "180 Ringing"}) {
    SCOPED_TRACE(provisional);
    LoopbackDevice device;
    const size_t before = callback_.Failures().size();
    const Invited invited = InviteNewCamera(device, ++round);
    const std::string& invite = invited.invite;
    ASSERT_FALSE(invite.empty());
    device.Send(AnswerFor(invite, provisional));

    // Not given up before its time...
    clock_.Advance(timeout - 1);
    EXPECT_EQ(device.Count(
                  "CANCEL ", [] { return false; }, 500),
              0);
    EXPECT_EQ(SessionCount(), 1u);
    EXPECT_EQ(callback_.Failures().size(), before);
    // ... but once it is over: CANCEL, and the session fails as unanswered.
    clock_.Advance(2);
    const std::string cancel = device.Expect("CANCEL ");
    ASSERT_FALSE(cancel.empty());
    EXPECT_EQ(HeaderValue(cancel, "Call-ID"), HeaderValue(invite, "Call-ID"));
    device.Send(AnswerFor(cancel, "200 OK"));
    device.Send(AnswerFor(invite, "487 Request Terminated"));
    EXPECT_FALSE(device.Expect("ACK ").empty());
    ASSERT_TRUE(WaitUntil([&] { return callback_.Failures().size() > before; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the 487 is no second report
    ExpectOneFailure(before, invited.session, 0, invited.camera);
    EXPECT_EQ(SessionCount(), 0u);
  }
}
