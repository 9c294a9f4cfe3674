#include "ZRIniFile.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ZRText.h"

namespace {

constexpr size_t npos = std::string::npos;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsComment(std::string_view trimmed) {
  return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// Section name of a header line "[name]", or nullopt.
std::optional<std::string_view> SectionName(std::string_view line) {
  std::string_view t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

// Key and value of a "key=value" line, or nullopt for other lines.
bool SplitKey(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view t = Trim(line);
  if (t.empty() || IsComment(t) || t.front() == '[') return false;
  size_t eq = t.find('=');
  if (eq == npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

// One line of a value as it may be written: nothing from a line break on.
std::string_view SingleLine(std::string_view v) {
  size_t br = v.find_first_of("\r\n");
  return br == npos ? v : v.substr(0, br);
}

}  // namespace

std::optional<std::string> ZRGbkToUtf8(std::string_view bytes) {
  // CP936 is GBK as Windows writes it (with 0x80 as the euro sign).
  for (const char* from : {"CP936", "GB18030"}) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) continue;
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    bool ok = true;
    while (inLeft > 0) {
      if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1)) {
        if (errno == E2BIG) {
          size_t used = static_cast<size_t>(dst - out.data());
          out.resize(out.size() * 2);
          dst = out.data() + used;
          outLeft = out.size() - used;
          continue;
        }
        ok = false;  // EILSEQ or EINVAL: not this encoding
        break;
      }
    }
    iconv_close(cd);
    if (ok) {
      out.resize(static_cast<size_t>(dst - out.data()));
      return out;
    }
  }
  return std::nullopt;
}

bool ZRIniFile::Load(const std::string& path, bool* missing, std::string* error) {
  if (missing) *missing = false;
  Parse("");
  auto fail = [&](int err) {
    if (missing) *missing = (err == ENOENT);
    if (error) *error = path + ": " + std::strerror(err);
    return false;
  };
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return fail(err);
  }
  std::string bytes;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return fail(err);
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  Parse(bytes);
  return true;
}

void ZRIniFile::Parse(std::string_view bytes) {
  lines_.clear();
  bom_ = false;
  eol_ = "\n";
  finalEol_ = true;
  encoding_ = Encoding::kUtf8;
  std::string text;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bom_ = true;
    bytes.remove_prefix(3);
    text.assign(bytes);
  } else if (ZRIsValidUtf8(bytes)) {
    text.assign(bytes);
  } else if (auto converted = ZRGbkToUtf8(bytes)) {
    encoding_ = Encoding::kGbk;
    text = std::move(*converted);
  } else {
    // Neither: keep the bytes as they are so that a save loses nothing.
    encoding_ = Encoding::kUnknown;
    text.assign(bytes);
  }
  size_t firstLf = text.find('\n');
  if (firstLf != npos && firstLf > 0 && text[firstLf - 1] == '\r') eol_ = "\r\n";
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == npos ? text.size() : lf;
    size_t lineEnd = end;
    if (lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
    lines_.emplace_back(text, start, lineEnd - start);
    if (lf == npos) {
      finalEol_ = false;
      break;
    }
    start = lf + 1;
  }
}

std::string ZRIniFile::Serialize() const {
  std::string out;
  if (bom_) out = "\xEF\xBB\xBF";
  for (size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i];
    if (i + 1 < lines_.size() || finalEol_) out += eol_;
  }
  return out;
}

bool ZRIniFile::Save(const std::string& path, std::string* error) const {
  // Write through a symbolic link to the file it names.
  std::string target = path;
  if (char* real = realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  std::string tmp = target + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  auto fail = [&](const std::string& what, int err) {
    if (error) *error = what + ": " + std::strerror(err);
    return false;
  };
  if (fd < 0) return fail(target, errno);
  struct stat st;
  mode_t mode = 0644;
  if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  fchmod(fd, mode);
  std::string bytes = Serialize();
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      unlink(tmp.c_str());
      return fail(target, err);
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return fail(target, err);
  }
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return fail(target, err);
  }
  return true;
}

size_t ZRIniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto name = SectionName(lines_[i]);
    if (name && ZREqualsNoCase(*name, Trim(section))) return i;
  }
  return npos;
}

size_t ZRIniFile::FindKey(size_t sectionLine, std::string_view key) const {
  for (size_t i = sectionLine + 1; i < lines_.size(); ++i) {
    if (SectionName(lines_[i])) break;
    std::string_view k, v;
    if (SplitKey(lines_[i], &k, &v) && ZREqualsNoCase(k, Trim(key))) return i;
  }
  return npos;
}

std::optional<std::string> ZRIniFile::Get(std::string_view section, std::string_view key) const {
  size_t s = FindSection(section);
  if (s == npos) return std::nullopt;
  size_t k = FindKey(s, key);
  if (k == npos) return std::nullopt;
  std::string_view name, value;
  SplitKey(lines_[k], &name, &value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::string ZRIniFile::GetString(std::string_view section, std::string_view key,
                                 std::string_view def, size_t maxBytes) const {
  auto v = Get(section, key);
  return ZRCutUtf8(v ? std::string_view(*v) : def, maxBytes);
}

int ZRIniFile::GetInt(std::string_view section, std::string_view key, int def) const {
  auto v = Get(section, key);
  if (!v) return def;
  return ZRLeadingDecimal(*v).value_or(def);
}

void ZRIniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string line = std::string(Trim(key)) + "=" + std::string(SingleLine(value));
  size_t s = FindSection(section);
  if (s == npos) {
    lines_.push_back("[" + std::string(Trim(section)) + "]");
    lines_.push_back(std::move(line));
    finalEol_ = true;
    return;
  }
  size_t k = FindKey(s, key);
  if (k != npos) {
    lines_[k] = std::move(line);
    return;
  }
  // After the last key of the section (blank lines and comments that follow
  // it belong to what comes next).
  size_t insertAt = s + 1;
  for (size_t i = s + 1; i < lines_.size() && !SectionName(lines_[i]); ++i) {
    std::string_view k2, v2;
    if (SplitKey(lines_[i], &k2, &v2)) insertAt = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
  if (insertAt == lines_.size() - 1) finalEol_ = true;
}

void ZRIniFile::SetInt(std::string_view section, std::string_view key, int value) {
  Set(section, key, std::to_string(value));
}
