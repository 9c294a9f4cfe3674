// The device model: answers of devices stored in their user agents, the
// server's own answers to its upper platform, and the decoder list.
#include "ZRGB28181DeviceModel.h"

#include <tinyxml.h>

#include <algorithm>
#include <ctime>

#include "ZRGB28181Clock.h"
#include "ZRGB28181Manscdp.h"
#include "ZRText.h"

namespace {

// Pairs an element name with the catalog string member it fills, so one loop can read or write
// every field.
struct CatalogField {
  const char* name;
  std::string ZRGB28181Catalog::*member;
};

// The 23 fields of a catalog item, each read from the element of its name.
const CatalogField kCatalogFields[] = {
    {"DeviceID", &ZRGB28181Catalog::DeviceID},
    {"Name", &ZRGB28181Catalog::Name},
    {"Manufacturer", &ZRGB28181Catalog::Manufacturer},
    {"Model", &ZRGB28181Catalog::Model},
    {"Owner", &ZRGB28181Catalog::Owner},
    {"CivilCode", &ZRGB28181Catalog::CivilCode},
    {"Block", &ZRGB28181Catalog::Block},
    {"Address", &ZRGB28181Catalog::Address},
    {"Parental", &ZRGB28181Catalog::Parental},
    {"ParentID", &ZRGB28181Catalog::ParentID},
    {"SafetyWay", &ZRGB28181Catalog::SafetyWay},
    {"RegisterWay", &ZRGB28181Catalog::RegisterWay},
    {"CertNum", &ZRGB28181Catalog::CertNum},
    {"Certifiable", &ZRGB28181Catalog::Certifiable},
    {"ErrCode", &ZRGB28181Catalog::ErrCode},
    {"EndTime", &ZRGB28181Catalog::EndTime},
    {"Secrecy", &ZRGB28181Catalog::Secrecy},
    {"IPAddress", &ZRGB28181Catalog::IPAddress},
    {"Port", &ZRGB28181Catalog::Port},
    {"Password", &ZRGB28181Catalog::Password},
    {"Status", &ZRGB28181Catalog::Status},
    {"Longitude", &ZRGB28181Catalog::Longitude},
    {"Latitude", &ZRGB28181Catalog::Latitude},
};

// The 13 fields sent to the upper platform, in the order sent.
const CatalogField kSentCatalogFields[] = {
    {"DeviceID", &ZRGB28181Catalog::DeviceID},
    {"Name", &ZRGB28181Catalog::Name},
    {"Manufacturer", &ZRGB28181Catalog::Manufacturer},
    {"Model", &ZRGB28181Catalog::Model},
    {"Owner", &ZRGB28181Catalog::Owner},
    {"CivilCode", &ZRGB28181Catalog::CivilCode},
    {"Address", &ZRGB28181Catalog::Address},
    {"Parental", &ZRGB28181Catalog::Parental},
    {"ParentID", &ZRGB28181Catalog::ParentID},
    {"RegisterWay", &ZRGB28181Catalog::RegisterWay},
    {"Secrecy", &ZRGB28181Catalog::Secrecy},
    {"SafetyWay", &ZRGB28181Catalog::SafetyWay},
    {"Status", &ZRGB28181Catalog::Status},
};

// Every part carries SumNum; the first one (command->sumNum still 0) starts
// a new list and fixes SumNum, capped at maxItems. The list element, or null
// when the part carries nothing.
template <typename Clear>
const TiXmlElement* BeginPart(const TiXmlElement* root, const char* listName,
                              ZRGB28181Command* command, int maxItems, Clear clear) {
  // SumNum is capped before use: a device announcing 500 items with maxItems 200 is treated as
  // sending 200, and a missing or zero SumNum ends the part with no list.
  const int sumNum = std::min(ZRDecimalValue(ZRXmlChildText(root, "SumNum")), maxItems);
  if (sumNum <= 0) return nullptr;
  std::vector<const TiXmlElement*> lists = ZRXmlElements(root, listName);
  if (lists.empty()) return nullptr;
  // Only the first part that has a list starts a new collection, so older items are cleared once
  // and later parts append.
  if (command->sumNum == 0) {
    command->sumNum = sumNum;
    clear();
  }
  return lists.front();
}

// The texts of an item's children, as one key.
std::string ItemKey(const TiXmlElement* item) {
  std::string key;
  // Each child adds name=text and a newline, so two items with equal children in equal order give
  // equal keys.
  for (const TiXmlElement* e = item->FirstChildElement(); e; e = e->NextSiblingElement()) {
    key += e->ValueStr();
    key += '=';
    const char* text = e->GetText();
    if (text) key += text;
    key += '\n';
  }
  return key;
}

// The items of a part that count: none for a part counted before, and no
// more than SumNum leaves room for.
std::vector<const TiXmlElement*> CountedItems(const TiXmlElement* list, ZRGB28181Command* command) {
  std::vector<const TiXmlElement*> items = ZRXmlElements(list, "Item");
  if (items.empty()) return items;
  const char* num = list->Attribute("Num");
  // The key joins the Num attribute, the item count and the first and last items; a part sent
  // again gives the same key and is refused by the set insert.
  std::string key = std::string(num ? num : "") + '/' + std::to_string(items.size()) + '\n' +
                    ItemKey(items.front()) + '\n' + ItemKey(items.back());
  if (!command->parts.insert(std::move(key)).second) return {};
  // Room is what SumNum still leaves: with sumNum 10 and 8 received, a part of 4 items keeps only
  // its first 2.
  const size_t room = static_cast<size_t>(std::max(0, command->sumNum - command->received));
  if (items.size() > room) items.resize(room);
  return items;
}

}  // namespace

// Returns 1 when nothing more is awaited for this command (no list, or all SumNum items received)
// and 0 while parts are still expected; report tells the caller whether items were added and
// whether the list is now complete.
int ZRStoreCatalogPart(const TiXmlElement* root, ZRGB28181UserAgent* agent,
                       const std::string& deviceId, const std::string& lineId,
                       ZRGB28181Command* command, ZRStoreReport* report, int maxItems) {
  *report = ZRStoreReport{};
  const TiXmlElement* list =
      BeginPart(root, "DeviceList", command, maxItems, [agent] { agent->ClearCatalog(); });
  if (!list) return 1;
  std::vector<const TiXmlElement*> items = CountedItems(list, command);
  // A repeated part, or one with no room left, adds nothing; the return value still says whether
  // the list was already full.
  if (items.empty()) return command->received >= command->sumNum ? 1 : 0;
  agent->catalog.reserve(agent->catalog.size() + items.size());
  for (const TiXmlElement* item : items) {
    auto* c = new ZRGB28181Catalog;
    for (const CatalogField& f : kCatalogFields) c->*f.member = ZRXmlChildText(item, f.name);
    agent->catalog.push_back(c);
  }
  command->received += static_cast<int>(items.size());
  report->report = 1;
  report->complete = command->received >= command->sumNum;
  if (!report->complete) return 0;
  // Once the list is complete, the agent's own catalog entry is filled from its ID and line, and
  // the pending SN is reset to -1.
  agent->self.DeviceID = deviceId;
  agent->self.Manufacturer = "DO Rorozovi";
  agent->self.Model.clear();
  agent->self.Owner.clear();
  agent->self.Parental = "1";
  agent->self.ParentID = lineId;
  agent->self.Status = "OK";
  agent->pendingCatalogSn = -1;
  return 1;
}

// Follows the same part rules and return values as ZRStoreCatalogPart, applied to RecordList
// items.
int ZRStoreRecordPart(const TiXmlElement* root, ZRGB28181UserAgent* agent,
                      ZRGB28181Command* command, ZRStoreReport* report, int maxItems) {
  *report = ZRStoreReport{};
  const TiXmlElement* list =
      BeginPart(root, "RecordList", command, maxItems, [agent] { agent->ClearRecords(); });
  if (!list) return 1;
  std::vector<const TiXmlElement*> items = CountedItems(list, command);
  if (items.empty()) return command->received >= command->sumNum ? 1 : 0;
  for (const TiXmlElement* item : items) {
    auto* r = new ZRGB28181RecordInfo;
    r->DeviceID = ZRXmlChildText(item, "DeviceID");
    r->Name = ZRXmlChildText(item, "Name");
    r->FilePath = ZRXmlChildText(item, "FilePath");
    r->Address = ZRXmlChildText(item, "Address");
    r->StartTime = ZRXmlChildText(item, "StartTime");
    r->EndTime = ZRXmlChildText(item, "EndTime");
    r->Secrecy = ZRXmlChildText(item, "Secrecy");
    r->Type = ZRXmlChildText(item, "Type");
    // The parsed times are kept beside the texts; a time that does not parse is stored as 0.
    r->start = ZRRecordTime(r->StartTime);
    r->end = ZRRecordTime(r->EndTime);
    agent->records.push_back(r);
  }
  command->received += static_cast<int>(items.size());
  report->report = 1;
  report->complete = command->received >= command->sumNum;
  if (!report->complete) return 0;
  agent->pendingRecordSn = -1;
  return 1;
}

void ZRStoreDeviceInfo(const TiXmlElement* root, ZRGB28181UserAgent* agent) {
  ZRGB28181DeviceInfo& info = agent->info;
  info.DeviceID = ZRXmlChildText(root, "DeviceID");
  info.Result = ZRXmlChildText(root, "Result");
  info.DeviceType = ZRXmlChildText(root, "DeviceType");
  info.Manufacturer = ZRXmlChildText(root, "Manufacturer");
  info.Model = ZRXmlChildText(root, "Model");
  info.MaxCamera = ZRXmlChildText(root, "MaxCamera");
  info.MaxAlarm = ZRXmlChildText(root, "MaxAlarm");
}

void ZRStoreDeviceStatus(const TiXmlElement* root, ZRGB28181UserAgent* agent) {
  ZRGB28181DeviceStatus& status = agent->status;
  // Status items from an earlier answer are dropped first, so each answer replaces the whole list.
  status.ClearItems();
  status.DeviceID = ZRXmlChildText(root, "DeviceID");
  status.Result = ZRXmlChildText(root, "Result");
  status.Online = ZRXmlChildText(root, "Online");
  status.Status = ZRXmlChildText(root, "Status");
  status.Record = ZRXmlChildText(root, "Record");
  // ZRXmlElements finds Item elements at the first depth where they occur, so a wrapper element
  // around them is looked through.
  for (const TiXmlElement* item : ZRXmlElements(root, "Item")) {
    auto* i = new ZRGB28181DeviceStatus::Item;
    i->DeviceID = ZRXmlChildText(item, "DeviceID");
    i->DutyStatus = ZRXmlChildText(item, "DutyStatus");
    status.items.push_back(i);
  }
}

// Converts date-time text to seconds since the epoch, read as local time; text that is too long,
// does not parse, or has a field out of range gives 0.
int64_t ZRRecordTime(std::string_view text) {
  if (text.size() > 30) return 0;
  ZRTimeFields t;
  if (!ZRParseTimeText(text, &t)) return 0;
  if (t.year < 1900 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 ||
      t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) {
    return 0;
  }
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // A value of -1 lets mktime decide whether daylight saving applies; mktime also normalizes a day
  // such as 31 in a 30-day month into the next month.
  tm.tm_isdst = -1;
  std::time_t v = std::mktime(&tm);
  return v == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(v);
}

namespace {

// A child element holding one text node (empty text included).
TiXmlElement* AddText(TiXmlElement* parent, const char* name, const std::string& text) {
  // The parent takes ownership of e, and e of its text, so the document frees both.
  auto* e = new TiXmlElement(name);
  e->LinkEndChild(new TiXmlText(text));
  parent->LinkEndChild(e);
  return e;
}

// A document with the declaration and an empty Response root.
TiXmlElement* BeginAnswer(TiXmlDocument* document) {
  document->LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
  auto* root = new TiXmlElement("Response");
  document->LinkEndChild(root);
  return root;
}

}  // namespace

// For each agent in order, lists its own entry and then its catalog, and splits them into
// documents of kSelfCatalogPartItems items. Each document carries the full count as SumNum and its
// own count as Num. If the part size were 4, eight items would give two documents with SumNum 8
// and Num 4. An empty agent list gives no documents.
std::vector<std::string> ZRSelfCatalogAnswer(const std::vector<ZRGB28181UserAgent*>& agents,
                                             const std::string& sn, const std::string& id) {
  std::vector<const ZRGB28181Catalog*> items;
  for (const ZRGB28181UserAgent* a : agents) {
    items.push_back(&a->self);
    for (const ZRGB28181Catalog* c : a->catalog) items.push_back(c);
  }
  std::vector<std::string> documents;
  const std::string sumNum = std::to_string(items.size());
  for (size_t first = 0; first < items.size(); first += kSelfCatalogPartItems) {
    size_t count = std::min(kSelfCatalogPartItems, items.size() - first);
    TiXmlDocument document;
    TiXmlElement* root = BeginAnswer(&document);
    AddText(root, "CmdType", "Catalog");
    AddText(root, "SN", sn);
    AddText(root, "DeviceID", id);
    AddText(root, "SumNum", sumNum);
    // The list's own empty text is left out: printed beside the items it
    // would only add a blank line.
    auto* list = new TiXmlElement("DeviceList");
    list->SetAttribute("Num", static_cast<int>(count));
    root->LinkEndChild(list);
    for (size_t i = first; i < first + count; ++i) {
      auto* item = new TiXmlElement("Item");
      list->LinkEndChild(item);
      // Only the 13 sent fields are written, in kSentCatalogFields order, each one even when
      // empty.
      for (const CatalogField& f : kSentCatalogFields) AddText(item, f.name, items[i]->*f.member);
    }
    documents.push_back(ZRPrintXml(document));
  }
  return documents;
}

std::string ZRSelfDeviceInfoAnswer(const std::string& sn, const std::string& id) {
  TiXmlDocument document;
  TiXmlElement* root = BeginAnswer(&document);
  AddText(root, "CmdType", "DeviceInfo");
  AddText(root, "SN", sn);
  AddText(root, "DeviceID", id);
  AddText(root, "Result", "OK");
  AddText(root, "DeviceType", "SIP Server");
  AddText(root, "Manufacturer", "RIR");
  AddText(root, "Model", "");
  AddText(root, "Firmware", "");
  AddText(root, "MaxCamera", "0");
  AddText(root, "MaxAlarm", "0");
  return ZRPrintXml(document);
}

std::string ZRSelfDeviceStatusAnswer(const std::string& sn, const std::string& id,
                                     const std::string& deviceTime) {
  TiXmlDocument document;
  TiXmlElement* root = BeginAnswer(&document);
  AddText(root, "CmdType", "DeviceStatus");
  AddText(root, "SN", sn);
  AddText(root, "DeviceID", id);
  AddText(root, "Result", "OK");
  AddText(root, "DeviceType", "SIP Server");
  AddText(root, "Online", "ONLINE");
  AddText(root, "Status", "OK");
  AddText(root, "DeviceTime", deviceTime);
  AddText(root, "Alarmstatus", "")->SetAttribute("Num", "0");
  return ZRPrintXml(document);
}

std::string ZRSelfRecordInfoAnswer(const std::string& sn, const std::string& id) {
  TiXmlDocument document;
  TiXmlElement* root = BeginAnswer(&document);
  AddText(root, "CmdType", "RecordInfo");
  AddText(root, "SN", sn);
  AddText(root, "DeviceID", id);
  AddText(root, "Name", "");
  AddText(root, "SumNum", "0");
  AddText(root, "RecordList", "")->SetAttribute("Num", "0");
  return ZRPrintXml(document);
}

// Returns the three digits at positions 10 to 12 of a 20-character ID as a number, or -1 for any
// other length; an ID with 133 in those positions gives 133.
int ZRIdTypeCode(std::string_view id) {
  if (id.size() != 20) return -1;
  return ZRDecimalValue(id.substr(10, 3));
}

void ZRCollectDecoders(const std::vector<ZRGB28181UserAgent*>& agents,
                       std::vector<std::string>* list) {
  // The list is rebuilt on each call, not appended to.
  list->clear();
  for (const ZRGB28181UserAgent* a : agents) {
    int code = ZRIdTypeCode(a->id);
    // An agent whose own type code is 133 is listed by its ID. An agent of type 114 contributes
    // its catalog entries of type 133. Other agents add nothing.
    if (code == 133) {
      list->push_back(a->id);
    } else if (code == 114) {
      for (const ZRGB28181Catalog* c : a->catalog) {
        if (ZRIdTypeCode(c->DeviceID) == 133) list->push_back(c->DeviceID);
      }
    }
  }
}
