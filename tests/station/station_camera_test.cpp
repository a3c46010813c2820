// The station over a camera that goes away and comes back (the test's fault source): the grab
// after the outage fails as any failed grab does, and once the camera is back the station says so
// to its client, once, without a box.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "components/register_imaging_components.h"
#include "station/station.h"
#include "station/station_loop.h"
#include "tests/unique_temp_folder.h"
#include "tests/video_capture/fault_source.h"

namespace {

class NoticedClient final : public StationClient {
 public:
  bool Busy() const override { return false; }
  void MeasureAgain() override {}
  void GrabAndMeasure() override {}
  void CriteriaChanged() override {}
  void CircleChanged() override {}
  void Notice(const StationNotice& notice) override { notices.push_back(notice); }

  std::vector<StationNotice> notices;
};

TEST(StationCamera, SaysOnceThatALostCameraIsBack) {
  RegisterImagingComponents();
  RegisterFaultSource();
  TemporaryFolder folder("tarnwell-station-camera");
  const std::string settings = (folder.path() / "fault.ini").string();
  std::ofstream(settings) << "[capture]\nsource = tarnwellfaultsrc\ntimeout_ms = 1000\n";

  StationLoop loop;
  NoticedClient client;
  Station station(loop, client);
  station.UseComponents(StationComponents::Create());
  ASSERT_TRUE(station.StartCamera(settings).Started());
  station.Grab();

  SetFaultSourceOutage(true);
  // The frames made ahead are still handed out; then the grab meets the stall.
  bool failed = false;
  for (int grab = 0; grab < 4 && !failed; ++grab) {
    try {
      station.Grab();
    } catch (const ComponentError&) {
      failed = true;
    }
  }
  ASSERT_TRUE(failed) << "no grab met the pulled cable";
  EXPECT_TRUE(client.notices.empty());

  SetFaultSourceOutage(false);
  station.Grab();
  station.Grab();
  ASSERT_EQ(client.notices.size(), 1u);
  EXPECT_EQ(client.notices[0].text, "カメラが復帰しました。");
  EXPECT_NE(client.notices[0].detail.find("is back"), std::string::npos) << client.notices[0].detail;
  station.Close();
  station.CloseCamera();
}

}  // namespace
