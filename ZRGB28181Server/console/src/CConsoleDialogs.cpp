/*
 * Builds and runs the console's four secondary dialogs with Qt widgets. Each one names its
 * controls after a control id (for example "field1023" or "list1000"), and its OK and Cancel
 * buttons come from OkCancel, so pressing OK runs the subclass's accept(). The settings dialog
 * keeps its controls in maps keyed by id, and its accept copies all of them back into the
 * ZRSettings it was given. The record dialog fills its times from the clock, which is the system
 * clock when it is given null. The decoder list asks the core for decoders, and the XML viewer
 * turns a document parsed by TinyXML into a tree.
 */
#include "CConsoleDialogs.h"

#include <tinyxml.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ZRConsoleModal.h"
#include "ZRGB28181Base.h"
#include "ZRGB28181Clock.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Numbers are edited as signed decimal text; text that holds no number is 0.
int Number(const QLineEdit* field) { return std::atoi(S(field->text()).c_str()); }

// OK is the default button, so Enter accepts. Connecting to &QDialog::accept still calls the
// subclass's override, because the function is virtual; that override stores the dialog's values
// before it closes.
QDialogButtonBox* OkCancel(QDialog* dialog, const char* okCaption) {
  auto* box = new QDialogButtonBox(dialog);
  QPushButton* ok = box->addButton(QString::fromUtf8(okCaption), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("button1"));
  ok->setDefault(true);
  QPushButton* cancel = box->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("button2"));
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return box;
}

// A protocol's index in this array is the value that is stored: 0 is UDP, 1 is TCP and 2 is both.
const char* const kProtocols[] = {"UDP", "TCP", "UDP和TCP"};

}  // namespace

// --- settings ----------------------------------------------------------------------

CSettingsDlg::CSettingsDlg(ZRSettings* settings, ZRGB28181Base* core, QWidget* parent)
    : QDialog(parent), settings_(settings), core_(core) {
  setWindowTitle(QStringLiteral("国标参数设置"));
  auto* top = new QVBoxLayout(this);

  // A stored index outside 0..2 leaves no entry selected (-1). Pressing OK then saves -1. For
  // example, a workProtocol of 5 becomes -1.
  auto addList = [this](QFormLayout* form, int id, const char* label, int index) {
    auto* list = new QComboBox(this);
    list->setObjectName(QStringLiteral("list%1").arg(id));
    for (const char* p : kProtocols) list->addItem(QString::fromUtf8(p));
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
    form->addRow(QString::fromUtf8(label), list);
    lists_[id] = list;
  };
  // Text fields and drop-down lists share one id space but live in separate maps. Ids 1000 and
  // 1001 exist only in lists_.
  auto addText = [this](QFormLayout* form, int id, const char* label, const std::string& text) {
    auto* field = new QLineEdit(Q(text), this);
    field->setObjectName(QStringLiteral("field%1").arg(id));
    form->addRow(QString::fromUtf8(label), field);
    fields_[id] = field;
    return field;
  };
  // The number is shown as decimal text and read back with atoi in accept. So "12abc" is stored as
  // 12, and an empty field is stored as 0.
  auto addNumber = [&](QFormLayout* form, int id, const char* label, int value) {
    addText(form, id, label, std::to_string(value));
  };
  // Returns the group box together with the form layout that fills it. The structured bindings
  // below unpack both.
  auto group = [this](const char* caption) {
    auto* box = new QGroupBox(QString::fromUtf8(caption), this);
    return std::make_pair(box, new QFormLayout(box));
  };

  auto* protocols = new QFormLayout();
  addList(protocols, 1000, "工作协议", settings->workProtocol);
  addList(protocols, 1001, "命令协议", settings->commandProtocol);
  top->addLayout(protocols);

  auto* columns = new QHBoxLayout();
  auto* left = new QVBoxLayout();
  auto* right = new QVBoxLayout();
  columns->addLayout(left);
  columns->addLayout(right);
  top->addLayout(columns);

  auto [localBox, local] = group("本地服务器");
  addText(local, 1023, "地址", settings->local.address);
  addNumber(local, 1024, "命令端口", settings->local.port);
  addText(local, 1025, "密码", settings->local.password);
  addText(local, 1026, "ID", settings->local.id);
  addText(local, 1027, "域", settings->local.realm);
  left->addWidget(localBox);

  auto [upperBox, upper] = group("互联服务器");
  addText(upper, 1009, "地址", settings->upper.address);
  addNumber(upper, 1010, "命令端口", settings->upper.port);
  addText(upper, 1011, "密码", settings->upper.password);
  addText(upper, 1012, "ID", settings->upper.id);
  addText(upper, 1013, "域", settings->upper.realm);
  addNumber(upper, 1014, "注册时间", settings->upper.registerTime);
  addNumber(upper, 1015, "心跳周期", settings->upper.heartbeat);
  left->addWidget(upperBox);

  auto [receiverBox, receiver] = group("媒体接收者");
  addText(receiver, 1004, "地址", settings->mediaReceiver.address);
  addNumber(receiver, 1005, "接收端口", settings->mediaReceiver.port);
  right->addWidget(receiverBox);

  auto [decoderBox, decoder] = group("解码器");
  addText(decoder, 1034, "ID", settings->mediaReceiver.decoderId);
  auto* choose = new QPushButton(QStringLiteral("选择解码器"), this);
  choose->setObjectName(QStringLiteral("button3"));
  connect(choose, &QPushButton::clicked, this, &CSettingsDlg::ChooseDecoder);
  decoder->addRow(choose);
  right->addWidget(decoderBox);

  auto [ptzBox, ptz] = group("云台控制");
  addNumber(ptz, 1006, "地址位", settings->ptzAddress);
  addNumber(ptz, 1007, "速度", settings->ptzSpeed);
  right->addWidget(ptzBox);

  auto [mediaBox, media] = group("媒体服务器");
  addText(media, 1028, "ID", settings->mediaServer.id);
  addText(media, 1008, "地址", settings->mediaServer.address);
  addNumber(media, 1016, "命令端口", settings->mediaServer.port);
  right->addWidget(mediaBox);
  right->addStretch(1);

  top->addWidget(OkCancel(this, "确定"));
}

QLineEdit* CSettingsDlg::Field(int id) const {
  auto it = fields_.find(id);
  return it == fields_.end() ? nullptr : it->second;
}

QComboBox* CSettingsDlg::List(int id) const {
  auto it = lists_.find(id);
  return it == lists_.end() ? nullptr : it->second;
}

// Reads every control id that the constructor created, and nothing is checked first. An empty or
// non-numeric port, address-bit or time field is saved as 0.
void CSettingsDlg::accept() {
  ZRSettings& s = *settings_;
  s.workProtocol = lists_[1000]->currentIndex();
  s.commandProtocol = lists_[1001]->currentIndex();
  s.local.address = S(fields_[1023]->text());
  s.local.port = Number(fields_[1024]);
  s.local.password = S(fields_[1025]->text());
  s.local.id = S(fields_[1026]->text());
  s.local.realm = S(fields_[1027]->text());
  s.upper.address = S(fields_[1009]->text());
  s.upper.port = Number(fields_[1010]);
  s.upper.password = S(fields_[1011]->text());
  s.upper.id = S(fields_[1012]->text());
  s.upper.realm = S(fields_[1013]->text());
  s.upper.registerTime = Number(fields_[1014]);
  s.upper.heartbeat = Number(fields_[1015]);
  s.mediaReceiver.address = S(fields_[1004]->text());
  s.mediaReceiver.port = Number(fields_[1005]);
  s.mediaReceiver.decoderId = S(fields_[1034]->text());
  s.ptzAddress = Number(fields_[1006]);
  s.ptzSpeed = Number(fields_[1007]);
  s.mediaServer.id = S(fields_[1028]->text());
  s.mediaServer.address = S(fields_[1008]->text());
  s.mediaServer.port = Number(fields_[1016]);
  QDialog::accept();
}

// The field's current text is passed in as the choice, so a matching decoder starts out selected.
// If the list is cancelled, the field keeps its text.
void CSettingsDlg::ChooseDecoder() {
  CDecoderListDlg list(core_, S(fields_[1034]->text()), this);
  if (ZRRunDialog(list) == QDialog::Accepted) fields_[1034]->setText(Q(list.Chosen()));
}

// --- record query conditions ---------------------------------------------------------

CRecordInfoDlg::CRecordInfoDlg(ZRClock* clock, QWidget* parent)
    : QDialog(parent), clock_(clock ? clock : ZRGetSystemClock()) {
  setWindowTitle(QStringLiteral("历史文件查询条件"));
  auto* form = new QFormLayout(this);
  start_ = new QLineEdit(this);
  start_->setObjectName(QStringLiteral("field1005"));
  end_ = new QLineEdit(this);
  end_->setObjectName(QStringLiteral("field1006"));
  type_ = new QComboBox(this);
  type_->setObjectName(QStringLiteral("list1010"));
  // The alarm record type (3) is not offered.
  for (const char* t : {"全部录像", "定时录像", "手动录像"}) type_->addItem(QString::fromUtf8(t));
  form->addRow(QStringLiteral("起始时间"), start_);
  form->addRow(QStringLiteral("终止时间"), end_);
  form->addRow(QStringLiteral("录像类型"), type_);
  form->addRow(OkCancel(this, "确定"));
}

// The start is today's date at 00:00:00 and the end is the clock's current local time, both in the
// form YYYY-MM-DDTHH:MM:SS. Any times typed in an earlier run are therefore replaced each time.
// The record type is kept, and an index outside the three entries falls back to 0 (all records).
int CRecordInfoDlg::Run() {
  const ZRTimeFields now = clock_->LocalNow();
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", now.year, now.month, now.day, 0,
                0, 0);
  startTime_ = text;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  endTime_ = text;
  start_->setText(Q(startTime_));
  end_->setText(Q(endTime_));
  type_->setCurrentIndex(recordType_ >= 0 && recordType_ < type_->count() ? recordType_ : 0);
  return ZRRunDialog(*this);
}

// The texts are stored exactly as typed, without any check of their format.
void CRecordInfoDlg::accept() {
  recordType_ = type_->currentIndex();
  startTime_ = S(start_->text());
  endTime_ = S(end_->text());
  QDialog::accept();
}

// --- decoder list --------------------------------------------------------------------

CDecoderListDlg::CDecoderListDlg(ZRGB28181Base* core, const std::string& chosen, QWidget* parent)
    : QDialog(parent), chosen_(chosen) {
  setWindowTitle(QStringLiteral("解码器列表"));
  auto* top = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("list1035"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  top->addWidget(list_);
  top->addWidget(OkCancel(this, "选择"));
  // With a null core the list stays empty. Empty ids are skipped.
  std::vector<std::string> ids;
  if (core) core->CollectDecoders(&ids);
  for (const std::string& id : ids) {
    if (id.empty()) continue;
    list_->addItem(Q(id));
    // If several ids match the choice, the last one becomes the current row.
    if (id == chosen_) list_->setCurrentRow(list_->count() - 1);
  }
}

void CDecoderListDlg::accept() {
  // The choice changes only when a row is both current and selected. Otherwise Chosen() keeps the
  // id the dialog was built with.
  if (QListWidgetItem* item = list_->currentItem(); item && item->isSelected()) {
    chosen_ = S(item->text());
  }
  QDialog::accept();
}

// --- XML viewer ------------------------------------------------------------------------

namespace {

// One tree row per element: its name, its attributes as name="value" and
// its text; child elements below it.
void AddElement(QTreeWidgetItem* parent, QTreeWidget* tree, const TiXmlElement* element) {
  // Column 0 holds the element name followed by its attributes. For example, <Item Name="a"
  // Num="1"> becomes: Item Name="a" Num="1".
  QString label = QString::fromUtf8(element->Value());
  for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    label += QStringLiteral(" %1=\"%2\"")
                 .arg(QString::fromUtf8(a->Name()), QString::fromUtf8(a->Value()));
  }
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
  item->setText(0, label);
  // GetText gives the text only when the element's first child is a text node. An element that
  // starts with a child element has an empty column 1.
  const char* text = element->GetText();
  if (text) item->setText(1, QString::fromUtf8(text));
  for (const TiXmlElement* child = element->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    // Recursion depth follows how deeply the document is nested.
    AddElement(item, tree, child);
  }
}

}  // namespace

CXMLDlg::CXMLDlg(const std::string& xml, const std::string& type, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("XML消息体"));
  // The message type is not shown in the window. It is kept as the dialog's accessible
  // description.
  setAccessibleDescription(Q(type));
  auto* top = new QVBoxLayout(this);
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("xml1038"));
  tree_->setColumnCount(2);
  tree_->setHeaderHidden(true);
  top->addWidget(tree_);
  resize(560, 420);

  TiXmlDocument document;
  // Input that fails to parse, or has no root element, leaves parsed_ false. The raw text is then
  // shown as a single row.
  document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (const TiXmlElement* root = document.RootElement(); root && !document.Error()) {
    parsed_ = true;
    AddElement(nullptr, tree_, root);
    tree_->expandAll();
  } else {
    auto* item = new QTreeWidgetItem(tree_);
    item->setText(0, Q(xml));
  }
  tree_->resizeColumnToContents(0);
}
