// MANSCDP documents: the outgoing templates, limits on received documents,
// printing, element access, SN rewriting, display text and the command list.
#include <gtest/gtest.h>

#include <string>

#include "ZRGB28181CommandList.h"
#include "ZRGB28181Manscdp.h"

namespace {

TEST(ManscdpTemplates, ExactTexts) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {ZRManscdpQuery("Catalog", 1, "34020000001320000001"),
       "<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>Catalog</CmdType>\r\n<SN>1</SN>\r\n"
       "<DeviceID>34020000001320000001</DeviceID>\r\n</Query>\r\n"},
      {ZRManscdpQuery("DeviceStatus", 2147483647, "x"),
       "<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>DeviceStatus</CmdType>\r\n"
       "<SN>2147483647</SN>\r\n<DeviceID>x</DeviceID>\r\n</Query>\r\n"},
      {ZRManscdpRecordInfoQuery(7, "34020000001310000001", "2014-06-05T00:00:00",
                                "2014-06-05T23:59:59", "64010000002100000001", "Address", 2,
                                "64010000003000000001"),
       "<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>RecordInfo</CmdType>\r\n<SN>7</SN>\r\n"
       "<DeviceID>34020000001310000001</DeviceID>\r\n<StartTime>2014-06-05T00:00:00</StartTime>\r\n"
       "<EndTime>2014-06-05T23:59:59</EndTime>\r\n<FilePath>64010000002100000001</FilePath>\r\n"
       "<Address>Address</Address>\r\n<Secrecy>0</Secrecy>\r\n<Type>manual</Type>\r\n"
       "<RecorderID>64010000003000000001</RecorderID>\r\n</Query>\r\n"},
      {ZRManscdpControl(3, "D", "<TeleBoot>Boot</TeleBoot>\r\n"),
       "<?xml version=\"1.0\"?>\r\n<Control>\r\n<CmdType>DeviceControl</CmdType>\r\n<SN>3</SN>\r\n"
       "<DeviceID>D</DeviceID>\r\n<TeleBoot>Boot</TeleBoot>\r\n</Control>\r\n"},
      {ZRManscdpPtzControl(4, "D", "A50F010800FA00B7"),
       "<?xml version=\"1.0\"?>\r\n<Control>\r\n<CmdType>DeviceControl</CmdType>\r\n<SN>4</SN>\r\n"
       "<DeviceID>D</DeviceID>\r\n<PTZCmd>A50F010800FA00B7</PTZCmd>\r\n</Control>\r\n"},
      {ZRManscdpAlarmNotify(5, "D", 1, "2014-06-05T09:07:03", 2),
       "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Alarm</CmdType>\r\n<SN>5</SN>\r\n"
       "<DeviceID>D</DeviceID>\r\n<AlarmPriority>1</AlarmPriority>\r\n"
       "<AlarmTime>2014-06-05T09:07:03</AlarmTime>\r\n<AlarmMethod>2</AlarmMethod>\r\n"
       "</Notify>\r\n"},
      {ZRManscdpKeepalive(6, "34020000002000000001"),
       "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n<SN>6</SN>\r\n"
       "<DeviceID>34020000002000000001</DeviceID>\r\n<Status>OK</Status>\r\n</Notify>\r\n"},
      // The alarm reply alone has no line end after its root.
      {ZRManscdpAlarmReply(8, "D"),
       "<?xml version=\"1.0\"?>\r\n<Response>\r\n<CmdType>Alarm</CmdType>\r\n<SN>8</SN>\r\n"
       "<DeviceID>D</DeviceID>\r\n<Result>OK</Result>\r\n</Response>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ManscdpTemplates, RecordTypeWords) {
  EXPECT_STREQ(ZRRecordTypeWord(0), "all");
  EXPECT_STREQ(ZRRecordTypeWord(1), "time");
  EXPECT_STREQ(ZRRecordTypeWord(2), "manual");
  EXPECT_STREQ(ZRRecordTypeWord(3), "alarm");
  EXPECT_STREQ(ZRRecordTypeWord(4), "all");
  EXPECT_STREQ(ZRRecordTypeWord(-1), "all");
}

std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

TEST(ManscdpLimits, NestingDepth) {
  struct Case {
    std::string text;
    int depth;
  } cases[] = {
      {"", 0},
      {"<?xml version=\"1.0\"?><Query><SN>1</SN></Query>", 2},
      {Nested(5), 5},
      {"<a/><b /><c x=\"1\"/>", 0},
      // A quoted "/>" does not close the element; a quoted '>' does not end the tag.
      {"<a x=\"/>\"><b y='>'><c></c></b></a>", 3},
      // Markup inside comments and CDATA is not counted.
      {"<a><!-- <b><b><b> --><![CDATA[<c><c>]]></a>", 1},
      // An unclosed tag still counts.
      {"<a><b><c", 3},
      // Siblings do not add up.
      {"<r><i></i><i></i><i></i></r>", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRXmlNestingDepth(c.text, 100), c.depth) << c.text;
  EXPECT_EQ(ZRXmlNestingDepth(Nested(1000), 32), 33);
}

TEST(ManscdpLimits, ParseRefusesHugeDeepAndBrokenDocuments) {
  ZRManscdpDocument d;
  EXPECT_EQ(d.Parse(""), ZRManscdpDocument::Status::kEmpty);
  EXPECT_EQ(d.Parse("not xml"), ZRManscdpDocument::Status::kNoElement);
  EXPECT_EQ(d.Parse("<?xml version=\"1.0\"?>\r\n"), ZRManscdpDocument::Status::kNoElement);
  EXPECT_EQ(d.Parse("<Query><SN>1</SN>"), ZRManscdpDocument::Status::kNoElement);
  EXPECT_EQ(d.Root(), nullptr);
  EXPECT_EQ(d.Parse(Nested(kManscdpMaxDepth)), ZRManscdpDocument::Status::kOk);
  EXPECT_EQ(d.Parse(Nested(kManscdpMaxDepth + 1)), ZRManscdpDocument::Status::kTooDeep);
  // A million levels would exhaust the parser's stack; the scan refuses them first.
  EXPECT_EQ(d.Parse(Nested(1000000).substr(0, kManscdpMaxBodyBytes)),
            ZRManscdpDocument::Status::kTooDeep);
  std::string big =
      "<Query><DeviceID>" + std::string(kManscdpMaxBodyBytes, 'x') + "</DeviceID></Query>";
  EXPECT_EQ(d.Parse(big), ZRManscdpDocument::Status::kTooLarge);
  std::string atLimit = "<Q>" + std::string(kManscdpMaxBodyBytes - 7, 'x') + "</Q>";
  ASSERT_EQ(atLimit.size(), kManscdpMaxBodyBytes);
  EXPECT_EQ(d.Parse(atLimit), ZRManscdpDocument::Status::kOk);
  ASSERT_EQ(d.Parse("<Query><SN>1</SN></Query>"), ZRManscdpDocument::Status::kOk);
  EXPECT_STREQ(d.Root()->Value(), "Query");
}

TEST(ManscdpPrint, ServerForm) {
  ZRManscdpDocument d;
  ASSERT_EQ(d.Parse("<?xml version=\"1.0\"?>\n<Response><CmdType>Catalog</CmdType>"
                    "<Empty/><List Num=\"2\"><Item><ID>a&amp;b&lt;</ID></Item></List>"
                    "</Response>"),
            ZRManscdpDocument::Status::kOk);
  EXPECT_EQ(d.Print(),
            "<?xml version=\"1.0\" ?>\r\n"
            "<Response>\r\n"
            "    <CmdType>Catalog</CmdType>\r\n"
            "    <Empty />\r\n"
            "    <List Num=\"2\">\r\n"
            "        <Item>\r\n"
            "            <ID>a&amp;b&lt;</ID>\r\n"
            "        </Item>\r\n"
            "    </List>\r\n"
            "</Response>\r\n");
  // A byte-order mark on input is printed again; none is added otherwise.
  ASSERT_EQ(d.Parse("\xEF\xBB\xBF<A>x</A>"), ZRManscdpDocument::Status::kOk);
  EXPECT_EQ(d.Print(), "\xEF\xBB\xBF<A>x</A>\r\n");
  // Control characters are escaped as character references.
  TiXmlDocument built;
  auto* a = new TiXmlElement("A");
  a->LinkEndChild(new TiXmlText(std::string("x\x01y\"'")));
  built.LinkEndChild(a);
  auto* b = new TiXmlElement("B");
  b->LinkEndChild(new TiXmlText(""));
  a->LinkEndChild(b);
  EXPECT_EQ(ZRPrintXml(built), "<A>\r\n    x&#x01;y&quot;&apos;\r\n    <B></B>\r\n</A>\r\n");
}

TEST(ManscdpPrint, KeepsGbkBytes) {
  const std::string name = "\xB4\xF3\xC3\xC5";  // two GBK characters
  ZRManscdpDocument d;
  ASSERT_EQ(d.Parse("<?xml version=\"1.0\" encoding=\"GB2312\"?><R><Name>" + name +
                    "</Name><N>\xE4</N></R>"),
            ZRManscdpDocument::Status::kOk);
  EXPECT_EQ(ZRXmlChildText(d.Root(), "Name"), name);
  // A byte that would lead a three-byte UTF-8 sequence does not swallow markup.
  EXPECT_EQ(ZRXmlChildText(d.Root(), "N"), "\xE4");
  EXPECT_EQ(d.Print(), "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\r\n<R>\r\n    <Name>" + name +
                           "</Name>\r\n    <N>\xE4</N>\r\n</R>\r\n");
}

TEST(ManscdpElements, ChildTextAndDeepSearch) {
  ZRManscdpDocument d;
  ASSERT_EQ(d.Parse("<R><A>1</A><A>2</A><B><C>x</C>t</B><E></E><F/>"
                    "<L><Item><V>1</V></Item><Item><V>2</V></Item></L>"
                    "<M><Item><V>3</V></Item></M></R>"),
            ZRManscdpDocument::Status::kOk);
  const TiXmlElement* r = d.Root();
  EXPECT_EQ(ZRXmlChildText(r, "A"), "1");  // the first of that name
  EXPECT_EQ(ZRXmlChildText(r, "B"), "");   // first node is an element
  EXPECT_EQ(ZRXmlChildText(r, "E"), "");
  EXPECT_EQ(ZRXmlChildText(r, "F"), "");
  EXPECT_EQ(ZRXmlChildText(r, "Missing"), "");
  EXPECT_EQ(ZRXmlChildText(nullptr, "A"), "");
  EXPECT_EQ(ZRXmlChildText(r, "a"), "");  // names are compared exactly
  // No direct Item: the search goes into each child in order.
  auto items = ZRXmlElements(r, "Item");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(ZRXmlChildText(items[2], "V"), "3");
  // Direct children win over deeper ones.
  ZRManscdpDocument d2;
  ASSERT_EQ(d2.Parse("<R><L><Item/></L><Item/></R>"), ZRManscdpDocument::Status::kOk);
  EXPECT_EQ(ZRXmlElements(d2.Root(), "Item").size(), 1u);
}

TEST(ManscdpSn, RewriteAndRestore) {
  const std::string query =
      "<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>Catalog</CmdType>\r\n<SN>17</SN>\r\n"
      "<DeviceID>34020000001320000001</DeviceID>\r\n</Query>\r\n";
  ZRGB28181Command cmd;
  std::string out = ZRRewriteSn(query, 42, &cmd, false);
  EXPECT_EQ(cmd.sn, 42);
  EXPECT_EQ(cmd.upperSn, 17);
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" ?>\r\n<Query>\r\n    <CmdType>Catalog</CmdType>\r\n"
            "    <SN>42</SN>\r\n    <DeviceID>34020000001320000001</DeviceID>\r\n</Query>\r\n");
  const std::string response =
      "<?xml version=\"1.0\"?><Response><CmdType>Catalog</CmdType><SN>42</SN>"
      "<DeviceID>34020000001320000001</DeviceID></Response>";
  std::string back = ZRRewriteSn(response, 43, &cmd, true);
  EXPECT_NE(back.find("<SN>17</SN>"), std::string::npos) << back;
  EXPECT_EQ(cmd.sn, 42);  // a restore leaves the record alone
  // Without a record the SN is replaced only.
  EXPECT_NE(ZRRewriteSn(query, 5, nullptr, false).find("<SN>5</SN>"), std::string::npos);
  // An SN one level down is found when the root has none.
  EXPECT_NE(ZRRewriteSn("<Control><Info><SN>9</SN></Info></Control>", 10, nullptr, false)
                .find("<SN>10</SN>"),
            std::string::npos);
  // No SN, an empty SN, or no XML: nothing to send.
  ZRGB28181Command other;
  EXPECT_EQ(ZRRewriteSn("<Query><DeviceID>1</DeviceID></Query>", 11, &other, false), "");
  EXPECT_EQ(other.sn, 11);  // the record takes the new SN before the document is read
  EXPECT_EQ(ZRRewriteSn("<Query><SN></SN></Query>", 12, nullptr, false), "");
  EXPECT_EQ(ZRRewriteSn("garbage", 13, nullptr, false), "");
}

TEST(ManscdpDisplay, DeclaredEncodingAndConversion) {
  EXPECT_EQ(ZRXmlDeclaredEncoding("<?xml version=\"1.0\" encoding=\"GB2312\"?><a/>"), "GB2312");
  EXPECT_EQ(ZRXmlDeclaredEncoding("<?xml version='1.0' encoding = 'gbk' ?><a/>"), "gbk");
  EXPECT_EQ(ZRXmlDeclaredEncoding("<?xml version=\"1.0\"?><a encoding=\"x\"/>"), "");
  EXPECT_EQ(ZRXmlDeclaredEncoding("<a/>"), "");

  const std::string gbk = "\xB4\xF3\xC3\xC5";  // "大门" in GBK
  const std::string utf8 = "\xE5\xA4\xA7\xE9\x97\xA8";
  struct Case {
    std::string body, shown;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"GB2312\"?><N>" + gbk + "</N>",
       "<?xml version=\"1.0\" encoding=\"GB2312\"?><N>" + utf8 + "</N>"},
      {"<?xml version=\"1.0\" encoding=\"GBK\"?><N>" + gbk + "</N>",
       "<?xml version=\"1.0\" encoding=\"GBK\"?><N>" + utf8 + "</N>"},
      // UTF-8 stays as it is, declared or not.
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><N>" + utf8 + "</N>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><N>" + utf8 + "</N>"},
      {"<N>" + utf8 + "</N>", "<N>" + utf8 + "</N>"},
      // Undeclared bytes that are not UTF-8 are read as GBK.
      {"<N>" + gbk + "</N>", "<N>" + utf8 + "</N>"},
      // A cut GBK character shows as '?'.
      {"<?xml version=\"1.0\" encoding=\"GB2312\"?><N>\xB4</N>",
       "<?xml version=\"1.0\" encoding=\"GB2312\"?><N>?</N>"},
      // Broken UTF-8 shows '?' where it breaks.
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><N>\xFF</N>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><N>?</N>"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRManscdpDisplayText(c.body), c.shown) << c.body;
  EXPECT_EQ(ZRToDisplayText(gbk, "GB2312"), utf8);
}

ZRGB28181Command* Command(int sn, int64_t createdAt) {
  auto* c = new ZRGB28181Command;
  c->sn = sn;
  c->createdAt = createdAt;
  return c;
}

TEST(CommandList, FindRemoveAndExpire) {
  ZRGB28181CommandList list;
  ZRGB28181Command* a = Command(1, 1000);
  ZRGB28181Command* b = Command(2, 1100);
  ZRGB28181Command* b2 = Command(2, 1200);
  list.Add(a);
  list.Add(b);
  list.Add(b2);
  EXPECT_EQ(list.Find(1), a);
  EXPECT_EQ(list.Find(2), b);  // the first with that SN
  // Matching by CmdType and agent as well; empty fields take any.
  b->cmdType = "DeviceInfo";
  b->agentId = "34020000001320000001";
  EXPECT_EQ(list.Match(2, "DeviceInfo", "34020000001320000001"), b);
  EXPECT_EQ(list.Match(2, "Catalog", "34020000001320000001"), b2);
  EXPECT_EQ(list.Match(2, "DeviceInfo", "34020000001320000002"), b2);
  b2->cmdType = "Catalog";
  EXPECT_EQ(list.Match(2, "DeviceInfo", "34020000001320000002"), nullptr);
  EXPECT_EQ(list.Match(3, "", ""), nullptr);
  EXPECT_EQ(list.Find(3), nullptr);
  list.Remove(b);
  EXPECT_EQ(list.Find(2), b2);
  ZRGB28181Command stranger;
  list.Remove(&stranger);  // not in the list: ignored
  EXPECT_EQ(list.Size(), 2u);

  // Made exactly timeout seconds ago stays; one second more expires.
  EXPECT_EQ(list.Expire(1300, 300), 0u);
  EXPECT_EQ(list.Expire(1301, 300), 1u);
  EXPECT_EQ(list.Find(1), nullptr);
  EXPECT_EQ(list.Find(2), b2);
  // Whatever arrived for it, a record goes the time-out after it was made.
  b2->received = 7;
  EXPECT_EQ(list.Expire(1500, 300), 0u);
  EXPECT_EQ(list.Expire(1501, 300), 1u);
  EXPECT_EQ(list.Size(), 0u);
  EXPECT_EQ(list.Find(2), nullptr);
}

TEST(CommandList, ManyRecordsStayBounded) {
  ZRGB28181CommandList list;
  // One command a second that is never answered: at most timeout + 1 remain.
  for (int t = 0; t < 5000; ++t) {
    list.Add(Command(t + 1, t));
    list.Expire(t, 300);
    ASSERT_LE(list.Size(), 301u);
  }
  EXPECT_EQ(list.Find(5000)->createdAt, 4999);
  EXPECT_EQ(list.Find(4699), nullptr);
  EXPECT_NE(list.Find(4700), nullptr);
}

}  // namespace

// In-session bodies matter only by the name of their root; they are read
// with the same limits as any received document.
TEST(ManscdpRootName, GuardedLikeEveryReceivedDocument) {
  std::string closingFirst;
  for (int i = 0; i < 40; ++i) closingFirst += "</a>";
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<a>";
  struct Case {
    const char* what;
    std::string body;
    std::string root;
  } cases[] = {
      {"MediaStatus", "<?xml version=\"1.0\"?>\r\n<Notify><CmdType>MediaStatus</CmdType></Notify>",
       "Notify"},
      {"GBK with a lead byte at the end", "<Notify><Name>\xc9\xe3</Name></Notify>\xc9", "Notify"},
      {"GBK lead byte before the closing markup", "<Notify>\xc9</Notify>", "Notify"},
      {"closing tags do not pay for nesting", "<Notify>" + closingFirst + deep + "</Notify>", ""},
      {"too deep", "<Notify>" + deep + "</Notify>", ""},
      {"too large", "<Notify>" + std::string(kManscdpMaxBodyBytes, ' ') + "</Notify>", ""},
      {"not XML", "hello", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRManscdpRootName(c.body), c.root) << c.what;
}
