// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QAbstractTableModel>
#include <QDialog>
#include <QSortFilterProxyModel>
#include <memory>
#include <vector>

#include "run/records.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

namespace Ui {
class frmReport;
}

// One row per photo, the columns of the report's CSV; the file column shows the name.
class TPhotoTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The number or time a column sorts by.
  static constexpr int SortRole = Qt::UserRole + 1;

  using QAbstractTableModel::QAbstractTableModel;
  void SetRecords(std::vector<TPhotoRecord> records);
  const std::vector<TPhotoRecord>& Records() const { return FRecords; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<TPhotoRecord> FRecords;
  std::vector<std::vector<QString>> FTexts;  // ReportFields of each record
};

// Passes every row, or with ProblemsOnly the rows whose outcome IsProblem.
class TProblemFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void SetProblemsOnly(bool problemsOnly);

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  bool FProblemsOnly = false;
};

// What the report and the check share: the counts, the filter, the sortable table and
// "Save as CSV...".
class TPhotoTable : public QObject {
  Q_OBJECT

 public:
  TPhotoTable(QWidget* window, QLabel* counts, QCheckBox* problemsOnly, QTableView* table, QPushButton* saveCsv);
  void Show(std::vector<TPhotoRecord> records);
  // Asks for a file and writes the report into it as CSV; false when cancelled or failed
  // (the failure shown).
  bool SaveCsv();
  const TPhotoTableModel& Model() const { return FModel; }

 private:
  QWidget* FWindow;
  QLabel* FCounts;
  QTableView* FTable;
  TPhotoTableModel FModel;
  TProblemFilter FFilter;
};

// The run report: counts by outcome, a row per photo, filter, CSV.
class TfrmReport : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmReport(QWidget* parent = nullptr);
  ~TfrmReport() override;
  // `ending` is the run's final text ("Stopped after 3 of 8 photos.").
  void ShowReport(std::vector<TPhotoRecord> records, const QString& ending);
  TPhotoTable& Table() { return *FTable; }

 private:
  std::unique_ptr<Ui::frmReport> ui;
  std::unique_ptr<TPhotoTable> FTable;
};
