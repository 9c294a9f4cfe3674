// Devices registering with the core, driven by sipp on loopback.
#include <gtest/gtest.h>

#include "ZRGB28181Base.h"
#include "core_test_support.h"

using DeviceRegistration = CoreFixture;

// Three devices run from one sipp process, so every agent found by its ID must carry the single
// port handed to RunDevices and the loopback address.
TEST_F(DeviceRegistration, RegisterRefreshKeepaliveAndUnregister) {
  const int n = 3;
  std::string csv = Devices(n);
  int sippPort = FreeUdpPort();
  ASSERT_EQ(RunDevices("device_register.xml", csv, n, sippPort), 0);
  ASSERT_TRUE(callback_.WaitFor("keepalive", n));
  // The refresh produced no second report.
  EXPECT_EQ(callback_.Count("register"), static_cast<size_t>(n));
  // The test clock is read once after the keepalives; expiry and last-alive times are checked
  // against it within 30 seconds, so expiresAt must sit about an hour past this reading.
  int64_t now = clock_.Now();
  for (int i = 1; i <= n; ++i) {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    ZRGB28181UserAgent* agent = core_->FindUserAgent(DeviceId(i));
    ASSERT_NE(agent, nullptr) << DeviceId(i);
    EXPECT_EQ(agent->address, "127.0.0.1");
    EXPECT_EQ(agent->port, sippPort);
    EXPECT_EQ(agent->registered, 1);
    EXPECT_NEAR(agent->expiresAt, now + 3600, 30);
    EXPECT_NEAR(agent->lastAlive, now, 30);
  }
  // Each keepalive report must carry the Status text OK in extra, and a body that names the same
  // device as the report.
  for (const RecordedEvent& e : callback_.Events()) {
    if (e.what != "keepalive") continue;
    EXPECT_EQ(e.extra, "OK");
    EXPECT_NE(e.body.find("<DeviceID>" + e.deviceId + "</DeviceID>"), std::string::npos);
  }

  ASSERT_EQ(RunDevices("device_unregister.xml", csv, n), 0);
  ASSERT_TRUE(callback_.WaitFor("unregister", n));
  // After the unregister run, no agent is left in the list, and the first device's ID no longer
  // finds one.
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  EXPECT_TRUE(core_->UserAgents().empty());
  EXPECT_EQ(core_->FindUserAgent(DeviceId(1)), nullptr);
}

TEST_F(DeviceRegistration, WrongPasswordOnlyEverGets401) {
  // The scenario fails on any answer but 401 (200 or 403 included).
  ASSERT_EQ(RunDevices("device_wrong_password.xml", Devices(2), 2, 0, "bad-password"), 0);
  EXPECT_EQ(callback_.Count("register"), 0u);
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  EXPECT_TRUE(core_->UserAgents().empty());
}

TEST_F(DeviceRegistration, RegisterWithoutExpiresUnregisters) {
  ASSERT_EQ(RunDevices("device_no_expires.xml", Devices(1), 1), 0);
  // One register and one unregister report, with the list empty at the end: the device was
  // recorded and then removed.
  EXPECT_EQ(callback_.Count("register"), 1u);
  EXPECT_EQ(callback_.Count("unregister"), 1u);
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  EXPECT_TRUE(core_->UserAgents().empty());
}
