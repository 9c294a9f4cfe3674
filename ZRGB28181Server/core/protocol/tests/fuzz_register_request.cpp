// Arbitrary datagrams through the SIP parser and everything registration
// reads from a request.
#include <osipparser2/osip_parser.h>

#include <cstddef>
#include <cstdint>

#include "ZRGB28181Auth.h"
#include "ZRGB28181RegisterRequest.h"
#include "ZRSipDigest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static's initialiser runs parser_init once, before the first parse in the process; the
  // osip parser needs it.
  static const int initialised = parser_init();
  (void)initialised;
  osip_message_t* m = nullptr;
  // When no message can be allocated the input is skipped, and there is nothing to free.
  if (osip_message_init(&m) != 0) return 0;
  if (osip_message_parse(m, reinterpret_cast<const char*>(data), size) == 0) {
    ZRRequestExpires(m);
    ZRRequestFromUser(m);
    ZRRequestAgentAddress(m);
    ZRDigestFields f;
    if (ZRRequestDigest(m, &f)) {
      ZRDigestCheck(f.username, f.realm, f.nonce, f.uri, f.response, "12345678");
      // Built once and shared by every run, so each input is checked against the same issuer.
      static const ZRNonceIssuer issuer(std::string("fuzz"));
      issuer.Verify(ZRSipUnquote(f.nonce), 100);
    }
  }
  // Reached whether or not parsing succeeded, so every message is freed.
  osip_message_free(m);
  return 0;
}
