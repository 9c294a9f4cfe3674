// ZRGB28181Server entry point.
#include <cstdio>
#include <cstring>
#include <string>

#include "ZRVersion.h"
#ifdef HAVE_ZRGB28181Console
#include "CZRGB28181ServerDlg.h"
#endif
#ifdef HAVE_ZRGB28181Headless
#include "ZRHeadless.h"
#include "ZRSettingsCheck.h"
#endif

static void PrintUsage(const char* argv0) {
  std::printf(
      "Usage: %s [--config FILE] [--headless | --console] [--register-upper] [--play CHANNEL]\n"
      "       [--version] [--help] | --check-config FILE\n"
      "  GB/T 28181 signalling server with operator console.\n"
      "  --config FILE     settings file (default: config.ini beside the program)\n"
      "  --headless        run the server without the console; one line per event on stdout,\n"
      "                    SIGINT or SIGTERM ends it. Also the mode when there is no display\n"
      "  --console         the operator console (the default when a display is available)\n"
      "  --register-upper  register with the upper platform of the settings at start\n"
      "  --play CHANNEL    once CHANNEL registers or shows up in a catalog, play it\n"
      "                    in real time to the media receiver of the settings; BYE at exit\n"
      "  --check-config FILE  report every value of FILE the server cannot use; exit 1 if any\n"
      "  --version         print the version and exit\n",
      argv0);
}

int main(int argc, char** argv) {
  bool headless = false;
  bool console = false;
  bool registerUpper = false;
  std::string config;
  std::string play;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("ZRGB28181Server %s\n", ZR_SERVER_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage(argv[0]);
      return 0;
    }
#ifdef HAVE_ZRGB28181Headless
    if (std::strcmp(argv[i], "--check-config") == 0 && i + 1 < argc) {
      return ZRRunCheckConfig(argv[i + 1], stdout);
    }
#endif
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--console") == 0) {
      console = true;
    } else if (std::strcmp(argv[i], "--register-upper") == 0) {
      registerUpper = true;
    } else if (std::strcmp(argv[i], "--play") == 0 && i + 1 < argc) {
      play = argv[++i];
    } else if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      config = argv[++i];
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], argv[i]);
      PrintUsage(argv[0]);
      return 2;
    }
  }
#ifdef HAVE_ZRGB28181Console
  // The console when a display is there (or asked for), unless --headless.
  if (!headless && (console || ZRConsoleDisplayAvailable())) {
    ZRConsoleOptions options;
    options.configPath = config;
    options.registerUpper = registerUpper;
    options.playChannel = play;
    return ZRRunConsole(options, argc, argv);
  }
  headless = true;
#endif
#ifdef HAVE_ZRGB28181Headless
  if (headless) {
    ZRHeadlessOptions options;
    options.configPath = config;
    options.registerUpper = registerUpper;
    options.playChannel = play;
    return ZRRunHeadless(options);
  }
#endif
  (void)registerUpper;
  (void)play;
  (void)headless;
  (void)console;
  std::printf("ZRGB28181Server %s\n", ZR_SERVER_VERSION);
  std::printf("The operator console is not available in this build; run with --headless.\n");
  PrintUsage(argv[0]);
  return 0;
}
