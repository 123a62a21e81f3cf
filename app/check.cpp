// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/check.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QStyle>

#include "ui_check.h"

TfrmCheck::TfrmCheck(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      ui(std::make_unique<Ui::frmCheck>()) {
  ui->setupUi(this);
  FTable = std::make_unique<TPhotoTable>(this, ui->laCounts, ui->cbProblemsOnly, ui->tvPhotos, ui->btnSaveCsv);
  connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmCheck::~TfrmCheck() = default;

void TfrmCheck::ShowCheck(std::vector<TPhotoRecord> records, const std::vector<THint>& hints) {
  // The buttons of the last showing may be what called this: they go once control returns,
  // out of sight and nameless until then.
  const auto drop = [](QWidget* widget) {
    widget->hide();
    widget->setObjectName(QString());
    widget->deleteLater();
  };
  while (QLayoutItem* item = ui->loHints->takeAt(0)) {
    if (QLayout* row = item->layout()) {
      while (QLayoutItem* inner = row->takeAt(0)) {
        if (QWidget* widget = inner->widget()) drop(widget);
        delete inner;
      }
    }
    if (QWidget* widget = item->widget()) drop(widget);
    delete item;
  }
  FHints = hints;
  const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
  for (std::size_t i = 0; i < FHints.size(); ++i) {
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(ui->paHints);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    auto* text = new QLabel(QString::fromStdString(FHints[i].Text), ui->paHints);
    text->setObjectName(QStringLiteral("laHint%1").arg(i + 1));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1);
    if (!FHints[i].Action.empty()) {
      auto* button = new QPushButton(QString::fromStdString(FHints[i].Action), ui->paHints);
      button->setObjectName(QStringLiteral("btnHint%1").arg(i + 1));
      button->setAutoDefault(false);
      connect(button, &QPushButton::clicked, this, [this, i] {
        if (OnHintAction && i < FHints.size()) OnHintAction(THint(FHints[i]));
      });
      row->addWidget(button, 0, Qt::AlignTop);
    }
    ui->loHints->addLayout(row);
  }
  if (FHints.empty()) {
    auto* none = new QLabel(QStringLiteral("Nothing looks wrong."), ui->paHints);
    none->setObjectName(QStringLiteral("laNoHints"));
    ui->loHints->addWidget(none);
  }
  FTable->Show(std::move(records));
}
