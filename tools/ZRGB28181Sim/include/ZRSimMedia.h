// The simulator's media: a test pattern with a running clock encoded once
// (H.264 through ZRFFMpegLib, G.711 A-law of a 1 kHz tone), and the
// streamer that sends it as Program Stream over RTP to every open session,
// paced by a single thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZRPsWriter.h"

struct ZRSimClipOptions {
  int width = 640;
  int height = 360;
  int framesPerSecond = 25;
  int loopSeconds = 10;  // the clip repeats after this long
  int bitRateKbps = 1000;
};

// One loop of encoded pictures; picture i shows the clock i / fps.
struct ZRSimClip {
  struct Picture {
    ZRBytes accessUnit;  // H.264 Annex B, SPS and PPS in front of key frames
    bool key = false;
  };
  int framesPerSecond = 25;
  std::vector<Picture> pictures;
  ZRBytes audioFrame;  // G.711 A-law covering one picture interval

  // Index of the key picture at or before i (0 when none).
  size_t KeyAtOrBefore(size_t i) const;
};

// Draws picture `index` of the test pattern (colour bars, a moving block
// and the clock mm:ss.ff) into a YUV 4:2:0 buffer of width x height.
void ZRSimDrawTestPattern(int index, int framesPerSecond, int width, int height, uint8_t* yuv);

// Encodes the clip; false with *error when FFmpeg or its H.264 encoder is
// missing, or when *cancel became true (checked between pictures).
bool ZRSimMakeClip(const ZRSimClipOptions& options, ZRSimClip* clip, std::string* error,
                   const std::atomic<bool>* cancel = nullptr);

// What the INVITE asked for.
struct ZRSimStreamRequest {
  sockaddr_in destination{};
  uint32_t ssrc = 0;
  int type = 0;            // 0 real-time, 1 playback, 2 download
  int64_t durationMs = 0;  // playback/download: the record's length; 0 = endless
  double speed = 1.0;      // download speed (a=downloadspeed)
  std::string sentPath;    // when set, every payload byte sent is appended here
};

// Sends the clip to every open stream from one thread. Packs are written
// per stream (their times differ); the encoded pictures are shared.
class ZRSimStreamer {
 public:
  using FinishedFn = std::function<void(int streamId)>;

  ZRSimStreamer(int socketFd, size_t maxPayloadBytes = 1400);
  ~ZRSimStreamer();
  ZRSimStreamer(const ZRSimStreamer&) = delete;
  ZRSimStreamer& operator=(const ZRSimStreamer&) = delete;

  // The clip to send; streams opened before it is set start when it comes.
  void SetClip(std::shared_ptr<const ZRSimClip> clip);
  // Called on the streamer's thread when a playback or download reached its end.
  void SetFinished(FinishedFn fn) { finished_ = std::move(fn); }

  int Open(const ZRSimStreamRequest& request);  // starts sending at once
  // MANSRTSP PLAY: scale > 0 changes the pace; rangeStartMs >= 0 moves to
  // that stream position (to the key picture at or before it).
  void Play(int streamId, double scale, int64_t rangeStartMs);
  void Pause(int streamId);
  void Close(int streamId);

  struct Counters {
    uint64_t packets = 0;
    uint64_t payloadBytes = 0;
    uint64_t pictures = 0;
    bool paused = false;
    bool finished = false;
  };
  bool GetCounters(int streamId, Counters* out);
  size_t OpenStreams();

 private:
  struct Stream;
  void Run();
  void SendNext(Stream& s);

  int fd_;
  size_t maxPayload_;
  ZRPsWriter writer_;
  FinishedFn finished_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<const ZRSimClip> clip_;
  std::map<int, std::unique_ptr<Stream>> streams_;
  int nextId_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};
