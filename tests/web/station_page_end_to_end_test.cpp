// The station page of the headless station in Debian's headless Chromium: the verdict, the
// sequence number and the picture appear and change with each Modbus trigger of a PLC.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "line/modbus_map.h"
#include "tests/loopback_port.h"
#include "tests/station/station_process.h"
#include "tests/unique_temp_folder.h"
#include "tests/web/browser_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own folder, ports and station process. A test calls StartStation() first,
// then Trigger() as often as it likes; Log() gives the station's output to explain a failed
// assertion.
class StationPageEndToEnd : public testing::Test {
 protected:
  // The station with the test camera, Modbus and the page; true once it says it is ready.
  bool StartStation() {
    // The temporary stream is destroyed at the semicolon, so the settings are flushed and closed
    // before the station starts and reads them.
    std::ofstream(folder_.path() / "camera.ini") << "[capture]\nsource = videotestsrc pattern=ball is-live=false\n";
    return station_.Start({TARNWELL_STATION_PATH, "--settings", (folder_.path() / "camera.ini").string(), "--modbus",
                           "127.0.0.1:" + std::to_string(modbus_.port()), "--http",
                           "127.0.0.1:" + std::to_string(http_.port()), "--station", "press-9"});
  }
  std::string Log() const { return station_.Log(); }

  // A PLC's trigger: the sequence number of its inspection, 0 when it failed.
  std::uint32_t Trigger() {
    modbus_t* plc = modbus_new_tcp("127.0.0.1", modbus_.port());
    modbus_set_slave(plc, kModbusUnitId);
    std::uint32_t sequence = 0;
    std::uint8_t running = 1;
    std::uint16_t registers[kInputRegisterCount] = {};
    // Writing 1 to coil 0 is the trigger. The station answers by setting the same coil back to 0
    // once the inspection is over.
    if (modbus_connect(plc) == 0 && modbus_write_bit(plc, 0, 1) == 1) {
      // Polls until the coil reads 0. A failed read also ends the loop but leaves running at 1, so
      // the registers are then not read and the result stays 0.
      while (running && modbus_read_bits(plc, 0, 1, &running) == 1) {
      }
      // The sequence number spans two 16-bit registers: high 1 and low 2 give 65538. It is taken
      // only when every register arrived and the error number is 0.
      if (!running && modbus_read_input_registers(plc, 0, kInputRegisterCount, registers) == kInputRegisterCount &&
          registers[kErrorNumber] == 0)
        sequence = (std::uint32_t{registers[kSequenceHigh]} << 16) | registers[kSequenceLow];
    }
    modbus_close(plc);
    modbus_free(plc);
    return sequence;
  }

  TemporaryFolder folder_{"tarnwell-page-station"};
  LoopbackPort modbus_;
  LoopbackPort http_;
  // Declared after folder_ because its log path is built from it; destruction runs the other way,
  // so the station goes before its folder.
  StationProcess station_{folder_.path() / "station.log"};
};

TEST_F(StationPageEndToEnd, ThePageFollowsEachTriggerOfThePlc) {
  std::string reason;
  std::unique_ptr<BrowserSession> browser = BrowserSession::Start(reason);
  // A machine without a usable browser skips the test, with the reason, before any station is
  // started.
  if (!browser) GTEST_SKIP() << reason;
  ASSERT_TRUE(StartStation()) << Log();
  ASSERT_TRUE(browser->Open("http://127.0.0.1:" + std::to_string(http_.port()) + "/"));
  EXPECT_EQ(browser->WaitFor("return document.getElementById('link').textContent", "更新中", 20s), "更新中");
  EXPECT_EQ(browser->WaitFor("return document.getElementById('ready').textContent", "検査可", 20s), "検査可");
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t sequence = Trigger();
    ASSERT_NE(sequence, 0u) << Log();
    EXPECT_EQ(browser->WaitFor("return document.getElementById('seq').textContent", std::to_string(sequence), 20s),
              std::to_string(sequence));
    // The script yields false while the picture loads and its width afterwards, 0 if it is broken,
    // so only a fully loaded picture gives 512.
    EXPECT_EQ(browser->WaitFor("return document.getElementById('picture').complete && "
                               "document.getElementById('picture').naturalWidth",
                               512, 20s),
              512);
    EXPECT_EQ(browser->Run("return document.getElementById('source').textContent"), "camera");
  }
  const nlohmann::json verdict = browser->Run("return document.getElementById('verdict').textContent");
  // The test does not fix which verdict the ball pattern earns; it only insists that one of the
  // two is shown.
  EXPECT_TRUE(verdict == "OK" || verdict == "NG") << verdict;
  browser->Screenshot(fs::path(TARNWELL_SCREENSHOT_FOLDER) / "station_page_station.png");
}

}  // namespace
