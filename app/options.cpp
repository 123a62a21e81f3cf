// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/options.h"

#include "ui_options.h"

TdlgMatchingOptions::TdlgMatchingOptions(const TMatchOptions& options, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::dlgMatchingOptions>()) {
  ui->setupUi(this);
  ui->edClockCorrection->setText(QString::fromStdString(ClockCorrectionText(options.ClockCorrection)));
  ui->cbMaxGap->setChecked(options.MaxGapOn);
  ui->seMaxGap->setRange(MinGapMinutes, MaxGapLimitMinutes);
  ui->seMaxGap->setValue(options.MaxGapMinutes);
  switch (options.PositionRule) {
    case TPositionRule::Earlier: ui->rbEarlier->setChecked(true); break;
    case TPositionRule::Nearest: ui->rbNearest->setChecked(true); break;
    case TPositionRule::Interpolated: ui->rbInterpolated->setChecked(true); break;
  }
  ui->cbKeepFileTime->setChecked(options.KeepFileTime);
  connect(ui->edClockCorrection, &QLineEdit::textChanged, this, &TdlgMatchingOptions::UpdateControls);
  connect(ui->cbMaxGap, &QCheckBox::toggled, this, &TdlgMatchingOptions::UpdateControls);
  connect(ui->btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  UpdateControls();
}

TdlgMatchingOptions::~TdlgMatchingOptions() = default;

void TdlgMatchingOptions::UpdateControls() {
  const bool readable = ParseClockCorrection(ui->edClockCorrection->text().toStdString()).has_value() ||
                        ui->edClockCorrection->text().trimmed().isEmpty();
  ui->btnOk->setEnabled(readable);
  ui->seMaxGap->setEnabled(ui->cbMaxGap->isChecked());
}

TMatchOptions TdlgMatchingOptions::Options() const {
  TMatchOptions options;
  options.ClockCorrection = ParseClockCorrection(ui->edClockCorrection->text().toStdString()).value_or(0);
  options.MaxGapOn = ui->cbMaxGap->isChecked();
  options.MaxGapMinutes = ui->seMaxGap->value();
  options.PositionRule = ui->rbNearest->isChecked()        ? TPositionRule::Nearest
                         : ui->rbInterpolated->isChecked() ? TPositionRule::Interpolated
                                                           : TPositionRule::Earlier;
  options.KeepFileTime = ui->cbKeepFileTime->isChecked();
  return options;
}
