// The real inspection window started as the command line asks, on the offscreen platform: a
// picture loaded after start-up as the load button loads it (also missing and wrong ones), the
// settings dialog answered by --settings and --no-camera, and the results log with a row for
// every inspection, or one warning when it cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/inspection_dlg.h"
#include "components/display/image_display_widget.h"
#include "components/runtime/call.h"
#include "components/runtime/class_registry.h"
#include "res/resource_ids.h"
#include "tests/app/notice_on_display.h"
#include "tests/app/program_components.h"
#include "tests/app/run_inspection_window.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/framework/modal_test_helpers.h"

namespace {

const std::string kOpenFailed = "ビデオデバイスのオープンに失敗しました｡\r\n画像ファイルのみの利用になります。";

class CommandLineWindowTest : public InspectionWindowTest {
 protected:
  // A picture written through the image file component: width x height, 8-bit grey, one level.
  std::string Picture(const char* name, int width, int height, unsigned char grey) const {
    ComponentRef<IImageBuffer> image;
    ComponentRef<IImageFile> file;
    CreateComponent(image, CLSID_ImageBuffer);
    CreateComponent(file, CLSID_ImageFile);
    Call(image, &IImageBuffer::Allocate, width, height, 8, 0);
    unsigned char* pixels = nullptr;
    Call(image, &IImageBuffer::GetPixels, &pixels, 0);
    std::memset(pixels, grey, static_cast<std::size_t>(width) * height);
    const std::string path = PathOf(name);
    Call(file, &IImageFile::PutFileName, path);
    Call(file, &IImageFile::Save, image);
    return path;
  }
  std::string WriteText(const char* name, const char* text) const {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return PathOf(name);
  }

  static std::string Text(const CInspectionDlg& dlg, int id) { return dlg.GetDlgItem(id)->GetWindowText(); }
  static void Recalculate(const CInspectionDlg& dlg) { Control<QPushButton>(dlg, IDC_RECALC)->click(); }

  static std::vector<std::vector<std::string>> CsvOf(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    std::vector<std::vector<std::string>> rows;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (line.isEmpty()) continue;
      EXPECT_TRUE(line.endsWith('\r')) << line.toStdString();
      std::vector<std::string> fields;
      for (const QByteArray& field : line.chopped(1).split(',')) fields.push_back(field.toStdString());
      rows.push_back(fields);
    }
    return rows;
  }
};

TEST_F(CommandLineWindowTest, APictureIsLoadedAfterStartUpAsTheLoadButtonLoadsIt) {
  const struct {
    const char* name;
    std::string file;
    const char* message;  // nullptr: none
    const char* mean;     // afterwards
  } cases[] = {
      {"512 x 480 grey", Picture("good.bmp", 512, 480, 200), nullptr, "200.00"},
      {"600 wide", Picture("wide.bmp", 600, 480, 90), "512*480 8bitグレイの画像ではありません", nullptr},
      {"missing", PathOf("missing.bmp"), "読込みに失敗しました。err_no = 1", "0.00"},
      {"not a BMP", WriteText("text.bmp", "hello"), "読込みに失敗しました。err_no = 4", "0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartupOptions options;
    options.imageFile = c.file;
    // The log's rows say where the picture came from.
    options.logFile = PathOf((std::string(c.name) + ".csv").c_str());
    // The settings dialog still comes first.
    AnswerVideoSetupFilesOnly();
    SeenMessageBox box;
    if (c.message) AnswerMessageBox(box);
    Run(options, [&](CInspectionDlg& dlg, QWidget& window) {
      EXPECT_TRUE(window.isVisible());
      if (c.message) {
        EXPECT_EQ(box.text, c.message);
        EXPECT_EQ(box.caption, "エラー");
      }
      if (c.mean) {
        EXPECT_EQ(Text(dlg, IDC_MEAN), c.mean);
      }
      // Loaded pictures are shown at the inspection format, the circle where start-up put it.
      const auto* display = dynamic_cast<ImageDisplayWidget*>(ControlWidget(dlg, IDC_DISPLAY));
      EXPECT_EQ(display->image().size(), QSize(512, 480));
      EXPECT_EQ(Text(dlg, IDC_CENTER_X), "100");
      // A picture that could not be read leaves the blank one, which is no inspection.
      const std::vector<std::vector<std::string>> rows = CsvOf(options.logFile);
      if (c.message && !std::strncmp(c.message, "読込", 6)) {
        EXPECT_LE(rows.size(), 1u);
      } else {
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows.back().at(1), c.file);
      }
    });
  }
}

TEST_F(CommandLineWindowTest, SettingsAndNoCameraAnswerTheSettingsDialogWithoutShowingIt) {
  const struct {
    const char* name;
    std::optional<std::string> settings;
    bool noCamera;
    bool cameraActive;
    bool openFails;
  } cases[] = {
      {"--no-camera", std::nullopt, true, false, false},
      {"--settings and --no-camera", TARNWELL_TEST_PATTERN_SETTINGS, true, false, false},
      {"--settings with the test pattern", TARNWELL_TEST_PATTERN_SETTINGS, false, true, false},
      {"--settings naming no file", PathOf("absent.ini"), false, false, true},
      {"--settings=", "", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartupOptions options;
    options.settingsFile = c.settings;
    options.noCamera = c.noCamera;
    options.logFile = PathOf((std::string(c.name) + ".csv").c_str());
    SeenMessageBox box;
    if (c.openFails) AnswerMessageBox(box);
    // No answer for the settings dialog: had it opened, it would have taken the window's.
    Run(options, [&](CInspectionDlg& dlg, QWidget&) {
      EXPECT_EQ(dlg.m_bCameraActive, c.cameraActive);
      EXPECT_EQ(dlg.GetDlgItem(IDC_GRAB)->IsWindowEnabled() != FALSE, c.cameraActive);
      // The start-up's measurements are not inspections: no row but the header.
      EXPECT_LE(CsvOf(options.logFile).size(), 1u);
      EXPECT_EQ(box.shown, c.openFails);
      if (c.openFails) {
        EXPECT_EQ(box.text, kOpenFailed);
      }
    });
  }
}

// A kiosk's autostart: the configuration file's camera opens without the settings dialog.
TEST_F(CommandLineWindowTest, AConfigurationFileNamingTheCameraAnswersTheSettingsDialog) {
  const std::string config = WriteText(
      "line1.conf", ("[station]\ncamera_settings = " + std::string(TARNWELL_TEST_PATTERN_SETTINGS) + "\n").c_str());
  std::string program = "tarnwell", flag = "--config", path = config;
  char* argv[] = {program.data(), flag.data(), path.data(), nullptr};
  const CommandLine line = ParseCommandLine(3, argv);
  ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error;
  // No answer for the settings dialog: had it opened, it would have taken the window's.
  Run(line.options, [&](CInspectionDlg& dlg, QWidget&) { EXPECT_TRUE(dlg.m_bCameraActive); });
}

TEST_F(CommandLineWindowTest, TheLogHasTheHeaderOnceAndARowForEveryInspection) {
  const std::string picture = Picture("part.bmp", 512, 480, 130);
  StartupOptions options;
  options.noCamera = true;
  options.imageFile = picture;
  options.logFile = PathOf("results.csv");
  Run(options, [&](CInspectionDlg& dlg, QWidget&) {
    Recalculate(dlg);
    Call(dlg.m_circle, &ICircleShape::PutCenterX, -1000.0);  // nothing to measure
    Recalculate(dlg);
    EXPECT_EQ(Text(dlg, IDC_MEAN), "エラー");
  });
  // The loaded picture and each Recalculate; the start-up's two measurements of the blank picture
  // are not inspections.
  const std::vector<std::vector<std::string>> rows = CsvOf(options.logFile);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"local_time", "source", "center_x", "center_y", "radius", "reference",
                                               "tolerance", "mean", "verdict", "processing_time_us", "recipe",
                                               "part_id", "lot"}));
  const struct {
    std::string source, centerX, mean, verdict;
  } expected[] = {
      {picture, "100", "130.00", "OK"},
      {picture, "100", "130.00", "OK"},
      {picture, "-1000", "", ""},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string>& row = rows[i + 1];
    ASSERT_EQ(row.size(), 13u);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$")
                    .match(QString::fromStdString(row[0]))
                    .hasMatch())
        << row[0];
    EXPECT_EQ(row[1], expected[i].source);
    EXPECT_EQ(row[2], expected[i].centerX);
    EXPECT_EQ(row[3], "100");
    EXPECT_EQ(row[4], "50");
    EXPECT_EQ(row[5], "128");
    EXPECT_EQ(row[6], "20");
    EXPECT_EQ(row[7], expected[i].mean);
    EXPECT_EQ(row[8], expected[i].verdict);
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d\\d$").match(QString::fromStdString(row[9])).hasMatch()) << row[9];
    EXPECT_EQ(row[10], "") << "no recipe open";
  }
}

TEST_F(CommandLineWindowTest, ALogThatCannotBeWrittenWarnsOnceAndTheWindowGoesOnMeasuring) {
  const struct {
    const char* name;
    std::string path;
    int reason;
  } cases[] = {
      {"folder missing", PathOf("no/such/folder/results.csv"), ENOENT},
      {"disk full", "/dev/full", ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartupOptions options;
    // The test pattern's picture; the start-up's measurements are no inspections, so the first row
    // is Recalculate's.
    options.settingsFile = TARNWELL_TEST_PATTERN_SETTINGS;
    options.logFile = c.path;
    Run(options, [&](CInspectionDlg& dlg, QWidget& window) {
      Recalculate(dlg);
      // A notice on the display, not a box: nothing waits for the operator.
      const std::string warning = NoticeShownOn(dlg);
      EXPECT_NE(warning.find("結果ログに書き込めません。"), std::string::npos) << warning;
      EXPECT_NE(warning.find(c.path), std::string::npos);
      EXPECT_NE(warning.find(std::strerror(c.reason)), std::string::npos);
      DismissNoticeOn(dlg);
      EXPECT_FALSE(NoticeOn(dlg)->isVisible()) << "a click dismisses it";
      // No second warning.
      Call(dlg.m_image, &IImageBuffer::Allocate, 512, 480, 8, 0);
      unsigned char* pixels = nullptr;
      Call(dlg.m_image, &IImageBuffer::GetPixels, &pixels, 0);
      std::memset(pixels, 77, 512 * 480);
      Recalculate(dlg);
      Recalculate(dlg);
      QCoreApplication::processEvents();
      EXPECT_FALSE(NoticeOn(dlg)->isVisible()) << "said once";
      EXPECT_EQ(Text(dlg, IDC_MEAN), "77.00");
      EXPECT_TRUE(window.isVisible());
    });
  }
}

TEST_F(CommandLineWindowTest, ALogThatFailsLaterWarnsOnceTheCycleHasEnded) {
  // The log is a pipe whose reader stops reading: the rows go in until the pipe is full.
  const std::string pipe = PathOf("results.pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  StartupOptions options;
  options.noCamera = true;
  options.logFile = pipe;
  options.imageFile = Picture("part.bmp", 512, 480, 60);
  Run(options, [&](CInspectionDlg& dlg, QWidget&) {
    const int filler = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    while (write(filler, "x", 1) > 0) {
    }
    close(filler);
    Recalculate(dlg);
    // Not inside the cycle: the notice waits for the event loop.
    EXPECT_FALSE(NoticeOn(dlg)->isVisible());
    EXPECT_NE(NoticeShownOn(dlg).find(pipe), std::string::npos);
    Recalculate(dlg);
    QCoreApplication::processEvents();
  });
  close(reader);
}

}  // namespace
