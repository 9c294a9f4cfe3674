// The console's secondary dialogs: settings, record query conditions, the
// decoder list and the XML viewer. Each is modal (ZRRunDialog).
#pragma once

#include <QDialog>
#include <map>
#include <string>

#include "ZRSettings.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QTreeWidget;
class QTreeWidgetItem;
class ZRGB28181Base;
class ZRClock;

// "国标参数设置": edits a copy of every settings field; OK copies them back.
class CSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  // core answers the decoder list (may be null: the list stays empty).
  CSettingsDlg(ZRSettings* settings, ZRGB28181Base* core, QWidget* parent = nullptr);

  // The edit field or drop-down list of a control id (null for another id).
  QLineEdit* Field(int id) const;
  QComboBox* List(int id) const;

  void accept() override;  // "确定": copy every control into the settings
  // "选择解码器": the decoder list opens with the ID of 1034 as its choice.
  void ChooseDecoder();

 private:
  ZRSettings* settings_;
  ZRGB28181Base* core_;
  std::map<int, QLineEdit*> fields_;
  std::map<int, QComboBox*> lists_;
};

// "历史文件查询条件": start and end time texts and the record type.
class CRecordInfoDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CRecordInfoDlg(ZRClock* clock, QWidget* parent = nullptr);

  // Sets the start to today 00:00:00 and the end to now (both also stored),
  // selects the stored record type, then runs the dialog.
  int Run();

  int RecordType() const { return recordType_; }
  const std::string& StartTime() const { return startTime_; }
  const std::string& EndTime() const { return endTime_; }

  QLineEdit* StartField() const { return start_; }
  QLineEdit* EndField() const { return end_; }
  QComboBox* TypeList() const { return type_; }

  void accept() override;  // "确定": store the type and both texts

 private:
  ZRClock* clock_;
  QLineEdit* start_;
  QLineEdit* end_;
  QComboBox* type_;
  int recordType_ = 0;
  std::string startTime_, endTime_;
};

// "解码器列表": the display channels the core knows; one may be chosen.
class CDecoderListDlg : public QDialog {
  Q_OBJECT
 public:
  CDecoderListDlg(ZRGB28181Base* core, const std::string& chosen, QWidget* parent = nullptr);

  const std::string& Chosen() const { return chosen_; }
  QListWidget* List() const { return list_; }

  void accept() override;  // "选择": the selected entry becomes the choice

 private:
  QListWidget* list_;
  std::string chosen_;
};

// "XML消息体": a document shown as an expandable tree of elements, their
// attributes and texts. Text that does not parse is shown as it is.
class CXMLDlg : public QDialog {
  Q_OBJECT
 public:
  CXMLDlg(const std::string& xml, const std::string& type, QWidget* parent = nullptr);

  QTreeWidget* Tree() const { return tree_; }
  bool Parsed() const { return parsed_; }

 private:
  QTreeWidget* tree_;
  bool parsed_ = false;
};
