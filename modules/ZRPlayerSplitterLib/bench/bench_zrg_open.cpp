// Opening a ZRG recording whose file ends in 200 MiB of zeros (a file
// preallocated by the recorder, or a zero-filled tail after a crash):
// Create finds the header frame at the start and then reads the file
// backwards for the last picture (UpdateDuration), which lies in front of
// the zeros. Beside it, as the anchor, one plain forward read of the whole
// file through the same file source in 64 KiB chunks: what any search from
// the end must at least cost. Also opening the same recording without the
// tail. The tail is sparse (ftruncate), so the page cache holds no data for
// it and the runs measure the demuxing, not the disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "../tests/zrg_fixture.h"
#include "ZRPlayerSplitter.h"

namespace {

constexpr int64_t kTailBytes = 200LL << 20;

struct Files {
  zrgfile::File plain{"bench_plain"};
  zrgfile::File tailed{"bench_tailed"};
  int64_t duration = 0;
  Files() {
    zrgfile::Options o;
    o.seconds = 60;
    if (!plain.Write(o) || !tailed.Write(o) || !tailed.ExtendWithZeros(kTailBytes)) {
      std::fprintf(stderr, "cannot write the files\n");
      std::exit(1);
    }
    for (const zrgfile::Written& w : plain.frames)
      if (ZRMedia::IsRefFrame(w.type)) duration = w.time;
  }
};

Files& TheFiles() {
  static Files f;
  return f;
}

// Opens path; the duration found, or -1.
int64_t Open(const std::string& path) {
  ZRPlayerSplitterZRG s;
  auto* src = new ZRPlayerFileSourcePOSIX();
  src->Create(path.c_str());
  s.SetFileSource(src);
  return s.Create() == ZRPlayerSplitterBase::ERR_OK ? s.GetDuration() : -1;
}

void BM_OpenWithZeroTail(benchmark::State& state) {
  const std::string& path = TheFiles().tailed.path;
  for (auto _ : state) {
    if (Open(path) != TheFiles().duration) state.SkipWithError("wrong duration");
  }
}

void BM_OpenWithoutTail(benchmark::State& state) {
  const std::string& path = TheFiles().plain.path;
  for (auto _ : state) {
    if (Open(path) != TheFiles().duration) state.SkipWithError("wrong duration");
  }
}

void BM_ReadWholeTailedFile(benchmark::State& state) {
  const std::string& path = TheFiles().tailed.path;
  ZRBuffer buf;
  buf.Alloc(ZRPlayerSplitterZRG::MODEST_READ_SIZE);
  int64_t total = 0;
  for (auto _ : state) {
    ZRPlayerFileSourcePOSIX src;
    src.Create(path.c_str());
    for (;;) {
      const unsigned long n = src.Read(buf.data, ZRPlayerSplitterZRG::MODEST_READ_SIZE);
      if (n == 0) break;
      total += static_cast<int64_t>(n);
    }
  }
  benchmark::DoNotOptimize(total);
}

BENCHMARK(BM_OpenWithZeroTail)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadWholeTailedFile)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenWithoutTail)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        ms[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  Files& f = TheFiles();
  std::printf("recording %.1f MiB, %lld ms; tailed file %.1f MiB; duration found: %lld ms\n",
              static_cast<double>(f.plain.size) / (1 << 20), static_cast<long long>(f.duration),
              static_cast<double>(f.tailed.size + kTailBytes) / (1 << 20),
              static_cast<long long>(Open(f.tailed.path)));
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double open = reporter.ms["BM_OpenWithZeroTail"];
  const double read = reporter.ms["BM_ReadWholeTailedFile"];
  if (open > 0 && read > 0) {
    std::printf(
        "medians: open with the 200 MiB tail %.1f ms (goal: under 1000 ms), one read of "
        "the file %.1f ms, ratio %.2f; open without the tail %.2f ms\n",
        open, read, open / read, reporter.ms["BM_OpenWithoutTail"]);
  }
  benchmark::Shutdown();
  return 0;
}
