// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "app/report.h"
#include "run/hints.h"

namespace Ui {
class frmCheck;
}

// The check's window: the hints, each with its button where there is something to set, and
// the table of planned outcomes, as the report shows a run's.
class TfrmCheck : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmCheck(QWidget* parent = nullptr);
  ~TfrmCheck() override;
  void ShowCheck(std::vector<TPhotoRecord> records, const std::vector<THint>& hints);
  TPhotoTable& Table() { return *FTable; }

  // Called by a hint's button; the owner applies the hint and shows the check again.
  std::function<void(const THint&)> OnHintAction;

 private:
  std::unique_ptr<Ui::frmCheck> ui;
  std::unique_ptr<TPhotoTable> FTable;
  std::vector<THint> FHints;
};
