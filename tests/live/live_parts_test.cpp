// The parts of live mode that need no window: the capture's wait for a frame on real pipelines,
// the results log's rule for live rows, and the trend's ring of measurements.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "app/trend/trend_history.h"
#include "components/image_buffer/image_buffer.h"
#include "components/runtime/call.h"
#include "components/video_capture/video_capture.h"
#include "station/live_log_policy.h"
#include "tests/unique_temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each test gets its own capture component, image buffer and folder. A test calls Open before Wait
// or Grab, because Open also fetches the live interface that Wait goes through; Call turns a
// failing status into a ComponentError.
class WaitForFrameTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(folder); }
  void Open(const std::string& source) {
    const std::filesystem::path path = folder / "capture.ini";
    // The unnamed stream closes at the end of this statement, so the settings are on disk before
    // the capture is given their path.
    std::ofstream(path) << "[capture]\nsource = " << source << "\n";
    Call(capture, &IVideoCapture::PutSettingsFile, path.string());
    Call(capture, &IVideoCapture::Open);
    QueryInterfaceInto(capture.get(), live);
    ASSERT_TRUE(live) << "the capture component offers no live interface";
  }
  int Wait(int timeoutMs) {
    // Neither answer is -1, so a wait that succeeds without writing its out value fails a check
    // for 0 as well as one for 1.
    int ready = -1;
    Call(live, &IVideoCaptureLive::WaitForFrame, timeoutMs, &ready);
    return ready;
  }
  void Grab() {
    Call(capture, &IVideoCapture::PrepareImage, image);
    Call(capture, &IVideoCapture::Grab, image);
  }

  const std::filesystem::path folder = UniqueTempFolder("tarnwell-wait-for-frame");
  ComponentRef<IVideoCapture> capture = MakeComponent<IVideoCapture>(new VideoCapture);
  ComponentRef<IVideoCaptureLive> live;
  ComponentRef<IImageBuffer> image = MakeComponent<IImageBuffer>(new ImageBuffer);
};

TEST_F(WaitForFrameTest, SaysWhenAFrameNoGrabTookIsThereWithoutTakingIt) {
  Open("videotestsrc pattern=ball is-live=true");
  EXPECT_EQ(Wait(2000), 1);
  // Not taken: asking again answers at once, and Grab gets it without waiting.
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(Wait(2000), 1);
  Grab();
  // The first wait returned as a frame came in, and the next is due about 33 ms later, so under 20
  // ms shows that neither call waited for it.
  EXPECT_LT(Clock::now() - asked, milliseconds(20));
  // Taken: nothing waits until the next frame, a frame interval later.
  EXPECT_EQ(Wait(0), 0);
  const Clock::time_point taken = Clock::now();
  EXPECT_EQ(Wait(2000), 1);
  EXPECT_GT(Clock::now() - taken, milliseconds(5));
  int number = -1;
  Call(capture, &IVideoCapture::GetErrorNumber, &number);
  EXPECT_EQ(number, 0);
}

TEST_F(WaitForFrameTest, AnEndedSourceIsReadySoThatGrabReportsTheEnd) {
  Open("videotestsrc pattern=ball num-buffers=2");
  Grab();
  Grab();
  // Both buffers have been taken, so this 1 announces no frame. It lets a caller that grabs only
  // when told "ready" reach the Grab that reports the end.
  EXPECT_EQ(Wait(2000), 1);
  EXPECT_THROW(Grab(), ComponentError);
  int number = -1;
  Call(capture, &IVideoCapture::GetErrorNumber, &number);
  EXPECT_EQ(number, 42);
}

TEST_F(WaitForFrameTest, FailsWithoutAnOpenDeviceAndForANullOutValue) {
  // Fetched by hand, since the usual Open would also open the device, which must still be closed
  // for the first wait.
  QueryInterfaceInto(capture.get(), live);
  ASSERT_TRUE(live);
  try {
    Wait(10);
    ADD_FAILURE() << "no failure";
  } catch (const ComponentError& error) {
    EXPECT_EQ(error.status(), E_UNEXPECTED);
    // The operator's summary with its number first, then the operation's own words.
    EXPECT_TRUE(error.description().ends_with("（エラー番号 40）\nWaitForFrame: no device is open"))
        << error.description();
  }
  Open("videotestsrc pattern=ball is-live=true");
  // The device is open again here, which leaves the null pointer as the only reason to fail.
  EXPECT_THROW(Call(live, &IVideoCaptureLive::WaitForFrame, 10, nullptr), ComponentError);
  Call(capture, &IVideoCapture::Close);
  EXPECT_THROW(Wait(10), ComponentError);
}

TEST(LiveLogPolicyTest, KeepsVerdictChangesAndOneRowASecondOfLiveFramesAndEveryOtherMeasurement) {
  const Clock::time_point t0 = Clock::now();
  LiveLogPolicy policy;
  const struct {
    bool live;
    Verdict verdict;
    int atMs;
    bool logged;
  } steps[] = {
      {true, Verdict::kOk, 0, true},     // the first live frame
      {true, Verdict::kOk, 33, false},   // the same verdict within the second
      {false, Verdict::kOk, 40, true},   // a drag or a Grab while live
      {true, Verdict::kOk, 999, false},  //
      {true, Verdict::kOk, 1000, true},  // a second after the last live row
      {true, Verdict::kNg, 1033, true},  // the verdict changes
      {true, Verdict::kNone, 1066, true}, {true, Verdict::kNone, 1100, false}, {true, Verdict::kOk, 1133, true},
  };
  // The order of the steps matters, as the policy remembers the last live row. The row at 40 ms
  // does not restart the second: 1000 ms is logged although only 960 ms have passed since then.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.atMs);
    EXPECT_EQ(policy.ShouldLog(step.live, step.verdict, t0 + milliseconds(step.atMs)), step.logged);
  }
  // Without the reset this row would be dropped: it has the verdict of the live row at 1133 ms and
  // comes 7 ms after it.
  policy.Reset();
  EXPECT_TRUE(policy.ShouldLog(true, Verdict::kOk, t0 + milliseconds(1140))) << "live started again";
}

TEST(TrendHistoryTest, KeepsTheLastThousandAndCountsThemAsTheVerdictJudges) {
  TrendHistory history;
  const Clock::time_point t0 = Clock::now();
  const std::optional<double> means[] = {108.0, 108.01, 147.99, 148.0, std::nullopt, std::nullopt, 0.0};
  for (std::size_t i = 0; i < std::size(means); ++i) history.Add(t0 + milliseconds(i), means[i]);
  TrendHistory::Counts counts = history.CountVerdicts();
  EXPECT_EQ(counts.ok, 2u);
  EXPECT_EQ(counts.ng, 3u);
  EXPECT_EQ(counts.none, 2u);
  EXPECT_FALSE(history[4].Measured());

  for (int i = 0; i < 1200; ++i) history.Add(t0 + milliseconds(100 + i), 128.0);
  ASSERT_EQ(history.size(), TrendHistory::kCapacity);
  EXPECT_EQ(history[0].at, t0 + milliseconds(300));
  EXPECT_EQ(history.Newest().at, t0 + milliseconds(1299));
  counts = history.CountVerdicts();
  EXPECT_EQ(counts.ok, 1000u);
}

// A period's ring: it grows to its size as samples come, a new shift lets the oldest go from the
// middle of the ring, and the order stays.
TEST(TrendHistoryTest, APeriodsRingKeepsItsNewestInOrderWhenTheOldestGo) {
  TrendHistory history;
  history.SetCapacity(5);
  const Clock::time_point t0 = Clock::now();
  const auto wall0 = std::chrono::system_clock::now();
  const auto add = [&](int i) {
    Measurement m;
    m.time = wall0 + std::chrono::seconds(i);
    m.mean = i;
    history.Add(t0 + std::chrono::seconds(i), m, static_cast<std::uint64_t>(i));
  };
  const auto seqs = [&] {
    std::vector<std::uint64_t> held;
    for (std::size_t i = 0; i < history.size(); ++i) held.push_back(history[i].seq);
    return held;
  };
  for (int i = 1; i <= 7; ++i) add(i);
  EXPECT_EQ(seqs(), (std::vector<std::uint64_t>{3, 4, 5, 6, 7}));
  history.DropBefore(wall0 + std::chrono::seconds(5));
  EXPECT_EQ(seqs(), (std::vector<std::uint64_t>{5, 6, 7}));
  for (int i = 8; i <= 10; ++i) add(i);
  EXPECT_EQ(seqs(), (std::vector<std::uint64_t>{6, 7, 8, 9, 10}));
  // A larger period fills up from empty, across the place a drop left.
  history.SetCapacity(4);
  for (int i = 1; i <= 3; ++i) add(i);
  history.DropBefore(wall0 + std::chrono::seconds(3));
  for (int i = 4; i <= 7; ++i) add(i);
  EXPECT_EQ(seqs(), (std::vector<std::uint64_t>{4, 5, 6, 7}));
  EXPECT_EQ(history.capacity(), 4u);
  history.DropBefore(wall0 + std::chrono::seconds(100));
  EXPECT_TRUE(history.empty());
}

}  // namespace
