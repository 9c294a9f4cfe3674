// HTTP Digest (RFC 2617, MD5) helpers of the SIP stack: the client side
// answer to a challenge, and the hashes a server needs to verify one (the
// server core checks REGISTER credentials with them).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The parameters of one WWW-Authenticate / Proxy-Authenticate challenge,
// already unquoted.
struct ZRSipDigestChallenge {
  std::string realm;
  std::string nonce;
  std::string opaque;
  std::string qop;        // qop options, e.g. "auth" or "auth,auth-int"; empty: no qop
  std::string algorithm;  // empty or "MD5"
};

// MD5 of text as 32 lowercase hexadecimal digits (RFC 1321).
std::string ZRSipMd5Hex(std::string_view text);

// text without one pair of enclosing double quotes (when it has them, and
// is at least two characters long). The C string form takes null as "".
std::string ZRSipUnquote(const char* text);
std::string_view ZRSipUnquote(std::string_view text);

// The response digest: with qop "auth" MD5(HA1:nonce:nc:cnonce:auth:HA2),
// without qop MD5(HA1:nonce:HA2), where HA1 = MD5(user:realm:password) (or
// the given ha1) and HA2 = MD5(method:uri).
std::string ZRSipDigestResponse(const std::string& ha1, const std::string& nonce,
                                const std::string& nc, const std::string& cnonce,
                                const std::string& qop, const std::string& method,
                                const std::string& uri);

// The value of an Authorization header answering `challenge` for a request
// `method` to `uri`: Digest username, realm, nonce, uri, response,
// algorithm=MD5, opaque when given, and qop=auth, nc=00000001, cnonce when the
// challenge offers qop "auth". Empty when the challenge cannot be answered
// (algorithm other than MD5, or qop offering only auth-int).
std::string ZRSipDigestAuthorization(const ZRSipDigestChallenge& challenge, const std::string& user,
                                     const std::string& password, const std::string& ha1,
                                     const std::string& method, const std::string& uri,
                                     const std::string& cnonce);

// libosip2 drops an Authorization or Proxy-Authorization header whose digest
// values are not quoted (username=34020000001320000001, as some devices send
// them). When a datagram has such a header, *out receives the datagram with
// those values (username, realm, nonce, uri, response, cnonce, opaque) quoted
// and true is returned; otherwise false and *out is left alone.
bool ZRSipQuoteDigestValues(const char* data, size_t length, std::string* out);
