// What the server knows about a registered device or lower platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One item of a device's catalog; each field is named after its element.
struct ZRGB28181Catalog {
  std::string DeviceID, Name, Manufacturer, Model, Owner, CivilCode, Block, Address, Parental,
      ParentID, SafetyWay, RegisterWay, CertNum, Certifiable, ErrCode, EndTime, Secrecy, IPAddress,
      Port, Password, Status, Longitude, Latitude;
};

struct ZRGB28181DeviceStatus {
  struct Item {
    std::string DeviceID, DutyStatus;
  };
  ZRGB28181DeviceStatus() = default;
  ZRGB28181DeviceStatus(const ZRGB28181DeviceStatus&) = delete;
  ZRGB28181DeviceStatus& operator=(const ZRGB28181DeviceStatus&) = delete;
  ~ZRGB28181DeviceStatus() { ClearItems(); }
  void ClearItems() {
    for (Item* i : items) delete i;
    items.clear();
  }

  std::string DeviceID, Result, Online, Status, Record;
  std::vector<Item*> items;  // owned
};

struct ZRGB28181RecordInfo {
  std::string DeviceID, Name, FilePath, Address, StartTime, EndTime, Secrecy, Type;
  int64_t start = 0;  // StartTime as seconds since 1970 (local time), 0 when unreadable
  int64_t end = 0;
};

struct ZRGB28181DeviceInfo {
  std::string DeviceID, Result, DeviceType, Manufacturer, Model, MaxCamera, MaxAlarm;
};

class ZRGB28181UserAgent {
 public:
  ZRGB28181UserAgent() = default;
  ZRGB28181UserAgent(const ZRGB28181UserAgent&) = delete;
  ZRGB28181UserAgent& operator=(const ZRGB28181UserAgent&) = delete;
  ~ZRGB28181UserAgent() {
    ClearCatalog();
    ClearRecords();
  }
  void ClearCatalog() {
    for (ZRGB28181Catalog* c : catalog) delete c;
    catalog.clear();
  }
  void ClearRecords() {
    for (ZRGB28181RecordInfo* r : records) delete r;
    records.clear();
  }

  std::string id;         // SIP user ID
  std::string address;    // where requests for the agent are sent
  int port = 0;           // its SIP port
  int64_t expiresAt = 0;  // last accepted REGISTER + its Expires, seconds since 1970
  std::vector<ZRGB28181Catalog*> catalog;     // owned, in arrival order
  ZRGB28181DeviceStatus status;               // last DeviceStatus response
  ZRGB28181DeviceInfo info;                   // last DeviceInfo response
  std::vector<ZRGB28181RecordInfo*> records;  // owned, last RecordInfo response
  int64_t lastAlive = 0;  // last accepted REGISTER or keepalive with Status "OK"
  int pendingCatalogSn = -1;
  int pendingRecordSn = -1;
  // SN of the last catalog answer stored complete, and when (seconds since
  // 1970): a part of it sent again is not taken for a new answer.
  int finishedCatalogSn = -1;
  int64_t finishedCatalogAt = 0;
  int registered = 0;
  ZRGB28181Catalog self;  // the agent as an item of our catalog for the upper platform
};
