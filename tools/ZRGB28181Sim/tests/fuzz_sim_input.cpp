// Everything the simulated devices read from the network: a whole datagram
// through a device's SIP handling (with its MANSCDP, SDP and MANSRTSP
// bodies), and each body reader on its own. The first byte picks the target.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ZRSimProtocol.h"
#include "ZRSimulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<ZRSimulator> sim = [] {
    ZRSimOptions o;
    o.cameras = 1;
    o.channels = 2;
    o.decoders = 1;
    o.media = false;
    return std::make_unique<ZRSimulator>(o, nullptr);  // never started: nothing is sent
  }();
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0: {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      sim->HandleDatagram(data[0] / 6 % 2, text.data(), text.size(), from);
      break;
    }
    case 1: {
      ZRSimManscdpRequest q;
      ZRSimReadManscdp(text, &q);
      break;
    }
    case 2: {
      ZRSimSdpOffer o;
      ZRSimReadSdp(text, &o);
      break;
    }
    case 3: {
      ZRSimRtsp r;
      ZRSimReadRtsp(text, &r);
      break;
    }
    case 4: {
      ZRSimPtz p;
      if (ZRSimReadPtz(text, &p)) ZRSimPtzText(p);
      break;
    }
    default:
      ZRSimParseTimeText(text);
      ZRSimToGb2312(text);
      break;
  }
  return 0;
}
