// CPU of the audio renderer's feeder thread while it plays 48 kHz stereo
// 16-bit PCM in real time, queued as 1024-sample frames (what an AAC decoder
// hands out). The budget is 1% of one core; the counters give the feeder's
// share of a core (and, over SDL's dummy driver, that of SDL's audio thread,
// which runs our copy-out callback) and their ratio to the budget.
//
// The thread's CPU time comes from /proc/self/task/<tid>/schedstat (ns on
// the CPU), read for the threads the renderer started.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZRPlayerAudioRender.h"

namespace {

constexpr int kRateHz = 48000;
constexpr int kChannels = 2;
constexpr int kFrameSamples = 1024;
constexpr double kBudgetCorePercent = 1.0;

std::set<int> Tasks() {
  std::set<int> out;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') out.insert(std::atoi(e->d_name));
  }
  closedir(d);
  return out;
}

int64_t TaskCpuNs(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  int64_t ns = 0;
  in >> ns;
  return ns;
}

int64_t CpuNs(const std::set<int>& tids) {
  int64_t sum = 0;
  for (int t : tids) sum += TaskCpuNs(t);
  return sum;
}

std::string TaskName(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Threads started since before: SDL names its own ("SDLAudioP..."), the
// feeder keeps the program's name.
std::set<int> NewTasks(const std::set<int>& before, bool sdl) {
  std::set<int> out;
  for (int t : Tasks()) {
    if (!before.count(t) && (TaskName(t).rfind("SDL", 0) == 0) == sdl) out.insert(t);
  }
  return out;
}

// Plays seconds of PCM through a renderer on the device; counters per run.
void PlayFor(benchmark::State& state, ZRPlayerAudioDevice* (*makeDevice)()) {
  const double seconds = static_cast<double>(state.range(0));
  std::vector<uint8_t> pcm(kFrameSamples * kChannels * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 13 + 1);
  for (auto _ : state) {
    const std::set<int> before = Tasks();
    void* h = ZRPlayerAudioRenderCreateWithDevice(makeDevice(), kChannels, 16, kRateHz, nullptr);
    if (h == nullptr) {
      state.SkipWithError("no output");
      return;
    }
    ZRPlayerAudioRenderPlay(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::set<int> feeder = NewTasks(before, false);
    const std::set<int> output = NewTasks(before, true);  // SDL's audio thread, if any
    const int64_t feederStart = CpuNs(feeder);
    const int64_t outputStart = CpuNs(output);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    int64_t frames = 0;
    ZRPlayerMedia::FrameCContext c;
    while (std::chrono::steady_clock::now() < end) {
      c.frame.time = frames * kFrameSamples * 1000 / kRateHz;
      ZRData d(pcm.data(), static_cast<long>(pcm.size()));
      if (ZRPlayerAudioRenderPutPCM(h, d, &c) == 0) {
        ++frames;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    const double wallNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double feederPct = 100.0 * static_cast<double>(CpuNs(feeder) - feederStart) / wallNs;
    const double outputPct = 100.0 * static_cast<double>(CpuNs(output) - outputStart) / wallNs;
    ZRPlayerAudioRenderDestroy(h);
    state.counters["feeder_core_pct"] = feederPct;
    state.counters["feeder_to_budget"] = feederPct / kBudgetCorePercent;
    state.counters["output_thread_core_pct"] = outputPct;
    state.counters["audio_s_played"] =
        static_cast<double>(frames) * kFrameSamples / kRateHz;  // queued, within 0.4 s of played
    state.counters["feeder_threads"] = static_cast<double>(feeder.size());
  }
}

ZRPlayerAudioDevice* SilentDevice() { return new ZRPlayerAudioMemoryDevice(nullptr, 0); }

ZRPlayerAudioDevice* SdlDummyDevice() {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  return ZRPlayerAudioSDLDeviceCreate();
}

void BM_FeederCpu_SilentOutput(benchmark::State& state) { PlayFor(state, &SilentDevice); }
void BM_FeederCpu_SdlDummy(benchmark::State& state) { PlayFor(state, &SdlDummyDevice); }

}  // namespace

BENCHMARK(BM_FeederCpu_SilentOutput)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_FeederCpu_SdlDummy)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
