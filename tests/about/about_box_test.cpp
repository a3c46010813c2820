// The About box on its own: caption, size, the icon, the two lines and the OK button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "app/about_dlg.h"
#include "framework/dialog_font.h"
#include "framework/win_app.h"
#include "res/resource_ids.h"
#include "res/version/version_block.h"
#include "tests/framework/modal_test_helpers.h"

namespace {

QLabel* LabelWithText(QWidget& window, const QString& text) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label->text() == text) return label;
  }
  return nullptr;
}

TEST(AboutBoxTest, ShowsTheIconTheNameTheVersionAndOk) {
  ModalAnswers::Reset();
  CAboutDlg dlgAbout;
  const INT_PTR result = RunModal(dlgAbout, [&](QWidget& window) {
    EXPECT_EQ(window.windowTitle().toStdString(), "Tarnwellのﾊﾞｰｼﾞｮﾝ情報");
    const DialogUnits units(window.font());
    EXPECT_EQ(window.size(), QSize(units.ToPixelsX(235), units.ToPixelsY(55)));

    QLabel* name = LabelWithText(window, "Tarnwell Version 1.0");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->geometry(), units.ToPixels({40, 10, 119, 8}));
    // The second line is the version block's product name and version.
    QLabel* product = LabelWithText(window, "Tarnwell ｱﾌﾟﾘｹｰｼｮﾝ 1.0.0.1");
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->text().toStdString(),
              std::string(VersionBlockValue("ProductName")) + " " + std::string(VersionBlockValue("PRODUCTVERSION")));
    EXPECT_EQ(product->geometry(), units.ToPixels({40, 25, 119, 8}));
    // Both fit on their line.
    for (const QLabel* line : {name, product})
      EXPECT_LE(line->sizeHint().width(), line->width()) << line->text().toStdString();

    // The icon static takes the icon's 32 x 32 pixels at the template's corner.
    QLabel* icon = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>()) {
      if (!label->pixmap().isNull()) icon = label;
    }
    ASSERT_NE(icon, nullptr);
    const QRect iconRect = units.ToPixels({11, 17, 20, 20});
    EXPECT_EQ(icon->geometry(), QRect(iconRect.topLeft(), QSize(32, 32)));
    EXPECT_EQ(icon->pixmap().toImage(), AfxGetApp()->LoadIcon(IDR_MAINFRAME)->pixmap(32, 32).toImage());

    auto* ok = qobject_cast<QPushButton*>(ControlWidget(dlgAbout, IDOK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->geometry(), units.ToPixels({178, 7, 50, 14}));
    EXPECT_EQ(window.focusWidget(), ok);  // the only tab stop
    EXPECT_EQ(window.findChildren<QWidget*>().size(), 4);
    ok->click();
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(ModalAnswers::UnansweredCount(), 0u);
}

}  // namespace
