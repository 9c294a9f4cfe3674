// Feeds arbitrary text to the time text parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZRGB28181Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRTimeFields t;
  if (ZRParseTimeText(std::string_view(reinterpret_cast<const char*>(data), size), &t)) {
    ZRFormatTimeText(t);
  }
  return 0;
}
