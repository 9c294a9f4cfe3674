#include <gtest/gtest.h>

#include "ZRSipDigest.h"

TEST(ZRSipDigest, Md5OfRfc1321Suite) {
  const struct {
    const char* text;
    const char* md5;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ZRSipMd5Hex(c.text), c.md5) << c.text;
}

TEST(ZRSipDigest, Rfc2617Example) {
  // RFC 2617 section 3.5: its A1 and A2, the response with qop, and without
  // qop (the form used for REGISTER) MD5(HA1:nonce:HA2).
  std::string ha1 = ZRSipMd5Hex("Mufasa:testrealm@host.com:Circle Of Life");
  EXPECT_EQ(ha1, "939e7578ed9e3c518a452acee763bce9");
  EXPECT_EQ(ZRSipMd5Hex("GET:/dir/index.html"), "39aff3a2bab6126f332b942af96d3366");
  EXPECT_EQ(ZRSipDigestResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "", "", "", "GET",
                                "/dir/index.html"),
            "670fd8c2df070c60b045671b8b24ff02");
  EXPECT_EQ(ZRSipDigestResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b",
                                "auth", "GET", "/dir/index.html"),
            "6629fae49393a05397450978507c4ef1");
}

TEST(ZRSipDigest, AuthorizationWithoutQop) {
  ZRSipDigestChallenge ch;
  ch.realm = "34020000";
  ch.nonce = "12345";
  std::string v = ZRSipDigestAuthorization(ch, "dev", "pw", "", "REGISTER", "sip:1.2.3.4", "c");
  std::string ha1 = ZRSipMd5Hex("dev:34020000:pw");
  std::string expect = ZRSipMd5Hex(ha1 + ":12345:" + ZRSipMd5Hex("REGISTER:sip:1.2.3.4"));
  EXPECT_NE(v.find("response=\"" + expect + "\""), std::string::npos) << v;
  EXPECT_EQ(v.find("qop"), std::string::npos);
}

TEST(ZRSipDigest, AuthorizationWithQopAndOpaque) {
  ZRSipDigestChallenge ch;
  ch.realm = "r";
  ch.nonce = "n";
  ch.opaque = "o";
  ch.qop = "auth-int, auth";
  std::string v = ZRSipDigestAuthorization(ch, "u", "p", "", "MESSAGE", "sip:x@y", "cn");
  std::string expect = ZRSipDigestResponse(ZRSipMd5Hex("u:r:p"), "n", "00000001", "cn", "auth",
                                           "MESSAGE", "sip:x@y");
  EXPECT_NE(v.find("response=\"" + expect + "\""), std::string::npos) << v;
  EXPECT_NE(v.find("qop=auth, nc=00000001, cnonce=\"cn\""), std::string::npos) << v;
  EXPECT_NE(v.find("opaque=\"o\""), std::string::npos) << v;
}

TEST(ZRSipDigest, UnanswerableChallenges) {
  ZRSipDigestChallenge ch;
  ch.realm = "r";
  ch.nonce = "n";
  ch.algorithm = "SHA-256";
  EXPECT_EQ(ZRSipDigestAuthorization(ch, "u", "p", "", "REGISTER", "sip:x", "c"), "");
  ch.algorithm = "";
  ch.qop = "auth-int";
  EXPECT_EQ(ZRSipDigestAuthorization(ch, "u", "p", "", "REGISTER", "sip:x", "c"), "");
}

TEST(ZRSipDigest, Unquote) {
  const struct {
    const char* text;
    const char* unquoted;
  } kCases[] = {
      {"\"abc\"", "abc"}, {"abc", "abc"}, {"\"\"", ""},
      {"\"", "\""},       {"\"a", "\"a"}, {"\"\"a\"\"", "\"a\""},  // one pair only
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ZRSipUnquote(c.text), c.unquoted) << c.text;
    EXPECT_EQ(ZRSipUnquote(std::string_view(c.text)), c.unquoted) << c.text;
  }
  EXPECT_EQ(ZRSipUnquote(nullptr), "");
}

TEST(ZRSipDigest, QuotesUnquotedCredentialValues) {
  const std::string head = "REGISTER sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060\r\n";
  const std::string tail = "Content-Length: 4\r\n\r\nu=x,";
  std::string out;
  std::string in = head +
                   "Authorization: Digest username=u, realm=r,nonce=1,uri=sip:a@b,response=x,"
                   "algorithm=MD5\r\n" +
                   tail;
  EXPECT_TRUE(ZRSipQuoteDigestValues(in.data(), in.size(), &out));
  EXPECT_EQ(out, head +
                     "Authorization: Digest username=\"u\", realm=\"r\",nonce=\"1\","
                     "uri=\"sip:a@b\",response=\"x\",algorithm=MD5\r\n" +
                     tail);
  // Already quoted values, other headers and the body are left alone.
  std::string quoted = head + "authorization: Digest username=\"u,v\",nonce=\"1\"\r\n" + tail;
  EXPECT_FALSE(ZRSipQuoteDigestValues(quoted.data(), quoted.size(), &out));
  std::string none = head + "Subject: username=u\r\n\r\nAuthorization: Digest username=u";
  EXPECT_FALSE(ZRSipQuoteDigestValues(none.data(), none.size(), &out));
  std::string proxy = "Proxy-Authorization: Digest nonce=7";
  EXPECT_TRUE(ZRSipQuoteDigestValues(proxy.data(), proxy.size(), &out));
  EXPECT_EQ(out, "Proxy-Authorization: Digest nonce=\"7\"");
  EXPECT_FALSE(ZRSipQuoteDigestValues(nullptr, 0, &out));
}
