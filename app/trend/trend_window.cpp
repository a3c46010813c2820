/*
 * Builds the window's labels, plot and buttons once, then rewrites their texts from the shared
 * history, which is held by reference. Refresh is where the data flows through: it reads the
 * newest sample, the verdict counts and the statistics, lets ShowPeriod bring the period list and
 * its line up to date, and asks the plot to repaint. Typing in the criteria boxes and the reset
 * button both end in Refresh. Choosing a period only passes the choice to the periods object, and
 * the labels follow when Refresh next runs.
 */
#include "app/trend/trend_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "app/trend/trend_export.h"
#include "app/trend/trend_periods.h"
#include "app/trend/trend_plot.h"
#include "app/trend/trend_statistics.h"
#include "framework/data_exchange.h"
#include "framework/file_dialog.h"
#include "framework/message_box.h"
#include "framework/string_format.h"

namespace {

QString Number(double value) { return QString::fromStdString(FormatExchangeNumber(value)); }

// 100000 as "100,000", whatever the locale.
QString Grouped(std::size_t count) {
  QString text = QString::number(count);
  // Commas go in from the right, so an insertion never shifts the places still to come: "1234567"
  // gets one at 4 ("1234,567"), then at 1 ("1,234,567"). With three digits or fewer the start is
  // not above 0 and nothing is inserted.
  for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3) text.insert(at, QLatin1Char(','));
  return text;
}

QString NameOf(TrendPeriods::Choice choice) { return QString::fromStdString(TrendPeriods::NameOf(choice)); }

}  // namespace

TrendWindow::TrendWindow(QWidget* owner, TrendHistory& history, QLineEdit* reference, QLineEdit* tolerance,
                         double startReference, double startTolerance, std::function<void()> f5, TrendPeriods* periods)
    // A tool window of the inspection window: the window manager keeps it above its owner.
    : QWidget(owner, Qt::Tool),
      history_(history),
      referenceBox_(reference),
      toleranceBox_(tolerance),
      reference_(startReference),
      tolerance_(startTolerance),
      f5_(std::move(f5)),
      periods_(periods) {
  // The inspection window's font, as its own dialogs have it.
  setAttribute(Qt::WA_WindowPropagation);
  setWindowTitle(QStringLiteral("推移"));
  // The widgets have this window as parent and are deleted with it, so the raw pointers need no
  // clean-up.
  plot_ = new TrendPlot(history_, this);
  current_ = new QLabel(this);
  counts_ = new QLabel(this);
  band_ = new QLabel(this);
  statistics_ = new QLabel(this);
  statistics_->setToolTip(QStringLiteral(
      "最新の区間（今のレシピと判定基準）の統計です。グラフの区間にマウスを置くと、その区間の統計が出ます"));
  legend_ = new QLabel(TrendPlot::LegendHtml(), this);
  legend_->setTextFormat(Qt::RichText);
  period_ = new QComboBox(this);
  // Entry i of the list is kChoices[i]. The handler below and ShowPeriod both convert by that
  // index, so entries must not be sorted, inserted or left out.
  for (const TrendPeriods::Choice choice : TrendPeriods::kChoices) period_->addItem(NameOf(choice));
  period_->setEnabled(periods_ && periods_->CanChoose());
  period_->setToolTip(period_->isEnabled() ? QStringLiteral("表示する測定の範囲です。結果データベースから読み込みます")
                                           : QStringLiteral("期間を選ぶには結果データベース（--results）が要ります"));
  auto* periodLabel = new QLabel(QStringLiteral("期間(&P):"), this);
  periodLabel->setBuddy(period_);
  periodText_ = new QLabel(this);
  periodText_->setVisible(false);
  // Narrow beside the inspection window, the texts wrap rather than widen it.
  for (QLabel* label : {current_, counts_, band_, statistics_, legend_, periodText_}) label->setWordWrap(true);
  reset_ = new QPushButton(QStringLiteral("リセット(&R)"), this);
  reset_->setToolTip(QStringLiteral("ここまでの測定を消して、新しい範囲を始めます"));
  export_ = new QPushButton(QStringLiteral("CSV保存(&S)..."), this);
  export_->setToolTip(QStringLiteral("表示中の測定を CSV ファイルに保存します"));
  connect(reset_, &QPushButton::clicked, this, [this] { Reset(); });
  connect(export_, &QPushButton::clicked, this, [this] { Export(); });
  // activated comes from the user's choice only, not from setCurrentIndex, and it also comes when
  // the entry already listed is picked again.
  connect(period_, &QComboBox::activated, this, [this](int index) {
    if (periods_ && index >= 0 && index < static_cast<int>(std::size(TrendPeriods::kChoices)))
      periods_->Choose(TrendPeriods::kChoices[index]);
  });
  auto* layout = new QVBoxLayout(this);
  auto* periodRow = new QHBoxLayout;
  periodRow->addWidget(periodLabel);
  periodRow->addWidget(period_);
  periodRow->addStretch(1);
  layout->addLayout(periodRow);
  layout->addWidget(periodText_);
  layout->addWidget(current_);
  layout->addWidget(counts_);
  // The plot alone has a stretch factor, so it takes the height left over when the window grows.
  layout->addWidget(plot_, 1);
  layout->addWidget(band_);
  layout->addWidget(legend_);
  layout->addWidget(statistics_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(reset_);
  buttons->addWidget(export_);
  layout->addLayout(buttons);
  // Either box may be null; its criterion then stays at the start value. With this window as
  // context, the connections end when it is destroyed.
  for (QLineEdit* box : {reference, tolerance}) {
    if (box) connect(box, &QLineEdit::textChanged, this, [this] { TakeCriteria(); });
  }
  // This first fill must come after every label and the plot exist, because it writes to them
  // through Refresh.
  TakeCriteria();
}

void TrendWindow::TakeCriteria() {
  // Text that is no number leaves the last value standing, so a half-typed entry does not disturb
  // the band. The pointers to the boxes turn null if the boxes are destroyed first, and the last
  // values then stay.
  if (referenceBox_) reference_ = ParseExchangeNumber(referenceBox_->text().toStdString()).value_or(reference_);
  if (toleranceBox_) tolerance_ = ParseExchangeNumber(toleranceBox_->text().toStdString()).value_or(tolerance_);
  plot_->SetCriteria({reference_, tolerance_});
  Refresh();
}

void TrendWindow::Refresh() {
  if (history_.empty()) {
    current_->setText(QStringLiteral("現在値: ―（まだ測定がありません）"));
  } else if (const TrendHistory::Sample& newest = history_.Newest(); !newest.Measured()) {
    current_->setText(QStringLiteral("現在値: エラー（測定なし）"));
  } else {
    current_->setText(QStringLiteral("現在値: %1　%2")
                          .arg(QString::fromStdString(FormatString("%.2f", newest.mean)),
                               newest.Ng() ? QStringLiteral("Ｎ\u3000Ｇ") : QStringLiteral("Ｏ\u3000Ｋ")));
  }
  // The band of the newest segment, or of the criteria the next inspection takes.
  const Criteria criteria = history_.empty() ? Criteria{reference_, tolerance_} : history_.Newest().row.criteria;
  // Reference 120 with tolerance 10 gives 110 and 130, both excluded. With tolerance 0 both ends
  // are 120, lower < upper fails, and the text says that no value is OK.
  const double lower = criteria.reference - criteria.tolerance;
  const double upper = criteria.tolerance + criteria.reference;
  band_->setText(
      lower < upper
          ? QStringLiteral("OK範囲（緑）: %1 < 平均濃度値 < %2　境界の値は NG").arg(Number(lower), Number(upper))
          : QStringLiteral("OK範囲: なし（許容差が 0 以下のため、すべて NG）"));
  const TrendHistory::Counts counts = history_.CountVerdicts();
  // Without periods the window words its range as the newest inspections, the same as for
  // kLast1000.
  const TrendPeriods::Choice shown = periods_ ? periods_->Shown() : TrendPeriods::Choice::kLast1000;
  QString range = QStringLiteral("（直近 %1 件、最大 %2 件）").arg(history_.size()).arg(history_.capacity());
  if (shown == TrendPeriods::Choice::kShift)
    range = QStringLiteral("（このシフト（%1～）の %2 件）")
                .arg(QString::fromStdString(periods_->ShiftName()), Grouped(history_.size()));
  if (shown == TrendPeriods::Choice::kToday) range = QStringLiteral("（今日の %1 件）").arg(Grouped(history_.size()));
  // The range goes in last because it can hold the shift's name: a later arg call would fill
  // anything in that name that looks like a place marker.
  counts_->setText(QStringLiteral("OK: %1　NG（赤）: %2　測定なし（灰）: %3　%4")
                       .arg(counts.ok)
                       .arg(counts.ng)
                       .arg(counts.none)
                       .arg(range));
  ShowPeriod();
  TrendStatistics current = CurrentStatistics(history_);
  // An empty history has no segment to take criteria from, so the statistics text gets the same
  // ones as the band text above.
  if (history_.empty()) current.segment.criteria = criteria;
  // The leading :: is needed, since the member function StatisticsText would otherwise hide the
  // free one.
  statistics_->setText(QString::fromStdString(::StatisticsText(current)));
  // Only schedules the repaint, so several refreshes in a row can end in one painting.
  plot_->update();
}

void TrendWindow::ShowPeriod() {
  if (!periods_) return;
  // The list shows what is being read, else what is shown.
  const TrendPeriods::Choice listed = periods_->Reading().value_or(periods_->Shown());
  for (int i = 0; i < static_cast<int>(std::size(TrendPeriods::kChoices)); ++i) {
    if (TrendPeriods::kChoices[i] == listed && period_->currentIndex() != i) {
      // The change comes from the program, so the list's signals are held back until the end of
      // this block.
      const QSignalBlocker quiet(period_);
      period_->setCurrentIndex(i);
    }
  }
  QString text;
  // One message at most is shown: a read in progress comes before a failure, and a failure before
  // the note on a cut period.
  if (const std::optional<TrendPeriods::Choice> reading = periods_->Reading()) {
    text = QStringLiteral("「%1」を読み込んでいます…　それまでは今の表示のままです").arg(NameOf(*reading));
  } else if (!periods_->Failure().empty()) {
    // Both texts are filled in one call, so a percent sign in the failure is left as it is.
    // simplified() folds its line breaks and runs of blanks into single blanks.
    text = QStringLiteral("「%1」を読み込めませんでした。表示はそのままです。\n（%2）")
               .arg(NameOf(periods_->Failed()), QString::fromStdString(periods_->Failure()).simplified());
  } else if (periods_->Cut()) {
    text =
        QStringLiteral("この期間は %1 件を超えるため、新しい %1 件を表示しています").arg(Grouped(history_.capacity()));
  }
  periodText_->setText(text);
  periodText_->setVisible(!text.isEmpty());
}

void TrendWindow::Reset() {
  // The criteria are kept, so with the history empty the band goes back to the values typed in the
  // boxes.
  history_.Clear();
  Refresh();
}

void TrendWindow::Export() {
  CFileDialog dialog(FALSE, "csv", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST,
                     "CSV file(*.csv)|*.csv||");
  // Cancelling writes nothing. The result of ExportTo is not needed here, as it reports a failure
  // itself.
  if (dialog.DoModal() == IDOK) ExportTo(dialog.GetPathName());
}

bool TrendWindow::ExportTo(const std::string& path) {
  // An empty optional means the file was written; otherwise it holds the reason.
  const std::optional<std::string> failure = ExportTrend(path, history_);
  if (!failure) return true;
  std::fprintf(stderr, "tarnwell: cannot save the trend to %s: %s\n", path.c_str(), failure->c_str());
  ShowMessageBox(this, "推移を保存できませんでした。\n" + path + "\n" + *failure, "エラー", MB_OK | MB_ICONWARNING);
  return false;
}

QString TrendWindow::CurrentText() const { return current_->text(); }
QString TrendWindow::CountsText() const { return counts_->text(); }
QString TrendWindow::BandText() const { return band_->text(); }
QString TrendWindow::StatisticsText() const { return statistics_->text(); }
QString TrendWindow::LegendText() const { return legend_->text(); }
QString TrendWindow::PeriodText() const { return periodText_->text(); }

void TrendWindow::keyPressEvent(QKeyEvent* event) {
  // A held key repeats the call, as auto-repeat is not filtered out. With no f5 function given, F5
  // goes to the base class like the other keys.
  if (event->key() == Qt::Key_F5 && f5_) {
    f5_();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
