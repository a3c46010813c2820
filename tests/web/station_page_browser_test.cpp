// The station page in Debian's headless Chromium: the verdict and the picture appear and change
// with each inspection, and texts from outside that are written to run a script run none.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/web/browser_session.h"
#include "web/station_page_server.h"
#include "web/station_page_state.h"

namespace {

using namespace std::chrono_literals;

// The verdict is taken as given, not worked out from mean, so callers keep the two consistent with
// the reference 128 and tolerance 20 set here.
Inspection Made(std::uint64_t sequence, double mean, Verdict verdict, std::string recipe, std::string source) {
  Inspection inspection;
  inspection.sequence = sequence;
  inspection.measurement.time = std::chrono::system_clock::now();
  inspection.measurement.source = std::move(source);
  inspection.measurement.recipe = std::move(recipe);
  inspection.measurement.circle = {256, 240, 80};
  inspection.measurement.criteria = {128, 20};
  inspection.measurement.mean = mean;
  inspection.measurement.verdict = verdict;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(512 * 480);
  // The sum wraps at 256, so consecutive pictures differ: the top left pixel is 840 mod 256 = 72
  // for sequence 21 and 112 for 22.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 512; ++x) (*pixels)[y * 512 + x] = static_cast<std::uint8_t>((x ^ y) + sequence * 40);
  inspection.picture = {512, 480, pixels};
  return inspection;
}

TEST(StationPageBrowser, ShowsEachInspectionAndRunsNoScriptFromItsTexts) {
  std::string reason;
  std::unique_ptr<BrowserSession> browser = BrowserSession::Start(reason);
  if (!browser) GTEST_SKIP() << reason;

  StationPageState state("press-7");
  StationSummary status;
  status.ready = true;
  status.camera = StationSummary::Camera::kOpen;
  status.rowsWaiting = 0;
  state.SetStatus(status);
  // These means run from 120 to 126, within 20 of 128; the 99.5 below is 28.5 away, hence NG.
  for (std::uint64_t i = 1; i <= 20; ++i)
    state.Publish(Made(i, 120 + static_cast<double>(i % 7), Verdict::kOk, "A17", "camera"));
  // Published last, so it is what the page shows on opening. Each text would set window.injected
  // if parsed as HTML, to 1 from the recipe or 2 from the source.
  state.Publish(Made(21, 99.5, Verdict::kNg, "<img src=x onerror=\"window.injected=1\">",
                     "\"><script>window.injected=2</script>.bmp"));
  StationPageServer server(StationPageSettings{}, state);

  ASSERT_TRUE(browser->Open("http://127.0.0.1:" + std::to_string(server.Port()) + "/"));
  EXPECT_EQ(browser->WaitFor("return document.getElementById('verdict').textContent", "NG", 20s), "NG");
  EXPECT_EQ(browser->WaitFor("return document.getElementById('picture').naturalWidth", 512, 20s), 512);
  // Getting the markup back letter for letter shows it was inserted as text; a parsed img element
  // would have no textContent.
  EXPECT_EQ(browser->Run("return document.getElementById('recipe').textContent"),
            "<img src=x onerror=\"window.injected=1\">");
  EXPECT_EQ(browser->Run("return typeof window.injected"), "undefined");
  // An img made from the recipe inside main would raise this count to two.
  EXPECT_EQ(browser->Run("return document.querySelectorAll('main img').length"), 1);
  EXPECT_EQ(browser->Run("return document.querySelectorAll('script').length"), 1);
  EXPECT_EQ(browser->WaitFor("return document.getElementById('link').textContent", "更新中", 20s), "更新中");
  browser->Screenshot(std::filesystem::path(TARNWELL_SCREENSHOT_FOLDER) / "station_page_ng.png");

  // The next inspection reaches the open page by itself.
  state.Publish(Made(22, 131.25, Verdict::kOk, "A17", "camera"));
  EXPECT_EQ(browser->WaitFor("return document.getElementById('seq').textContent", "22", 20s), "22");
  // Verdict and mean are read once, without waiting, so this relies on the page having updated
  // them by the time seq shows 22.
  EXPECT_EQ(browser->Run("return document.getElementById('verdict').textContent"), "OK");
  EXPECT_EQ(browser->Run("return document.getElementById('mean').textContent"), "131.25");
  // The src check is needed as well: complete alone could still be true of the picture of
  // inspection 21.
  EXPECT_EQ(browser->WaitFor("return document.getElementById('picture').src.endsWith('seq=22') && "
                             "document.getElementById('picture').complete",
                             true, 20s),
            true);
  browser->Screenshot(std::filesystem::path(TARNWELL_SCREENSHOT_FOLDER) / "station_page_ok.png");
}

}  // namespace
