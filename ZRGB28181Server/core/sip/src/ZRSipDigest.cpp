/*
 * Computes SIP digest authentication values with libosip2's MD5: lowercase hex hashes, the
 * response hash with or without qop, and a whole "Digest ..." credentials value built from a
 * parsed challenge. It also rewrites raw message text so that Authorization and
 * Proxy-Authorization headers put quotes around the values of known keys that arrive unquoted.
 * ZRSipQuoteDigestValues walks the header lines, passes each credentials line to QuoteParams, and
 * splices only the changed lines into a copy. The two unquote helpers strip one pair of
 * surrounding double quotes.
 */
#include "ZRSipDigest.h"

#include <osipparser2/osip_md5.h>
#include <strings.h>

#include <cstring>

// Hashes every byte of text, embedded NULs included, and writes 32 lowercase hex characters with
// the high nibble first; for example, digest byte 0xa5 becomes "a5".
std::string ZRSipMd5Hex(std::string_view text) {
  osip_MD5_CTX ctx;
  osip_MD5Init(&ctx);
  osip_MD5Update(&ctx, reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                 static_cast<unsigned int>(text.size()));
  unsigned char digest[16];
  osip_MD5Final(digest, &ctx);
  static const char kHex[] = "0123456789abcdef";
  // The string is sized up front so that each nibble is written in place.
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

// A null pointer gives an empty string. One pair of quotes is stripped only when both ends are
// quotes, so a lone `"` (n = 1) comes back unchanged, and backslash escapes inside are kept as
// they are.
std::string ZRSipUnquote(const char* text) {
  if (!text) return "";
  size_t n = std::strlen(text);
  if (n >= 2 && text[0] == '"' && text[n - 1] == '"') return std::string(text + 1, n - 2);
  return text;
}

// The result views the same storage as text, so the caller must keep that storage alive.
std::string_view ZRSipUnquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return text.substr(1, text.size() - 2);
  return text;
}

// ha1 must already be hashed. HA2 is MD5(method:uri). With an empty qop the older form
// MD5(HA1:nonce:HA2) is used; otherwise nc, cnonce and qop go in between, in that order.
std::string ZRSipDigestResponse(const std::string& ha1, const std::string& nonce,
                                const std::string& nc, const std::string& cnonce,
                                const std::string& qop, const std::string& method,
                                const std::string& uri) {
  std::string ha2 = ZRSipMd5Hex(method + ":" + uri);
  if (qop.empty()) return ZRSipMd5Hex(ha1 + ":" + nonce + ":" + ha2);
  return ZRSipMd5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

namespace {

// True when the comma-separated qop option list holds the token "auth".
bool OffersAuth(const std::string& options) {
  size_t pos = 0;
  // The `<=` lets the loop visit the token after the last comma; pos then becomes size+1 and the
  // loop stops. For "auth-int, auth", the second token " auth" is trimmed to "auth" and gives
  // true, while empty tokens (b == npos) are skipped.
  while (pos <= options.size()) {
    size_t end = options.find(',', pos);
    if (end == std::string::npos) end = options.size();
    std::string tok = options.substr(pos, end - pos);
    size_t b = tok.find_first_not_of(" \t");
    size_t e = tok.find_last_not_of(" \t");
    if (b != std::string::npos && tok.substr(b, e - b + 1) == "auth") return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

std::string ZRSipDigestAuthorization(const ZRSipDigestChallenge& ch, const std::string& user,
                                     const std::string& password, const std::string& ha1_in,
                                     const std::string& method, const std::string& uri,
                                     const std::string& cnonce) {
  // A missing algorithm, or MD5 in any case, is accepted. Any other algorithm, or a qop list
  // without "auth", gives an empty string, which tells the caller it cannot answer.
  if (!ch.algorithm.empty() && strcasecmp(ch.algorithm.c_str(), "MD5") != 0) return "";
  bool qop = !ch.qop.empty();
  if (qop && !OffersAuth(ch.qop)) return "";
  // A precomputed ha1_in takes priority; otherwise HA1 is MD5(user:realm:password).
  std::string ha1 = ha1_in.empty() ? ZRSipMd5Hex(user + ":" + ch.realm + ":" + password) : ha1_in;
  // The nonce count is fixed, so each authorization is sent as the first use of its nonce.
  const std::string nc = "00000001";
  std::string response =
      ZRSipDigestResponse(ha1, ch.nonce, nc, cnonce, qop ? "auth" : "", method, uri);
  std::string v = "Digest username=\"" + user + "\", realm=\"" + ch.realm + "\", nonce=\"" +
                  ch.nonce + "\", uri=\"" + uri + "\", response=\"" + response +
                  "\", algorithm=MD5";
  if (!ch.opaque.empty()) v += ", opaque=\"" + ch.opaque + "\"";
  // qop and nc are written as bare tokens, while cnonce is quoted.
  if (qop) v += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
  return v;
}

namespace {

// The length check keeps strncasecmp inside [p, end); the match is a case-insensitive prefix test.
bool StartsNoCase(const char* p, const char* end, const char* word) {
  size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) >= n && strncasecmp(p, word, n) == 0;
}

// These keys take quoted-string values in credentials; qop, nc and algorithm stay bare tokens.
bool QuotedKey(const std::string& key) {
  static const char* const kKeys[] = {"username", "realm",  "nonce", "uri",
                                      "response", "cnonce", "opaque"};
  for (const char* k : kKeys) {
    if (strcasecmp(key.c_str(), k) == 0) return true;
  }
  return false;
}

// The value part of a credentials header with the values of QuotedKey quoted.
std::string QuoteParams(const char* p, const char* end, bool* changed) {
  std::string out;
  while (p < end) {
    // Copy blanks and separators, then read key=value.
    while (p < end && (*p == ' ' || *p == '\t' || *p == ',')) out += *p++;
    const char* keyStart = p;
    while (p < end && *p != '=' && *p != ',' && *p != ' ' && *p != '\t') ++p;
    std::string key(keyStart, p);
    out += key;
    // A token with no '=' (the scheme name or a bare word) is copied as it is.
    if (p >= end || *p != '=') continue;  // "Digest" or a bare token
    out += *p++;
    // A value that is already quoted is copied through its closing quote, skipping escaped
    // characters; an unterminated one is copied to the end of the line.
    if (p < end && *p == '"') {
      const char* q = p + 1;
      while (q < end && *q != '"') q += (*q == '\\' && q + 1 < end) ? 2 : 1;
      if (q < end) ++q;
      out.append(p, q);
      p = q;
      continue;
    }
    const char* valueStart = p;
    while (p < end && *p != ',') ++p;
    const char* valueEnd = p;
    while (valueEnd > valueStart && (valueEnd[-1] == ' ' || valueEnd[-1] == '\t')) --valueEnd;
    if (QuotedKey(key)) {
      out += '"';
      out.append(valueStart, valueEnd);
      out += '"';
      out.append(valueEnd, p);
      *changed = true;
    } else {
      out.append(valueStart, p);
    }
  }
  return out;
}

}  // namespace

// Returns false and leaves *out untouched when data is null or nothing needed quoting. Only the
// header lines before the first blank line are scanned; for example, `Authorization: Digest
// username=alice, nonce=xyz` becomes `username="alice", nonce="xyz"` after the colon.
bool ZRSipQuoteDigestValues(const char* data, size_t length, std::string* out) {
  if (!data) return false;
  const char* end = data + length;
  std::string result;
  bool changed = false;
  const char* p = data;
  // copied marks how far the source has been emitted. Unchanged stretches are appended lazily, and
  // a changed line replaces only the text from after its colon up to contentEnd, so its line
  // ending survives.
  const char* copied = data;
  while (p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = eol ? eol : end;
    const char* contentEnd = lineEnd;
    // Both CRLF and a bare LF end a line; the '\r' stays in the part that is copied through.
    if (contentEnd > p && contentEnd[-1] == '\r') --contentEnd;
    // The blank line ends the headers, so the body is never rewritten.
    if (contentEnd == p) break;  // the blank line before the body
    const char* colon = nullptr;
    if (StartsNoCase(p, contentEnd, "authorization") ||
        StartsNoCase(p, contentEnd, "proxy-authorization")) {
      colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(contentEnd - p)));
    }
    if (colon) {
      bool lineChanged = false;
      std::string params = QuoteParams(colon + 1, contentEnd, &lineChanged);
      if (lineChanged) {
        result.append(copied, colon + 1);
        result += params;
        copied = contentEnd;
        changed = true;
      }
    }
    if (!eol) break;
    p = eol + 1;
  }
  if (!changed) return false;
  // Appends the rest after the last changed line, the body included.
  result.append(copied, end);
  *out = std::move(result);
  return true;
}
