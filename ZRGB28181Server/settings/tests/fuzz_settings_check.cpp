// Feeds arbitrary bytes as a settings file to --check-config: every value
// is parsed as a number, an address or an ID. The file lives in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZRSettingsCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("settings", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    return 0;
  }
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  for (const ZRSettingsFault& f :
       ZRCheckSettingsFile(path, [](const std::string& a) { return a.size() % 2 == 0; })) {
    ZRFormatSettingsFault(f);
  }
  return 0;
}
