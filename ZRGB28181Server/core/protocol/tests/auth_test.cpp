/*
 * Tests the digest check and the nonce issuer. ZRDigestCheck must accept the same credentials
 * quoted or unquoted, refuse a wrong password and compare the response case-sensitively. Nonces
 * are 30 digits starting with the issue time, and they verify from issue until 3600 later. They
 * fail under another key, after an edited digit, at a wrong length, for a plain time, and before
 * their issue time.
 */
#include <gtest/gtest.h>

#include "ZRGB28181Auth.h"

TEST(Digest, RegisterCheckQuotedAndUnquoted) {
  const char* expected = "5bed26fbfd7338d3de53219b495f198d";
  EXPECT_TRUE(ZRDigestCheck("\"34020000001320000001\"", "\"34020000\"", "\"1717000000\"",
                            "\"sip:34020000002000000001@34020000\"",
                            std::string("\"") + expected + "\"", "12345678"));
  EXPECT_TRUE(ZRDigestCheck("34020000001320000001", "34020000", "1717000000",
                            "sip:34020000002000000001@34020000", expected, "12345678"));
  EXPECT_FALSE(ZRDigestCheck("34020000001320000001", "34020000", "1717000000",
                             "sip:34020000002000000001@34020000", expected, "wrong"));
  // The comparison is case-sensitive.
  EXPECT_FALSE(ZRDigestCheck("34020000001320000001", "34020000", "1717000000",
                             "sip:34020000002000000001@34020000",
                             "5BED26FBFD7338D3DE53219B495F198D", "12345678"));
}

TEST(Nonce, IssuedNoncesVerifyForAnHour) {
  ZRNonceIssuer issuer;
  std::string n = issuer.Issue(5000);
  ASSERT_EQ(n.size(), 30u);
  EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos);
  // The first ten digits are the issue time, zero-padded.
  EXPECT_EQ(n.substr(0, 10), "0000005000");
  EXPECT_TRUE(issuer.Verify(n, 5000));
  EXPECT_TRUE(issuer.Verify(n, 5000 + 3600));
  EXPECT_FALSE(issuer.Verify(n, 5000 + 3601));
  EXPECT_FALSE(issuer.Verify(n, 4999));  // from the future
}

TEST(Nonce, ForeignAndTamperedNoncesFail) {
  ZRNonceIssuer a(std::string("key one"));
  ZRNonceIssuer b(std::string("key two"));
  std::string n = a.Issue(100);
  EXPECT_TRUE(a.Verify(n, 100));
  EXPECT_FALSE(b.Verify(n, 100));
  // Moving the time forward without the key is caught.
  std::string later = n;
  // Index 9 is the last digit of the time field, so this nonce claims issue at 105; the rest of
  // its digits no longer match that time.
  later[9] = '5';
  EXPECT_FALSE(a.Verify(later, 105));
  std::string flipped = n;
  // The last digit is flipped: 0 becomes 1 and any other digit becomes 0.
  flipped[29] = flipped[29] == '0' ? '1' : '0';
  EXPECT_FALSE(a.Verify(flipped, 100));
  EXPECT_FALSE(a.Verify("1717000000", 1717000000));  // a plain time, as older servers issued
  EXPECT_FALSE(a.Verify("", 100));
  // Same length, but one character is not a digit.
  EXPECT_FALSE(a.Verify(n.substr(0, 29) + "x", 100));
  EXPECT_FALSE(a.Verify(n + "0", 100));
  // Two random issuers never share a key.
  ZRNonceIssuer r1, r2;
  // Default-constructed issuers each pick their own key.
  EXPECT_FALSE(r2.Verify(r1.Issue(7), 7));
}
