// MANSCDP documents: templates, limits, reading, printing, SN rewriting and
// the text conversion for display.
#include "ZRGB28181Manscdp.h"

#include <errno.h>
#include <iconv.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ZRGB28181CommandList.h"
#include "ZRText.h"

namespace {

// The format attribute lets the compiler check each call's arguments against its printf format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One formatting pass into a stack buffer that holds every query body (about
// 200 bytes); a longer text is formatted a second time at its exact length.
std::string Format(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first pass consumes a copy, so args stays unread for the second pass when the text is 1024
  // bytes or longer.
  va_copy(copy, args);
  int n = std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  std::string out;
  // n is the full length wanted; a negative result or an empty text gives an empty string.
  if (n > 0 && static_cast<size_t>(n) < sizeof text) {
    out.assign(text, static_cast<size_t>(n));
  } else if (n > 0) {
    // One byte more for the NUL that vsnprintf writes, trimmed off afterwards.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

// Makes a NUL-terminated copy, since a string_view passed to %s need not end in a NUL.
std::string S(std::string_view v) { return std::string(v); }

const char kBom[] = "\xEF\xBB\xBF";

}  // namespace

// Each builder fills a fixed template, and the texts are inserted as given, without XML escaping.
std::string ZRManscdpQuery(std::string_view cmdType, int sn, std::string_view deviceId) {
  return Format(
      "<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>%s</CmdType>\r\n<SN>%d</SN>\r\n"
      "<DeviceID>%s</DeviceID>\r\n</Query>\r\n",
      S(cmdType).c_str(), sn, S(deviceId).c_str());
}

std::string ZRManscdpRecordInfoQuery(int sn, std::string_view deviceId, std::string_view startTime,
                                     std::string_view endTime, std::string_view filePath,
                                     std::string_view address, int code,
                                     std::string_view recorderId) {
  return Format(
      "<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>RecordInfo</CmdType>\r\n<SN>%d</SN>\r\n"
      "<DeviceID>%s</DeviceID>\r\n<StartTime>%s</StartTime>\r\n<EndTime>%s</EndTime>\r\n"
      "<FilePath>%s</FilePath>\r\n<Address>%s</Address>\r\n<Secrecy>0</Secrecy>\r\n"
      "<Type>%s</Type>\r\n<RecorderID>%s</RecorderID>\r\n</Query>\r\n",
      sn, S(deviceId).c_str(), S(startTime).c_str(), S(endTime).c_str(), S(filePath).c_str(),
      S(address).c_str(), ZRRecordTypeWord(code), S(recorderId).c_str());
}

// The fragment is inserted as is; those from ZRControlFragment end in CRLF, so </Control> starts
// on a new line.
std::string ZRManscdpControl(int sn, std::string_view deviceId, std::string_view fragment) {
  return Format(
      "<?xml version=\"1.0\"?>\r\n<Control>\r\n<CmdType>DeviceControl</CmdType>\r\n<SN>%d</SN>\r\n"
      "<DeviceID>%s</DeviceID>\r\n%s</Control>\r\n",
      sn, S(deviceId).c_str(), S(fragment).c_str());
}

std::string ZRManscdpPtzControl(int sn, std::string_view deviceId, std::string_view ptzCmd) {
  return Format(
      "<?xml version=\"1.0\"?>\r\n<Control>\r\n<CmdType>DeviceControl</CmdType>\r\n<SN>%d</SN>\r\n"
      "<DeviceID>%s</DeviceID>\r\n<PTZCmd>%s</PTZCmd>\r\n</Control>\r\n",
      sn, S(deviceId).c_str(), S(ptzCmd).c_str());
}

std::string ZRManscdpAlarmNotify(int sn, std::string_view deviceId, int priority,
                                 std::string_view alarmTime, int alarmMethod) {
  return Format(
      "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Alarm</CmdType>\r\n<SN>%d</SN>\r\n"
      "<DeviceID>%s</DeviceID>\r\n<AlarmPriority>%d</AlarmPriority>\r\n"
      "<AlarmTime>%s</AlarmTime>\r\n<AlarmMethod>%d</AlarmMethod>\r\n</Notify>\r\n",
      sn, S(deviceId).c_str(), priority, S(alarmTime).c_str(), alarmMethod);
}

std::string ZRManscdpKeepalive(int sn, std::string_view deviceId) {
  return Format(
      "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n<SN>%d</SN>\r\n"
      "<DeviceID>%s</DeviceID>\r\n<Status>OK</Status>\r\n</Notify>\r\n",
      sn, S(deviceId).c_str());
}

std::string ZRManscdpAlarmReply(int sn, std::string_view deviceId) {
  return Format(
      "<?xml version=\"1.0\"?>\r\n<Response>\r\n<CmdType>Alarm</CmdType>\r\n<SN>%d</SN>\r\n"
      "<DeviceID>%s</DeviceID>\r\n<Result>OK</Result>\r\n</Response>",
      sn, S(deviceId).c_str());
}

// Maps 1, 2 and 3 to their record type words; any other code asks for all.
const char* ZRRecordTypeWord(int code) {
  switch (code) {
    case 1:
      return "time";
    case 2:
      return "manual";
    case 3:
      return "alarm";
    default:
      return "all";
  }
}

// The scan follows the parser's reading of markup: comments to "-->",
// CDATA to "]]>", other "<!" and "<?" nodes to the first '>', an element
// start when '<' is followed by a letter, '_' or a byte above 126, its
// attribute values quoted only right after '=', and "/>" closing it at once.
// Where the scan ends a node earlier than the parser, it only sees more
// markup, so it may count deeper, never shallower.
int ZRXmlNestingDepth(std::string_view t, int limit) {
  const size_t n = t.size();
  auto startsAt = [&](size_t i, std::string_view what) { return t.substr(i, what.size()) == what; };
  auto skipPast = [&](size_t from, std::string_view end) {
    size_t k = t.find(end, from);
    return k == std::string_view::npos ? n : k + end.size();
  };
  int depth = 0, deepest = 0;
  size_t i = 0;
  while (i < n) {
    if (t[i] != '<') {
      ++i;
      continue;
    }
    if (startsAt(i, "<!--")) {
      i = skipPast(i + 4, "-->");
    } else if (startsAt(i, "<![CDATA[")) {
      i = skipPast(i + 9, "]]>");
    } else if (i + 1 < n && t[i + 1] == '/') {
      // A stray closing tag never drives the depth below zero.
      if (depth > 0) --depth;
      i = skipPast(i + 2, ">");
    } else if (i + 1 < n && (std::isalpha(static_cast<unsigned char>(t[i + 1])) ||
                             t[i + 1] == '_' || static_cast<unsigned char>(t[i + 1]) > 126)) {
      size_t j = i + 1;
      bool selfClosing = false;
      while (j < n) {
        char c = t[j];
        if (c == '>') break;
        if (c == '/' && j + 1 < n && t[j + 1] == '>') {
          selfClosing = true;
          ++j;
          break;
        }
        // Only a quote right after '=' (past any spaces) starts a value, and a '>' or '/' inside
        // that value does not end the tag; an unclosed quote runs to the end of the text.
        if (c == '=') {
          ++j;
          while (j < n && (t[j] == ' ' || t[j] == '\t' || t[j] == '\r' || t[j] == '\n')) ++j;
          if (j < n && (t[j] == '"' || t[j] == '\'')) {
            size_t close = t.find(t[j], j + 1);
            j = close == std::string_view::npos ? n : close + 1;
          }
          continue;
        }
        ++j;
      }
      if (!selfClosing) {
        if (++depth > deepest) deepest = depth;
        // Stops as soon as the limit is passed and returns limit + 1 rather than the full depth;
        // for example, '<a><b><c>' with limit 2 returns 3.
        if (deepest > limit) return limit + 1;
      }
      i = j + 1;
    } else {
      // "<?...", "<!..." and anything else the parser keeps as an unknown node.
      i = skipPast(i + 1, ">");
    }
  }
  return deepest;
}

ZRManscdpDocument::Status ZRManscdpDocument::Parse(std::string_view body) {
  // The document and the BOM flag are reset first, so a failed parse leaves no earlier content
  // behind.
  document_.Clear();
  bom_ = false;
  // The size limit applies to the body as received, BOM included.
  if (body.size() > kManscdpMaxBodyBytes) return Status::kTooLarge;
  if (body.substr(0, 3) == kBom) {
    bom_ = true;
    body.remove_prefix(3);
  }
  // The parser reads up to the first NUL.
  body = body.substr(0, body.find('\0'));
  if (body.empty()) return Status::kEmpty;
  // The depth check runs before the parser sees the text, so a body that is too deep is rejected
  // without being parsed.
  if (ZRXmlNestingDepth(body, kManscdpMaxDepth) > kManscdpMaxDepth) return Status::kTooDeep;
  std::string text(body);
  // Byte-wise: the multi-byte reading of the parser would take GBK bytes for
  // UTF-8 lead bytes and step over markup, or past the end of the text.
  document_.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
  // A body that parses but has no root element also counts as kNoElement.
  if (document_.Error() || !document_.RootElement()) {
    document_.Clear();
    return Status::kNoElement;
  }
  return Status::kOk;
}

std::string ZRManscdpRootName(std::string_view body) {
  ZRManscdpDocument document;
  // Any parse failure gives an empty name.
  if (document.Parse(body) != ZRManscdpDocument::Status::kOk) return {};
  const char* name = document.Root()->Value();
  return name ? name : "";
}

std::string ZRManscdpDocument::Print() const { return ZRPrintXml(document_, bom_); }

// Prints with four-space indents and CRLF line ends, prefixed by the BOM when the parsed body had
// one.
std::string ZRPrintXml(const TiXmlDocument& document, bool bom) {
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\r\n");
  document.Accept(&printer);
  std::string out;
  if (bom) out = kBom;
  out += printer.Str();
  return out;
}

std::string ZRXmlChildText(const TiXmlElement* parent, const char* name) {
  const TiXmlElement* child = parent ? parent->FirstChildElement(name) : nullptr;
  if (!child) return {};
  const TiXmlNode* first = child->FirstChild();
  // Only a text node as the first child counts: an element whose first child is a comment or
  // another element yields an empty string.
  if (!first || !first->ToText() || !first->Value()) return {};
  return first->Value();
}

namespace {

// Collects the children named name, and searches each child's subtree only when a level has none,
// so matches nested under matches are not collected. For Response containing DeviceList containing
// Item, asking for Item at Response finds the Items under DeviceList.
void CollectElements(const TiXmlElement* parent, const char* name,
                     std::vector<const TiXmlElement*>* out) {
  size_t before = out->size();
  for (const TiXmlElement* e = parent->FirstChildElement(name); e;
       e = e->NextSiblingElement(name)) {
    out->push_back(e);
  }
  if (out->size() != before) return;
  for (const TiXmlElement* e = parent->FirstChildElement(); e; e = e->NextSiblingElement()) {
    CollectElements(e, name, out);
  }
}

}  // namespace

std::vector<const TiXmlElement*> ZRXmlElements(const TiXmlElement* parent, const char* name) {
  std::vector<const TiXmlElement*> out;
  if (parent) CollectElements(parent, name, &out);
  return out;
}

TiXmlElement* ZRManscdpSnElement(TiXmlElement* root) {
  std::vector<const TiXmlElement*> found = ZRXmlElements(root, "SN");
  // The first SN found in document order is the one rewritten.
  return found.empty() ? nullptr : const_cast<TiXmlElement*>(found.front());
}

// Going forward, stores the body's SN as command->upperSn and writes newSn; with restore, writes
// the stored upperSn back instead. Returns the reprinted body, or an empty string when the body
// does not parse, has no SN text, or restore has no command.
std::string ZRRewriteSn(std::string_view body, int newSn, ZRGB28181Command* command, bool restore) {
  // command->sn is set before parsing, so it takes newSn even when an empty string is returned.
  if (command && !restore) command->sn = newSn;
  ZRManscdpDocument document;
  if (document.Parse(body) != ZRManscdpDocument::Status::kOk) return {};
  TiXmlElement* sn = ZRManscdpSnElement(document.Root());
  if (!sn) return {};
  TiXmlNode* first = sn->FirstChild();
  TiXmlText* text = first ? first->ToText() : nullptr;
  if (!text) return {};
  int value;
  if (restore) {
    if (!command) return {};
    value = command->upperSn;
  } else {
    value = newSn;
    if (command) command->upperSn = ZRDecimalValue(text->ValueStr());
  }
  text->SetValue(std::to_string(value));
  return document.Print();
}

// Returns the quoted encoding value of the XML declaration, or an empty string when there is none;
// encoding = 'GB2312' gives GB2312, with either quote kind and with spaces or tabs around '='.
std::string ZRXmlDeclaredEncoding(std::string_view body) {
  if (body.substr(0, 3) == kBom) body.remove_prefix(3);
  size_t start = body.find("<?xml");
  if (start == std::string_view::npos) return {};
  size_t end = body.find("?>", start);
  if (end == std::string_view::npos) return {};
  std::string_view decl = body.substr(start, end - start);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  at += 8;
  while (at < decl.size() && (decl[at] == ' ' || decl[at] == '\t')) ++at;
  if (at >= decl.size() || decl[at] != '=') return {};
  ++at;
  while (at < decl.size() && (decl[at] == ' ' || decl[at] == '\t')) ++at;
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
  size_t close = decl.find(decl[at], at + 1);
  if (close == std::string_view::npos) return {};
  return std::string(decl.substr(at + 1, close - at - 1));
}

namespace {

// Converts with iconv; a byte that does not convert becomes '?'. False when
// iconv does not know the character set.
bool Convert(std::string_view text, const char* from, std::string* out) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->clear();
  // Leaves room for GBK text growing from two bytes to three per character; the string grows
  // further if needed.
  out->reserve(text.size() * 3 / 2 + 8);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* dst = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
    out->append(buffer, static_cast<size_t>(dst - buffer));
    // E2BIG only means the buffer filled up; the loop appends what was written and calls iconv
    // again.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL (cut at the end): show one byte as '?' and go on.
      out->push_back('?');
      ++in;
      --inLeft;
      // Resets the conversion state before resuming at the next byte.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return true;
}

bool IsGbFamily(std::string_view encoding) {
  return ZREqualsNoCase(encoding, "GB2312") || ZREqualsNoCase(encoding, "GBK") ||
         ZREqualsNoCase(encoding, "GB18030") || ZREqualsNoCase(encoding, "CP936") ||
         ZREqualsNoCase(encoding, "GB_2312-80") || ZREqualsNoCase(encoding, "EUC-CN");
}

// Valid UTF-8 as it is; otherwise each byte of a broken sequence as '?'.
std::string Utf8OrMarked(std::string_view text) {
  if (ZRIsValidUtf8(text)) return std::string(text);
  std::string out;
  // Converting UTF-8 to UTF-8 turns each bad byte into '?'; if iconv cannot be opened, the raw
  // text is returned.
  if (!Convert(text, "UTF-8", &out)) return std::string(text);
  return out;
}

}  // namespace

// Converts a body to UTF-8 for display, choosing the source set from the declared encoding. GB
// names, and undeclared text that is not valid UTF-8, go through GB18030. Declared UTF-8 is
// checked and marked. Any other name is handed to iconv, with marked UTF-8 as the fallback when
// iconv does not know the set.
std::string ZRToDisplayText(std::string_view text, std::string_view encoding) {
  std::string out;
  if (IsGbFamily(encoding)) {
    // GB18030 reads every GB2312 and GBK text the same.
    if (Convert(text, "GB18030", &out)) return out;
    return Utf8OrMarked(text);
  }
  if (encoding.empty()) {
    // Devices that declare nothing write GBK as often as UTF-8.
    if (ZRIsValidUtf8(text)) return std::string(text);
    if (Convert(text, "GB18030", &out)) return out;
    return Utf8OrMarked(text);
  }
  if (ZREqualsNoCase(encoding, "UTF-8") || ZREqualsNoCase(encoding, "UTF8")) {
    return Utf8OrMarked(text);
  }
  if (Convert(text, std::string(encoding).c_str(), &out)) return out;
  return Utf8OrMarked(text);
}

std::string ZRManscdpDisplayText(std::string_view body) {
  return ZRToDisplayText(body, ZRXmlDeclaredEncoding(body));
}
