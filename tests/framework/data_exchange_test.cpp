// Data exchange between members and controls: texts, numbers, check boxes, and what happens
// when a box holds no number.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <cmath>
#include <optional>

#include "framework/win_app.h"
#include "tests/framework/modal_test_helpers.h"
#include "tests/framework/test_dialog.h"

namespace {

class DataExchangeTest : public FrameworkTest {
 protected:
  QLineEdit* Box(int id) { return Control<QLineEdit>(dialog, id); }
};

TEST_F(DataExchangeTest, NumberBoxesReadOneFiniteDecimalNumberWithBlanksAround) {
  const std::string fortyDigits(40, '1');
  const std::string thirtyOneDigits(31, '7');
  const struct {
    std::string text;
    std::optional<double> value;
  } cases[] = {
      {"1e3", 1000.0},
      {"12 ", 12.0},
      {" 12", 12.0},
      {"\t-12.5\t ", -12.5},
      {"+.5", 0.5},
      {"7.", 7.0},
      {"1E-2", 0.01},
      {thirtyOneDigits, std::stod(thirtyOneDigits)},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"1e", std::nullopt},
      {"0x10", std::nullopt},
      {"１２", std::nullopt},
      // Not numbers: they would make every verdict the same whatever the part.
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-Infinity", std::nullopt},
      {"1e999", std::nullopt},
      // Longer than 31 characters: refused rather than read cut short as another value.
      {fortyDigits, std::nullopt},
  };
  RunModal(dialog, [&](QWidget& window) {
    for (const auto& c : cases) {
      SCOPED_TRACE("\"" + c.text + "\"");
      dialog.m_dFirst = 5.0;
      Box(kFirstNumberBox)->setText(QString::fromStdString(c.text));
      SeenMessageBox box;
      if (!c.value) AnswerMessageBox(box);
      EXPECT_EQ(dialog.UpdateData(TRUE), c.value ? TRUE : FALSE);
      EXPECT_EQ(dialog.m_dFirst, c.value.value_or(5.0));
      EXPECT_EQ(box.shown, !c.value);
    }
    window.close();
  });
}

TEST_F(DataExchangeTest, ABoxWithoutANumberStopsTheTransferThereWithTheFrameworksMessage) {
  dialog.m_strName = "before";
  RunModal(dialog, [&](QWidget& window) {
    Box(kNameBox)->setText("after");
    Box(kFirstNumberBox)->setText("12a");
    Box(kSecondNumberBox)->setText("99");
    SeenMessageBox box;
    AnswerMessageBox(box);
    EXPECT_EQ(dialog.UpdateData(TRUE), FALSE);

    EXPECT_EQ(box.text, "数字を入力してください。");
    EXPECT_EQ(box.caption, AfxGetAppName());
    EXPECT_EQ(box.caption, "framework_tests");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    // The members before the box in the exchange order are updated, the rest are not.
    EXPECT_EQ(dialog.m_strName, "after");
    EXPECT_EQ(dialog.m_dFirst, 1.0);
    EXPECT_EQ(dialog.m_dSecond, 2.0);
    // The operator is put back in the box, its whole text selected.
    EXPECT_EQ(window.focusWidget(), Box(kFirstNumberBox));
    EXPECT_EQ(Box(kFirstNumberBox)->selectedText(), "12a");
    window.close();
  });
}

TEST_F(DataExchangeTest, NumbersAreShownWithFifteenSignificantDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {128.0, "128"},  {20.0, "20"},       {-0.5, "-0.5"}, {1.0 / 3.0, "0.333333333333333"},
      {1e20, "1e+20"}, {0.1 + 0.2, "0.3"},
  };
  RunModal(dialog, [&](QWidget& window) {
    for (const auto& c : cases) {
      dialog.m_dFirst = c.value;
      EXPECT_EQ(dialog.UpdateData(FALSE), TRUE);
      EXPECT_EQ(Box(kFirstNumberBox)->text().toStdString(), c.text);
    }
    window.close();
  });
}

}  // namespace
