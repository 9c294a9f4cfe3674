/*
 * Tests of ZRIniFile. They cover Windows-style reading (case-insensitive names, trimmed and
 * unquoted values, the first section and key win), integer reads, the 259-byte cut, and edits that
 * keep untouched lines and line ends. They also cover GBK and UTF-8 detection with UTF-8 output,
 * and saving to disk. Each test builds its own ZRIniFile; the file tests work in a fresh TempDir
 * and delete what they create.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ZRTestTempDir.h"
#include "ZRIniFile.h"

namespace {

// Binary mode keeps "\r\n" intact so saved bytes compare exactly.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of the statement, before the caller
  // reads the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(IniFile, ReadsKeysWithWindowsRules) {
  ZRIniFile ini;
  ini.Parse(
      "; comment\n"
      "orphan=1\n"
      "[Sys]\n"
      "  Name = value with blanks  \n"
      "Quoted=\"  padded  \"\n"
      "Single='x'\n"
      "Half=\"x\n"
      "Empty=\n"
      "Name=second\n"
      "[sys]\n"
      "Other=from the second section\n");
  // The later "Name=second" in the same section does not replace the first value.
  EXPECT_EQ(ini.Get("sys", "name"), "value with blanks");
  EXPECT_EQ(ini.Get("SYS", "Quoted"), "  padded  ");
  EXPECT_EQ(ini.Get("Sys", "Single"), "x");
  // An unmatched quote is kept as part of the value.
  EXPECT_EQ(ini.Get("Sys", "Half"), "\"x");
  EXPECT_EQ(ini.Get("Sys", "Empty"), "");
  // The first section of a name is the one that counts.
  EXPECT_EQ(ini.Get("Sys", "Other"), std::nullopt);
  // "orphan" comes before any section header, so no section holds it.
  EXPECT_EQ(ini.Get("Sys", "orphan"), std::nullopt);
  EXPECT_EQ(ini.Get("Nope", "Name"), std::nullopt);
  EXPECT_EQ(ini.GetString("Sys", "Missing", "def"), "def");
  // The default is used only for an absent key; a present empty value stays empty.
  EXPECT_EQ(ini.GetString("Sys", "Empty", "def"), "");
}

// Like ZRLeadingDecimal: "5061abc" gives 5061 and " 42 " gives 42, while "abc" and an empty value
// give the default.
TEST(IniFile, GetIntTakesLeadingDigitsElseDefault) {
  ZRIniFile ini;
  ini.Parse("[s]\na=5060\nb=5061abc\nc=abc\nd=\ne= 42 \nf=-3\n");
  EXPECT_EQ(ini.GetInt("s", "a", 1), 5060);
  EXPECT_EQ(ini.GetInt("s", "b", 1), 5061);
  EXPECT_EQ(ini.GetInt("s", "c", 1), 1);
  EXPECT_EQ(ini.GetInt("s", "d", 1), 1);
  EXPECT_EQ(ini.GetInt("s", "e", 1), 42);
  EXPECT_EQ(ini.GetInt("s", "f", 1), -3);
  EXPECT_EQ(ini.GetInt("s", "absent", 77), 77);
}

TEST(IniFile, StringsAreCutAt259Bytes) {
  ZRIniFile ini;
  std::string longValue(300, 'x');
  ini.Parse("[s]\nk=" + longValue + "\nexact=" + std::string(259, 'y') + "\n");
  EXPECT_EQ(ini.GetString("s", "k", ""), std::string(259, 'x'));
  EXPECT_EQ(ini.GetString("s", "exact", ""), std::string(259, 'y'));
  // A default longer than the buffer is cut too.
  EXPECT_EQ(ini.GetString("s", "none", longValue).size(), 259u);
}

// The spelling passed to Set replaces the stored key ("x" becomes "X"). A new key goes after the
// section's last key and before its blank line, a new section goes at the end, and "\r\n" is
// copied from the document.
TEST(IniFile, SetKeepsCommentsUnknownKeysAndLineEnds) {
  ZRIniFile ini;
  ini.Parse("; top\r\n[a]\r\nx=1\r\n; keep me\r\nunknown=yes\r\n\r\n[b]\r\ny=2\r\n");
  ini.Set("A", "X", "10");
  ini.Set("a", "new", "n");
  ini.Set("c", "z", "3");
  ini.SetInt("b", "y", -5);
  EXPECT_EQ(ini.Serialize(),
            "; top\r\n[a]\r\nX=10\r\n; keep me\r\nunknown=yes\r\nnew=n\r\n\r\n[b]\r\ny=-5\r\n"
            "[c]\r\nz=3\r\n");
}

TEST(IniFile, SetOnEmptyDocumentAndWithoutFinalLineEnd) {
  ZRIniFile ini;
  ini.Parse("");
  ini.Set("s", "k", "v");
  // With no line end to copy, "\n" is used.
  EXPECT_EQ(ini.Serialize(), "[s]\nk=v\n");
  ZRIniFile tail;
  tail.Parse("[s]\nk=v");
  tail.Set("s", "k2", "w");
  // A last line with no line end gets one before the new key is appended.
  EXPECT_EQ(tail.Serialize(), "[s]\nk=v\nk2=w\n");
  // A value cannot break the line structure.
  tail.Set("s", "k", "one\ntwo");
  EXPECT_EQ(tail.Get("s", "k"), "one");
}

// Lookups use UTF-8 names even though the bytes are GBK; Serialize converts to UTF-8 and keeps
// "\r\n".
TEST(IniFile, RecognisesGbkAndWritesUtf8) {
  // "[系统]\r\n工作协议=1\r\n[本地服务器]\r\n地址=本机\r\n" in GBK.
  const std::string gbk =
      "[\xCF\xB5\xCD\xB3]\r\n\xB9\xA4\xD7\xF7\xD0\xAD\xD2\xE9=1\r\n"
      "[\xB1\xBE\xB5\xD8\xB7\xFE\xCE\xF1\xC6\xF7]\r\n\xB5\xD8\xD6\xB7=\xB1\xBE\xBB\xFA\r\n";
  ZRIniFile ini;
  ini.Parse(gbk);
  EXPECT_EQ(ini.SourceEncoding(), ZRIniFile::Encoding::kGbk);
  EXPECT_EQ(ini.GetInt("系统", "工作协议", 0), 1);
  EXPECT_EQ(ini.Get("本地服务器", "地址"), "本机");
  EXPECT_EQ(ini.Serialize(), "[系统]\r\n工作协议=1\r\n[本地服务器]\r\n地址=本机\r\n");
}

TEST(IniFile, Utf8WithBomKeepsBom) {
  ZRIniFile ini;
  ini.Parse("\xEF\xBB\xBF[系统]\n工作协议=2\n");
  EXPECT_EQ(ini.SourceEncoding(), ZRIniFile::Encoding::kUtf8);
  EXPECT_EQ(ini.GetInt("系统", "工作协议", 0), 2);
  // The byte order mark read in is written back.
  EXPECT_EQ(ini.Serialize(), "\xEF\xBB\xBF[系统]\n工作协议=2\n");
}

TEST(IniFile, BytesInNoKnownEncodingSurviveUnchanged) {
  // 0xFF is neither UTF-8 nor GBK.
  const std::string odd = "[s]\nk=\xFF\xFF\n";
  ZRIniFile ini;
  ini.Parse(odd);
  EXPECT_EQ(ini.SourceEncoding(), ZRIniFile::Encoding::kUnknown);
  // Text in no known encoding is written back byte for byte.
  EXPECT_EQ(ini.Serialize(), odd);
}

TEST(IniFile, LoadMissingFileAndSaveRoundTrip) {
  zrtest::TempDir temp("zr_ini");
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path();
  std::string path = dir + "/a.ini";
  ZRIniFile ini;
  bool missing = false;
  // Load returns false on a missing file and reports it through *missing.
  EXPECT_FALSE(ini.Load(path, &missing));
  EXPECT_TRUE(missing);
  ini.Set("s", "k", "v");
  std::string error;
  // Save creates the file, and a second ZRIniFile loads it back.
  ASSERT_TRUE(ini.Save(path, &error)) << error;
  EXPECT_EQ(ReadAll(path), "[s]\nk=v\n");
  ZRIniFile again;
  ASSERT_TRUE(again.Load(path, &missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(again.Get("s", "k"), "v");
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(IniFile, SaveThroughSymlinkAndKeepsMode) {
  zrtest::TempDir temp("zr_ini");
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path();
  std::string real = dir + "/real.ini";
  std::string link = dir + "/link.ini";
  WriteAll(real, "[s]\nk=1\n");
  chmod(real.c_str(), 0600);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ZRIniFile ini;
  ASSERT_TRUE(ini.Load(link));
  ini.Set("s", "k", "2");
  // Saving through the link writes the target and leaves the link a link.
  ASSERT_TRUE(ini.Save(link));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadAll(real), "[s]\nk=2\n");
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The target's 0600 mode survives the save.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unlink(link.c_str());
  unlink(real.c_str());
  rmdir(dir.c_str());
}

TEST(IniFile, SaveFailureIsReportedAndNothingIsLost) {
  ZRIniFile ini;
  ini.Set("s", "k", "v");
  std::string error;
  EXPECT_FALSE(ini.Save("/nonexistent-dir-zr/x.ini", &error));
  // The error text names the path, and the data in memory is left as it was.
  EXPECT_NE(error.find("/nonexistent-dir-zr/x.ini"), std::string::npos);
  EXPECT_EQ(ini.Get("s", "k"), "v");
}
