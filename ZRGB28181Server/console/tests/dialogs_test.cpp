// The console's dialogs on their own: the settings dialog's round trip,
// the record query conditions (start at midnight of the day), the decoder
// list without a core, and the XML viewer's tree.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

#include "CConsoleDialogs.h"
#include "console_test_util.h"

using zrconsoletest::FixedClock;
using zrconsoletest::Operator;

namespace {

// Every text and number field of the settings dialog with the settings
// value it edits.
struct FieldCase {
  // Control ID that the dialog's Field() looks up; a null result fails the first test on that ID
  // before its text is read.
  int id;
  // Renders the settings member as the text the field should show, numbers through std::to_string,
  // so numeric and text fields are compared the same way as strings.
  std::function<std::string(const ZRSettings&)> value;
};
// Built once as a function-local static and shared by the tests that walk every field, so a new
// field needs only one entry here.
const std::vector<FieldCase>& FieldCases() {
  static const std::vector<FieldCase> cases = {
      {1023, [](const ZRSettings& s) { return s.local.address; }},
      {1024, [](const ZRSettings& s) { return std::to_string(s.local.port); }},
      {1025, [](const ZRSettings& s) { return s.local.password; }},
      {1026, [](const ZRSettings& s) { return s.local.id; }},
      {1027, [](const ZRSettings& s) { return s.local.realm; }},
      {1009, [](const ZRSettings& s) { return s.upper.address; }},
      {1010, [](const ZRSettings& s) { return std::to_string(s.upper.port); }},
      {1011, [](const ZRSettings& s) { return s.upper.password; }},
      {1012, [](const ZRSettings& s) { return s.upper.id; }},
      {1013, [](const ZRSettings& s) { return s.upper.realm; }},
      {1014, [](const ZRSettings& s) { return std::to_string(s.upper.registerTime); }},
      {1015, [](const ZRSettings& s) { return std::to_string(s.upper.heartbeat); }},
      {1004, [](const ZRSettings& s) { return s.mediaReceiver.address; }},
      {1005, [](const ZRSettings& s) { return std::to_string(s.mediaReceiver.port); }},
      {1034, [](const ZRSettings& s) { return s.mediaReceiver.decoderId; }},
      {1006, [](const ZRSettings& s) { return std::to_string(s.ptzAddress); }},
      {1007, [](const ZRSettings& s) { return std::to_string(s.ptzSpeed); }},
      {1028, [](const ZRSettings& s) { return s.mediaServer.id; }},
      {1008, [](const ZRSettings& s) { return s.mediaServer.address; }},
      {1016, [](const ZRSettings& s) { return std::to_string(s.mediaServer.port); }},
  };
  return cases;
}

// Most values differ from one another (ports 5070, 5080, 6100 and 5090, IDs by their digits), so a
// field bound to the wrong member fails its comparison; workProtocol 1 and commandProtocol 2 are
// checked against the list positions.
ZRSettings SampleSettings() {
  ZRSettings s;
  s.workProtocol = 1;
  s.commandProtocol = 2;
  s.local = {"11000000", "11000000002000000001", "127.0.0.1", 5070, "secret1", 0, 0};
  s.upper = {"22000000", "22000000002000000001", "127.0.0.2", 5080, "secret2", 1800, 30};
  s.mediaReceiver.address = "127.0.0.1";
  s.mediaReceiver.port = 6100;
  s.mediaReceiver.decoderId = "11000000001330000001";
  s.ptzAddress = 3;
  s.ptzSpeed = 150;
  s.mediaServer.id = "11000000002020000009";
  s.mediaServer.address = "127.0.0.3";
  s.mediaServer.port = 5090;
  return s;
}

// Construction alone must fill every field from the settings; no accept is needed to populate
// them.
TEST(SettingsDialog, ShowsEveryFieldAndTheProtocolLists) {
  ZRSettings settings = SampleSettings();
  CSettingsDlg dialog(&settings, nullptr);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "国标参数设置");
  for (const FieldCase& c : FieldCases()) {
    ASSERT_NE(dialog.Field(c.id), nullptr) << c.id;
    EXPECT_EQ(dialog.Field(c.id)->text().toStdString(), c.value(settings)) << c.id;
  }
  // IDs 1000 and 1001 are the two protocol lists, both offering the same three entries.
  for (int id : {1000, 1001}) {
    QComboBox* list = dialog.List(id);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(0).toStdString(), "UDP");
    EXPECT_EQ(list->itemText(1).toStdString(), "TCP");
    EXPECT_EQ(list->itemText(2).toStdString(), "UDP和TCP");
  }
  // The selected index equals the stored number: workProtocol 1 selects TCP, commandProtocol 2
  // selects UDP and TCP.
  EXPECT_EQ(dialog.List(1000)->currentIndex(), 1);
  EXPECT_EQ(dialog.List(1001)->currentIndex(), 2);
}

// OK and Cancel run against the same edits, so only the closing call decides whether anything is
// written back.
TEST(SettingsDialog, OkCopiesEveryFieldBackAndCancelCopiesNothing) {
  for (bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    ZRSettings settings = SampleSettings();
    const ZRSettings before = settings;
    CSettingsDlg dialog(&settings, nullptr);
    // Every text gains a digit; numbers thereby change as well.
    for (const FieldCase& c : FieldCases())
      dialog.Field(c.id)->setText(dialog.Field(c.id)->text() + "7");
    // On OK these positions come back as workProtocol 2 and commandProtocol 0, the reverse of the
    // sample's order.
    dialog.List(1000)->setCurrentIndex(2);
    dialog.List(1001)->setCurrentIndex(0);
    if (ok) {
      dialog.accept();
    } else {
      dialog.reject();
    }
    for (const FieldCase& c : FieldCases()) {
      // Appending a digit works for numbers too: port 5070 shown as 50707 reads back as 50707,
      // whose to_string is the old text plus 7.
      EXPECT_EQ(c.value(settings), ok ? c.value(before) + "7" : c.value(before)) << c.id;
    }
    EXPECT_EQ(settings.workProtocol, ok ? 2 : 1);
    EXPECT_EQ(settings.commandProtocol, ok ? 0 : 2);
  }
}

// Parsing on accept turns non-numeric text into 0 and keeps a leading minus: abc gives 0, -4 gives
// -4, and an empty field gives 0.
TEST(SettingsDialog, NumberFieldsWithoutANumberAreZeroAndSignsAreKept) {
  ZRSettings settings = SampleSettings();
  CSettingsDlg dialog(&settings, nullptr);
  dialog.Field(1024)->setText("abc");
  dialog.Field(1006)->setText("-4");
  dialog.Field(1007)->setText("");
  dialog.accept();
  EXPECT_EQ(settings.local.port, 0);
  EXPECT_EQ(settings.ptzAddress, -4);
  EXPECT_EQ(settings.ptzSpeed, 0);
}

// The decoder list is run through the replaceable dialog runner, so the Operator answers it in
// place of a user.
TEST(SettingsDialog, DecoderChosenInTheListReachesTheFieldOnlyThroughIt) {
  ZRSettings settings = SampleSettings();
  const std::string before = settings.mediaReceiver.decoderId;
  CSettingsDlg dialog(&settings, nullptr);
  // Without a core the list is empty: choosing keeps the field's ID.
  Operator op([](QDialog& d) {
    // The cast confirms that the dialog ChooseDecoder ran is the decoder list and not some other
    // dialog.
    auto* list = dynamic_cast<CDecoderListDlg*>(&d);
    EXPECT_NE(list, nullptr);
    if (list) {
      EXPECT_EQ(list->List()->count(), 0);
    }
    d.accept();
    return d.result();
  });
  // Accepting with no row selected must leave field 1034 untouched rather than clearing it.
  dialog.ChooseDecoder();
  EXPECT_EQ(dialog.Field(1034)->text().toStdString(), before);
}

// FixedClock reads 2026-12-13 15:04:05.678; the end field drops the milliseconds and the start
// field drops the whole time of day.
TEST(RecordInfoDialog, StartsAtMidnightOfTheDayAndEndsNow) {
  FixedClock clock;
  CRecordInfoDlg dialog(&clock);
  Operator op;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "历史文件查询条件");
  ASSERT_EQ(dialog.TypeList()->count(), 3);  // the alarm type (3) is not offered
  EXPECT_EQ(dialog.TypeList()->itemText(0).toStdString(), "全部录像");
  EXPECT_EQ(dialog.TypeList()->itemText(1).toStdString(), "定时录像");
  EXPECT_EQ(dialog.TypeList()->itemText(2).toStdString(), "手动录像");

  // The answer runs while Run is still open, so the field checks see what the dialog filled in
  // when it opened.
  op.Answer([&](QDialog& d) {
    EXPECT_EQ(dialog.StartField()->text().toStdString(), "2026-12-13T00:00:00");
    EXPECT_EQ(dialog.EndField()->text().toStdString(), "2026-12-13T15:04:05");
    dialog.TypeList()->setCurrentIndex(2);
    d.accept();
    return d.result();
  });
  // Run returns what the runner returned, here Accepted, and only then are type and times stored.
  EXPECT_EQ(dialog.Run(), QDialog::Accepted);
  EXPECT_EQ(dialog.RecordType(), 2);
  EXPECT_EQ(dialog.StartTime(), "2026-12-13T00:00:00");
  EXPECT_EQ(dialog.EndTime(), "2026-12-13T15:04:05");

  // Opened again later the same day: the same midnight, a later end, the
  // stored type selected; cancelled, the values are those it opened with.
  clock.now.hour = 23;
  clock.now.minute = 59;
  clock.now.second = 58;
  // At 23:59:58 the start is still the day's midnight; the edited start and the type set back to 0
  // are discarded on reject, while the end still moves to the new now.
  op.Answer([&](QDialog& d) {
    EXPECT_EQ(dialog.TypeList()->currentIndex(), 2);
    dialog.StartField()->setText("2020-01-01T00:00:00");
    dialog.TypeList()->setCurrentIndex(0);
    d.reject();
    return d.result();
  });
  EXPECT_EQ(dialog.Run(), QDialog::Rejected);
  EXPECT_EQ(dialog.RecordType(), 2);
  EXPECT_EQ(dialog.StartTime(), "2026-12-13T00:00:00");
  EXPECT_EQ(dialog.EndTime(), "2026-12-13T23:59:58");
}

// Only the start is edited; the end keeps the 15:04:05 the dialog filled in from the clock.
TEST(RecordInfoDialog, EditedTimesAreStoredOnOk) {
  FixedClock clock;
  CRecordInfoDlg dialog(&clock);
  Operator op([&](QDialog& d) {
    dialog.StartField()->setText("2026-12-12T08:00:00");
    d.accept();
    return d.result();
  });
  dialog.Run();
  EXPECT_EQ(dialog.StartTime(), "2026-12-12T08:00:00");
  EXPECT_EQ(dialog.EndTime(), "2026-12-13T15:04:05");
}

// The declaration and the CR LF line ends yield no items, so Notify's four children are CmdType,
// SN, DeviceID and Info, and an attribute stays in its element's label, as in Name a="1".
TEST(XmlDialog, ShowsTheDocumentAsAnExpandableTree) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Notify>\r\n<CmdType>Alarm</CmdType>\r\n"
      "<SN>17</SN>\r\n<DeviceID>34020000001320000001</DeviceID>\r\n"
      "<Info><AlarmMethod>2</AlarmMethod><Name a=\"1\">镜头</Name></Info>\r\n</Notify>\r\n";
  CXMLDlg dialog(xml, "报警");
  EXPECT_EQ(dialog.windowTitle().toStdString(), "XML消息体");
  ASSERT_TRUE(dialog.Parsed());
  QTreeWidget* tree = dialog.Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0).toStdString(), "Notify");
  ASSERT_EQ(root->childCount(), 4);
  EXPECT_EQ(root->child(0)->text(0).toStdString(), "CmdType");
  EXPECT_EQ(root->child(0)->text(1).toStdString(), "Alarm");
  EXPECT_EQ(root->child(2)->text(1).toStdString(), "34020000001320000001");
  QTreeWidgetItem* info = root->child(3);
  ASSERT_EQ(info->childCount(), 2);
  EXPECT_EQ(info->child(1)->text(0).toStdString(), "Name a=\"1\"");
  EXPECT_EQ(info->child(1)->text(1).toStdString(), "镜头");
  EXPECT_TRUE(root->isExpanded());
  EXPECT_TRUE(info->isExpanded());
}

// Plain text and an unclosed element both fail to parse; the tree then holds one item carrying the
// whole text unchanged.
TEST(XmlDialog, TextThatIsNoDocumentIsShownAsItIs) {
  // Each literal is copied into a std::string, which is what the dialog takes and what the label
  // is compared with.
  for (const std::string text : {"not xml at all", "<open><never-closed>"}) {
    CXMLDlg dialog(text, "心跳包");
    EXPECT_FALSE(dialog.Parsed()) << text;
    ASSERT_EQ(dialog.Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.Tree()->topLevelItem(0)->text(0).toStdString(), text);
  }
}

}  // namespace
