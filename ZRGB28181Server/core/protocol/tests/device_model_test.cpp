// The device model: multi-part Catalog and RecordInfo answers, DeviceInfo
// and DeviceStatus, the server's own answers, the decoder list, record
// times, and a GB2312 catalog kept byte for byte.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ZRGB28181DeviceModel.h"
#include "ZRGB28181Manscdp.h"

namespace {

// kLine serves as the server's own id: self answers put it in DeviceID, and stored self items take
// it as ParentID.
const std::string kLine = "34020000002000000001";
// kDevice is the answering device, used both as the agent id and as the Response DeviceID.
const std::string kDevice = "34020000001320000001";

// Builds one Catalog Response part with SN sn and SumNum sumNum, holding count items numbered
// first to first+count-1. Item ids are a fixed prefix plus the five-digit number, so item 4 is
// 34020000001310000004.
std::string CatalogPart(int sn, int sumNum, int first, int count) {
  std::string s = "<?xml version=\"1.0\"?>\r\n<Response>\r\n<CmdType>Catalog</CmdType>\r\n<SN>" +
                  std::to_string(sn) + "</SN>\r\n<DeviceID>" + kDevice + "</DeviceID>\r\n<SumNum>" +
                  std::to_string(sumNum) + "</SumNum>\r\n<DeviceList Num=\"" +
                  std::to_string(count) + "\">\r\n";
  for (int i = first; i < first + count; ++i) {
    char id[32];
    // id has room for the 20 characters plus the terminator.
    std::snprintf(id, sizeof id, "340200000013100%05d", i);
    s += "<Item>\r\n<DeviceID>" + std::string(id) + "</DeviceID>\r\n<Name>Camera " +
         std::to_string(i) +
         "</Name>\r\n<Block>B</Block>\r\n<Latitude>30.5</Latitude>\r\n</Item>\r\n";
  }
  return s + "</DeviceList>\r\n</Response>\r\n";
}

// Parses the body, failing the test if it is not well-formed, and stores its root as a catalog
// part from kDevice under kLine. The result is what ZRStoreCatalogPart returns: in these tests, 1
// once the query is finished and 0 while parts are still due.
int Store(ZRGB28181UserAgent* agent, ZRGB28181Command* cmd, const std::string& body,
          ZRStoreReport* report) {
  ZRManscdpDocument d;
  EXPECT_EQ(d.Parse(body), ZRManscdpDocument::Status::kOk);
  return ZRStoreCatalogPart(d.Root(), agent, kDevice, kLine, cmd, report);
}

TEST(CatalogStore, TwoPartsThenSelfItem) {
  ZRGB28181UserAgent agent;
  agent.id = kDevice;
  // The pending SN matches the parts' SN 1; storing the last part resets it to -1.
  agent.pendingCatalogSn = 1;
  ZRGB28181Command cmd;
  cmd.sn = 1;
  ZRStoreReport report;
  // The first part brings 2 of 5 items. It sets report.report but not complete, and agent.self is
  // not filled yet.
  EXPECT_EQ(Store(&agent, &cmd, CatalogPart(1, 5, 0, 2), &report), 0);
  EXPECT_EQ(report.report, 1);
  EXPECT_EQ(report.complete, 0);
  EXPECT_EQ(agent.catalog.size(), 2u);
  EXPECT_EQ(agent.self.DeviceID, "");
  EXPECT_EQ(agent.pendingCatalogSn, 1);
  // The second part brings the count to 5, equal to SumNum. The call returns 1, records sumNum and
  // received on the command, and fills agent.self.
  EXPECT_EQ(Store(&agent, &cmd, CatalogPart(1, 5, 2, 3), &report), 1);
  EXPECT_EQ(report.complete, 1);
  ASSERT_EQ(agent.catalog.size(), 5u);
  EXPECT_EQ(cmd.sumNum, 5);
  EXPECT_EQ(cmd.received, 5);
  EXPECT_EQ(agent.catalog[4]->DeviceID, "34020000001310000004");
  EXPECT_EQ(agent.catalog[4]->Name, "Camera 4");
  EXPECT_EQ(agent.catalog[4]->Block, "B");
  EXPECT_EQ(agent.catalog[4]->Latitude, "30.5");
  EXPECT_EQ(agent.catalog[4]->Status, "");  // missing elements read empty
  EXPECT_EQ(agent.pendingCatalogSn, -1);
  // The self item is made from the device id and kLine with fixed values; its Model stays empty.
  EXPECT_EQ(agent.self.DeviceID, kDevice);
  EXPECT_EQ(agent.self.Manufacturer, "DO Rorozovi");
  EXPECT_EQ(agent.self.Parental, "1");
  EXPECT_EQ(agent.self.ParentID, kLine);
  EXPECT_EQ(agent.self.Status, "OK");
  EXPECT_EQ(agent.self.Model, "");

  // A new query answered with fewer items: the old ones go with its first part.
  agent.pendingCatalogSn = 2;
  ZRGB28181Command again;
  again.sn = 2;
  // A part with SN 2 and the new item 10 drops the five old items before storing. With 1 of 3
  // items in, the query is still open, so it returns 0.
  EXPECT_EQ(Store(&agent, &again, CatalogPart(2, 3, 10, 1), &report), 0);
  ASSERT_EQ(agent.catalog.size(), 1u);
  EXPECT_EQ(agent.catalog[0]->DeviceID, "34020000001310000010");
}

// Records are stored up to SumNum, a part seen again is not counted twice, and an optional limit
// caps SumNum.
TEST(RecordStore, NoMoreThanSumNumAndEachPartOnce) {
  // Builds a RecordInfo part without SN whose items start at seconds first to first+count-1.
  auto records = [](int sumNum, int first, int count) {
    std::string s = "<Response><CmdType>RecordInfo</CmdType><SumNum>" + std::to_string(sumNum) +
                    "</SumNum><RecordList Num=\"" + std::to_string(count) + "\">";
    for (int i = first; i < first + count; ++i) {
      s += "<Item><DeviceID>" + kDevice + "</DeviceID><StartTime>2014-06-05T10:00:0" +
           std::to_string(i) + "</StartTime></Item>";
    }
    return s + "</RecordList></Response>";
  };
  ZRGB28181UserAgent agent;
  ZRGB28181Command cmd;
  ZRStoreReport report;
  ZRManscdpDocument d;
  ASSERT_EQ(d.Parse(records(3, 0, 2)), ZRManscdpDocument::Status::kOk);
  EXPECT_EQ(ZRStoreRecordPart(d.Root(), &agent, &cmd, &report), 0);
  // Repeating the same part returns 0 and leaves report.report at 0.
  EXPECT_EQ(ZRStoreRecordPart(d.Root(), &agent, &cmd, &report), 0);  // again: not counted
  EXPECT_EQ(report.report, 0);
  ASSERT_EQ(d.Parse(records(3, 2, 4)), ZRManscdpDocument::Status::kOk);
  // A part of 4 items on top of 2 with SumNum 3 keeps only its first item, so the list ends at 3
  // and the query completes.
  EXPECT_EQ(ZRStoreRecordPart(d.Root(), &agent, &cmd, &report), 1);
  EXPECT_EQ(report.complete, 1);
  ASSERT_EQ(agent.records.size(), 3u);
  EXPECT_EQ(agent.records[2]->StartTime, "2014-06-05T10:00:02");
  // A SumNum beyond the limit counts as the limit.
  ZRGB28181UserAgent other;
  ZRGB28181Command capped;
  ASSERT_EQ(d.Parse(records(999999999, 0, 5)), ZRManscdpDocument::Status::kOk);
  // The fifth argument, 4, caps SumNum 999999999 to 4, so the first 4 of the 5 items complete the
  // query.
  EXPECT_EQ(ZRStoreRecordPart(d.Root(), &other, &capped, &report, 4), 1);
  EXPECT_EQ(capped.sumNum, 4);
  EXPECT_EQ(other.records.size(), 4u);
}

// A part with zero items, with no DeviceList, or with no SumNum ends the query at once (returns
// 1). It stores nothing and leaves cmd.sumNum at 0.
TEST(CatalogStore, PartsThatCarryNothing) {
  ZRGB28181UserAgent agent;
  // A placeholder entry that must survive every case, showing that no part here replaces the
  // catalog.
  agent.catalog.push_back(new ZRGB28181Catalog{});
  ZRGB28181Command cmd;
  ZRStoreReport report;
  struct Case {
    const char* body;
  } cases[] = {
      {"<Response><CmdType>Catalog</CmdType><SN>1</SN><DeviceID>x</DeviceID>"
       "<SumNum>0</SumNum><DeviceList Num=\"0\"/></Response>"},
      {"<Response><CmdType>Catalog</CmdType><SN>1</SN><DeviceID>x</DeviceID>"
       "<SumNum>3</SumNum></Response>"},
      {"<Response><CmdType>Catalog</CmdType><SN>1</SN><DeviceID>x</DeviceID></Response>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Store(&agent, &cmd, c.body, &report), 1) << c.body;
    EXPECT_EQ(report.report, 0);
    EXPECT_EQ(agent.catalog.size(), 1u);  // nothing replaced
    EXPECT_EQ(cmd.sumNum, 0);
  }
}

TEST(RecordStore, PartsAndTimes) {
  ZRGB28181UserAgent agent;
  // SN 4 matches the parts below. The first part of 2 items replaces the placeholder record,
  // giving 2 rather than 3.
  agent.pendingRecordSn = 4;
  agent.records.push_back(new ZRGB28181RecordInfo{});
  ZRGB28181Command cmd;
  auto part = [](const std::string& items) {
    return "<Response><CmdType>RecordInfo</CmdType><SN>4</SN><DeviceID>x</DeviceID>"
           "<SumNum>3</SumNum><RecordList Num=\"2\">" +
           items + "</RecordList></Response>";
  };
  // An item whose EndTime has month 13, so its end reads 0 while its start converts.
  const std::string item =
      "<Item><DeviceID>34020000001310000001</DeviceID><Name>n</Name><FilePath>f</FilePath>"
      "<Address>a</Address><StartTime>2014-06-05T09:07:03</StartTime>"
      "<EndTime>2014-13-05T09:07:03</EndTime><Secrecy>0</Secrecy><Type>time</Type></Item>";
  ZRStoreReport report;
  ZRManscdpDocument d;
  ASSERT_EQ(d.Parse(part(item + item)), ZRManscdpDocument::Status::kOk);
  EXPECT_EQ(ZRStoreRecordPart(d.Root(), &agent, &cmd, &report), 0);
  EXPECT_EQ(report.complete, 0);
  ASSERT_EQ(agent.records.size(), 2u);
  const ZRGB28181RecordInfo* r = agent.records[0];
  EXPECT_EQ(r->Type, "time");
  EXPECT_EQ(r->FilePath, "f");
  // start holds the StartTime as ZRRecordTime converts it; a valid time is nonzero.
  EXPECT_EQ(r->start, ZRRecordTime("2014-06-05T09:07:03"));
  EXPECT_NE(r->start, 0);
  EXPECT_EQ(r->end, 0);  // month 13
  ASSERT_EQ(d.Parse(part(item)), ZRManscdpDocument::Status::kOk);
  // The third item reaches SumNum 3: the call returns 1 and clears the pending SN to -1.
  EXPECT_EQ(ZRStoreRecordPart(d.Root(), &agent, &cmd, &report), 1);
  EXPECT_EQ(report.complete, 1);
  EXPECT_EQ(agent.records.size(), 3u);
  EXPECT_EQ(agent.pendingRecordSn, -1);
}

// ZRRecordTime must agree with mktime on local 2014-06-05 09:07:03; tm_isdst -1 lets the library
// decide whether daylight saving applies. Each invalid text gives 0.
TEST(RecordTime, Conversion) {
  std::tm tm{};
  tm.tm_year = 2014 - 1900;
  // tm_mon counts from 0, so 5 is June.
  tm.tm_mon = 5;
  tm.tm_mday = 5;
  tm.tm_hour = 9;
  tm.tm_min = 7;
  tm.tm_sec = 3;
  tm.tm_isdst = -1;
  const int64_t expected = std::mktime(&tm);
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2014-06-05T09:07:03", true},
      {"2014-06-05T09:07:03.999", true},  // milliseconds ignored
      {"2014/06/05T09:07:03", true},
      {"2014-13-05T09:07:03", false},
      {"2014-00-05T09:07:03", false},
      {"2014-06-32T09:07:03", false},
      {"2014-06-05T24:07:03", false},
      {"2014-06-05T09:60:03", false},
      {"2014-06-05T09:07:60", false},
      {"1899-06-05T09:07:03", false},
      {"2014-06-05 09:07:03", false},                // no 'T'
      {"2014-06-05T09:07:03.0000000000000", false},  // longer than 30
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZRRecordTime(c.text), c.valid ? expected : 0) << c.text;
  }
}

// DeviceInfo fields are copied as text. Storing a DeviceStatus replaces its item list as a whole.
TEST(InfoAndStatusStore, ReplaceWhole) {
  ZRGB28181UserAgent agent;
  ZRManscdpDocument d;
  ASSERT_EQ(d.Parse("<Response><CmdType>DeviceInfo</CmdType><SN>2</SN><DeviceID>D</DeviceID>"
                    "<Result>OK</Result><DeviceType>IPC</DeviceType><Manufacturer>M</Manufacturer>"
                    "<Model>X1</Model><Firmware>F</Firmware><MaxCamera>4</MaxCamera>"
                    "<MaxAlarm>2</MaxAlarm></Response>"),
            ZRManscdpDocument::Status::kOk);
  ZRStoreDeviceInfo(d.Root(), &agent);
  EXPECT_EQ(agent.info.DeviceID, "D");
  EXPECT_EQ(agent.info.Result, "OK");
  EXPECT_EQ(agent.info.DeviceType, "IPC");
  EXPECT_EQ(agent.info.Manufacturer, "M");
  EXPECT_EQ(agent.info.Model, "X1");
  EXPECT_EQ(agent.info.MaxCamera, "4");
  EXPECT_EQ(agent.info.MaxAlarm, "2");

  // A stale alarm item that storing the new status must remove.
  agent.status.items.push_back(new ZRGB28181DeviceStatus::Item{"old", "x"});
  ASSERT_EQ(d.Parse("<Response><CmdType>DeviceStatus</CmdType><SN>3</SN><DeviceID>D</DeviceID>"
                    "<Result>OK</Result><Online>ONLINE</Online><Status>OK</Status>"
                    "<Record>OFF</Record><Alarmstatus Num=\"2\">"
                    "<Item><DeviceID>A1</DeviceID><DutyStatus>ONDUTY</DutyStatus></Item>"
                    "<Item><DeviceID>A2</DeviceID><DutyStatus>OFFDUTY</DutyStatus></Item>"
                    "</Alarmstatus></Response>"),
            ZRManscdpDocument::Status::kOk);
  ZRStoreDeviceStatus(d.Root(), &agent);
  EXPECT_EQ(agent.status.Online, "ONLINE");
  EXPECT_EQ(agent.status.Record, "OFF");
  ASSERT_EQ(agent.status.items.size(), 2u);  // the old item is gone
  // Alarmstatus items keep document order, so A2 comes second.
  EXPECT_EQ(agent.status.items[1]->DeviceID, "A2");
  EXPECT_EQ(agent.status.items[1]->DutyStatus, "OFFDUTY");
}

// The server's own answers are fixed texts with CRLF line ends and four-space indents. Only the
// SN, kLine and the device time vary.
TEST(SelfAnswers, FixedDocuments) {
  EXPECT_EQ(ZRSelfDeviceInfoAnswer("31", kLine),
            "<?xml version=\"1.0\" ?>\r\n<Response>\r\n    <CmdType>DeviceInfo</CmdType>\r\n"
            "    <SN>31</SN>\r\n    <DeviceID>34020000002000000001</DeviceID>\r\n"
            "    <Result>OK</Result>\r\n    <DeviceType>SIP Server</DeviceType>\r\n"
            "    <Manufacturer>RIR</Manufacturer>\r\n    <Model></Model>\r\n"
            "    <Firmware></Firmware>\r\n    <MaxCamera>0</MaxCamera>\r\n"
            "    <MaxAlarm>0</MaxAlarm>\r\n</Response>\r\n");
  EXPECT_EQ(ZRSelfDeviceStatusAnswer("32", kLine, "2014-06-05T09:07:03.042"),
            "<?xml version=\"1.0\" ?>\r\n<Response>\r\n    <CmdType>DeviceStatus</CmdType>\r\n"
            "    <SN>32</SN>\r\n    <DeviceID>34020000002000000001</DeviceID>\r\n"
            "    <Result>OK</Result>\r\n    <DeviceType>SIP Server</DeviceType>\r\n"
            "    <Online>ONLINE</Online>\r\n    <Status>OK</Status>\r\n"
            "    <DeviceTime>2014-06-05T09:07:03.042</DeviceTime>\r\n"
            "    <Alarmstatus Num=\"0\"></Alarmstatus>\r\n</Response>\r\n");
  EXPECT_EQ(ZRSelfRecordInfoAnswer("33", kLine),
            "<?xml version=\"1.0\" ?>\r\n<Response>\r\n    <CmdType>RecordInfo</CmdType>\r\n"
            "    <SN>33</SN>\r\n    <DeviceID>34020000002000000001</DeviceID>\r\n"
            "    <Name></Name>\r\n    <SumNum>0</SumNum>\r\n"
            "    <RecordList Num=\"0\"></RecordList>\r\n</Response>\r\n");
}

// Owns the test agents through unique_ptr and keeps raw pointers in list, the form the answer and
// decoder functions take. Catalog entries are allocated with new and pushed into each agent's
// catalog as raw pointers.
struct Agents {
  std::vector<std::unique_ptr<ZRGB28181UserAgent>> owned;
  std::vector<ZRGB28181UserAgent*> list;
  ZRGB28181UserAgent* Add(const std::string& id, std::initializer_list<const char*> items) {
    owned.push_back(std::make_unique<ZRGB28181UserAgent>());
    ZRGB28181UserAgent* a = owned.back().get();
    a->id = id;
    for (const char* i : items) {
      auto* c = new ZRGB28181Catalog;
      c->DeviceID = i;
      c->Name = std::string("name ") + i;
      // Block is set only to show that self Catalog answers leave it out.
      c->Block = "not sent";
      a->catalog.push_back(c);
    }
    list.push_back(a);
    return a;
  }
};

// ZRSelfCatalogAnswer sends each agent's self item followed by its catalog, four items per
// document.
TEST(SelfAnswers, CatalogInPartsOfFour) {
  Agents agents;
  ZRGB28181UserAgent* first = agents.Add("34020000001320000001", {"c1", "c2", "c3"});
  first->self.DeviceID = "34020000001320000001";
  first->self.Parental = "1";
  agents.Add("34020000001320000002", {"d1", "d2", "d3", "d4"});  // self never filled
  // 2 self items + 7 catalog items = 9.
  std::vector<std::string> docs = ZRSelfCatalogAnswer(agents.list, "55", kLine);
  // 9 items in parts of four make 4, 4 and 1, so there are three documents.
  ASSERT_EQ(docs.size(), 3u);
  const char* nums[] = {"Num=\"4\"", "Num=\"4\"", "Num=\"1\""};
  for (size_t i = 0; i < docs.size(); ++i) {
    ZRManscdpDocument d;
    ASSERT_EQ(d.Parse(docs[i]), ZRManscdpDocument::Status::kOk);
    // Each part repeats the full SumNum, the request SN and kLine as DeviceID.
    EXPECT_EQ(ZRXmlChildText(d.Root(), "SumNum"), "9");
    EXPECT_EQ(ZRXmlChildText(d.Root(), "SN"), "55");
    EXPECT_EQ(ZRXmlChildText(d.Root(), "DeviceID"), kLine);
    EXPECT_NE(docs[i].find(nums[i]), std::string::npos) << docs[i];
    EXPECT_EQ(docs[i].find("Block"), std::string::npos);
  }
  // Order: self item, then its catalog items, agent by agent.
  EXPECT_NE(docs[0].find("<DeviceID>c3</DeviceID>"), std::string::npos);
  // The second agent's self item, never filled, still goes out with empty fields as the first item
  // of docs[1].
  EXPECT_NE(docs[1].find("<DeviceID></DeviceID>"), std::string::npos);  // the empty self item
  EXPECT_NE(docs[2].find("<DeviceID>d4</DeviceID>"), std::string::npos);
  // The exact layout of one item.
  const std::string head =
      "<?xml version=\"1.0\" ?>\r\n<Response>\r\n    <CmdType>Catalog</CmdType>\r\n"
      "    <SN>55</SN>\r\n    <DeviceID>34020000002000000001</DeviceID>\r\n"
      "    <SumNum>9</SumNum>\r\n    <DeviceList Num=\"1\">\r\n        <Item>\r\n"
      "            <DeviceID>d4</DeviceID>\r\n            <Name>name d4</Name>\r\n"
      "            <Manufacturer></Manufacturer>\r\n            <Model></Model>\r\n"
      "            <Owner></Owner>\r\n            <CivilCode></CivilCode>\r\n"
      "            <Address></Address>\r\n            <Parental></Parental>\r\n"
      "            <ParentID></ParentID>\r\n            <RegisterWay></RegisterWay>\r\n"
      "            <Secrecy></Secrecy>\r\n            <SafetyWay></SafetyWay>\r\n"
      "            <Status></Status>\r\n        </Item>\r\n    </DeviceList>\r\n"
      "</Response>\r\n";
  // The last document carries d4 alone. Every field except DeviceID and Name is empty because only
  // those, and the unsent Block, were set.
  EXPECT_EQ(docs[2], head);
  // No agents give no documents at all, not one empty document.
  EXPECT_TRUE(ZRSelfCatalogAnswer({}, "1", kLine).empty());
}

// ZRCollectDecoders first clears the list. A 20-character agent id with type 133 is listed itself,
// without its catalog. Catalog ids with type 133 are listed under the 114 agent but not under the
// 132 one, and the 19-character id is skipped.
TEST(Decoders, TypeCodes) {
  Agents agents;
  agents.Add("34020000001140000001",
             {"34020000001330000001", "34020000001310000001", "34020000001330000002", "short133"});
  agents.Add("34020000001330000009", {"34020000001330000003"});  // listed itself only
  agents.Add("3402000000133000000", {});                         // 19 characters
  agents.Add("34020000001320000001", {"34020000001330000004"});  // an NVR: not a decoder
  std::vector<std::string> list = {"stale"};
  ZRCollectDecoders(agents.list, &list);
  EXPECT_EQ(list, (std::vector<std::string>{"34020000001330000001", "34020000001330000002",
                                            "34020000001330000009"}));
  // The type code is characters 10 to 12 read as a number; an id too short to hold them gives -1.
  EXPECT_EQ(ZRIdTypeCode("34020000001140000001"), 114);
  EXPECT_EQ(ZRIdTypeCode("1234"), -1);
}

// Catalog text in GB2312 is stored byte for byte and converted to UTF-8 only for display.
TEST(GbkCatalog, StoredAsReceivedShownAsUtf8) {
  // ZR_FIXTURE_DIR is a string literal, joined at compile time with the file name.
  std::ifstream in(ZR_FIXTURE_DIR "/catalog_gb2312.xml", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string body = ss.str();
  ZRGB28181UserAgent agent;
  ZRGB28181Command cmd;
  ZRStoreReport report;
  // The fixture's two items finish the query in one call, so it returns 1.
  EXPECT_EQ(Store(&agent, &cmd, body, &report), 1);
  ASSERT_EQ(agent.catalog.size(), 2u);
  // The GB2312 bytes of "大门摄像机" and "北京市朝阳区", as received.
  EXPECT_EQ(agent.catalog[0]->Name, "\xB4\xF3\xC3\xC5\xC9\xE3\xCF\xF1\xBB\xFA");
  EXPECT_EQ(agent.catalog[0]->Address, "\xB1\xB1\xBE\xA9\xCA\xD0\xB3\xAF\xD1\xF4\xC7\xF8");
  // ZRToDisplayText converts one stored field from the named charset.
  EXPECT_EQ(ZRToDisplayText(agent.catalog[1]->Name, "GB2312"), "停车场通道");
  // ZRManscdpDisplayText converts a whole received body for display.
  std::string shown = ZRManscdpDisplayText(body);
  EXPECT_NE(shown.find("<Name>大门摄像机</Name>"), std::string::npos);
  EXPECT_NE(shown.find("<Manufacturer>海康威视</Manufacturer>"), std::string::npos);
}

}  // namespace
