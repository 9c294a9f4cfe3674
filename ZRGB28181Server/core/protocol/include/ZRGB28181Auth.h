// The check of a REGISTER's digest credentials (MD5, RFC 2617 without qop,
// through the SIP stack's digest helpers in ZRSipDigest.h), and the nonces
// the server issues in its challenges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The check of a REGISTER's Authorization values (each may be quoted) against
// the server's password: the user name and realm are the header's own, the
// response MD5(MD5(user:realm:password):nonce:MD5(REGISTER:uri)).
bool ZRDigestCheck(std::string_view username, std::string_view realm, std::string_view nonce,
                   std::string_view uri, std::string_view response, std::string_view password);

// Nonces that the server can verify without keeping a table: the issue time
// in seconds (ten digits) followed by twenty decimal digits of an HMAC-SHA256
// of it under a key drawn at random for each issuer. All thirty characters
// are digits, for devices that expect a number.
class ZRNonceIssuer {
 public:
  static constexpr int64_t kMaxAge = 3600;  // seconds a nonce stays good

  ZRNonceIssuer();                          // random key
  explicit ZRNonceIssuer(std::string key);  // fixed key (tests)

  // A nonce issued at `now` (seconds of a clock that does not jump).
  std::string Issue(int64_t now) const;
  // True for a nonce this issuer made no more than kMaxAge seconds ago.
  bool Verify(std::string_view nonce, int64_t now) const;

 private:
  std::string Mac(int64_t issued) const;
  std::string key_;
};
