// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/report.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/dialogs.h"
#include "platform/filenames.h"
#include "ui_report.h"

namespace {

enum TColumn { File, CaptureTime, CaptureTag, CameraOffset, CaptureUtc, PointTime, Difference, Nearest, Latitude, Longitude, Outcome, Reason };

const char* const Headings[] = {"File",     "Capture time",   "Read from",  "Camera offset", "Capture (UTC)", "Track point (UTC)",
                                "Difference (s)", "Nearest point (s)", "Latitude", "Longitude",    "Outcome",       "Reason"};

QVariant Number(const std::optional<double>& value) { return value ? QVariant(*value) : QVariant(); }

}  // namespace

void TPhotoTableModel::SetRecords(std::vector<TPhotoRecord> records) {
  beginResetModel();
  FRecords = std::move(records);
  FTexts.clear();
  FTexts.reserve(FRecords.size());
  for (const TPhotoRecord& record : FRecords) {
    std::vector<QString>& row = FTexts.emplace_back();
    for (const std::string& field : ReportFields(record)) row.push_back(QString::fromStdString(field));
    row[File] = DisplayName(FileNamePart(record.Path));
  }
  endResetModel();
}

int TPhotoTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRecords.size());
}

int TPhotoTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(ReportColumns.size());
}

QVariant TPhotoTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TPhotoRecord& record = FRecords[static_cast<std::size_t>(index.row())];
  const QString& text = FTexts[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole: return text;
    case Qt::ToolTipRole:
      if (index.column() == File) return DisplayName(record.Path);
      if (index.column() == Reason || index.column() == CaptureTag) return text;
      return {};
    case Qt::TextAlignmentRole:
      if (index.column() >= Difference && index.column() <= Longitude)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case SortRole:
      switch (index.column()) {
        case CaptureTime: return record.CaptureTime;
        case CaptureUtc: return record.CaptureUtc;
        case PointTime: return record.PointUtc;
        case Difference: return Number(record.PointDifference);
        case Nearest: return Number(record.NearestPoint);
        case Latitude: return Number(record.Latitude);
        case Longitude: return Number(record.Longitude);
        case Outcome: return static_cast<int>(record.Outcome);
        default: return text;
      }
    default: return {};
  }
}

QVariant TPhotoTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(Headings[section]);
  if (role == Qt::ToolTipRole) return QString::fromLatin1(ReportColumns[static_cast<std::size_t>(section)]);
  return {};
}

void TProblemFilter::SetProblemsOnly(bool problemsOnly) {
  FProblemsOnly = problemsOnly;
  invalidateFilter();
}

bool TProblemFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  if (!FProblemsOnly) return true;
  const auto* model = static_cast<const TPhotoTableModel*>(sourceModel());
  return IsProblem(model->Records()[static_cast<std::size_t>(sourceRow)].Outcome);
}

TPhotoTable::TPhotoTable(QWidget* window, QLabel* counts, QCheckBox* problemsOnly, QTableView* table,
                         QPushButton* saveCsv)
    : FWindow(window), FCounts(counts), FTable(table) {
  FFilter.setSourceModel(&FModel);
  FFilter.setSortRole(TPhotoTableModel::SortRole);
  table->setModel(&FFilter);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(false);
  table->verticalHeader()->hide();
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  // What became of each photo first; the times and numbers behind it after.
  table->horizontalHeader()->moveSection(Outcome, 1);
  table->horizontalHeader()->moveSection(Reason, 2);
  // The photos in the run's order until a heading is clicked.
  table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  table->setSortingEnabled(true);
  connect(problemsOnly, &QCheckBox::toggled, this, [this](bool on) { FFilter.SetProblemsOnly(on); });
  connect(saveCsv, &QPushButton::clicked, this, [this] { RunHandler(QStringLiteral("save the report"), [this] { SaveCsv(); }); });
}

void TPhotoTable::Show(std::vector<TPhotoRecord> records) {
  FCounts->setText(QString::fromStdString(CountsText(CountOutcomes(records))));
  FModel.SetRecords(std::move(records));
  FTable->resizeColumnsToContents();
  // A long reason or path must not push the columns after it out of sight.
  const int characters = FTable->fontMetrics().averageCharWidth();
  for (int column = 0; column < FModel.columnCount(); ++column)
    FTable->setColumnWidth(column, std::min(FTable->columnWidth(column), characters * (column == Reason ? 70 : 30)));
}

bool TPhotoTable::SaveCsv() {
  const std::string path =
      FileChooser().ChooseSaveFile(FWindow, {QStringLiteral("Save as CSV"), QStringLiteral("CSV file (*.csv)"), QStringLiteral("csv")},
                                   QStringLiteral("lumivale-report.csv"));
  if (path.empty()) return false;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) WriteReportCsv(file, FModel.Records());
  if (file) file.close();
  if (file) return true;
  const int error = errno;
  Dialogs().ShowMessage(QStringLiteral("Could not save \"%1\": %2.")
                            .arg(DisplayName(FileNamePart(path)), QString::fromLocal8Bit(std::strerror(error))),
                        TMsgKind::Warning, Buttons::Ok);
  return false;
}

TfrmReport::TfrmReport(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      ui(std::make_unique<Ui::frmReport>()) {
  ui->setupUi(this);
  FTable = std::make_unique<TPhotoTable>(this, ui->laCounts, ui->cbProblemsOnly, ui->tvPhotos, ui->btnSaveCsv);
  connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmReport::~TfrmReport() = default;

void TfrmReport::ShowReport(std::vector<TPhotoRecord> records, const QString& ending) {
  ui->laEnding->setText(ending);
  FTable->Show(std::move(records));
}
