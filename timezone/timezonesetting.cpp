// SPDX-License-Identifier: GPL-3.0-or-later
#include "timezone/timezonesetting.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListView>
#include <QPushButton>
#include <QTimeZone>
#include <algorithm>
#include <cstdlib>

#include "platform/dialogs.h"
#include "platform/settings.h"
#include "track/timeshift.h"
#include "ui_timezonesetting.h"

TdlgSetTimezone* dlgSetTimezone = nullptr;

namespace {

const QString ProductKey = QStringLiteral("Software\\Tarvek\\Lumivale");
const QString OptionsSection = QStringLiteral("Options");

// The zone list's view. Typing finds the entries that hold the typed text anywhere, in any
// letter case: in the open list only those stay in view (Backspace widens the search
// again), on the closed list the first of them becomes the selection. The entries and
// their order never change.
class TZoneListView : public QListView {
 public:
  using QListView::QListView;

  void keyboardSearch(const QString& typed) override {
    const bool open = isVisible();
    // On the closed list a pause starts a new search, as everywhere.
    if (!open && FSinceLastKey.isValid() && FSinceLastKey.elapsed() > QApplication::keyboardInputInterval())
      FSearch.clear();
    FSinceLastKey.start();
    if (FirstMatch(FSearch + typed) >= 0) FSearch += typed;
    // Text that no longer matches starts a new search with the last key, but not in the open
    // list, where the entries in view stay until Backspace.
    else if (!open && FirstMatch(typed) >= 0) FSearch = typed;
    else return;
    Show();
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Backspace && isVisible() && !FSearch.isEmpty()) {
      FSearch.chop(1);
      Show();
      event->accept();
      return;
    }
    QListView::keyPressEvent(event);
  }
  void showEvent(QShowEvent* event) override {
    Reset();
    QListView::showEvent(event);
  }
  void hideEvent(QHideEvent* event) override {
    Reset();
    QListView::hideEvent(event);
  }

 private:
  int FirstMatch(const QString& search) const {
    for (int row = 0; row < model()->rowCount(rootIndex()); ++row)
      if (Text(row).contains(search, Qt::CaseInsensitive)) return row;
    return -1;
  }
  QString Text(int row) const { return model()->index(row, modelColumn(), rootIndex()).data().toString(); }

  // The first entry that holds the search becomes the current one; in the open list only
  // the entries that hold it stay in view.
  void Show() {
    const bool open = isVisible();
    for (int row = 0; open && row < model()->rowCount(rootIndex()); ++row)
      setRowHidden(row, !Text(row).contains(FSearch, Qt::CaseInsensitive));
    const int first = FirstMatch(FSearch);
    if (first >= 0) setCurrentIndex(model()->index(first, modelColumn(), rootIndex()));
  }
  void Reset() {
    FSearch.clear();
    for (int row = 0; row < model()->rowCount(rootIndex()); ++row) setRowHidden(row, false);
  }

  QString FSearch;
  QElapsedTimer FSinceLastKey;
};

}  // namespace

void InsertZoneSorted(std::string_view text, std::vector<std::string>& entries) {
  const int offset = ZoneOffsetMinutes(text);
  const auto at = std::find_if(entries.begin(), entries.end(),
                               [offset](const std::string& entry) { return ZoneOffsetMinutes(entry) >= offset; });
  entries.emplace(at, text);
}

std::string ZoneDisplayText(const QByteArray& zoneId, int year) {
  const QTimeZone zone(zoneId);
  const auto offsetOn = [&](int month) {
    return zone.offsetFromUtc(QDateTime(QDate(year, month, 1), QTime(12, 0), QTimeZone::utc()));
  };
  // Some zones call their summer time standard and their winter time daylight
  // saving; the smaller offset is the one the zone falls back to.
  const int minutes = std::min(offsetOn(1), offsetOn(7)) / 60;
  const QString text = QStringLiteral("(UTC%1%2:%3) %4")
                           .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                           .arg(std::abs(minutes) / 60, 2, 10, QLatin1Char('0'))
                           .arg(std::abs(minutes) % 60, 2, 10, QLatin1Char('0'))
                           .arg(QString::fromUtf8(zoneId));
  return text.toStdString();
}

std::vector<std::string> SystemZoneTexts() {
  QList<QByteArray> ids = QTimeZone::availableTimeZoneIds();
  std::sort(ids.begin(), ids.end(), std::greater<>());
  const int year = QDate::currentDate().year();
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(ids.size()));
  for (const QByteArray& id : ids) texts.push_back(ZoneDisplayText(id, year));
  return texts;
}

TdlgSetTimezone::TdlgSetTimezone(QWidget* parent, const std::vector<std::string>& zoneTexts)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::dlgSetTimezone>()) {
  ui->setupUi(this);
  setFixedSize(size());
  ui->cbTimeZone->setView(new TZoneListView);
  const QString change = QStringLiteral("change the time zone settings");
  connect(ui->rbLocalTime, &QRadioButton::toggled, this, [this, change] { RunHandler(change, [this] { rbTimeZoneClick(); }); });
  connect(ui->rbTimeZone, &QRadioButton::toggled, this, [this, change] { RunHandler(change, [this] { rbTimeZoneClick(); }); });
  connect(ui->cbTimeZone, &QComboBox::currentIndexChanged, this,
          [this, change] { RunHandler(change, [this] { cbTimeZoneChange(); }); });
  // A refused store is reported, and the dialog still ends with OK: the options
  // already hold the new choice for this run.
  connect(ui->btnOk, &QPushButton::clicked, this, [this] {
    RunHandler(QStringLiteral("store the time zone settings"), [this] { btnOkClick(); });
    accept();
  });
  connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  FormCreate(zoneTexts);
}

TdlgSetTimezone::~TdlgSetTimezone() {
  if (dlgSetTimezone == this) dlgSetTimezone = nullptr;
}

void TdlgSetTimezone::FormCreate(const std::vector<std::string>& zoneTexts) {
  std::vector<std::string> entries;
  entries.reserve(zoneTexts.size());
  for (const std::string& text : zoneTexts) InsertZoneSorted(text, entries);
  {
    const QSignalBlocker quiet(ui->cbTimeZone);
    ui->cbTimeZone->clear();
    for (const std::string& entry : entries) ui->cbTimeZone->addItem(QString::fromStdString(entry));
  }

  {
    const TSettingsAccessor settings(ProductKey);
    TimeZoneOptions.LocalTime = settings.ReadBool(OptionsSection, QStringLiteral("LocalTime"), true);
    TimeZoneOptions.SelectedZone = settings.ReadString(OptionsSection, QStringLiteral("SelectedZone"), {}).toStdString();
    TimeZoneOptions.UseDst = settings.ReadBool(OptionsSection, QStringLiteral("UseDst"), false);
  }

  ShowOptions();
}

void TdlgSetTimezone::ShowOptions() {
  const QSignalBlocker quietLocal(ui->rbLocalTime);
  const QSignalBlocker quietZone(ui->rbTimeZone);
  const QSignalBlocker quietList(ui->cbTimeZone);
  (TimeZoneOptions.LocalTime ? ui->rbLocalTime : ui->rbTimeZone)->setChecked(true);
  ui->cbDst->setChecked(TimeZoneOptions.UseDst);
  // The whole text, letters in any case; nothing selected when none matches.
  ui->cbTimeZone->setCurrentIndex(
      ui->cbTimeZone->findText(QString::fromStdString(TimeZoneOptions.SelectedZone), Qt::MatchFixedString));
  rbTimeZoneClick();
}

void TdlgSetTimezone::UpdateOkButton() {
  ui->btnOk->setEnabled(ui->rbLocalTime->isChecked() || ui->cbTimeZone->currentIndex() >= 0);
}

void TdlgSetTimezone::rbTimeZoneClick() {
  const bool fixedZone = ui->rbTimeZone->isChecked();
  ui->cbTimeZone->setEnabled(fixedZone);
  ui->cbDst->setEnabled(fixedZone);
  UpdateOkButton();
}

void TdlgSetTimezone::cbTimeZoneChange() { UpdateOkButton(); }

void TdlgSetTimezone::btnOkClick() {
  TimeZoneOptions.LocalTime = ui->rbLocalTime->isChecked();
  TimeZoneOptions.UseDst = ui->cbDst->isChecked();
  TimeZoneOptions.SelectedZone =
      ui->cbTimeZone->currentIndex() >= 0 ? ui->cbTimeZone->currentText().toStdString() : std::string();
  StoreTimeZoneOptions();
}

std::vector<std::string> TdlgSetTimezone::ZoneEntries() const {
  std::vector<std::string> entries;
  entries.reserve(static_cast<std::size_t>(ui->cbTimeZone->count()));
  for (int i = 0; i < ui->cbTimeZone->count(); ++i) entries.push_back(ui->cbTimeZone->itemText(i).toStdString());
  return entries;
}

void StoreTimeZoneOptions() {
  TSettingsAccessor settings(ProductKey);
  settings.WriteBool(OptionsSection, QStringLiteral("LocalTime"), TimeZoneOptions.LocalTime);
  settings.WriteString(OptionsSection, QStringLiteral("SelectedZone"), QString::fromStdString(TimeZoneOptions.SelectedZone));
  settings.WriteBool(OptionsSection, QStringLiteral("UseDst"), TimeZoneOptions.UseDst);
}
