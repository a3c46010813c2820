// 100,000 random display events on the real window: any button value, coordinates across the
// whole 32-bit range, and long right drags that take the radius far past the image. Built with
// the sanitizers this finds overflow and undefined behaviour; each event is also checked for a
// centre inside the image, a radius of at least 3 and well formed read-outs. The events come in
// four runs of 25,000 with seeds of their own, which ctest runs side by side.
#include <QCoreApplication>
#include <climits>
#include <cmath>
#include <cstdio>
#include <random>

#include "tests/mouse/mouse_window_fixture.h"

namespace {

constexpr int kEventsPerRun = 25000;
constexpr std::uint64_t kSeeds[] = {20240611, 20240612, 20240613, 20240614};

bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Digits, a point, two digits.
bool IsTwoDecimals(const std::string& text) {
  return text.size() >= 4 && text[text.size() - 3] == '.' && IsDigits(text.substr(0, text.size() - 3)) &&
         IsDigits(text.substr(text.size() - 2));
}

class RandomEvents {
 public:
  explicit RandomEvents(std::uint64_t seed) : random_(seed) {}

  struct Next {
    int dispatchId;
    EventParams params;
  };

  Next operator()() {
    if (growing_ > 0) {
      // A long drag to the right: the press puts the anchor at the far left, the move adds
      // the whole 32-bit range to the radius.
      --growing_;
      const bool press = (growing_ % 2) == 1;
      return {press ? kMouseDownEvent : kMouseMoveEvent, {2, Any(), press ? INT_MIN : INT_MAX, Coordinate(), Any()}};
    }
    if (Chance(0.002)) growing_ = 2 * Between(50, 500);
    const int dispatchId = Chance(0.5) ? kMouseDownEvent : kMouseMoveEvent;
    const double kind = Between(0, 99);
    const int button = kind < 45 ? 1 : kind < 90 ? 2 : Any();
    return {dispatchId, {button, Any(), Coordinate(), Coordinate(), Any()}};
  }

 private:
  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  int Any() { return Between(INT_MIN, INT_MAX); }
  // Mostly across the whole range, often around the image, sometimes at its edges and limits.
  int Coordinate() {
    const int kind = Between(0, 9);
    if (kind < 5) return Any();
    if (kind < 8) return Between(-100, 612);
    const int edges[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, 479, 480, 511, 512, INT_MAX - 1, INT_MAX};
    return edges[Between(0, std::size(edges) - 1)];
  }

  std::mt19937_64 random_;
  int growing_ = 0;
};

class RandomEventsTest : public MouseWindowTest, public testing::WithParamInterface<std::uint64_t> {};

TEST_P(RandomEventsTest, KeepTheCircleInTheImageAndTheReadOutsWellFormed) {
  Run([&](QWidget&) {
    PaintImage([](int x, int y) { return static_cast<unsigned char>((x * 7 + y * 13) & 0xFF); });
    RandomEvents next(GetParam());
    double largestRadius = 0.0;
    int edits = 0;
    for (int i = 0; i < kEventsPerRun; ++i) {
      const auto [dispatchId, params] = next();
      const int startsBefore = CountingStopwatch::starts;
      Fire(dispatchId, params);
      const int button = params[0];
      const bool edit = button == 1 || (button == 2 && dispatchId == kMouseMoveEvent);
      edits += edit ? 1 : 0;

      const ShownCircle c = CircleNow();
      const std::string readOuts[] = {Text(IDC_CENTER_X), Text(IDC_CENTER_Y), Text(IDC_RADIUS),
                                      Text(IDC_MEAN),     Text(IDC_TIME),     Text(IDC_JUDGEMENT)};
      // Centres and radii are whole numbers: the radius is a sum of them, exact in a double far
      // beyond what these events reach.
      const bool inImage =
          c.x >= 0 && c.x <= 511 && c.y >= 0 && c.y <= 479 && c.x == std::floor(c.x) && c.y == std::floor(c.y);
      const bool radiusSound = c.radius >= 3.0 && c.radius < 1e18 && c.radius == std::floor(c.radius);
      const bool sound = CountingStopwatch::starts - startsBefore == (edit ? 1 : 0) && inImage && radiusSound &&
                         readOuts[0] == std::to_string(static_cast<int>(c.x)) &&
                         readOuts[1] == std::to_string(static_cast<int>(c.y)) &&
                         readOuts[2] == std::to_string(static_cast<long long>(c.radius)) &&
                         IsTwoDecimals(readOuts[3]) && IsTwoDecimals(readOuts[4]) &&
                         (readOuts[5] == kOk || readOuts[5] == kNg);
      if (!sound) {
        ADD_FAILURE() << "event " << i << ": " << (dispatchId == kMouseDownEvent ? "press" : "move") << " {"
                      << params[0] << ", " << params[1] << ", " << params[2] << ", " << params[3] << ", " << params[4]
                      << "} left the circle at " << c << " with read-outs " << readOuts[0] << " | " << readOuts[1]
                      << " | " << readOuts[2] << " | " << readOuts[3] << " | " << readOuts[4] << " | " << readOuts[5];
        return;
      }
      largestRadius = std::max(largestRadius, c.radius);
      // Now and then the window paints what the events left, however large the circle.
      if (i % 1000 == 0) QCoreApplication::processEvents();
    }
    std::printf("%d events, %d edits measured, largest radius %.3g\n", kEventsPerRun, edits, largestRadius);
    EXPECT_GT(largestRadius, 1e12) << "the long drags did not take the radius far past the image";
  });
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomEventsTest, testing::ValuesIn(kSeeds));

}  // namespace
