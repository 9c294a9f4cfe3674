/*
 * Exercises the registration rules on plain strings and ZRUriParts, with no SIP message needed:
 * which of Contact, Via and From supplies an agent's id, address and port, and which port texts
 * count. Keepalive timing is checked against a registration's lifetime and heartbeat. A Via's
 * received and rport parameters decide whether the source was translated. The last test checks
 * which expiry a REGISTER asks for.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ZRGB28181RegisterRules.h"

// A Contact is used only with a user, a host and a valid port; then the id, address and port all
// come from it.
TEST(AgentAddress, ContactWithUserHostAndPortComesFirst) {
  ZRUriParts contact{"34020000001320000002", "127.0.0.5", "5070"};
  ZRUriParts via{"", "127.0.0.6", "5080"};
  ZRUriParts from{"34020000001320000001", "34020000", ""};
  auto a = ZRFindAgentAddress(&contact, &via, &from);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, "34020000001320000002");
  EXPECT_EQ(a->address, "127.0.0.5");
  EXPECT_EQ(a->port, 5070);
}

// Once the Contact is refused, the id comes from From while the address and port come from Via.
TEST(AgentAddress, ContactWithoutPortFallsBackToVia) {
  ZRUriParts contact{"34020000001320000002", "127.0.0.5", ""};
  ZRUriParts via{"", "127.0.0.6", "5080"};
  ZRUriParts from{"34020000001320000001", "34020000", ""};
  auto a = ZRFindAgentAddress(&contact, &via, &from);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, "34020000001320000001");
  EXPECT_EQ(a->address, "127.0.0.6");
  EXPECT_EQ(a->port, 5080);
  // A Contact without a user does not count either.
  ZRUriParts anonymous{"", "127.0.0.5", "5070"};
  EXPECT_EQ(ZRFindAgentAddress(&anonymous, &via, &from)->address, "127.0.0.6");
}

// With no Contact and a Via without a port, From's host is used with the default 5060. A port
// written in From is taken, but a From port that is not a number gives no address rather than the
// default.
TEST(AgentAddress, FromIsTheLastResort) {
  ZRUriParts via{"", "127.0.0.6", ""};
  ZRUriParts from{"34020000001320000001", "127.0.0.7", ""};
  auto a = ZRFindAgentAddress(nullptr, &via, &from);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->address, "127.0.0.7");
  EXPECT_EQ(a->port, 5060);
  from.port = "5090";
  EXPECT_EQ(ZRFindAgentAddress(nullptr, nullptr, &from)->port, 5090);
  from.port = "50x";  // a port that names no port
  EXPECT_FALSE(ZRFindAgentAddress(nullptr, nullptr, &from));
  ZRUriParts noUser{"", "127.0.0.7", "5090"};
  EXPECT_FALSE(ZRFindAgentAddress(nullptr, nullptr, &noUser));
  EXPECT_FALSE(ZRFindAgentAddress(nullptr, nullptr, nullptr));
}

// Anything but digits naming 1 to 65535 gives 0: zero, a sign, a space, or a value too large even
// for 32 bits.
TEST(AgentAddress, PortsMustNamePorts) {
  EXPECT_EQ(ZRPortValue("5060"), 5060);
  EXPECT_EQ(ZRPortValue("65535"), 65535);
  EXPECT_EQ(ZRPortValue("65536"), 0);
  EXPECT_EQ(ZRPortValue("0"), 0);
  EXPECT_EQ(ZRPortValue(""), 0);
  EXPECT_EQ(ZRPortValue("-1"), 0);
  EXPECT_EQ(ZRPortValue("50 60"), 0);
  EXPECT_EQ(ZRPortValue("9999999999"), 0);
  ZRUriParts contact{"id", "127.0.0.5", "99999"};
  ZRUriParts via{"", "127.0.0.6", "5080"};
  // The Contact's port 99999 is out of range, so the Via is used instead.
  EXPECT_EQ(ZRFindAgentAddress(&contact, &via, nullptr)->address, "127.0.0.6");
}

TEST(KeepaliveTiming, MoreThanHeartbeatSecondsApart) {
  // registerTime 3600, heartbeat 60: registered at 1000, one pass per second.
  const int64_t registered = 1000;
  int64_t lastKeepalive = registered;
  std::vector<int64_t> sent;
  // One pass per simulated second; each keepalive sent resets the last-sent time, as a caller
  // would.
  for (int64_t now = registered; now <= registered + 4000; ++now) {
    if (ZRKeepaliveDue(now, registered, lastKeepalive, 3600, 60)) {
      sent.push_back(now);
      lastKeepalive = now;
    }
  }
  ASSERT_FALSE(sent.empty());
  // Due only when more than the heartbeat has passed, so 61 seconds, not 60, after the last one.
  EXPECT_EQ(sent.front(), registered + 61);
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i] - sent[i - 1], 61);
  // The last keepalive goes out no later than 3240 s after the registration.
  EXPECT_LE(sent.back(), registered + 3240);
  // 3240 is 3600 * 9 / 10, the end of the window in which keepalives are sent.
  EXPECT_GT(sent.back(), registered + 3240 - 61);
}

TEST(KeepaliveTiming, LapsedRegistrationSendsNothing) {
  // Due while now minus registration is at most registerTime * 9 / 10 and now minus the last
  // keepalive exceeds the heartbeat: 3240 and 61 pass, 3241 and 60 do not.
  EXPECT_TRUE(ZRKeepaliveDue(3240, 0, 0, 3600, 60));
  EXPECT_FALSE(ZRKeepaliveDue(3241, 0, 0, 3600, 60));
  EXPECT_FALSE(ZRKeepaliveDue(60, 0, 0, 3600, 60));
  EXPECT_TRUE(ZRKeepaliveDue(61, 0, 0, 3600, 60));
  // 9/10 in integer arithmetic: 35 * 9 / 10 = 31.
  EXPECT_TRUE(ZRKeepaliveDue(31, 0, 0, 35, 1));
  EXPECT_FALSE(ZRKeepaliveDue(32, 0, 0, 35, 1));
}

// The source of a datagram by the Via parameters the stack adds on receipt:
// only a translation on the way (another host or another port than the Via
// says) gives a reason to leave the Contact.
TEST(AgentAddress, TranslatedSourceFromReceivedAndRport) {
  struct Case {
    const char* what;
    ZRUriParts via;
    std::string received, rport;
    std::string address;  // "" for no translation
    int port;
  } cases[] = {
      {"no parameters", {"", "192.168.1.64", "5060"}, "", "", "", 0},
      {"rport equal to the Via port", {"", "192.168.1.64", "5060"}, "", "5060", "", 0},
      {"rport asked, no port in the Via", {"", "192.168.1.64", ""}, "", "5060", "", 0},
      {"received equal to the Via host", {"", "127.0.0.1", "5060"}, "127.0.0.1", "", "", 0},
      {"NAT: other host and port",
       {"", "192.168.1.64", "5060"},
       "203.0.113.7",
       "40312",
       "203.0.113.7",
       40312},
      {"other host, no rport asked: the Via port",
       {"", "192.168.1.64", "5070"},
       "203.0.113.7",
       "",
       "203.0.113.7",
       5070},
      {"other port only", {"", "127.0.0.1", "5999"}, "", "41000", "127.0.0.1", 41000},
      {"rport that names no port", {"", "192.168.1.64", "5060"}, "", "x1", "", 0},
  };
  for (const Case& c : cases) {
    // An empty expected address means the parameters show no translation, so no source may be
    // returned.
    std::optional<ZRAgentAddress> source = ZRTranslatedSource(c.via, c.received, c.rport);
    if (c.address.empty()) {
      EXPECT_FALSE(source) << c.what;
      continue;
    }
    ASSERT_TRUE(source) << c.what;
    EXPECT_EQ(source->address, c.address) << c.what;
    EXPECT_EQ(source->port, c.port) << c.what;
  }
}

// RFC 3261 10.2.1.1: the Expires header, otherwise the Contact's expires.
TEST(RegisterExpiry, HeaderThenContactParameter) {
  // The Expires header wins whenever present, even at 0; otherwise the Contact's parameter is
  // used; with neither the expiry is 0.
  EXPECT_EQ(ZRRegisterExpiry("3600", nullptr), 3600);
  EXPECT_EQ(ZRRegisterExpiry("0", "3600"), 0);  // the header wins
  EXPECT_EQ(ZRRegisterExpiry(nullptr, "1800"), 1800);
  EXPECT_EQ(ZRRegisterExpiry(nullptr, "0"), 0);
  EXPECT_EQ(ZRRegisterExpiry(nullptr, nullptr), 0);
}
