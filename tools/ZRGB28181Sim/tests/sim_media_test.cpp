// The simulator's media: the clip encoded once, and a stream of it read back
// from the network by ffprobe (every picture decodes) and by our Program
// Stream demuxer (every picture and audio frame, key frames where encoded).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "ZRPlayerDemuxerPS.h"
#include "ZRSimMedia.h"

namespace {

// The command's exit status is ignored; if popen fails the result is empty.
std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file as bytes; empty if it can't be opened.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The NAL units of an Annex B access unit without their start codes, SEI
// left out (the encoder's SEI carries only its settings, which a demuxer
// need not pass on).
std::vector<std::vector<uint8_t>> NalUnits(const uint8_t* p, size_t n) {
  std::vector<std::vector<uint8_t>> units;
  std::vector<size_t> starts;
  // Only three-byte start codes are searched; a four-byte one is matched at its last three bytes,
  // and its leading zero is trimmed from the unit before it.
  for (size_t i = 0; i + 3 <= n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) starts.push_back(i + 3);
  for (size_t k = 0; k < starts.size(); ++k) {
    // A unit runs up to the three bytes of the next start code, or to the end of the buffer for
    // the last one.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
    while (end > starts[k] && p[end - 1] == 0) --end;  // zero bytes before the next start code
    // The low five bits are the NAL type, and 6 is SEI. Example: 00 00 00 01 67 01 02 03 00 00 00
    // 01 65 gives starts 4 and 12; the first unit ends at 12 - 3 = 9 and is trimmed to 8, giving
    // 67 01 02 03.
    if (end > starts[k] && (p[starts[k]] & 0x1F) != 6) units.emplace_back(p + starts[k], p + end);
  }
  return units;
}

class SimMedia : public ::testing::Test {
 protected:
  // The clip is encoded once and shared by every test of the suite; a failed ASSERT here fails
  // those tests.
  static void SetUpTestSuite() {
    clip_ = std::make_shared<ZRSimClip>();
    ZRSimClipOptions o;
    o.width = 176;
    o.height = 144;
    o.loopSeconds = 2;
    std::string error;
    ASSERT_TRUE(ZRSimMakeClip(o, clip_.get(), &error)) << error;
  }
  static std::shared_ptr<ZRSimClip> clip_;
};
std::shared_ptr<ZRSimClip> SimMedia::clip_;

}  // namespace

TEST_F(SimMedia, ClipIsOneLoopWithAKeyFrameEverySecond) {
  // Two seconds at 40 ms per picture give 50 pictures, with key pictures at 0 and 25.
  ASSERT_EQ(clip_->pictures.size(), 50u);
  EXPECT_TRUE(clip_->pictures[0].key);
  EXPECT_TRUE(clip_->pictures[25].key);
  // KeyAtOrBefore steps back to the last key: 40 gives 25, and 24 gives 0 because 25 lies after
  // it.
  EXPECT_EQ(clip_->KeyAtOrBefore(40), 25u);
  EXPECT_EQ(clip_->KeyAtOrBefore(24), 0u);
  EXPECT_EQ(clip_->audioFrame.size(), 320u) << "40 ms of 8 kHz G.711";
  // The clock differs from picture to picture.
  std::vector<uint8_t> a(176 * 144 * 3 / 2), b(a.size());
  ZRSimDrawTestPattern(0, 25, 176, 144, a.data());
  ZRSimDrawTestPattern(1, 25, 176, 144, b.data());
  EXPECT_NE(a, b);
}

TEST_F(SimMedia, StreamIsReadBackByFfprobeAndOurDemuxer) {
  const int rx = socket(AF_INET, SOCK_DGRAM, 0);
  const int tx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  // A large receive buffer, because at speed 8 the packets come fast and a dropped one would fail
  // the sequence and payload checks; the kernel may grant less, and the result is not checked.
  int size = 8 << 20;
  setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  // Bound to port 0, so getsockname gives the port the kernel chose, which becomes the
  // destination.
  getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);

  char dir[] = "/tmp/zr_sim_media_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string sent = std::string(dir) + "/sent.ps";
  constexpr int kPictures = 60;  // past the end of the 50-picture loop
  std::atomic<bool> finished{false};
  {
    ZRSimStreamer streamer(tx);
    // The callback only sets the flag that the receive loop reads to shorten its wait.
    streamer.SetFinished([&](int) { finished = true; });
    streamer.SetClip(clip_);
    ZRSimStreamRequest r;
    r.destination = a;
    r.ssrc = 100000001;
    r.type = 2;
    // 60 pictures of 40 ms make 2400 ms of stream.
    r.durationMs = kPictures * 40;
    r.speed = 8;
    r.sentPath = sent;
    streamer.Open(r);

    std::vector<uint8_t> payload;
    int markers = 0;
    int expectedSeq = -1;
    uint8_t buffer[2048];
    for (;;) {
      pollfd p{rx, POLLIN, 0};
      // Up to 3 s for the next packet while streaming, and only 200 ms once finished; a timeout
      // ends the loop.
      if (poll(&p, 1, finished ? 200 : 3000) <= 0) break;
      const ssize_t n = recv(rx, buffer, sizeof buffer, 0);
      ASSERT_GE(n, 12);
      // 0x80 is RTP version 2 with no padding, extension or CSRCs, so the payload starts at byte
      // 12.
      EXPECT_EQ(buffer[0], 0x80);
      EXPECT_EQ(buffer[1] & 0x7F, 96);
      EXPECT_EQ((buffer[8] << 24 | buffer[9] << 16 | buffer[10] << 8 | buffer[11]), 100000001);
      const int seq = buffer[2] << 8 | buffer[3];
      if (expectedSeq >= 0) {
        EXPECT_EQ(seq, expectedSeq);
      }
      // The next sequence number wraps at 16 bits, so 65535 is followed by 0.
      expectedSeq = (seq + 1) & 0xFFFF;
      // The marker is the top bit of byte 1, set on the last packet of each pack.
      markers += buffer[1] >> 7;
      payload.insert(payload.end(), buffer + 12, buffer + n);
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(markers, 2 * kPictures) << "a video and an audio pack per picture";
    EXPECT_EQ(payload, ReadFile(sent)) << "the copy holds exactly what went out";
  }
  close(rx);
  close(tx);

  const std::string probe = RunCommand(
      "ffprobe -v error -count_frames -select_streams v:0 "
      "-show_entries stream=codec_name,width,height,nb_read_frames "
      "-of default=nw=1 " +
      sent + " 2>&1");
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=176"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(kPictures)), std::string::npos) << probe;

  const std::vector<uint8_t> ps = ReadFile(sent);
  ZRPlayerDemuxerPS demuxer;
  int video = 0, keys = 0, audio = 0;
  ZRMedia::FrameC f;
  // In datagram-sized chunks, as a receiver hands them over, then the end.
  const size_t chunks = (ps.size() + 1399) / 1400;
  for (size_t c = 0; c <= chunks; ++c) {
    if (c < chunks) {
      const size_t at = c * 1400;
      demuxer.PutData(ps.data() + at, static_cast<long>(std::min<size_t>(1400, ps.size() - at)));
    } else {
      demuxer.PutEndOfStream();
    }
    while (demuxer.GetFrame(&f)) {
      if (f.IsVideoFrame() || f.IsHeaderFrame()) {
        // Each picture comes out as the encoder made it.
        const auto& au = clip_->pictures[video % clip_->pictures.size()].accessUnit;
        // Comparing NAL unit lists ignores start code lengths and SEI, so only the coded data
        // itself has to match.
        EXPECT_EQ(NalUnits(f.data, f.size), NalUnits(au.data(), au.size())) << "picture " << video;
        ++video;
        keys += f.IsKeyFrame();
      } else if (f.IsAudioFrame()) {
        ++audio;
      }
    }
  }
  ASSERT_NE(demuxer.GetVideoHeader(), nullptr);
  EXPECT_EQ(demuxer.GetVideoHeader()->type, ZRMedia::MTV_H264);
  ASSERT_NE(demuxer.GetAudioHeader(), nullptr);
  EXPECT_EQ(demuxer.GetAudioHeader()->type, ZRMedia::MTA_G711A);
  EXPECT_EQ(video, kPictures);
  EXPECT_EQ(keys, 3) << "pictures 0, 25 and 50 (the loop's first again)";
  EXPECT_EQ(audio, kPictures);
  unlink(sent.c_str());
  rmdir(dir);
}
