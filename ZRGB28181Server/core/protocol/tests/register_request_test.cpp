// What registration reads from real REGISTER texts.
#include <gtest/gtest.h>
#include <osipparser2/osip_parser.h>

#include <memory>

#include "ZRGB28181Auth.h"
#include "ZRGB28181RegisterRequest.h"
#include "ZRTestDigest.h"

namespace {

// Lets unique_ptr release messages through osip_message_free, so an ASSERT that leaves a test
// early still frees the parsed message.
struct MessageDeleter {
  void operator()(osip_message_t* m) const { osip_message_free(m); }
};
using Message = std::unique_ptr<osip_message_t, MessageDeleter>;

// Wraps the given header lines, each ending in CRLF, between a fixed REGISTER request line and
// fixed Call-ID, CSeq and Content-Length headers; returns null when the osip parser refuses the
// text.
Message Parse(const std::string& headers) {
  // parser_init runs once through the static's initialiser, before any parse in the test binary.
  static const int initialised = parser_init();
  (void)initialised;
  std::string text = "REGISTER sip:34020000002000000001@34020000 SIP/2.0\r\n" + headers +
                     "Call-ID: c1@127.0.0.1\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
  osip_message_t* m = nullptr;
  osip_message_init(&m);
  // On failure the message is freed here, because no unique_ptr owns it yet.
  if (osip_message_parse(m, text.data(), text.size()) != 0) {
    osip_message_free(m);
    return nullptr;
  }
  return Message(m);
}

const char kVia[] = "Via: SIP/2.0/UDP 127.0.0.9:5088;rport;branch=z9hG4bK1\r\n";
// The user 34020000001320000001 sits at the domain 34020000, which is not an address, so From only
// supplies the id in these cases.
const char kFrom[] =
    "From: <sip:34020000001320000001@34020000>;tag=1\r\n"
    "To: <sip:34020000001320000001@34020000>\r\n";

}  // namespace

// When found is false, no address is expected and id, address and port are not checked.
struct AddressCase {
  const char* name;
  std::string headers;
  bool found;
  const char* id;
  const char* address;
  int port;
};

class RequestAddress : public ::testing::TestWithParam<AddressCase> {};

// Runs each case through the whole message path, from the SIP text to the parts handed to the
// registration rules.
TEST_P(RequestAddress, FollowsTheRules) {
  const AddressCase& c = GetParam();
  Message m = Parse(c.headers);
  ASSERT_TRUE(m) << c.name;
  auto a = ZRRequestAgentAddress(m.get());
  ASSERT_EQ(a.has_value(), c.found) << c.name;
  if (!c.found) return;
  EXPECT_EQ(a->id, c.id) << c.name;
  EXPECT_EQ(a->address, c.address) << c.name;
  EXPECT_EQ(a->port, c.port) << c.name;
}

// A Contact with a port wins outright; without a port, the id comes from From and the address from
// Via; a Via without a port gives From's host and 5060; with no user anywhere nothing is found.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestAddress,
    ::testing::Values(AddressCase{"contact",
                                  std::string(kVia) + kFrom +
                                      "Contact: <sip:34020000001320000002@127.0.0.5:5070>\r\n",
                                  true, "34020000001320000002", "127.0.0.5", 5070},
                      AddressCase{"contact without port",
                                  std::string(kVia) + kFrom +
                                      "Contact: <sip:34020000001320000002@127.0.0.5>\r\n",
                                  true, "34020000001320000001", "127.0.0.9", 5088},
                      AddressCase{"no contact", std::string(kVia) + kFrom, true,
                                  "34020000001320000001", "127.0.0.9", 5088},
                      AddressCase{"via without port",
                                  "Via: SIP/2.0/UDP 127.0.0.9;branch=z9hG4bK1\r\n"
                                  "From: <sip:34020000001320000001@127.0.0.7>;tag=1\r\n"
                                  "To: <sip:34020000001320000001@127.0.0.7>\r\n",
                                  true, "34020000001320000001", "127.0.0.7", 5060},
                      AddressCase{"via without port, from without user",
                                  "Via: SIP/2.0/UDP 127.0.0.9;branch=z9hG4bK1\r\n"
                                  "From: <sip:127.0.0.7>;tag=1\r\nTo: <sip:127.0.0.7>\r\n",
                                  false, "", "", 0}),
    [](const auto& info) {
      // gtest allows only letters, digits and '_' in parameter names, so "contact without port"
      // becomes "contact_without_port".
      std::string n = info.param.name;
      for (char& ch : n) {
        // The cast keeps isalnum defined for bytes above 127.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

// The header name is matched in any letter case; a missing or non-numeric value gives 0.
TEST(Request, ExpiresHeaderInAnyCase) {
  struct {
    const char* header;
    int expires;
  } cases[] = {{"Expires: 3600\r\n", 3600},
               {"expires: 60\r\n", 60},
               {"EXPIRES: 0\r\n", 0},
               {"", 0},
               {"Expires: junk\r\n", 0}};
  for (const auto& c : cases) {
    Message m = Parse(std::string(kVia) + kFrom + c.header);
    ASSERT_TRUE(m);
    EXPECT_EQ(ZRRequestExpires(m.get()), c.expires) << c.header;
  }
}

TEST(Request, FromUser) {
  Message m = Parse(std::string(kVia) + kFrom);
  ASSERT_TRUE(m);
  EXPECT_EQ(ZRRequestFromUser(m.get()), "34020000001320000001");
  // A From URI with no user part gives an empty string, not the host.
  Message anonymous =
      Parse(std::string(kVia) + "From: <sip:34020000>;tag=1\r\nTo: <sip:34020000>\r\n");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(ZRRequestFromUser(anonymous.get()), "");
}

TEST(Request, DigestFieldsOfTheAuthorizationHeader) {
  const std::string uri = "sip:34020000002000000001@34020000";
  // The expected digest for this username, realm, password, method, uri and nonce, so the check
  // below has a real response to compare.
  std::string response = zrtest::DigestResponse("34020000001320000001", "34020000", "12345678",
                                                "REGISTER", uri, "1717000000");
  {
    // Wraps a value in double quotes, as the Authorization parameters are written.
    auto q = [](const std::string& v) { return "\"" + v + "\""; };
    Message m = Parse(std::string(kVia) + kFrom +
                      "Authorization: Digest username=" + q("34020000001320000001") +
                      ",realm=" + q("34020000") + ",nonce=" + q("1717000000") + ",uri=" + q(uri) +
                      ",response=" + q(response) + ",algorithm=MD5\r\n");
    ASSERT_TRUE(m);
    ZRDigestFields f;
    ASSERT_TRUE(ZRRequestDigest(m.get(), &f));
    // Fields keep the quotes they had in the header, and ZRDigestCheck takes them in that form, as
    // the next line shows.
    EXPECT_EQ(f.nonce, "\"1717000000\"");
    EXPECT_TRUE(ZRDigestCheck(f.username, f.realm, f.nonce, f.uri, f.response, "12345678"));
    EXPECT_FALSE(ZRDigestCheck(f.username, f.realm, f.nonce, f.uri, f.response, "other"));
  }
  // A request without an Authorization header yields no digest fields.
  Message none = Parse(std::string(kVia) + kFrom);
  ZRDigestFields f;
  EXPECT_FALSE(ZRRequestDigest(none.get(), &f));
}
