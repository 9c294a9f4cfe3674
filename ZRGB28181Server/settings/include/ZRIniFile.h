// INI files in the format of the Windows profile functions, read and written
// in place so that comments, blank lines and keys we do not know survive a
// save. Text is kept as UTF-8; a file written in GBK (the Windows program's
// ANSI code page) is recognised on loading and converted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZRIniFile {
 public:
  enum class Encoding { kUtf8, kGbk, kUnknown };

  // Reads the file. A missing file leaves an empty document and returns
  // false with *missing set; any other read error returns false too.
  bool Load(const std::string& path, bool* missing = nullptr, std::string* error = nullptr);
  // Takes the bytes of a file (UTF-8 with or without BOM, or GBK).
  void Parse(std::string_view bytes);

  // Writes the document as UTF-8 through a temporary file in the same
  // folder renamed over the target, so a failed write leaves the old file.
  bool Save(const std::string& path, std::string* error = nullptr) const;
  std::string Serialize() const;

  // Value of the first key of the first section with these names (both
  // compared without regard to ASCII letter case), blanks around it removed
  // and one pair of enclosing quotes (' or ") stripped. Empty when absent.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // GetPrivateProfileString: the value, or the default when the key is
  // absent, cut to its first maxBytes bytes (never inside a UTF-8 character).
  std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                        size_t maxBytes = 259) const;

  // GetPrivateProfileInt: optional blanks and sign, then the leading decimal
  // digits; a key that is absent or has no leading digit gives the default.
  // Values beyond the int range saturate.
  int GetInt(std::string_view section, std::string_view key, int def) const;

  // WritePrivateProfileString: replaces the first such key, or adds the key
  // at the end of its section, or the section at the end of the file.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  void SetInt(std::string_view section, std::string_view key, int value);

  Encoding SourceEncoding() const { return encoding_; }

 private:
  // Index of the line holding the section header, or npos.
  size_t FindSection(std::string_view section) const;
  // Index of the key line inside the section starting at sectionLine, or npos.
  size_t FindKey(size_t sectionLine, std::string_view key) const;

  std::vector<std::string> lines_;
  std::string eol_ = "\n";
  bool bom_ = false;
  bool finalEol_ = true;
  Encoding encoding_ = Encoding::kUtf8;
};

// Converts GBK (Windows code page 936) bytes to UTF-8; nullopt when the bytes
// are not valid GBK.
std::optional<std::string> ZRGbkToUtf8(std::string_view bytes);
