// The MANSCDP dispatcher with a body from the input: a core that is not
// started (nothing goes out), one registered device, a relayed query it
// may be answering, and a request as the stack hands it over (or none).
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZRGB28181Base.h"

namespace {

const char kServer[] = "34020000002000000001";
const char kDevice[] = "34020000001320000001";

class FuzzCore : public ZRGB28181Base {
 public:
  FuzzCore() {
    auto* a = new ZRGB28181UserAgent;
    a->id = kDevice;
    a->address = "127.0.0.1";
    a->port = 5062;
    a->registered = 1;  // what it says about itself unasked is stored
    auto* c = new ZRGB28181Catalog;
    c->DeviceID = "34020000001310000001";
    a->catalog.push_back(c);
    AddUserAgent(a);
    SetUpperPlatform({"34010000", "34010000002000000001", "127.0.0.1", 5070, "", 0, 0});
  }
};

ZRSipEvent* Event(const char* fromUser) {
  std::string text =
      std::string("MESSAGE sip:") + kServer +
      "@127.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKf\r\n"
      "From: <sip:" +
      fromUser + "@127.0.0.1>;tag=1\r\nTo: <sip:" + kServer +
      "@127.0.0.1>\r\nCall-ID: f@127.0.0.1\r\nCSeq: 1 MESSAGE\r\n"
      "Content-Length: 0\r\n\r\n";
  auto* e = new ZRSipEvent;
  e->type = EXOSIP_MESSAGE_NEW;
  osip_message_init(&e->request);
  osip_message_parse(e->request, text.data(), text.size());
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] { return parser_init() == 0; }();
  if (!ready) return 0;
  std::string body(reinterpret_cast<const char*>(data), size);
  FuzzCore core;
  SipLine line;
  line.config.id = kServer;
  std::lock_guard<std::recursive_mutex> guard(core.Lock());
  ZRSipEvent* upper = Event("34010000002000000001");
  // A relayed Catalog query: its record has SN 1.
  core.OnManscdp(line, upper,
                 std::string("<?xml version=\"1.0\"?><Query><CmdType>Catalog</CmdType><SN>17</SN>"
                             "<DeviceID>") +
                     kDevice + "</DeviceID></Query>");
  ZRSipEvent* device = Event(kDevice);
  core.OnManscdp(line, device, body);
  core.OnManscdp(line, upper, body);
  core.OnManscdp(line, nullptr, body);  // no request to answer
  delete device;
  delete upper;
  return 0;
}
