// The Debian package as an operator gets it: its files, dependencies and
// maintainer scripts, and the program taken out of it (dpkg-deb -x into a
// temporary folder, never installed) running with the shipped settings.
#include <gtest/gtest.h>
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "ZRIniFile.h"
#include "ZRSettings.h"
#include "ZRTestPorts.h"
#include "ZRTestProcess.h"
#include "ZRTestSipp.h"

namespace {

const std::string kPackage = ZR_PACKAGE_FILE;
const std::string kProgram = "/usr/bin/ZRGB28181Server";
const std::string kLibDir = "/usr/lib/zrgb28181";
const std::string kUnit = "/usr/lib/systemd/system/zrgb28181.service";
const std::string kSettings = "/etc/zrgb28181/config.ini";

struct Result {
  int status = -1;
  std::string output;  // stdout and stderr together
};

Result Shell(const std::string& command) {
  Result r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string item; std::getline(s, item, sep);) {
    item.erase(0, item.find_first_not_of(" \t\n"));
    item.erase(item.find_last_not_of(" \t\n") + 1);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// Package names of the Depends field, versions left out.
std::vector<std::string> Depends() {
  std::vector<std::string> names;
  for (const std::string& d : Split(Shell("dpkg-deb -f '" + kPackage + "' Depends").output, ',')) {
    names.push_back(d.substr(0, d.find_first_of(" (")));
  }
  return names;
}

// The Debian packages that hold files of this machine, found with one run
// of dpkg -S (it reads the whole package database each time). A file is
// named by its path or by "*/" and its name; /lib is /usr/lib, and dpkg
// knows a file by one of the two.
std::map<std::string, std::string> OwnersOf(const std::vector<std::string>& files) {
  std::string command = "dpkg -S";
  for (const std::string& f : files) {
    command += " '" + f + "'";
    if (f.rfind("/lib/", 0) == 0) command += " '/usr" + f + "'";
  }
  std::vector<std::pair<std::string, std::string>> found;  // path, package
  for (const std::string& line : Split(Shell(command).output, '\n')) {
    const size_t colon = line.find(": /");
    if (colon == std::string::npos) continue;
    found.emplace_back(line.substr(colon + 2), line.substr(0, line.find_first_of(":,")));
  }
  std::map<std::string, std::string> owners;
  for (const std::string& f : files) {
    for (const auto& [path, package] : found) {
      const bool byName = f.rfind("*/", 0) == 0 && path.size() >= f.size() - 1 &&
                          path.compare(path.size() - (f.size() - 1), f.size() - 1, f, 1) == 0;
      if (path == f || path == "/usr" + f || byName) owners[f] = package;
    }
  }
  return owners;
}

// The package unpacked once for all tests of this program.
class Unpacked : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zr_package_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(Shell("dpkg-deb -x '" + kPackage + "' '" + root_ + "/files'").status, 0)
        << "no package " << kPackage;
    ASSERT_EQ(Shell("dpkg-deb -e '" + kPackage + "' '" + root_ + "/control'").status, 0);
  }
  static void TearDownTestSuite() {
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }
  static std::string Files(const std::string& path) { return root_ + "/files" + path; }
  static std::string Control(const std::string& name) { return root_ + "/control/" + name; }

  static std::string root_;
};
std::string Unpacked::root_;

TEST(Package, NameVersionAndArchitecture) {
  const std::string arch = Split(Shell("dpkg --print-architecture").output, '\n').at(0);
  EXPECT_NE(kPackage.find("/zrgb28181_" ZR_VERSION "_" + arch + ".deb"), std::string::npos)
      << kPackage;
  EXPECT_EQ(Shell("dpkg-deb -f '" + kPackage + "' Package Version Architecture").output,
            "Package: zrgb28181\nVersion: " ZR_VERSION "\nArchitecture: " + arch + "\n");
}

TEST(Package, HoldsTheProgramLibrariesUnitAndSettings) {
  Result list = Shell("dpkg-deb -c '" + kPackage + "'");
  ASSERT_EQ(list.status, 0) << list.output;
  std::map<std::string, std::string> files;  // path -> "mode owner/group"
  for (const std::string& line : Split(list.output, '\n')) {
    auto fields = Split(line, ' ');
    ASSERT_GE(fields.size(), 6u) << line;
    std::string path = fields.back().substr(1);  // "./usr/..." -> "/usr/..."
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    files[path] = fields[0] + " " + fields[1];
  }
  std::vector<std::string> expected = {kProgram, kUnit, kSettings,
                                       "/usr/share/applications/zrgb28181-console.desktop",
                                       "/usr/share/icons/hicolor/scalable/apps/zrgb28181.svg"};
  for (const std::string& lib : Split(ZR_PACKAGE_LIBRARIES, ',')) {
    expected.push_back(kLibDir + "/lib" + lib + ".so");
  }
  for (const std::string& path : expected) EXPECT_EQ(files.count(path), 1u) << path;
  EXPECT_EQ(files[kProgram], "-rwxr-xr-x root/root");
  // The settings hold passwords.
  EXPECT_EQ(files[kSettings], "-rw-r----- root/root");
  // Nothing of the build besides: no test or benchmark program, no header.
  for (const auto& entry : files) {
    const std::string& path = entry.first;
    if (path.rfind("/usr/bin/", 0) == 0) {
      EXPECT_EQ(path, kProgram);
    }
    EXPECT_EQ(path.find("test"), std::string::npos) << path;
    EXPECT_EQ(path.find("bench"), std::string::npos) << path;
    EXPECT_EQ(path.find("/include"), std::string::npos) << path;
  }
}

TEST(Package, ControlNamesConffileAndMaintainerScripts) {
  Result info = Shell("dpkg-deb -I '" + kPackage + "'");
  ASSERT_EQ(info.status, 0) << info.output;
  for (const char* part : {"conffiles", "postinst", "prerm", "postrm", "Depends:"}) {
    EXPECT_NE(info.output.find(part), std::string::npos) << part << " in\n" << info.output;
  }
}

TEST_F(Unpacked, DependsOnEveryPackageItLoadsOnce) {
  const std::vector<std::string> depends = Depends();
  std::set<std::string> unique(depends.begin(), depends.end());
  EXPECT_EQ(unique.size(), depends.size())
      << Shell("dpkg-deb -f '" + kPackage + "' Depends").output;

  // What the program and the libraries link: the packages holding those
  // libraries on this machine.
  std::vector<std::string> elf = {Files(kProgram)};
  for (const std::string& lib : Split(ZR_PACKAGE_LIBRARIES, ',')) {
    elf.push_back(Files(kLibDir + "/lib" + lib + ".so"));
  }
  std::set<std::string> needed;
  for (const std::string& file : elf) {
    Result r = Shell("ldd '" + file + "'");
    ASSERT_EQ(r.status, 0) << file << "\n" << r.output;
    EXPECT_EQ(r.output.find("not found"), std::string::npos) << file << "\n" << r.output;
    // Only what the file names itself (DT_NEEDED): the libraries those pull in
    // are the business of their own packages' dependencies.
    Result dyn = Shell("readelf -d '" + file + "'");
    ASSERT_EQ(dyn.status, 0) << file << "\n" << dyn.output;
    std::set<std::string> direct;
    std::smatch m;
    std::string rest = dyn.output;
    // " 0x0000000000000001 (NEEDED)  Shared library: [libosip2.so.15]"
    const std::regex needed_line("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]");
    while (std::regex_search(rest, m, needed_line)) {
      direct.insert(m[1]);
      rest = m.suffix();
    }
    rest = r.output;
    // "libosip2.so.15 => /lib/x86_64-linux-gnu/libosip2.so.15 (0x...)"
    const std::regex line("(\\S+) => (/\\S+)");
    while (std::regex_search(rest, m, line)) {
      const std::string soname = m[1];
      const std::string path = m[2];
      if (direct.count(soname) && path.find(root_) != 0) needed.insert(path);
      rest = m.suffix();
    }
  }
  EXPECT_FALSE(needed.empty());
  // FFmpeg is opened at run time by soname: the packages that hold those
  // sonames belong to the dependencies as well.
  const std::string sonames[] = {"libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
                                 "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR),
                                 "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
                                 "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR),
                                 "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR)};
  std::vector<std::string> files(needed.begin(), needed.end());
  for (const std::string& soname : sonames) files.push_back("*/" + soname);
  const std::map<std::string, std::string> owners = OwnersOf(files);
  for (const std::string& file : files) {
    auto owner = owners.find(file);
    ASSERT_NE(owner, owners.end()) << file;
    EXPECT_EQ(unique.count(owner->second), 1u) << owner->second << " for " << file;
  }
  for (const char* known : {"libosip2", "libtinyxml", "libssl", "libjemalloc"}) {
    EXPECT_TRUE(std::any_of(depends.begin(), depends.end(), [&](const std::string& d) {
      return d.rfind(known, 0) == 0;
    })) << known;
  }

  // The maintainer scripts create the service's user.
  EXPECT_EQ(unique.count("adduser"), 1u);
}

TEST_F(Unpacked, MaintainerScriptsCreateTheUserAndHandTheSettingsFolderToIt) {
  EXPECT_EQ(ReadAll(Control("conffiles")), kSettings + "\n");
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    Result r = Shell("sh -n '" + Control(script) + "'");
    EXPECT_EQ(r.status, 0) << script << "\n" << r.output;
    EXPECT_EQ(access(Control(script).c_str(), X_OK), 0) << script;
  }
  const std::string postinst = ReadAll(Control("postinst"));
  EXPECT_NE(postinst.find("adduser --system --group"), std::string::npos) << postinst;
  EXPECT_NE(postinst.find("chown root:zrgb28181 /etc/zrgb28181"), std::string::npos);
  EXPECT_NE(ReadAll(Control("prerm")).find("systemctl disable --now zrgb28181.service"),
            std::string::npos);
}

TEST_F(Unpacked, ProgramAndLibrariesFindEachOtherThroughTheirRunpath) {
  Result r = Shell("readelf -d '" + Files(kProgram) + "'");
  EXPECT_NE(r.output.find("(RUNPATH)            Library runpath: [$ORIGIN/../lib/zrgb28181]"),
            std::string::npos)
      << r.output;
  for (const std::string& lib : Split(ZR_PACKAGE_LIBRARIES, ',')) {
    const std::string file = Files(kLibDir + "/lib" + lib + ".so");
    r = Shell("readelf -d '" + file + "'");
    EXPECT_NE(r.output.find("Library runpath: [$ORIGIN]"), std::string::npos) << r.output;
    // Our libraries resolve inside the unpacked folder, never in the build tree.
    r = Shell("env -u LD_LIBRARY_PATH ldd '" + file + "'");
    std::smatch m;
    std::string rest = r.output;
    const std::regex ours("(libZR\\S+\\.so) => (\\S+)");
    while (std::regex_search(rest, m, ours)) {
      EXPECT_EQ(m[2].str(), Files(kLibDir + "/" + m[1].str())) << file;
      rest = m.suffix();
    }
  }
  // Stripped: the normal build carries debugging information.
  r = Shell("readelf -S '" + Files(kProgram) + "'");
  EXPECT_EQ(r.output.find(".debug_info"), std::string::npos);
}

TEST_F(Unpacked, UnitRunsTheHeadlessServerAsItsOwnUser) {
  const std::string unit = ReadAll(Files(kUnit));
  const std::string lines[] = {
      "User=zrgb28181",
      "ExecStartPre=" + kProgram + " --check-config " + kSettings,
      "ExecStart=" + kProgram + " --headless --config " + kSettings,
      "Restart=on-failure",
      "KillSignal=SIGTERM",
      "AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_SYS_NICE",
      "StandardOutput=journal",
      "ReadWritePaths=/etc/zrgb28181",
  };
  for (const std::string& line : lines) {
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << unit;
  }
  if (Shell("command -v systemd-analyze").status != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  // Verified with the program's path in the unpacked tree, where it exists.
  // A value systemd ignores is only a warning: the output must be silent.
  std::string copy = unit;
  for (size_t at = 0; (at = copy.find(kProgram, at)) != std::string::npos;) {
    copy.replace(at, kProgram.size(), Files(kProgram));
    at += Files(kProgram).size();
  }
  ASSERT_EQ(mkdir((root_ + "/verify").c_str(), 0755), 0);
  const std::string file = root_ + "/verify/zrgb28181.service";
  std::ofstream(file) << copy;
  Result r = Shell("systemd-analyze verify '" + file + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("zrgb28181.service"), std::string::npos) << r.output;
}

TEST_F(Unpacked, SampleSettingsHoldEveryDefaultOnLoopbackWithAComment) {
  const std::string text = ReadAll(Files(kSettings));
  EXPECT_EQ(text, ReadAll(ZR_SAMPLE_SETTINGS));
  ZRIniFile ini;
  ini.Parse(text);
  EXPECT_EQ(ini.SourceEncoding(), ZRIniFile::Encoding::kUtf8);
  EXPECT_EQ(text.find("\r"), std::string::npos);

  // Every key line follows a comment line.
  std::vector<std::string> lines = Split(text, '\n');
  int keys = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i][0] == ';' || lines[i][0] == '[') continue;
    ++keys;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(lines[i - 1][0], ';') << lines[i];
  }
  // Read as the server reads it: the defaults but for the addresses (and
  // the upper platform's port, which would otherwise be this server).
  ZRSettings read;
  ASSERT_TRUE(LoadSettings(Files(kSettings), &read));
  ZRSettings expected;
  expected.local.address = expected.upper.address = "127.0.0.1";
  expected.mediaReceiver.address = expected.mediaServer.address = "127.0.0.1";
  expected.upper.port = 5061;
  // Every key the server writes is in the file: saving the defaults into an
  // empty file gives as many keys.
  char tmpl[] = "/tmp/zr_package_keys_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string all = std::string(tmpl) + "/all.ini";
  ASSERT_TRUE(SaveSettings(all, expected));
  int written = 0;
  for (const std::string& line : Split(ReadAll(all), '\n')) written += line[0] != '[';
  std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
  EXPECT_EQ(keys, written);

  ASSERT_TRUE(SaveSettings(root_ + "/read.ini", read));
  ASSERT_TRUE(SaveSettings(root_ + "/expected.ini", expected));
  EXPECT_EQ(ReadAll(root_ + "/read.ini"), ReadAll(root_ + "/expected.ini"));
}

TEST_F(Unpacked, ProgramChecksAndRunsTheSampleSettingsAndADeviceRegisters) {
  const std::string program = Files(kProgram);
  Result version = Shell("env -u LD_LIBRARY_PATH '" + program + "' --version");
  EXPECT_EQ(version.output, "ZRGB28181Server " ZR_VERSION "\n");
  Result check =
      Shell("env -u LD_LIBRARY_PATH '" + program + "' --check-config '" + Files(kSettings) + "'");
  EXPECT_EQ(check.status, 0) << check.output;

  // The sample on ports of this test's own, so that it meets no other
  // server on this machine; every other value as shipped.
  const int sipPort = zrtest::FreeLoopbackPortBlock();
  const int mediaPort = zrtest::FreeLoopbackPortBlock();
  ASSERT_GT(sipPort, 0);
  ASSERT_GT(mediaPort, 0);
  ZRIniFile ini;
  ini.Parse(ReadAll(Files(kSettings)));
  ini.SetInt("本地服务器", "端口", sipPort);
  ini.SetInt("媒体接收者", "端口", mediaPort);
  const std::string settings = Files("/etc/zrgb28181/run.ini");
  ASSERT_TRUE(ini.Save(settings));
  const std::string before = ReadAll(settings);
  ZRSettings s;
  ASSERT_TRUE(LoadSettings(settings, &s));

  zrtest::Process server({program, "--headless", "--config", settings}, root_ + "/server.txt");
  ASSERT_TRUE(server.WaitForText("listening on 127.0.0.1:" + std::to_string(sipPort), 10000))
      << server.Output();

  // A second server on the same port fails instead of idling without a
  // socket, so that systemd reports it and restarts it (Restart=on-failure).
  {
    zrtest::Process second({program, "--headless", "--config", settings}, root_ + "/second.txt");
    EXPECT_EQ(second.WaitOrKill(10000), 1) << second.Output();
    EXPECT_NE(second.Output().find("cannot listen on 127.0.0.1"), std::string::npos);
  }

  const std::string device = "34020000001320000001";
  const std::string csv = root_ + "/device.csv";
  std::ofstream(csv) << "SEQUENTIAL\n"
                     << device << ";" << s.local.id << ";" << s.local.realm << ";"
                     << s.local.password << ";\n";
  zrtest::Process sipp(zrtest::SippArgs(ZR_SIPP_SCENARIO)
                           .Remote(sipPort)
                           .Add({"-inf", csv, "-m", "1", "-timeout", "20s", "-timeout_error",
                                 "-recv_timeout", "5000", "-au", device, "-ap", s.local.password})
                           .Build(),
                       root_ + "/sipp.txt");
  EXPECT_EQ(sipp.WaitOrKill(30000), 0) << sipp.Output();

  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitOrKill(10000), 0) << server.Output();
  const std::string log = server.Output();
  EXPECT_TRUE(std::regex_search(log, std::regex("\\n[0-9-]{10} [0-9:.]{12}\\t注册\\t" + device)))
      << log;
  // The server wrote its settings back at exit without changing a byte:
  // the installed file stays the conffile as shipped.
  EXPECT_EQ(ReadAll(settings), before);
}

}  // namespace
