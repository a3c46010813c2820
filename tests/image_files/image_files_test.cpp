// Loading and saving the inspection window's image, on the real window with the real file
// dialog answered by typing: cancelling, the format check in its order and the reset, failed
// loads and saves with the component's error number, and what follows each.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/image_files/picture_folder.h"
#include "app/inspection_dlg.h"
#include "app/register_image_display.h"
#include "components/display/image_display_widget.h"
#include "components/image_buffer/image_buffer.h"
#include "components/image_file/bmp_codec.h"
#include "components/image_file/image_file.h"
#include "components/register_imaging_components.h"
#include "components/runtime/call.h"
#include "components/runtime/class_registry.h"
#include "framework/control_host.h"
#include "res/resource_ids.h"
#include "tests/bmp/bmp_test_files.h"
#include "tests/camera/answer_video_setup.h"
#include "tests/file_dialog/file_dialog_answers.h"
#include "tests/framework/modal_test_helpers.h"

namespace {

// What the window asked of its image and image file components, in order; the tests' message
// box answers add "message".
std::vector<std::string> calls;

// The real image, recording each operation asked of it.
class RecordingImageBuffer final : public ComponentObject<IImageBuffer> {
 public:
  // The argument runs before Record does, so the real operation has already finished when its name
  // is noted, and its own status goes back unchanged. The other operations of this class work the
  // same way.
  HRESULT GetWidth(int* width) override { return Record("GetWidth", real_->GetWidth(width)); }
  HRESULT GetHeight(int* height) override { return Record("GetHeight", real_->GetHeight(height)); }
  HRESULT GetDepth(int* bits) override { return Record("GetDepth", real_->GetDepth(bits)); }
  HRESULT GetBytesPerRow(int* bytes) override { return Record("GetBytesPerRow", real_->GetBytesPerRow(bytes)); }
  HRESULT GetKind(int* kind) override { return Record("GetKind", real_->GetKind(kind)); }
  HRESULT Allocate(int width, int height, int bits, int kind) override {
    return Record("Allocate", real_->Allocate(width, height, bits, kind));
  }
  HRESULT PutWidth(int width) override { return Record("PutWidth", real_->PutWidth(width)); }
  HRESULT PutHeight(int height) override { return Record("PutHeight", real_->PutHeight(height)); }
  HRESULT PutDepth(int bits) override { return Record("PutDepth", real_->PutDepth(bits)); }
  HRESULT PutKind(int kind) override { return Record("PutKind", real_->PutKind(kind)); }
  HRESULT GetPixels(unsigned char** address, int plane) override {
    return Record("GetPixels", real_->GetPixels(address, plane));
  }

 private:
  static HRESULT Record(const char* operation, HRESULT status) {
    calls.emplace_back(operation);
    return status;
  }
  // Each recorder owns its own real image, so the pixels, formats and failures the window sees are
  // genuine.
  ComponentRef<IImageBuffer> real_ = MakeComponent<IImageBuffer>(new ImageBuffer());
};

// When set, the image file stands in for a component whose every Load fails with this number.
std::optional<int> failingLoadNumber;

// The real image file component, recording each operation asked of it.
class RecordingImageFile final : public ComponentObject<IImageFile> {
 public:
  // Notes the path in UTF-8 before passing it on, so a name is kept even if the real component
  // then refuses it.
  HRESULT PutFileName(BSTR path) override {
    calls.emplace_back("PutFileName");
    fileNames.push_back(Utf16ToUtf8(ComponentStringView(path)));
    return real_->PutFileName(path);
  }
  HRESULT Save(IImageBuffer* image) override {
    calls.emplace_back("Save");
    return real_->Save(image);
  }
  // With failingLoadNumber set, the call ends before the real component is reached, so the image
  // passed in stays untouched. The name is noted first in either case.
  HRESULT Load(IImageBuffer* image) override {
    calls.emplace_back("Load");
    if (failingLoadNumber) return Fail(E_FAIL, IImageFileOperations::kId, "the stand-in's load fails");
    return real_->Load(image);
  }
  // Has to follow the same switch as Load: the real component never saw the failed load, so its
  // own number would not match the failure the window is reporting.
  HRESULT GetErrorNumber(int* number) override {
    calls.emplace_back("GetErrorNumber");
    if (failingLoadNumber) return Deliver(number, *failingLoadNumber, IImageFileOperations::kId, "GetErrorNumber");
    return real_->GetErrorNumber(number);
  }

  // Static because the class registry creates the object for the window and the tests hold no
  // pointer to its concrete type. SetUp empties it, and back() on it needs at least one
  // PutFileName before.
  static inline std::vector<std::string> fileNames;

 private:
  ComponentRef<IImageFile> real_ = MakeComponent<IImageFile>(new ImageFile());
};

// The window's display control, recording what the window asks of it; the control itself is the real one.
class RecordingDisplay final : public ComponentObject<IImageDisplay> {
 public:
  explicit RecordingDisplay(ComponentRef<IImageDisplay> real) : real_(std::move(real)) {}

  HRESULT SetOverlayColor(int color) override { return Record("SetOverlayColor", real_->SetOverlayColor(color)); }
  HRESULT SetViewMode(int mode, int option) override { return Record("SetViewMode", real_->SetViewMode(mode, option)); }
  // Noted before the real call, unlike the other operations here. Image getters that the real
  // display asks while it takes the image therefore land after "SetImage", where
  // FormatCallsAfterLoad has already stopped reading.
  HRESULT SetImage(IImageBuffer* image) override {
    calls.emplace_back("SetImage");
    return real_->SetImage(image);
  }
  HRESULT DrawShape(int kind, ICircleShape* figure, int* handle) override {
    return Record("DrawShape", real_->DrawShape(kind, figure, handle));
  }
  HRESULT ClearOverlay(int handle) override { return Record("ClearOverlay", real_->ClearOverlay(handle)); }

 private:
  static HRESULT Record(const char* operation, HRESULT status) {
    calls.emplace_back(operation);
    return status;
  }
  ComponentRef<IImageDisplay> real_;
};

// The order matters: the loading test takes prefixes of this list as the getters asked before the
// check gives up.
const std::vector<std::string> kFormatGetters = {"GetKind", "GetDepth", "GetWidth", "GetHeight"};
// The order in which a mismatching image is put back to the inspection format; it differs from the
// order of the getters.
const std::vector<std::string> kFormatPuts = {"PutDepth", "PutKind", "PutWidth", "PutHeight"};

// Left half dark, right half light: the circle the tests place lies in the light half.
constexpr std::uint8_t kDark = 40;
// The circle at x = 300 with radius 30 spans 270 to 330, all beyond the edge at 256, so its mean
// is exactly 200.00.
constexpr std::uint8_t kLight = 200;
std::uint8_t PatternAt(int x) { return x < 256 ? kDark : kLight; }

// Rows lie one after the other without padding, so pixel (x, y) is at y * width + x. The cast
// makes the multiplication run in size_t instead of int.
std::vector<std::uint8_t> GreyPattern(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = PatternAt(x);
  }
  return pixels;
}

// The pattern in a 24-bit file (grey colours) or a 4-bit file with a grey palette.
std::vector<std::uint8_t> PatternFile(int width, int height, int bits) {
  bmptest::FileFields fields;
  fields.width = width;
  fields.height = height;
  fields.bitCount = static_cast<std::uint16_t>(bits);
  // Palette entry 0 is the dark grey and entry 1 the light one; the rows below store these indexes
  // instead of grey levels.
  if (bits == 4) {
    fields.palette = {{kDark, kDark, kDark}, {kLight, kLight, kLight}};
    fields.colorsUsed = 2;
  }
  std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(height));
  for (auto& row : rows) {
    for (int x = 0; x < width; ++x) {
      // In the 24-bit file the multiplication copies the level into all three colour bytes: 200 *
      // 0x010101 is 0xC8C8C8. In the 4-bit file the value is the palette index, 1 for light and 0
      // for dark.
      row.push_back(bits == 4 ? (PatternAt(x) == kLight ? 1u : 0u) : PatternAt(x) * 0x010101u);
    }
  }
  fields.pixelData = bmptest::PackRows(bits, rows);
  return bmptest::BuildBmp(fields);
}

// A file that cannot be opened gives the same empty result as an empty file, so a comparison with
// known content fails if the file has vanished.
std::vector<std::uint8_t> ContentOf(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return {bytes.begin(), bytes.end()};
}

// The message box answer that also marks its place among the calls.
void AnswerMessage(SeenMessageBox& seen) {
  // Only queues the answer; it runs when the window appears. The lambda keeps a reference to seen,
  // so that variable must outlive the click that brings up the box.
  ModalAnswers::Push([&seen](QWidget& window) {
    calls.emplace_back("message");
    auto* box = qobject_cast<QMessageBox*>(&window);
    // A window of another type is reported and closed, because leaving it open would keep its
    // modal loop, and with it the test, waiting.
    if (!box) {
      ADD_FAILURE() << "expected a message box, got \"" << window.windowTitle().toStdString() << "\"";
      window.close();
      return;
    }
    seen = {true, box->windowTitle().toStdString(), box->text().toStdString(), box->icon()};
    box->buttons().front()->click();
  });
}

// The save dialog's question before it replaces a file, answered with answer.
void AnswerReplaceQuestion(SeenMessageBox& seen, QMessageBox::StandardButton answer) {
  ModalAnswers::Push([&seen, answer](QWidget& window) {
    auto* box = qobject_cast<QMessageBox*>(&window);
    // A box without the wanted button counts as the wrong window too, since button(answer) is null
    // then and could not be clicked.
    if (!box || !box->button(answer)) {
      ADD_FAILURE() << "expected the question before replacing, got \"" << window.windowTitle().toStdString() << "\"";
      window.close();
      return;
    }
    seen = {true, box->windowTitle().toStdString(), box->text().toStdString(), box->icon()};
    // The labels are checked along with the click, so a missing Japanese translation of the
    // standard buttons shows up here.
    EXPECT_EQ(box->button(QMessageBox::Yes)->text().toStdString(), "はい(&Y)");
    EXPECT_EQ(box->button(QMessageBox::No)->text().toStdString(), "いいえ(&N)");
    box->button(answer)->click();
  });
}

// What Qt's Japanese translation asks before the save dialog replaces name.
std::string ReplaceQuestion(const std::string& name) { return name + " は既に存在します。\n置き換えますか?"; }

// Runs the real window against recording components. SetUp puts them in the registry, Run opens
// the window and swaps in the recording display, and Press queues the answers and clicks. The
// tests then compare the shared call list, the read-outs and the files on disk.
class ImageFilesTest : public ::testing::Test {
 protected:
  // The real components are registered first and the two recorders after them under the same class
  // ids; in the opposite order the real classes would take the recorders' places.
  void SetUp() override {
    ModalAnswers::Reset();
    RegisterImagingComponents();
    ClassRegistry::Instance().Register(CLSID_ImageBuffer, CreateComponentObject<RecordingImageBuffer>);
    ClassRegistry::Instance().Register(CLSID_ImageFile, CreateComponentObject<RecordingImageFile>);
    RegisterImageDisplayControl();
    AfxEnableControlContainer();
    failingLoadNumber.reset();
    RecordingImageFile::fileNames.clear();
    ASSERT_TRUE(folder.isValid());
    // The dialogs' folder is remembered in the user's config; these runs keep it in theirs.
    ASSERT_TRUE(config.isValid());
    // Set before a window runs or PictureFolder is asked, so that what is remembered lands in the
    // temporary folder.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  }
  void TearDown() override {
    // Together these two catch a window nobody expected and an expected window that never came.
    // Tests that queue no message answer rely on this to prove that no message appeared.
    EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
    EXPECT_EQ(ModalAnswers::Pending(), 0u);
    // Puts the real classes back for whatever runs next in this process, including the image file
    // class that one test unregisters.
    RegisterImagingComponents();
  }

  // Runs the window, started without a camera, with the circle at (300, 200), radius 30,
  // measured; body acts on it.
  void Run(const std::function<void(QWidget& window)>& body) {
    // Queued before RunModal, which does not return until the window has closed.
    AnswerVideoSetupFilesOnly();
    const INT_PTR result = RunModal(dlg, [&](QWidget& window) {
      // The display control exists only once the window is up, so it is wrapped here. What the
      // window asked of it during start-up is therefore not in the call list.
      dlg.m_display = MakeComponent<IImageDisplay>(new RecordingDisplay(dlg.m_display));
      Call(dlg.m_circle, &ICircleShape::PutCenterX, 300.0);
      Call(dlg.m_circle, &ICircleShape::PutCenterY, 200.0);
      Call(dlg.m_circle, &ICircleShape::PutRadius, 30.0);
      // Measures the circle just placed, so the read-outs hold real values before the test body
      // looks at them.
      Control<QPushButton>(dlg, IDC_RECALC)->click();
      body(window);
      window.close();
    });
    // Closing the window counts as cancelling. The window is closed after the body returns, even
    // if an ASSERT left the body early.
    EXPECT_EQ(result, IDCANCEL);
  }

  std::string PathOf(const char* name) const { return folder.filePath(name).toStdString(); }
  // Returns the full path for use in a dialog. The file object closes on return, so the content is
  // on disk before the caller uses the path.
  std::string Write(const char* name, const std::vector<std::uint8_t>& bytes) const {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return PathOf(name);
  }
  std::string WriteGrey(const char* name, int width, int height) const {
    EXPECT_FALSE(bmp::WriteGreyBmpFile(PathOf(name), width, height, GreyPattern(width, height)).Failed());
    return PathOf(name);
  }

  // Presses the load or save button and picks the file by typing it, as the operator does;
  // the message box that follows, if one is expected, is answered into message.
  void Load(const std::string& path, SeenMessageBox* message = nullptr) { Press(IDC_LOAD_IMAGE, path, message); }
  void Save(const std::string& path, SeenMessageBox* message = nullptr) { Press(IDC_SAVE_IMAGE, path, message); }
  // Saving onto an existing file answers the dialog's question with Yes; the question is seen into question.
  void SaveOver(const std::string& path, SeenMessageBox& question, SeenMessageBox* message = nullptr) {
    Press(IDC_SAVE_IMAGE, path, message, &question);
  }
  // Answers are queued in the order the windows appear: the file dialog, the question about
  // replacing, then the message. All must be queued before the click, which returns only when the
  // dialogs are done. Clearing the list last leaves just this press's calls in it.
  void Press(int button, const std::string& path, SeenMessageBox* message, SeenMessageBox* question = nullptr) {
    AnswerByTyping(path);
    if (question) AnswerReplaceQuestion(*question, QMessageBox::Yes);
    if (message) AnswerMessage(*message);
    calls.clear();
    Control<QPushButton>(dlg, button)->click();
  }

  std::string Text(int id) const { return dlg.GetDlgItem(id)->GetWindowText(); }
  // Includes the time field, so a snapshot taken after MarkTime also shows whether a measurement
  // ran in between.
  std::vector<std::string> ReadOuts() const {
    std::vector<std::string> texts;
    for (const int id :
         {IDC_CENTER_X, IDC_CENTER_Y, IDC_RADIUS, IDC_MEAN, IDC_TIME, IDC_REF_DENSITY, IDC_TOLERANCE, IDC_JUDGEMENT}) {
      texts.push_back(Text(id));
    }
    return texts;
  }
  // The time read-out is "-" until a measurement writes it.
  void MarkTime() { dlg.GetDlgItem(IDC_TIME)->SetWindowText("-"); }
  bool Measured() const { return Text(IDC_TIME) != "-"; }

  ImageDisplayWidget* Display() const { return dynamic_cast<ImageDisplayWidget*>(ControlWidget(dlg, IDC_DISPLAY)); }
  // A getter that fails to write leaves -1, which matches no expected format. These getters go
  // through the recorder and add to the call list, so compare an exact list before calling this.
  std::vector<int> ImageFormat() const {
    int kind = -1, depth = -1, width = -1, height = -1;
    Call(dlg.m_image, &IImageBuffer::GetKind, &kind);
    Call(dlg.m_image, &IImageBuffer::GetDepth, &depth);
    Call(dlg.m_image, &IImageBuffer::GetWidth, &width);
    Call(dlg.m_image, &IImageBuffer::GetHeight, &height);
    return {kind, depth, width, height};
  }

  // The image's format calls and the messages after the last Load, up to the image's display.
  static std::vector<std::string> FormatCallsAfterLoad() {
    // The base of the reverse iterator points just past the last "Load": for PutFileName, Load,
    // GetKind it is GetKind. Without any "Load" it is the start of the list.
    auto from = std::find(calls.rbegin(), calls.rend(), "Load").base();
    const auto to = std::find(from, calls.end(), "SetImage");
    std::vector<std::string> seen;
    for (; from != to; ++from) {
      // Other entries, such as GetPixels, are dropped, so the comparison depends only on the
      // format check, the message and the reset.
      const bool format = std::count(kFormatGetters.begin(), kFormatGetters.end(), *from) > 0 ||
                          std::count(kFormatPuts.begin(), kFormatPuts.end(), *from) > 0;
      if (format || *from == "message") seen.push_back(*from);
    }
    return seen;
  }
  static bool Called(const char* operation) { return std::count(calls.begin(), calls.end(), operation) > 0; }

  CInspectionDlg dlg;
  QTemporaryDir folder;
  QTemporaryDir config;
};

// The folder the next file dialog opens in, seen before the answer acts on it.
void AnswerNoting(QString& opensIn, std::function<void(QFileDialog&)> answer) {
  // The lambda keeps a reference to opensIn, which must live until the dialog has been answered.
  // The canonical path resolves symbolic links, so the same folder compares equal however it was
  // reached.
  AnswerFileDialog([&opensIn, answer = std::move(answer)](QFileDialog& dialog) {
    opensIn = QDir(dialog.directory()).canonicalPath();
    answer(dialog);
  });
}

// Each button is clicked twice, once per queued answer: the first dialog is left by its Cancel
// button, the second by closing it. Neither way may reach a component.
TEST_F(ImageFilesTest, CancelledDialogsCallNothingAndChangeNothing) {
  Run([&](QWidget& window) {
    const QImage shown = Display()->image();
    // Marked before the snapshot, so a measurement after a cancelled dialog would change the time
    // field and fail the comparison.
    MarkTime();
    const std::vector<std::string> readOuts = ReadOuts();
    for (const int button : {IDC_LOAD_IMAGE, IDC_SAVE_IMAGE}) {
      const bool load = button == IDC_LOAD_IMAGE;
      SCOPED_TRACE(load ? "load" : "save");
      // Both dialogs open over the window, before any picture in the current folder, for BMP
      // files, and take a name without extension as a BMP file; only the open dialog needs an
      // existing file.
      AnswerFileDialog([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.parentWidget(), &window);
        EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir::current().canonicalPath());
        EXPECT_EQ(dialog.nameFilters(), QStringList{"bitmap file(*.bmp) (*.bmp)"});
        EXPECT_EQ(dialog.defaultSuffix(), "bmp");
        EXPECT_EQ(dialog.acceptMode(), load ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.fileMode(), load ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        EXPECT_EQ(dialog.testOption(QFileDialog::DontConfirmOverwrite), load);  // a save asks before replacing
        DialogButton(dialog, QDialogButtonBox::Cancel)->click();
      });
      AnswerFileDialog([](QFileDialog& dialog) { dialog.close(); });
      calls.clear();
      Control<QPushButton>(dlg, button)->click();
      Control<QPushButton>(dlg, button)->click();
      EXPECT_EQ(calls, std::vector<std::string>{});
      EXPECT_EQ(ReadOuts(), readOuts);
      EXPECT_EQ(Display()->image(), shown);
    }
  });
}

// Each picture differs from 512 x 480 8-bit grey in one property, or in none. The getters recorded
// show where the check stopped.
TEST_F(ImageFilesTest, LoadingChecksTheFormatInItsOrderResetsAMismatchThenShowsAndMeasures) {
  const std::vector<std::string> untilHeight = kFormatGetters;
  // The first three getters: a 600 wide picture passes on kind and depth, fails on width, and its
  // height is never asked.
  const std::vector<std::string> untilWidth(kFormatGetters.begin(), kFormatGetters.begin() + 3);
  const std::vector<std::string> untilDepth(kFormatGetters.begin(), kFormatGetters.begin() + 2);
  const std::vector<std::string> kindOnly(kFormatGetters.begin(), kFormatGetters.begin() + 1);
  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> checked;  // the getters asked before the verdict
    bool mismatch;
  } cases[] = {
      {"512 x 480 8-bit grey", WriteGrey("conforming.bmp", 512, 480), untilHeight, false},
      {"479 high", WriteGrey("low.bmp", 512, 479), untilHeight, true},
      {"600 wide", WriteGrey("wide.bmp", 600, 480), untilWidth, true},
      {"4-bit grey", Write("four.bmp", PatternFile(512, 480, 4)), untilDepth, true},
      {"24-bit colour", Write("colour.bmp", PatternFile(512, 480, 24)), kindOnly, true},
  };
  Run([&](QWidget&) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Call(dlg.m_image, &IImageBuffer::Allocate, 512, 480, 8, kKindGrey);  // black again
      MarkTime();
      SeenMessageBox box;
      // A message answer is queued only for a mismatch; a message on the conforming picture would
      // be an unanswered window and fail in TearDown.
      Load(c.file, c.mismatch ? &box : nullptr);

      EXPECT_EQ(RecordingImageFile::fileNames.back(), c.file);
      std::vector<std::string> expected = c.checked;
      if (c.mismatch) {
        // The message comes before the first put, so the image is put back to the inspection
        // format only after the operator has answered.
        expected.push_back("message");
        expected.insert(expected.end(), kFormatPuts.begin(), kFormatPuts.end());
        EXPECT_EQ(box.text, "512*480 8bitグレイの画像ではありません");
        EXPECT_EQ(box.caption, "エラー");
        EXPECT_EQ(box.icon, QMessageBox::Warning);
      }
      EXPECT_EQ(FormatCallsAfterLoad(), expected);
      // Then shown and measured.
      const auto shownAt = std::find(calls.begin(), calls.end(), "SetImage");
      // The search starts at "SetImage", so the circle must be drawn after the image is shown. If
      // the image was never shown, the search starts at the end and fails as well.
      EXPECT_NE(std::find(shownAt, calls.end(), "DrawShape"), calls.end());
      EXPECT_EQ(ImageFormat(), (std::vector<int>{kKindGrey, 8, 512, 480}));
      // Shown and measured, with the circle where it was, on the picture's grey levels.
      const QImage& shown = Display()->image();
      // Stops the case if the size is wrong, because the pixel reads below need a picture at least
      // 301 wide and 201 high.
      ASSERT_EQ(shown.size(), QSize(512, 480));
      // Holds for mismatching pictures too: the reset changes the format but keeps the picture, so
      // the wide, 4-bit and 24-bit files still show 40 on the left and 200 on the right.
      EXPECT_EQ(qGray(shown.pixel(10, 100)), kDark);
      EXPECT_EQ(qGray(shown.pixel(300, 200)), kLight);
      // One figure means the circle drawn before this load was removed and not left beneath the
      // new one.
      EXPECT_EQ(Display()->FigureCount(), 1u);
      EXPECT_TRUE(Measured());
      EXPECT_EQ(Text(IDC_MEAN), "200.00");
      EXPECT_EQ(Text(IDC_CENTER_X), "300");
      EXPECT_EQ(Text(IDC_CENTER_Y), "200");
      EXPECT_EQ(Text(IDC_RADIUS), "30");
    }
  });
}

TEST_F(ImageFilesTest, AFailedLoadShowsTheComponentsNumberOnceAndNothingFollows) {
  const std::string notBmp = Write("text.bmp", {'h', 'e', 'l', 'l', 'o'});
  const std::string conforming = WriteGrey("conforming.bmp", 512, 480);
  const struct {
    const char* name;
    std::optional<int> standInNumber;
    std::string file;
  } cases[] = {
      {"stand-in failing with -7", -7, conforming},
      {"real component, not a BMP", std::nullopt, notBmp},
  };
  Run([&](QWidget&) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      failingLoadNumber = c.standInNumber;
      const QImage shown = Display()->image();
      MarkTime();
      SeenMessageBox box;
      Load(c.file, &box);
      // One message, and after it no check, no display refresh and no measurement.
      EXPECT_EQ(calls, (std::vector<std::string>{"PutFileName", "Load", "GetErrorNumber", "message"}));
      EXPECT_FALSE(Measured());

      // Asked only after the exact call list was compared, since this query is recorded as well.
      int number = 0;
      Call(dlg.m_imageFile, &IImageFile::GetErrorNumber, &number);
      EXPECT_EQ(number, c.standInNumber.value_or(static_cast<int>(bmp::BmpError::NotBmp)));
      EXPECT_EQ(box.text, "読込みに失敗しました。err_no = " + std::to_string(number));
      EXPECT_EQ(box.caption, "エラー");
      EXPECT_EQ(box.icon, QMessageBox::Warning);
      EXPECT_EQ(Display()->image(), shown);
    }
  });
}

TEST_F(ImageFilesTest, WithoutAnImageFileComponentTheFileNameFailsAtTheErrorBoundary) {
  // Must come before Run: the window gets its component from the registry, and with the class gone
  // its reference stays empty.
  ClassRegistry::Instance().Unregister(CLSID_ImageFile);
  const std::string conforming = WriteGrey("conforming.bmp", 512, 480);
  Run([&](QWidget&) {
    // Inside the lambda a failed ASSERT leaves only the lambda, and Run still closes the window.
    ASSERT_TRUE(dlg.m_imageFile.empty());
    for (const bool load : {true, false}) {
      SCOPED_TRACE(load ? "load" : "save");
      MarkTime();
      SeenMessageBox box;
      if (load) {
        Load(conforming, &box);
      } else {
        Save(PathOf("out.bmp"), &box);
      }
      // This is the standard code E_POINTER, shown as plain text in place of the usual load or
      // save message with its error number.
      EXPECT_EQ(box.text, "0x80004003");
      EXPECT_EQ(box.caption, "エラー");
      // The recorder was never created, so even PutFileName is absent; the file dialog has still
      // opened and been answered.
      EXPECT_EQ(calls, std::vector<std::string>{"message"});
      EXPECT_FALSE(Measured());
    }
  });
}

// Covers a name typed without extension, which is written as fresh.bmp, and an existing file,
// which is replaced only after Yes.
TEST_F(ImageFilesTest, ASuccessfulSaveWritesTheImageAsksOnlyBeforeReplacingAndChangesNoReadOut) {
  Write("existing.bmp", {'o', 'l', 'd'});
  const struct {
    const char* typed;
    std::string written;
    bool replaces;
  } cases[] = {
      {"fresh", PathOf("fresh.bmp"), false},
      {"existing.bmp", PathOf("existing.bmp"), true},
  };
  Run([&](QWidget&) {
    Load(WriteGrey("pattern.bmp", 512, 480));
    unsigned char* pixels = nullptr;
    Call(dlg.m_image, &IImageBuffer::GetPixels, &pixels, 0);
    // The loaded level here was 40, since x = 7 lies in the dark half. A save that merely copied
    // the loaded file would therefore not match.
    pixels[7] = 1;  // a change of the image's own, after the load
    // A copy of 512 * 480 = 245760 bytes, taken before saving, so the comparison would also notice
    // a save that altered the image.
    const std::vector<std::uint8_t> expected(pixels, pixels + 512 * 480);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed);
      MarkTime();
      const std::vector<std::string> readOuts = ReadOuts();
      SeenMessageBox question;
      if (c.replaces) {
        SaveOver(PathOf(c.typed), question);
        // The question names only the file, not its folder.
        EXPECT_EQ(question.text, ReplaceQuestion("existing.bmp"));
        EXPECT_EQ(question.caption, "名前を付けて保存");
      } else {
        Save(PathOf(c.typed));
      }

      EXPECT_EQ(RecordingImageFile::fileNames.back(), c.written);
      EXPECT_EQ(calls.front(), "PutFileName");
      EXPECT_FALSE(Called("GetErrorNumber"));
      EXPECT_EQ(ReadOuts(), readOuts);
      // Read back from disk through the codec, which proves that the file is a complete bitmap and
      // that the three old bytes are gone.
      const bmp::BmpReadResult back = bmp::ReadBmpFile(c.written);
      ASSERT_TRUE(back.Ok()) << back.failure.message;
      EXPECT_EQ(back.picture->width, 512);
      EXPECT_EQ(back.picture->height, 480);
      EXPECT_EQ(back.picture->kind, bmp::kGrey);
      EXPECT_EQ(back.picture->pixels, expected);
    }
  });
}

// Answering No to the question returns to the dialog; cancelled there, nothing is saved.
TEST_F(ImageFilesTest, NoToReplacingReturnsToTheSaveDialogAndSavesNothing) {
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  const std::string existing = Write("existing.bmp", old);
  Run([&](QWidget&) {
    SeenMessageBox question;
    AnswerFileDialog([&](QFileDialog& dialog) {
      // Queued from inside the file dialog's answer because the question opens while TypeName is
      // still running. Once it is answered with No, TypeName returns with the dialog still open.
      AnswerReplaceQuestion(question, QMessageBox::No);
      TypeName(dialog, existing);
      EXPECT_TRUE(question.shown);
      EXPECT_TRUE(dialog.isVisible());
      DialogButton(dialog, QDialogButtonBox::Cancel)->click();
    });
    calls.clear();
    Control<QPushButton>(dlg, IDC_SAVE_IMAGE)->click();
    EXPECT_EQ(question.text, ReplaceQuestion("existing.bmp"));
    EXPECT_EQ(question.icon, QMessageBox::Warning);
    EXPECT_EQ(calls, std::vector<std::string>{});
    EXPECT_EQ(ContentOf(existing), old);
  });
}

// Three reasons for failure, each with its own number from the codec. In every case nothing
// follows the message, and both existing files keep their old bytes.
TEST_F(ImageFilesTest, AFailedSaveShowsTheComponentsNumberAndLeavesAnExistingFile) {
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  const std::string existing = Write("existing.bmp", old);
  const std::string readOnly = Write("read-only.bmp", old);
  // Mode 0444 removes write permission for everyone but leaves the file readable, so ContentOf can
  // still check it afterwards.
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  const struct {
    const char* name;
    std::string target;
    bool colourImage;
    bmp::BmpError error;
  } cases[] = {
      {"folder missing", PathOf("missing/out.bmp"), false, bmp::BmpError::CannotCreate},
      {"colour image over an existing file", existing, true, bmp::BmpError::InvalidPicture},
      {"read-only file", readOnly, false, bmp::BmpError::ReadOnlyTarget},
  };
  Run([&](QWidget&) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Gives each case a fresh image. The colour kind is what makes the codec refuse the second
      // one as an invalid picture, before the file on disk is changed.
      Call(dlg.m_image, &IImageBuffer::Allocate, 512, 480, 8, c.colourImage ? kKindColour : kKindGrey);
      MarkTime();
      const std::vector<std::string> readOuts = ReadOuts();
      SeenMessageBox box, question;
      // The dialog asks about replacing only when the target exists. In the missing folder it does
      // not, and a queued answer to the question would be left pending.
      if (QFileInfo::exists(QString::fromStdString(c.target))) {
        SaveOver(c.target, question, &box);
        EXPECT_TRUE(question.shown);
      } else {
        Save(c.target, &box);
      }
      EXPECT_EQ(calls.back(), "message");
      EXPECT_EQ(ReadOuts(), readOuts);
      EXPECT_EQ(ContentOf(existing), old);
      EXPECT_EQ(ContentOf(readOnly), old);

      int number = 0;
      Call(dlg.m_imageFile, &IImageFile::GetErrorNumber, &number);
      EXPECT_EQ(number, static_cast<int>(c.error));
      EXPECT_EQ(box.text, "保存に失敗しました。err_no = " + std::to_string(number));
      EXPECT_EQ(box.caption, "エラー");
      EXPECT_EQ(box.icon, QMessageBox::Warning);
    }
  });
}

// The steps build on each other: a load from in moves the next dialog to in, a save to out moves
// it to out, and the two failures leave it at out. The last load brings it back to in, which is
// what the config must hold at the end.
TEST_F(ImageFilesTest, DialogsOpenWhereThePictureWasLastLoadedOrSavedAlsoInTheNextRun) {
  QDir(folder.path()).mkpath("in");
  QDir(folder.path()).mkpath("out");
  QDir(folder.path()).mkpath("bad");
  const QString in = QDir(folder.filePath("in")).canonicalPath();
  const QString out = QDir(folder.filePath("out")).canonicalPath();
  const std::string picture = WriteGrey("in/part.bmp", 512, 480);
  const std::string notBmp = Write("bad/text.bmp", {'h', 'i'});
  Run([&](QWidget&) {
    QString opensIn;
    const struct {
      int button;
      std::string typed;
      QString opensIn;
      bool fails;
    } steps[] = {
        {IDC_LOAD_IMAGE, picture, QDir::current().canonicalPath(), false},
        {IDC_SAVE_IMAGE, PathOf("out/copy.bmp"), in, false},
        {IDC_LOAD_IMAGE, notBmp, out, true},  // a failed load is not where the picture is
        {IDC_SAVE_IMAGE, PathOf("missing/copy.bmp"), out, true},
        {IDC_LOAD_IMAGE, picture, out, false},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.typed);
      AnswerNoting(opensIn, [&](QFileDialog& dialog) { TypeName(dialog, step.typed); });
      SeenMessageBox failure;
      // Queued after the file dialog's answer, because the message appears only once the dialog
      // has closed.
      if (step.fails) AnswerMessage(failure);
      Control<QPushButton>(dlg, step.button)->click();
      EXPECT_EQ(opensIn, step.opensIn);
      EXPECT_EQ(failure.shown, step.fails);
    }
  });
  // The next run reads the folder from the user's config.
  EXPECT_TRUE(QFile::exists(config.filePath("tarnwell/tarnwell.ini")));
  // Asked outside any window, so the answer does not come from the dialogs' own state.
  EXPECT_EQ(QDir(QString::fromStdString(PictureFolder())).canonicalPath(), in);
}

// Whatever is wrong with the config, the dialog opens in the current folder, and loading and
// measuring work as usual without a message.
TEST_F(ImageFilesTest, ABrokenOrUnwritableConfigOnlyLosesTheRememberedFolder) {
  const QString here = QDir::current().canonicalPath();
  const std::string picture = WriteGrey("part.bmp", 512, 480);
  // Each breaks the config its own way and gives the config folder to use.
  const struct {
    const char* name;
    std::function<QString()> breakIt;
  } cases[] = {
      {"config folder is a file",
       [&] {
         // A regular file stands where the config folder should be, so nothing can be created
         // beneath it.
         Write("cfgfile", {'x'});
         return folder.filePath("cfgfile");
       }},
      {"settings file is a folder",
       [&] {
         // Creates a folder under the settings file's own name, so it can be neither read nor
         // written as a file.
         QDir(config.path()).mkpath("tarnwell/tarnwell.ini");
         return config.path();
       }},
      {"settings file is garbage",
       [&] {
         QDir(config.path()).mkpath("tarnwell");
         QFile file(config.filePath("tarnwell/tarnwell.ini"));
         EXPECT_TRUE(file.open(QIODevice::WriteOnly));
         // The explicit length is needed because the literal contains a zero byte, at which
         // QByteArray would otherwise stop.
         file.write(QByteArray("\xff\xfe[image_files\n=\n\0folder=\x01\n", 20));
         return config.path();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied and made again so that neither the previous damage nor a folder remembered by the
    // previous run carries over into this case.
    QDir(config.path()).removeRecursively();
    QDir().mkpath(config.path());
    qputenv("XDG_CONFIG_HOME", c.breakIt().toUtf8());
    EXPECT_EQ(QDir(QString::fromStdString(PictureFolder())).canonicalPath(), here);
    Run([&](QWidget&) {
      QString opensIn;
      AnswerNoting(opensIn, [&](QFileDialog& dialog) { TypeName(dialog, picture); });
      Control<QPushButton>(dlg, IDC_LOAD_IMAGE)->click();
      EXPECT_EQ(opensIn, here);
      EXPECT_EQ(Text(IDC_MEAN), "200.00");
    });
  }
}

}  // namespace
