// The free helpers on messages: transaction keys (RFC 3261 17.1.3, 17.2.3),
// well-formedness, tags and branches, the headers an answer repeats.
#include <gtest/gtest.h>
#include <osipparser2/osip_parser.h>

#include <memory>
#include <string>

#include "ZRSipStackImpl.h"

namespace {

struct MessageFree {
  void operator()(osip_message_t* m) const { osip_message_free(m); }
};
using Message = std::unique_ptr<osip_message_t, MessageFree>;

Message Parse(const std::string& text) {
  static const int ready = parser_init();
  (void)ready;
  osip_message_t* m = nullptr;
  if (osip_message_init(&m) != 0) return nullptr;
  if (osip_message_parse(m, text.data(), text.size()) != 0) {
    osip_message_free(m);
    return nullptr;
  }
  return Message(m);
}

// A request with the given first line and headers replaced or left out
// (an empty value leaves the header out).
std::string Text(const std::string& first, const std::string& via, const std::string& cseq,
                 const std::string& call_id = "Call-ID: abc@h",
                 const std::string& from = "From: <sip:a@h>;tag=f1",
                 const std::string& to = "To: <sip:b@h>") {
  std::string s = first + "\r\n";
  for (const std::string& h : {via, from, to, call_id, cseq})
    if (!h.empty()) s += h + "\r\n";
  return s + "Content-Length: 0\r\n\r\n";
}

const char kReq[] = "MESSAGE sip:b@h SIP/2.0";
const char kVia[] = "Via: SIP/2.0/UDP 10.0.0.1:5070;branch=z9hG4bKabc";

}  // namespace

TEST(SipMessage, TransactionKeys) {
  struct Case {
    std::string text;
    std::string server_key;
    std::string client_key;
  } cases[] = {
      // Cookie branch: branch, sent-by and method.
      {Text(kReq, kVia, "CSeq: 3 MESSAGE"), "z9hG4bKabc|10.0.0.1:5070|MESSAGE",
       "z9hG4bKabc|MESSAGE"},
      // An ACK belongs to its INVITE's server transaction.
      {Text("ACK sip:b@h SIP/2.0", kVia, "CSeq: 1 ACK"), "z9hG4bKabc|10.0.0.1:5070|INVITE",
       "z9hG4bKabc|ACK"},
      // Without the cookie: branch, Call-ID, From tag, CSeq number, sent-by, method.
      {Text(kReq, "Via: SIP/2.0/UDP 10.0.0.1;branch=old1", "CSeq: 3 MESSAGE"),
       "~old1|abc@h|f1|3|10.0.0.1:|MESSAGE", "old1|MESSAGE"},
      // No branch at all: no client key; the server key still tells requests apart.
      {Text(kReq, "Via: SIP/2.0/UDP 10.0.0.1:5070", "CSeq: 4 MESSAGE"),
       "~|abc@h|f1|4|10.0.0.1:5070|MESSAGE", ""},
      // No Via or no CSeq: no key.
      {Text(kReq, "", "CSeq: 3 MESSAGE"), "", ""},
      {Text(kReq, kVia, ""), "", ""},
  };
  for (const Case& c : cases) {
    Message m = Parse(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(zrsip::ServerKey(m.get()), c.server_key) << c.text;
    EXPECT_EQ(zrsip::ClientKey(m.get()), c.client_key) << c.text;
  }
}

TEST(SipMessage, WellFormedNeedsEveryHeaderTheRulesUse) {
  struct Case {
    std::string text;
    bool well_formed;
  } cases[] = {
      {Text(kReq, kVia, "CSeq: 3 MESSAGE"), true},
      {Text(kReq, "", "CSeq: 3 MESSAGE"), false},
      {Text(kReq, kVia, ""), false},
      {Text(kReq, kVia, "CSeq: 3 MESSAGE", ""), false},
      {Text(kReq, kVia, "CSeq: 3 MESSAGE", "Call-ID: x", ""), false},
      {Text(kReq, kVia, "CSeq: 3 MESSAGE", "Call-ID: x", "From: <sip:a@h>", ""), false},
      // The CSeq method must be the request's.
      {Text(kReq, kVia, "CSeq: 3 INVITE"), false},
      {Text("SIP/2.0 200 OK", kVia, "CSeq: 3 MESSAGE"), true},
  };
  for (const Case& c : cases) {
    Message m = Parse(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(zrsip::IsWellFormed(m.get()), c.well_formed) << c.text;
  }
  EXPECT_FALSE(zrsip::IsWellFormed(nullptr));
}

TEST(SipMessage, TagsAndBranch) {
  Message m = Parse(Text(kReq, kVia, "CSeq: 3 MESSAGE", "Call-ID: abc@h", "From: <sip:a@h>;tag=f1",
                         "To: <sip:b@h>;tag=t2"));
  ASSERT_TRUE(m);
  EXPECT_STREQ(zrsip::FromTag(m.get()), "f1");
  EXPECT_STREQ(zrsip::ToTag(m.get()), "t2");
  EXPECT_STREQ(zrsip::TopBranch(m.get()), "z9hG4bKabc");
  Message untagged = Parse(Text(kReq, "Via: SIP/2.0/UDP 10.0.0.1", "CSeq: 3 MESSAGE"));
  ASSERT_TRUE(untagged);
  EXPECT_EQ(zrsip::ToTag(untagged.get()), nullptr);
  EXPECT_EQ(zrsip::TopBranch(untagged.get()), nullptr);
  Message other = Parse(Text(kReq, kVia, "CSeq: 3 MESSAGE", "Call-ID: abd@h"));
  EXPECT_TRUE(zrsip::SameCallId(m.get(), m.get()));
  EXPECT_FALSE(zrsip::SameCallId(m.get(), other.get()));
}

// An answer repeats every Via (in order), From, To, Call-ID and CSeq; the
// answer base keeps the method and URI besides, and nothing else.
TEST(SipMessage, AnswerHeadersAndBase) {
  std::string text = "MESSAGE sip:b@h SIP/2.0\r\n" + std::string(kVia) +
                     "\r\nVia: SIP/2.0/UDP 10.0.0.2:5080;branch=z9hG4bKdef\r\n"
                     "From: <sip:a@h>;tag=f1\r\nTo: <sip:b@h>\r\nCall-ID: abc@h\r\n"
                     "CSeq: 3 MESSAGE\r\nSubject: s\r\nContent-Type: Application/MANSCDP+xml\r\n"
                     "Content-Length: 3\r\n\r\nabc";
  Message req = Parse(text);
  ASSERT_TRUE(req);
  Message base(zrsip::AnswerBase(req.get()));
  ASSERT_TRUE(base);
  char* out = nullptr;
  size_t len = 0;
  ASSERT_EQ(osip_message_to_str(base.get(), &out, &len), 0);
  std::string s(out, len);
  osip_free(out);
  EXPECT_EQ(s.find("MESSAGE sip:b@h SIP/2.0\r\n"), 0u) << s;
  size_t first = s.find("branch=z9hG4bKabc"), second = s.find("branch=z9hG4bKdef");
  EXPECT_NE(first, std::string::npos) << s;
  EXPECT_NE(second, std::string::npos) << s;
  EXPECT_LT(first, second);
  for (const char* h :
       {"From: <sip:a@h>;tag=f1", "To: <sip:b@h>", "Call-ID: abc@h", "CSeq: 3 MESSAGE"})
    EXPECT_NE(s.find(h), std::string::npos) << h << "\n" << s;
  EXPECT_EQ(s.find("Subject"), std::string::npos) << s;
  EXPECT_EQ(s.find("MANSCDP"), std::string::npos) << s;
  EXPECT_NE(s.substr(s.size() - 3), "abc") << s;
  EXPECT_EQ(zrsip::ServerKey(base.get()), zrsip::ServerKey(req.get()));
}

TEST(SipMessage, ClassIndexOfStatus) {
  const int cases[][2] = {{100, 0}, {183, 0}, {200, 1}, {302, 2}, {401, 3}, {503, 4}, {603, 5}};
  for (const auto& c : cases) EXPECT_EQ(zrsip::ClassIndex(c[0]), c[1]) << c[0];
}
