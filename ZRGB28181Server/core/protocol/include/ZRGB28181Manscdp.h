// MANSCDP documents: the templates of what the server sends, reading and
// printing received documents (with limits, since they come from untrusted
// peers), SN rewriting for the relay, and the text conversion for display.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct ZRGB28181Command;

// Outgoing documents; the texts are exact (CR LF line ends, no indentation).
// Query with CmdType "Catalog", "DeviceInfo" or "DeviceStatus".
std::string ZRManscdpQuery(std::string_view cmdType, int sn, std::string_view deviceId);
// RecordInfo query; code is the record type (1 time, 2 manual, 3 alarm,
// anything else all).
std::string ZRManscdpRecordInfoQuery(int sn, std::string_view deviceId, std::string_view startTime,
                                     std::string_view endTime, std::string_view filePath,
                                     std::string_view address, int code,
                                     std::string_view recorderId);
// DeviceControl with a command fragment (which ends with its own CR LF).
std::string ZRManscdpControl(int sn, std::string_view deviceId, std::string_view fragment);
// DeviceControl with a PTZCmd of 16 hexadecimal digits.
std::string ZRManscdpPtzControl(int sn, std::string_view deviceId, std::string_view ptzCmd);
std::string ZRManscdpAlarmNotify(int sn, std::string_view deviceId, int priority,
                                 std::string_view alarmTime, int alarmMethod);
std::string ZRManscdpKeepalive(int sn, std::string_view deviceId);
// The reply to an alarm Notify; no line end after the closing tag.
std::string ZRManscdpAlarmReply(int sn, std::string_view deviceId);
// "time", "manual", "alarm" for 1, 2, 3; "all" otherwise.
const char* ZRRecordTypeWord(int code);

// Limits on received documents, checked before they are parsed.
constexpr size_t kManscdpMaxBodyBytes = 1 << 20;
constexpr int kManscdpMaxDepth = 32;

// The element nesting depth of a document, by a scan of its markup that
// skips declarations, comments, CDATA sections and quoted attribute values;
// it never counts less than the parser would nest. The scan stops once the
// depth passes limit and then returns limit + 1.
int ZRXmlNestingDepth(std::string_view text, int limit);

// A received document. Parse checks the limits, then reads the bytes as
// they are (no conversion between character sets: GB2312/GBK documents
// keep their bytes, and so do UTF-8 ones).
class ZRManscdpDocument {
 public:
  enum class Status { kOk, kEmpty, kTooLarge, kTooDeep, kNoElement };

  Status Parse(std::string_view body);
  // The first top-level element (null before a successful Parse).
  TiXmlElement* Root() { return document_.RootElement(); }
  const TiXmlElement* Root() const { return document_.RootElement(); }
  TiXmlDocument& Document() { return document_; }
  // The document printed in the server's form (ZRPrintXml), with a UTF-8
  // byte-order mark when the received text began with one.
  std::string Print() const;

 private:
  TiXmlDocument document_;
  bool bom_ = false;
};

// The name of a received document's root element, read by
// ZRManscdpDocument (limits checked, bytes read as they are); empty when
// the document is refused. For bodies that matter only by their kind, such
// as the MediaStatus Notify inside a session.
std::string ZRManscdpRootName(std::string_view body);

// Prints a document: an optional UTF-8 byte-order mark, each top-level node
// on its own line, child elements on their own lines indented by four
// spaces per level, an element whose only child is text on one line, and
// CR LF after every line, the last included. Markup characters are escaped
// by the library.
std::string ZRPrintXml(const TiXmlDocument& document, bool bom = false);

// The text of the first direct child element named name, when its first
// node is text; the empty text otherwise (and for a null parent).
std::string ZRXmlChildText(const TiXmlElement* parent, const char* name);

// The direct child elements named name; when there are none, the same
// search applied to each child element in order, the results concatenated.
std::vector<const TiXmlElement*> ZRXmlElements(const TiXmlElement* parent, const char* name);

// The SN element of a document: the first of ZRXmlElements(root, "SN").
TiXmlElement* ZRManscdpSnElement(TiXmlElement* root);

// Rewrites the SN of a relayed document and prints it. newSn is the value
// the server's counter just gave. Without restore the SN becomes newSn and,
// when a command is given, command->sn = newSn and command->upperSn = the
// old SN. With restore (a response on its way back) the SN becomes
// command->upperSn. The empty text when the body does not parse or has no
// SN with text.
std::string ZRRewriteSn(std::string_view body, int newSn, ZRGB28181Command* command, bool restore);

// The character set a document declares (encoding="..."), empty when none.
std::string ZRXmlDeclaredEncoding(std::string_view body);

// The document as UTF-8 for display: GB2312, GBK and GB18030 documents
// are converted, UTF-8 ones (or ones that declare nothing) are kept; bytes
// that cannot be converted are shown as '?'. The stored fields keep the
// received bytes; this is only for what an operator reads.
std::string ZRManscdpDisplayText(std::string_view body);
// The same for a field taken from a document with that declared encoding.
std::string ZRToDisplayText(std::string_view text, std::string_view encoding);
