// Feeds raw datagrams to the stack's receive path; what it would send goes
// to a wire that drops it.
#include <cstddef>
#include <cstdint>

#include "ZRSipStackImpl.h"

namespace {

class DroppingWire : public zrsip::Wire {
 public:
  bool Send(std::string_view, const char*, int) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DroppingWire wire;
  static ZRSipStack::Impl* stack = [] {
    auto* im = new ZRSipStack::Impl;
    im->wire = &wire;
    im->bound_addr = "127.0.0.1";
    im->bound_port = 5060;
    im->InitOsip();
    return im;
  }();
  std::lock_guard<std::recursive_mutex> g(stack->mu);
  stack->Receive(reinterpret_cast<const char*>(data), size, "127.0.0.1", 5060);
  // Drop what the datagram produced so events do not pile up.
  stack->ClearEvents();
  stack->Refresh();
  stack->RunTimers();
  return 0;
}
