// What StationChanges makes an event of, beyond the station's scripted session: a run of keys
// settles once its pause has passed, the line's write in the middle of a drag ends the drag's
// wait, the camera's loss is said once, and nothing is an event before the start or after the
// stop.
#include "station/station_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Who = StationChanges::Who;

class Recorded {
 public:
  StationChanges changes{[this](StationEvent event) {
    said.push_back(std::string(EventKindName(event.kind)) + " " + std::string(EventWhoName(event.who)) + " " +
                   event.before + " > " + event.after);
  }};
  std::vector<std::string> said;
};

TEST(StationChanges, KeysSettleAfterTheirPauseAndTheLineEndsADragsWait) {
  Recorded r;
  r.changes.Criteria({128, 20}, Who::kOperator);
  r.changes.Circle({100, 100, 50}, Who::kOperator);
  r.changes.Criteria({140, 20}, Who::kPlc);  // before the start: where it starts
  r.changes.Opened();
  const auto t = StationChanges::Clock::now();
  r.changes.CircleKeyed({101, 100, 50}, t);
  r.changes.CircleKeyed({102, 100, 50}, t + 100ms);
  r.changes.CircleKeyed({103, 100, 50}, t + 200ms);
  r.changes.SettleIfPaused(t + 600ms);
  EXPECT_EQ(r.said, std::vector<std::string>{"start station  > "}) << "settled before its last key's pause";
  r.changes.SettleIfPaused(t + 700ms);
  r.changes.SettleIfPaused(t + 900ms);
  r.changes.CircleDragged({200, 100, 50});
  r.changes.Circle({50, 60, 70}, Who::kPlc);
  r.changes.EditSettled();  // the release after the line's write: the drag's step is not the circle
  r.changes.Circle({50, 60, 70}, Who::kOperator);
  r.changes.Closed();
  r.changes.Criteria({1, 2}, Who::kOperator);
  EXPECT_EQ(r.said, (std::vector<std::string>{
                        "start station  > ",
                        "circle operator x=100 y=100 r=50 > x=103 y=100 r=50",
                        "circle plc x=103 y=100 r=50 > x=50 y=60 r=70",
                        "stop station  > ",
                    }));
}

TEST(StationChanges, ACameraLossIsSaidOnceAndALossInsideOneGrabIsBothAtOnce) {
  Recorded r;
  r.changes.Opened();
  r.changes.GrabWorked();
  r.changes.GrabFailed("no new frame");
  r.changes.GrabFailed("still none");
  r.changes.CameraBack("reopened");
  r.changes.GrabWorked();
  r.changes.CameraBack("reopened again");
  EXPECT_EQ(r.said, (std::vector<std::string>{
                        "start station  > ",
                        "camera_lost station  > no new frame",
                        "camera_back station  > reopened",
                        "camera_lost station  > reopened again",
                        "camera_back station  > reopened again",
                    }));
}

}  // namespace
