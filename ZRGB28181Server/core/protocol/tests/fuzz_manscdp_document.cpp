// Received MANSCDP bodies: limits, parsing, storing every kind of answer,
// SN rewriting, the display conversion and the root name of in-session
// bodies.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZRGB28181DeviceModel.h"
#include "ZRGB28181Manscdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  ZRManscdpDocument document;
  if (document.Parse(body) == ZRManscdpDocument::Status::kOk) {
    const TiXmlElement* root = document.Root();
    ZRGB28181UserAgent agent;
    ZRGB28181Command command;
    ZRStoreReport report;
    ZRStoreCatalogPart(root, &agent, ZRXmlChildText(root, "DeviceID"), "34020000002000000001",
                       &command, &report);
    ZRGB28181Command records;
    ZRStoreRecordPart(root, &agent, &records, &report);
    ZRStoreDeviceInfo(root, &agent);
    ZRStoreDeviceStatus(root, &agent);
    std::vector<ZRGB28181UserAgent*> agents = {&agent};
    ZRSelfCatalogAnswer(agents, ZRXmlChildText(root, "SN"), "34020000002000000001");
    std::vector<std::string> decoders;
    ZRCollectDecoders(agents, &decoders);
    document.Print();
  }
  ZRGB28181Command relayed;
  std::string rewritten = ZRRewriteSn(body, 7, &relayed, false);
  if (!rewritten.empty()) ZRRewriteSn(rewritten, 8, &relayed, true);
  ZRManscdpDisplayText(body);
  ZRManscdpRootName(body);  // in-session bodies (MediaStatus Notify)
  return 0;
}
