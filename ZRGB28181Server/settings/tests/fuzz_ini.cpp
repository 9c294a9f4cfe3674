// Feeds arbitrary bytes to the INI reader and exercises every operation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZRIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRIniFile ini;
  ini.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  ini.GetString("本地服务器", "地址", "x");
  ini.GetInt("本地服务器", "端口", 5060);
  ini.Get("s", "k");
  ini.Set("本地服务器", "端口", "5060");
  ini.Set("new", "k", "v");
  ZRIniFile again;
  again.Parse(ini.Serialize());
  return 0;
}
