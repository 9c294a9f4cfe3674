// Program Stream demultiplexing throughput: our demuxer fed in 1400-byte
// chunks as RTP delivers them, beside libavformat's "mpeg" demuxer reading
// the same bytes from memory (custom AVIOContext, av_read_frame loop).
//
// The stream is what cameras send: 4 Mbit/s H.264 at 25 frames/s with a key
// frame every 50 frames, G.711 A-law audio in 40 ms packs, one pack per
// frame, PES packets of at most 64 KiB, about 100 MiB in all, ending with a
// tail that completes the last pictures; once with one slice a picture (the
// argument 1) and once with four (4; 45 macroblock rows of 720p split in
// four). Before timing, one untimed pass of each checks that both hand out
// the same pictures (count and bytes); at the end the program prints the
// rates and their ratio for each stream, with the memory floor beside them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "../tests/ps_fixture.h"
#include "ZRPlayerDemuxerPS.h"

using fixture::Append;
using fixture::Bytes;

namespace {

// A pseudo-random byte with no zero (no start code can form).
struct Noise {
  uint32_t x = 0x12345678;
  uint8_t Next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<uint8_t>(x % 255 + 1);
  }
};

// A slice with a real header (first_mb, type, PPS 0, frame_num, and the
// IDR id) and `size` bytes of noise.
Bytes Slice(bool idr, int frameNum, size_t size, Noise& n, uint32_t firstMb = 0) {
  fixture::BitWriter w;
  w.UE(firstMb);
  w.UE(idr ? 7 : 5);
  w.UE(0);
  w.Put(static_cast<uint32_t>(frameNum & 15), 4);  // log2_max_frame_num 4
  if (idr) w.UE(0);
  Bytes rbsp = w.Finish();
  for (size_t i = 0; i < size; ++i) rbsp.push_back(n.Next());
  return fixture::Nal(idr ? 0x65 : 0x41, rbsp);
}

Bytes MakeStream(int slices) {
  {
    Bytes out;
    Noise n;
    const Bytes sps = fixture::Sps(1280, 720), pps = fixture::Pps();
    const size_t target = 100u << 20;
    for (int k = 0; out.size() < target; ++k) {
      const int64_t pts = 3600LL * k;
      const bool key = k % 50 == 0;
      // 4 Mbit/s: 20000 bytes a frame on average, key frames 5 times that.
      Bytes es = fixture::Aud();
      if (key) {
        Append(es, sps);
        Append(es, pps);
      }
      // 1280x720: 80 x 45 macroblocks, split into `slices` runs of rows.
      const size_t size = (key ? 100000 : 18000) / static_cast<size_t>(slices);
      for (int i = 0; i < slices; ++i) {
        Append(es, Slice(key, k, size, n, static_cast<uint32_t>(80 * (45 * i / slices))));
      }
      Append(out, fixture::PackHeader(static_cast<uint64_t>(pts)));
      if (key) {
        Append(out, fixture::SystemHeader({0xE0, 0xC0}));
        Append(out, fixture::Psm({{0x1B, 0xE0, 0}, {0x90, 0xC0, 0}}));
      }
      for (size_t off = 0; off < es.size(); off += 65000) {
        const size_t len = std::min<size_t>(65000, es.size() - off);
        Bytes piece(es.begin() + static_cast<long>(off), es.begin() + static_cast<long>(off + len));
        Append(out, fixture::Pes(0xE0, piece, off == 0 ? pts : -1));
      }
      Bytes audio(320);
      for (uint8_t& b : audio) b = n.Next();
      Append(out, fixture::PackHeader(static_cast<uint64_t>(pts)));
      Append(out, fixture::Pes(0xC0, audio, pts));
      if (out.size() >= target) Append(out, fixture::FlushTail(pts + 3600));
    }
    return out;
  }
}

const Bytes& Stream(int slices) {
  static const Bytes one = MakeStream(1), four = MakeStream(4);
  return slices == 4 ? four : one;
}

void BM_ZRPlayerDemuxerPS(benchmark::State& state) {
  const Bytes& s = Stream(static_cast<int>(state.range(0)));
  int64_t frames = 0, bytes = 0;
  for (auto _ : state) {
    ZRPlayerDemuxerPS d;
    ZRMedia::FrameC f;
    for (size_t off = 0; off < s.size(); off += 1400) {
      d.PutData(s.data() + off, static_cast<long>(std::min<size_t>(1400, s.size() - off)));
      while (d.GetFrame(&f)) {
        ++frames;
        bytes += f.size;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.size()));
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.counters["payload_MiB"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations()) / (1 << 20);
}

// The floor under any demuxer that buffers its input: the same bytes in the
// same 1400-byte pieces copied into a small reused buffer and nothing else.
// The stream does not fit in any cache, so this is the machine's memory
// read rate; how close the demuxers come to it says how much work is left.
void BM_MemoryFloor(benchmark::State& state) {
  const Bytes& s = Stream(static_cast<int>(state.range(0)));
  std::vector<uint8_t> buffer(64 << 10);
  for (auto _ : state) {
    size_t at = 0;
    for (size_t off = 0; off < s.size(); off += 1400) {
      const size_t n = std::min<size_t>(1400, s.size() - off);
      if (at + n > buffer.size()) at = 0;
      std::memcpy(buffer.data() + at, s.data() + off, n);
      benchmark::DoNotOptimize(buffer.data() + at);
      at += n;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.size()));
}

struct MemoryInput {
  const Bytes* s;
  size_t pos;
};

int ReadPacket(void* opaque, uint8_t* buf, int size) {
  auto* in = static_cast<MemoryInput*>(opaque);
  const size_t left = in->s->size() - in->pos;
  if (left == 0) return AVERROR_EOF;
  const size_t n = std::min<size_t>(left, static_cast<size_t>(size));
  std::memcpy(buf, in->s->data() + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

void BM_LibavformatMpeg(benchmark::State& state) {
  const Bytes& s = Stream(static_cast<int>(state.range(0)));
  av_log_set_level(AV_LOG_QUIET);
  const AVInputFormat* mpeg = av_find_input_format("mpeg");
  if (mpeg == nullptr) {
    state.SkipWithError("libavformat has no mpeg demuxer");
    return;
  }
  int64_t frames = 0, bytes = 0;
  int64_t perStream[4] = {};
  const char* codecs[4] = {};
  for (auto _ : state) {
    MemoryInput in{&s, 0};
    const int ioSize = 32768;
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(ioSize));
    AVIOContext* io = avio_alloc_context(ioBuffer, ioSize, 0, &in, ReadPacket, nullptr, nullptr);
    AVFormatContext* ctx = avformat_alloc_context();
    ctx->pb = io;
    if (avformat_open_input(&ctx, nullptr, mpeg, nullptr) < 0) {
      state.SkipWithError("avformat_open_input failed");
      break;
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
      ++frames;
      bytes += pkt->size;
      if (pkt->stream_index < 4) ++perStream[pkt->stream_index];
      av_packet_unref(pkt);
    }
    for (unsigned i = 0; i < ctx->nb_streams && i < 4; ++i) {
      codecs[i] = avcodec_get_name(ctx->streams[i]->codecpar->codec_id);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.size()));
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.counters["payload_MiB"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations()) / (1 << 20);
  std::string label;
  for (int i = 0; i < 4; ++i) {
    if (codecs[i] == nullptr) continue;
    label += std::string(codecs[i]) + ":" +
             std::to_string(perStream[i] / static_cast<int64_t>(state.iterations())) + " ";
  }
  state.SetLabel(label);
}

// --- The untimed check that both demuxers hand out the same pictures.

uint64_t Hash(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Pictures {
  std::vector<uint64_t> video;  // hash of each picture's bytes
  int64_t audioFrames = 0;
  int64_t audioBytes = 0;
};

Pictures OursOnce(const Bytes& s) {
  Pictures p;
  ZRPlayerDemuxerPS d;
  ZRMedia::FrameC f;
  for (size_t off = 0; off < s.size(); off += 1400) {
    d.PutData(s.data() + off, static_cast<long>(std::min<size_t>(1400, s.size() - off)));
    while (d.GetFrame(&f)) {
      if (f.type == ZRMedia::FRAME_A) {
        ++p.audioFrames;
        p.audioBytes += f.size;
      } else {
        p.video.push_back(Hash(f.data, static_cast<size_t>(f.size)));
      }
    }
  }
  return p;
}

// libavformat's access units begin with the delimiter NAL unit, which ours
// leave out: a picture is compared from its first SPS or slice NAL unit on.
// Units without one (the stream's delimiter-only tail) hold no picture.
Pictures TheirsOnce(const Bytes& s) {
  Pictures p;
  MemoryInput in{&s, 0};
  const int ioSize = 32768;
  auto* ioBuffer = static_cast<uint8_t*>(av_malloc(ioSize));
  AVIOContext* io = avio_alloc_context(ioBuffer, ioSize, 0, &in, ReadPacket, nullptr, nullptr);
  AVFormatContext* ctx = avformat_alloc_context();
  ctx->pb = io;
  if (avformat_open_input(&ctx, nullptr, av_find_input_format("mpeg"), nullptr) == 0) {
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
      const AVCodecParameters* par = ctx->streams[pkt->stream_index]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        ++p.audioFrames;
        p.audioBytes += pkt->size;
      } else if (par->codec_id == AV_CODEC_ID_H264) {
        for (int i = 0; i + 3 < pkt->size; ++i) {
          const uint8_t* q = pkt->data + i;
          const int type = q[3] & 31;
          if (q[0] == 0 && q[1] == 0 && q[2] == 1 && (type == 7 || type == 1 || type == 5)) {
            p.video.push_back(Hash(q, static_cast<size_t>(pkt->size - i)));
            break;
          }
        }
      }
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  return p;
}

// Seven runs of each, interleaved at random (see main) so that the load of a
// shared machine weighs on both alike; the medians are compared.
BENCHMARK(BM_ZRPlayerDemuxerPS)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MemoryFloor)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LibavformatMpeg)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// Collects the byte rates (the medians when runs are repeated) to print
// their ratio after the table.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) {
        rates[r.run_name.function_name + "/" + r.run_name.args] = it->second.value;
      }
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  // Random interleaving unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  av_log_set_level(AV_LOG_QUIET);
  for (int slices : {1, 4}) {
    const Bytes& s = Stream(slices);
    const Pictures ourPics = OursOnce(s), theirPics = TheirsOnce(s);
    std::printf(
        "stream of %d slice(s) a picture: %.1f MiB; pictures: ZRPlayerDemuxerPS %zu, libavformat "
        "%zu, %s; audio: ours %lld frames %lld bytes (G.711 runs), libavformat %lld packets %lld "
        "bytes (it takes the G.711 stream for MPEG audio)\n",
        slices, static_cast<double>(s.size()) / (1 << 20), ourPics.video.size(),
        theirPics.video.size(), ourPics.video == theirPics.video ? "the same bytes" : "DIFFERENT",
        static_cast<long long>(ourPics.audioFrames), static_cast<long long>(ourPics.audioBytes),
        static_cast<long long>(theirPics.audioFrames),
        static_cast<long long>(theirPics.audioBytes));
    if (ourPics.video != theirPics.video || ourPics.video.empty()) return 1;
  }
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* slices : {"1", "4"}) {
    double ours = 0, theirs = 0, floor = 0;
    for (const auto& [name, rate] : reporter.rates) {
      if (name.substr(name.find('/') + 1) != slices) continue;
      if (name.find("ZRPlayerDemuxerPS") != std::string::npos) ours = rate;
      if (name.find("Libavformat") != std::string::npos) theirs = rate;
      if (name.find("MemoryFloor") != std::string::npos) floor = rate;
    }
    if (ours > 0 && theirs > 0) {
      std::printf(
          "%s slice(s): medians ZRPlayerDemuxerPS %.0f MB/s, libavformat mpeg %.0f MB/s, ratio "
          "%.2f\n",
          slices, ours / 1e6, theirs / 1e6, ours / theirs);
    }
    if (ours > 0 && floor > 0) {
      std::printf(
          "%s slice(s): memory floor (copy in 1400-byte pieces) %.0f MB/s; ZRPlayerDemuxerPS takes "
          "%.2fx the floor's time, libavformat %.2fx\n",
          slices, floor / 1e6, floor / ours, theirs > 0 ? floor / theirs : 0.0);
    }
  }
  benchmark::Shutdown();
  return 0;
}
