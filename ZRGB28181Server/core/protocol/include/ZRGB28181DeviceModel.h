// The device model: storing the answers of devices to the server's Catalog,
// DeviceInfo, DeviceStatus and RecordInfo queries in their user agents, the
// server's own answers to its upper platform, and the decoder list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZRGB28181CommandList.h"
#include "ZRGB28181UserAgent.h"

class TiXmlElement;

// What a store asks its caller to report: report is 1 when the callback is
// due, complete its flag.
struct ZRStoreReport {
  int report = 0;
  int complete = 0;
};

// Items one answer may bring at most, whatever SumNum it claims.
constexpr int kDefaultListItemLimit = 100000;

// One part of a Catalog answer whose SN is the agent's pending catalog SN.
// The first part of an answer (command->sumNum still 0) replaces the agent's
// catalog and fixes SumNum (capped at maxItems); every part appends its
// items, never more than SumNum in all (the excess is ignored), and a part
// already counted (same Num, item count, first and last item) adds nothing and is
// not reported. When the items received reach SumNum the agent's self item
// is filled (ParentID = lineId) and the pending SN cleared. Returns 1 when
// the catalog is complete or the part carries nothing (SumNum 0, no
// DeviceList), 0 while more parts are awaited.
int ZRStoreCatalogPart(const TiXmlElement* root, ZRGB28181UserAgent* agent,
                       const std::string& deviceId, const std::string& lineId,
                       ZRGB28181Command* command, ZRStoreReport* report,
                       int maxItems = kDefaultListItemLimit);

// One part of a RecordInfo answer, accumulated the same way in the agent's
// record list.
int ZRStoreRecordPart(const TiXmlElement* root, ZRGB28181UserAgent* agent,
                      ZRGB28181Command* command, ZRStoreReport* report,
                      int maxItems = kDefaultListItemLimit);

// A DeviceInfo answer replaces the agent's info; a DeviceStatus answer its
// status and status items.
void ZRStoreDeviceInfo(const TiXmlElement* root, ZRGB28181UserAgent* agent);
void ZRStoreDeviceStatus(const TiXmlElement* root, ZRGB28181UserAgent* agent);

// StartTime/EndTime of a record item as seconds since 1970, read as local
// time (daylight saving as the system decides); 0 when the text is longer
// than 30 characters, does not parse, or a field is out of range.
int64_t ZRRecordTime(std::string_view text);

// The server's own answers to its upper platform, each a printed document.
// sn is the query's SN text as received; id the line's id.
// The catalog: every agent's self item followed by its catalog items, in
// parts of at most 4 items; no document when there is no item.
std::vector<std::string> ZRSelfCatalogAnswer(const std::vector<ZRGB28181UserAgent*>& agents,
                                             const std::string& sn, const std::string& id);
std::string ZRSelfDeviceInfoAnswer(const std::string& sn, const std::string& id);
// deviceTime is the current local time text.
std::string ZRSelfDeviceStatusAnswer(const std::string& sn, const std::string& id,
                                     const std::string& deviceTime);
std::string ZRSelfRecordInfoAnswer(const std::string& sn, const std::string& id);

// Items per document of the server's catalog answer.
constexpr size_t kSelfCatalogPartItems = 4;

// Display channels that can show a stream: agents whose own ID has type
// code 133, and the catalog items with code 133 of agents with code 114.
void ZRCollectDecoders(const std::vector<ZRGB28181UserAgent*>& agents,
                       std::vector<std::string>* list);

// The type code of a 20-character GB/T 28181 ID (characters 11 to 13); -1
// for an ID of another length.
int ZRIdTypeCode(std::string_view id);
