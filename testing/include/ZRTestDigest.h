// The digest response a device puts in its REGISTER (RFC 2617 without qop):
// MD5(MD5(user:realm:password):nonce:MD5(method:uri)).
#pragma once

#include <string>

#include "ZRSipDigest.h"

namespace zrtest {

inline std::string DigestResponse(const std::string& user, const std::string& realm,
                                  const std::string& password, const std::string& method,
                                  const std::string& uri, const std::string& nonce) {
  return ZRSipDigestResponse(ZRSipMd5Hex(user + ":" + realm + ":" + password), nonce, "", "", "",
                             method, uri);
}

}  // namespace zrtest
