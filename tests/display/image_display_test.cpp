// The display control as the control host creates it: the fitted image, the overlay, the mouse
// events in image pixels, its errors, and the saved state it reads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "components/display/display_state.h"
#include "components/display/image_display_widget.h"
#include "components/imaging_interfaces.h"
#include "components/runtime/call.h"
#include "components/runtime/class_registry.h"
#include "framework/control_host.h"
#include "res/inspection_dialog_init.h"
#include "res/resource_ids.h"
#include "tests/app/program_components.h"

namespace {

// Hosts the display control in a plain parent widget and drives it from both ends: through its
// component interfaces, and through the Qt widget behind them. Results are read back from a grab
// of the widget, from its geometry, from the events it fires into a recording site, or from the
// errors its calls raise. The fixture's helpers keep a fixed order, in which the image buffer is
// filled before it is handed to the display and the overlay is cleared before a circle is drawn.
// The last test needs no widget and reads the saved state from the dialog's initialisation block.
struct FiredEvent {
  int dispatchId;
  std::vector<std::int32_t> params;
};

// Copies each event's parameters into a vector of its own, because the span only refers to memory
// held by the caller.
class RecordingSite final : public ControlSite {
 public:
  void FireEvent(int dispatchId, std::span<const std::int32_t> params) override {
    events.push_back({dispatchId, {params.begin(), params.end()}});
  }
  std::vector<FiredEvent> events;
};

class ImageDisplayTest : public ::testing::Test {
 protected:
  // The components must be installed before the host can create the control by its class ID. The
  // fatal assertions stop the setup at the first failure, so no later line uses a null widget or
  // interface.
  void SetUp() override {
    InstallProgramComponents();
    parent = std::make_unique<QWidget>();
    HostedControl hosted = ControlHost::Create(CLSID_ImageDisplay, IDC_DISPLAY, kInspectionDialogInit, *parent, site);
    ASSERT_NE(hosted.widget, nullptr);
    widget = dynamic_cast<ImageDisplayWidget*>(hosted.widget);
    ASSERT_NE(widget, nullptr);
    ASSERT_EQ(QueryInterfaceInto(hosted.unknown.get(), display), S_OK);
    CreateComponent(image, CLSID_ImageBuffer);
    CreateComponent(circle, CLSID_CircleShape);
    ASSERT_TRUE(image && circle);
  }

  // Writes one grey byte per pixel over the whole 512 x 480 buffer, with the rows following each
  // other without padding. It changes the buffer only; what the display shows changes with the
  // next SetImage.
  void FillImage(unsigned char grey) {
    unsigned char* pixels = nullptr;
    Call(image, &IImageBuffer::GetPixels, &pixels, 0);
    std::memset(pixels, grey, 512 * 480);
  }
  // Fills the buffer before SetImage, since the display keeps the pixels as they are at that call.
  // The widget gets its size first, and view mode 1 then fits the image to it.
  void ShowFitted(QSize size, unsigned char grey = 100) {
    widget->setGeometry(QRect(QPoint(0, 0), size));
    FillImage(grey);
    Call(display, &IImageDisplay::SetViewMode, 1, 0);
    Call(display, &IImageDisplay::SetImage, image);
  }
  // Clears with -1, which removes all figures, so that repeated calls leave one circle. The colour
  // is set before DrawShape so that the new figure is drawn in it. The default 0x00FF0000 is blue,
  // as the high colour byte holds blue.
  void DrawCircle(double x, double y, double r, int colour = 0x00FF0000) {
    Call(circle, &ICircleShape::PutCenterX, x);
    Call(circle, &ICircleShape::PutCenterY, y);
    Call(circle, &ICircleShape::PutRadius, r);
    Call(display, &IImageDisplay::ClearOverlay, -1);
    Call(display, &IImageDisplay::SetOverlayColor, colour);
    int handle = 0;
    Call(display, &IImageDisplay::DrawShape, 0, circle, &handle);
  }
  // Converted to RGB32 so that each pixel reads as opaque and compares directly with a qRgb value.
  QImage Shown() { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // Declared before parent and therefore destroyed after it, so the site outlives the control that
  // fires into it.
  RecordingSite site;
  std::unique_ptr<QWidget> parent;
  // Not owned here: the widget belongs to parent and is gone once parent is reset.
  ImageDisplayWidget* widget = nullptr;
  ComponentRef<IImageDisplay> display;
  ComponentRef<IImageBuffer> image;
  ComponentRef<ICircleShape> circle;
};

TEST_F(ImageDisplayTest, FitsTheImageAndDrawsTheCircleCrispWhereItsImagePixelsAre) {
  const struct {
    QSize size;
    double scale;
    QPointF origin;
  } views[] = {
      {{400, 300}, 0.625, {40, 0}},  // shrunk, centred across
      {{1024, 1060}, 2.0, {0, 50}},  // enlarged, centred down
  };
  for (const auto& view : views) {
    SCOPED_TRACE(::testing::Message() << view.size.width() << " x " << view.size.height());
    ShowFitted(view.size);
    EXPECT_EQ(widget->ImageArea(), QRectF(view.origin, QSizeF(512 * view.scale, 480 * view.scale)));
    DrawCircle(100, 100, 50);
    const QImage shown = Shown();
    const QRgb blue = qRgb(0, 0, 255);
    const QRgb grey = qRgb(100, 100, 100);
    const QRgb background = widget->palette().dark().color().rgb();
    QRect blueArea;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        const QRgb pixel = shown.pixel(x, y);
        // No blending anywhere: image, background or pure overlay colour.
        ASSERT_TRUE(pixel == blue || pixel == grey || pixel == background) << x << ", " << y;
        // Uniting with the initially empty rectangle yields the pixel itself, so blueArea ends as
        // the bounding box of the whole outline.
        if (pixel == blue) blueArea |= QRect(x, y, 1, 1);
      }
    }
    // Image pixel 100 covers 100 to 101, so its middle is 100.5; at scale 2 without a left margin
    // that is screen x = 201.
    EXPECT_NEAR(blueArea.center().x(), view.origin.x() + 100.5 * view.scale, 1.5);
    EXPECT_NEAR(blueArea.center().y(), view.origin.y() + 100.5 * view.scale, 1.5);
    // The outline runs from image column 50 to column 150, both included, which makes 101 columns.
    EXPECT_NEAR(blueArea.width(), 101 * view.scale, 2.0);
    // Across the centre row the outline is one image pixel wide: as many screen pixels as the scale.
    if (view.scale >= 1) {
      // At scale 2 this is row 50 + 201 = 251, inside the circle's centre row, where the left edge
      // is vertical and its thickness can be counted along x.
      const int row = static_cast<int>(view.origin.y() + 100.5 * view.scale);
      int run = 0;
      while (shown.pixel(blueArea.left() + run, row) == blue) ++run;
      EXPECT_EQ(run, static_cast<int>(view.scale));
    }
  }
}

TEST_F(ImageDisplayTest, EveryControlPixelShowsTheImagePixelTheMouseReportsThereAtWholeZoomsOrShrunk) {
  // Each image pixel in its own colour: column and row in the low bytes, their high bits in blue.
  QImage coded(512, 480, QImage::Format_RGB32);
  for (int y = 0; y < 480; ++y) {
    // Pixel (300, 260) becomes red 44, green 4 and blue 3: bit 1 of blue carries the 256 of the
    // column and bit 0 the 256 of the row. Since each colour names one pixel, a blended or shifted
    // pixel decodes to the wrong position.
    for (int x = 0; x < 512; ++x) coded.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, ((x >> 8) << 1) | (y >> 8)));
  }
  // Reverses the coding: blue 3 gives back 44 + 256 = 300 and 4 + 256 = 260.
  const auto imagePixelOf = [](QRgb colour) {
    return QPoint(qRed(colour) | ((qBlue(colour) >> 1) << 8), qGreen(colour) | ((qBlue(colour) & 1) << 8));
  };
  // From 1:1 upwards the zoom is cut down to a whole number. 1100 x 1000 would allow 1000 / 480 =
  // 2.08 and gets 2, with margins (1100 - 1024) / 2 = 38 and (1000 - 960) / 2 = 20. An odd
  // remainder is halved downwards: 513 - 512 leaves a left margin of 0, and 489 - 480 a top margin
  // of 4.
  const struct {
    QSize size;
    QRect area;
  } views[] = {
      {{513, 489}, {0, 4, 512, 480}},       // the template's size: 1:1, not 1.002
      {{700, 600}, {94, 60, 512, 480}},     // room for 1.25: still 1:1, centred
      {{1100, 1000}, {38, 20, 1024, 960}},  // 2:1
      {{400, 300}, {40, 0, 320, 300}},      // shrunk to fit
  };
  for (const auto& view : views) {
    SCOPED_TRACE(::testing::Message() << view.size.width() << " x " << view.size.height());
    widget->setGeometry(QRect(QPoint(0, 0), view.size));
    Call(display, &IImageDisplay::SetViewMode, 1, 0);
    // Goes straight to the widget, because the image buffer holds one grey byte per pixel and
    // could not carry the coded colours.
    widget->SetImage(coded);
    ASSERT_EQ(widget->ImageArea(), QRectF(view.area));
    const QImage shown = Shown();
    const QRgb background = widget->palette().dark().color().rgb();
    std::vector<int> timesShown(512, 0);
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        // The fractions lie on either side of the pixel's middle, since any position within a
        // control pixel must report the same image pixel. Rounding to the nearest would turn 10.7
        // into column 11 at 1:1.
        const QPoint reported = widget->ToImage(QPointF(x + 0.7, y + 0.2));
        if (!view.area.contains(x, y)) {
          ASSERT_EQ(shown.pixel(x, y), background) << x << ", " << y;
          // Margins must not report an edge pixel. At 2:1, x = 37 lies left of the picture's start
          // at 38 and gives (37.7 - 38) / 2 = -0.15, which has to become -1; cutting off the
          // fraction would give column 0.
          ASSERT_FALSE(QRect(0, 0, 512, 480).contains(reported)) << x << ", " << y;
          continue;
        }
        ASSERT_EQ(imagePixelOf(shown.pixel(x, y)), reported) << x << ", " << y;
        // One row is enough to count columns, so only the picture's top row is tallied.
        if (y == view.area.top()) ++timesShown[static_cast<std::size_t>(reported.x())];
      }
    }
    // Every column shows as often as every other: no column drawn twice, none left out.
    const int zoom = std::max(1, view.area.width() / 512);
    if (view.area.width() >= 512) {
      EXPECT_EQ(std::count(timesShown.begin(), timesShown.end(), zoom), 512);
    }
  }
}

TEST_F(ImageDisplayTest, OverlayColourIsReadAsBlueGreenRed) {
  ShowFitted({512, 480});
  // The lowest byte is red, the next green, the third blue. In 0xFF804020 they are 0x20, 0x40 and
  // 0x80, and the top byte has no effect.
  const struct {
    int colour;
    QRgb shown;
  } cases[] = {{0x00FF0000, qRgb(0, 0, 255)},
               {0x000000FF, qRgb(255, 0, 0)},
               {0x0000FF00, qRgb(0, 255, 0)},
               {static_cast<int>(0xFF804020u), qRgb(0x20, 0x40, 0x80)}};
  for (const auto& c : cases) {
    DrawCircle(100, 100, 50, c.colour);
    // At 1:1, pixel (50, 100) is the circle's left edge: 100 - 50.
    EXPECT_EQ(Shown().pixel(50, 100), c.shown) << std::hex << c.colour;
  }
}

TEST_F(ImageDisplayTest, ClearingAndDrawingAgainLeavesExactlyOneCircle) {
  ShowFitted({512, 480});
  // The centres are at x = 100, 110 and 120, so the left edge moves from 50 to 70.
  for (int i = 0; i < 3; ++i) DrawCircle(100 + 10 * i, 100, 50);
  EXPECT_EQ(widget->FigureCount(), 1u);
  const QImage shown = Shown();
  EXPECT_EQ(shown.pixel(70, 100), qRgb(0, 0, 255));  // the last circle's left edge
  EXPECT_NE(shown.pixel(50, 100), qRgb(0, 0, 255));  // the first one's is gone

  int handle = 0;
  // Drawn without clearing first, so this figure is added to the one present; its handle then
  // removes a single figure, unlike -1.
  Call(display, &IImageDisplay::DrawShape, 0, circle, &handle);
  EXPECT_EQ(widget->FigureCount(), 2u);
  Call(display, &IImageDisplay::ClearOverlay, handle);
  EXPECT_EQ(widget->FigureCount(), 1u);
}

TEST_F(ImageDisplayTest, ShowsTheImagesPixelsAsTheyWereWhenSetImageWasCalled) {
  ShowFitted({512, 480}, 30);
  EXPECT_EQ(Shown().pixel(300, 300), qRgb(30, 30, 30));
  // Changing the buffer alone must leave the picture at 30; the second SetImage is what brings in
  // 200.
  FillImage(200);
  EXPECT_EQ(Shown().pixel(300, 300), qRgb(30, 30, 30));
  Call(display, &IImageDisplay::SetImage, image);
  EXPECT_EQ(Shown().pixel(300, 300), qRgb(200, 200, 200));
}

TEST_F(ImageDisplayTest, MouseEventsCarryImagePositionsWhateverTheScaling) {
  const auto send = [this](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
                           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The move cases pass NoButton as the changed button and name the pressed ones in held, as Qt
    // does for real moves.
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, modifiers);
    QApplication::sendEvent(widget, &event);
  };
  // Expected parameters are button, modifier, x, y and 0, with the event's ID before them: 1 for a
  // press, 3 for a move. Left, right and middle read as 1, 2 and 4, and Shift as 1. Positions
  // follow the middle of the control pixel: in the shrunk view 62.5 / 0.625 = 100, whereas the
  // pixel's left edge would give 99.2. Left of that picture, (5.5 - 40) / 0.625 = -55.2 goes down
  // to -56.
  const struct {
    const char* what;
    QSize size;
    QEvent::Type type;
    QPoint at;
    Qt::MouseButton button;
    Qt::MouseButtons held;
    Qt::KeyboardModifiers modifiers;
    FiredEvent expected;
  } cases[] = {
      {"left press, enlarged",
       {1024, 960},
       QEvent::MouseButtonPress,
       {201, 201},
       Qt::LeftButton,
       Qt::LeftButton,
       {},
       {1, {1, 0, 100, 100, 0}}},
      {"right press, shrunk",
       {400, 300},
       QEvent::MouseButtonPress,
       {40 + 62, 62},
       Qt::RightButton,
       Qt::RightButton,
       {},
       {1, {2, 0, 100, 100, 0}}},
      {"middle press",
       {512, 480},
       QEvent::MouseButtonPress,
       {5, 6},
       Qt::MiddleButton,
       Qt::MiddleButton,
       {},
       {1, {4, 0, 5, 6, 0}}},
      {"left drag with Shift",
       {512, 480},
       QEvent::MouseMove,
       {300, 200},
       Qt::NoButton,
       Qt::LeftButton,
       Qt::ShiftModifier,
       {3, {1, 1, 300, 200, 0}}},
      {"right drag",
       {512, 480},
       QEvent::MouseMove,
       {10, 20},
       Qt::NoButton,
       Qt::RightButton,
       {},
       {3, {2, 0, 10, 20, 0}}},
      {"move without a button",
       {512, 480},
       QEvent::MouseMove,
       {10, 20},
       Qt::NoButton,
       Qt::NoButton,
       {},
       {3, {0, 0, 10, 20, 0}}},
      // Outside the image, left of the centred picture and below it: reported as they are.
      {"left of the image",
       {400, 300},
       QEvent::MouseButtonPress,
       {5, 10},
       Qt::LeftButton,
       Qt::LeftButton,
       {},
       {1, {1, 0, -56, 16, 0}}},
      {"below the image",
       {512, 600},
       QEvent::MouseMove,
       {20, 599},
       Qt::NoButton,
       Qt::LeftButton,
       {},
       {3, {1, 0, 20, 539, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShowFitted(c.size);
    // Drops events from earlier cases and from the resizing, so the single event found below comes
    // from this case's send.
    site.events.clear();
    send(c.type, c.at, c.button, c.held, c.modifiers);
    ASSERT_EQ(site.events.size(), 1u);
    EXPECT_EQ(site.events[0].dispatchId, c.expected.dispatchId);
    EXPECT_EQ(site.events[0].params, c.expected.params);
  }
}

TEST_F(ImageDisplayTest, RefusesWhatItCannotDoWithErrorInformation) {
  // Turns a thrown ComponentError into a pair that can be compared. Exceptions of other types pass
  // through and fail the test.
  const auto statusOf = [](auto&& call) -> std::pair<HRESULT, std::string> {
    try {
      call();
    } catch (const ComponentError& error) {
      return {error.status(), error.description()};
    }
    return {S_OK, {}};
  };
  int handle = 0;
  // No figure has been drawn when handle 42 is tried, so it cannot name one by chance.
  const struct {
    const char* what;
    std::function<void()> call;
    HRESULT status;
  } cases[] = {
      {"no image", [&] { Call(display, &IImageDisplay::SetImage, static_cast<IImageBuffer*>(nullptr)); }, E_POINTER},
      {"no figure", [&] { Call(display, &IImageDisplay::DrawShape, 0, static_cast<ICircleShape*>(nullptr), &handle); },
       E_POINTER},
      {"figure kind 1", [&] { Call(display, &IImageDisplay::DrawShape, 1, circle, &handle); }, E_INVALIDARG},
      {"unknown handle", [&] { Call(display, &IImageDisplay::ClearOverlay, 42); }, E_INVALIDARG},
      {"view mode 7", [&] { Call(display, &IImageDisplay::SetViewMode, 7, 0); }, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [status, description] = statusOf(c.call);
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(description.empty());
  }

  // Deleting the parent deletes the display widget too, so the widget pointer must not be used
  // from here on. Only the component reference stays usable.
  parent.reset();  // the window is torn down; the component outlives it
  // Clearing everything with -1 is valid while the window exists, so the error can only come from
  // the widget being gone.
  const auto [status, description] = statusOf([&] { Call(display, &IImageDisplay::ClearOverlay, -1); });
  EXPECT_EQ(status, E_UNEXPECTED);
  EXPECT_NE(description.find("no longer exists"), std::string::npos);
}

TEST(DisplayStateTest, TheInspectionWindowsBlockHoldsTheControlsVersionAndExtent) {
  ASSERT_EQ(kInspectionDialogInit.size(), 320u);
  // Reads a 16-bit value with the low byte first; the shift binds tighter than the bitwise or.
  const auto word = [](std::size_t at) { return kInspectionDialogInit[at] | kInspectionDialogInit[at + 1] << 8; };
  EXPECT_EQ(word(0), 1000);
  EXPECT_EQ(word(2), 0x0376);
  // The length is a 32-bit value made of two words. Its 310 bytes start at offset 8 and end at
  // 318, where the closing zero word stands. They are 4 zero bytes and 306 bytes of state, hence
  // the state's start at 12.
  EXPECT_EQ(word(4) | word(6) << 16, 310);
  EXPECT_EQ(word(318), 0);
  // After the host's 4 zero bytes, the control's state.
  const std::span<const std::uint8_t> state(kInspectionDialogInit.data() + 12, 306);
  const std::optional<DisplayState> read = ReadDisplayState(state);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->extentWidth, 13573u);
  EXPECT_EQ(read->extentHeight, 12938u);

  std::vector<std::uint8_t> otherVersion(state.begin(), state.end());
  // Changed in a copy, because the block itself is constant.
  otherVersion[1] = 0x04;
  EXPECT_FALSE(ReadDisplayState(otherVersion));
  // A state that is cut short is refused, while an entirely empty one is accepted on the next
  // line.
  EXPECT_FALSE(ReadDisplayState(state.first(11)));
  EXPECT_TRUE(ReadDisplayState({}));
}

}  // namespace
