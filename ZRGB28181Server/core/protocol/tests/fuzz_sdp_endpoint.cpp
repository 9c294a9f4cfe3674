// Feeds arbitrary bytes to the reading of an answer's SDP.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZRGB28181Session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRSdpEndpoint endpoint;
  ZRParseSdpEndpoint(std::string_view(reinterpret_cast<const char*>(data), size), &endpoint);
  return 0;
}
