// The console's player feeds without a window: the live feed's bounded
// hand-off (every payload either reaches the player or is counted as
// dropped) and the replay's pieces, end and stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "ZRPlayerFeed.h"
#include "ZRPlayerLib.h"
#include "ZRTestTempDir.h"

namespace {

bool Eventually(const std::function<bool()>& ok, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ok();
}

class PlayerFeed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("ZR_VIDEO_BACKEND", "memory", 1);
    ZRPlayerDefLibInit(nullptr);
  }
  static void TearDownTestSuite() { ZRPlayerDefLibRelease(); }
};

ZRRtpPacket Payload(const std::vector<uint8_t>& bytes) {
  ZRRtpPacket packet;
  packet.payload = bytes.data();
  packet.payloadSize = bytes.size();
  return packet;
}

TEST_F(PlayerFeed, LivePayloadReachesThePlayerOrIsCountedAsDropped) {
  ZRLivePlayerFeed feed(nullptr, 8192);
  ASSERT_TRUE(feed.Attach());
  ASSERT_NE(feed.Player(), nullptr);
  // Bytes that are no stream: the player takes them and finds nothing.
  const std::vector<uint8_t> small(1000, 0x11);
  const std::vector<uint8_t> tooLarge(9000, 0x22);  // never fits the ring
  uint64_t offered = 0;
  for (int i = 0; i < 200; ++i) {
    feed.OnPayload(Payload(small));
    offered += small.size();
  }
  feed.OnPayload(Payload(tooLarge));
  offered += tooLarge.size();
  EXPECT_TRUE(Eventually([&] { return feed.FedBytes() + feed.DroppedBytes() == offered; }, 5000))
      << feed.FedBytes() << " fed, " << feed.DroppedBytes() << " dropped of " << offered;
  EXPECT_GE(feed.DroppedPayloads(), 1u);
  EXPECT_GE(feed.DroppedBytes(), tooLarge.size());
  EXPECT_GT(feed.FedBytes(), 0u);
  feed.Detach();
  EXPECT_EQ(feed.Player(), nullptr);
  // Detached: payload is dropped, nothing waits.
  feed.OnPayload(Payload(small));
  EXPECT_EQ(feed.FedBytes() + feed.DroppedBytes(), offered + small.size());
}

TEST_F(PlayerFeed, ReplayFeedsTheFileInPiecesAndEndsTheStream) {
  zrtest::TempDir dir;
  const std::string path = dir.File("stored.ps");
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(10000, '\0');
  }
  ZRStreamReplay replay;
  ASSERT_TRUE(replay.Start(path, nullptr));
  EXPECT_TRUE(replay.Active());
  ASSERT_TRUE(Eventually([&] { return replay.Finished(); }, 5000));
  EXPECT_EQ(replay.Pieces(), 3);  // 4096, 4096 and 1808 bytes
  EXPECT_EQ(replay.FedBytes(), 10000u);
  // The player stays for the last pictures until the replay is stopped.
  EXPECT_TRUE(replay.Active());
  replay.Stop();
  EXPECT_FALSE(replay.Active());
}

TEST_F(PlayerFeed, ReplayOfAMissingFileStartsNothing) {
  ZRStreamReplay replay;
  EXPECT_FALSE(replay.Start("/nonexistent/stored.ps", nullptr));
  EXPECT_FALSE(replay.Active());
  replay.Stop();  // harmless
}

}  // namespace
