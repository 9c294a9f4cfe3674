/*
 * Checks digest answers to REGISTER challenges, and issues nonces that need no stored state. A
 * nonce is the issue second in 10 decimal digits followed by a 20-digit HMAC-SHA256 tag of those
 * digits under the issuer's key. Verify rebuilds the tag from the leading digits, so any thread
 * can verify a nonce.
 */
#include "ZRGB28181Auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <random>

#include "ZRSipDigest.h"

namespace {

std::string Join3(std::string_view a, std::string_view b, std::string_view c) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size() + 2);
  s.append(a).append(1, ':').append(b).append(1, ':').append(c);
  return s;
}

}  // namespace

bool ZRDigestCheck(std::string_view username, std::string_view realm, std::string_view nonce,
                   std::string_view uri, std::string_view response, std::string_view password) {
  // Each received field is unquoted first; HA1 is the MD5 hex of "username:realm:password", and
  // the method is always REGISTER.
  std::string ha1 = ZRSipMd5Hex(Join3(ZRSipUnquote(username), ZRSipUnquote(realm), password));
  std::string expected = ZRSipDigestResponse(ha1, std::string(ZRSipUnquote(nonce)), "", "", "",
                                             "REGISTER", std::string(ZRSipUnquote(uri)));
  return expected == ZRSipUnquote(response);
}

ZRNonceIssuer::ZRNonceIssuer() : key_(32, '\0') {
  // When RAND_bytes fails, the 32-byte key is filled from std::random_device instead.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key_.data()), static_cast<int>(key_.size())) !=
      1) {
    std::random_device rd;
    for (char& c : key_) c = static_cast<char>(rd());
  }
}

ZRNonceIssuer::ZRNonceIssuer(std::string key) : key_(std::move(key)) {}

std::string ZRNonceIssuer::Mac(int64_t issued) const {
  // The MAC depends on the key and the second only, and a one-shot HMAC
  // costs microseconds: every challenge of a second, and most answers to
  // them, reuse the last MAC worked out for that second on this thread.
  struct Last {
    std::string key;
    int64_t issued = -1;
    std::string mac;
  };
  thread_local Last last[2];
  // The slot is chosen by the parity of issued, so the cached MAC of one second survives while the
  // next second is worked out. The key is compared too, so issuers with different keys on one
  // thread never share an entry.
  Last& slot = last[issued & 1];
  if (slot.issued == issued && slot.key == key_) return slot.mac;
  char text[32];
  int n = std::snprintf(text, sizeof text, "%010lld", static_cast<long long>(issued));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(text), static_cast<size_t>(n), mac, &len);
  unsigned long long v = 0;
  // The first 8 MAC bytes, read big-endian, are printed in 20 zero-padded digits; 2^64 − 1 has 20
  // digits, so the tail is always 20 characters.
  for (int i = 0; i < 8; ++i) v = (v << 8) | mac[i];
  char out[32];
  std::snprintf(out, sizeof out, "%020llu", v);
  slot.key = key_;
  slot.issued = issued;
  slot.mac = out;
  return slot.mac;
}

std::string ZRNonceIssuer::Issue(int64_t now) const {
  if (now < 0) now = 0;
  char text[32];
  // For example, now 1700000000 gives "1700000000" plus its 20-digit MAC: 30 characters, the
  // length Verify demands.
  std::snprintf(text, sizeof text, "%010lld", static_cast<long long>(now % 10000000000LL));
  return text + Mac(now % 10000000000LL);
}

bool ZRNonceIssuer::Verify(std::string_view nonce, int64_t now) const {
  if (nonce.size() != 30) return false;
  int64_t issued = 0;
  for (size_t i = 0; i < nonce.size(); ++i) {
    if (nonce[i] < '0' || nonce[i] > '9') return false;
    if (i < 10) issued = issued * 10 + (nonce[i] - '0');
  }
  if (issued > now || now - issued > kMaxAge) return false;
  std::string mac = Mac(issued);
  // CRYPTO_memcmp takes the same time wherever the 20 tag characters differ.
  return CRYPTO_memcmp(mac.data(), nonce.data() + 10, 20) == 0;
}
