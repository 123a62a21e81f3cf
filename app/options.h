// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDialog>
#include <memory>

#include "run/options.h"

namespace Ui {
class dlgMatchingOptions;
}

// The matching options dialog: camera clock correction, gap limit, position rule, file
// times. Shows the options it is given; Options() is what the user left in it.
class TdlgMatchingOptions : public QDialog {
  Q_OBJECT

 public:
  explicit TdlgMatchingOptions(const TMatchOptions& options, QWidget* parent = nullptr);
  ~TdlgMatchingOptions() override;
  TMatchOptions Options() const;

 private:
  // OK only with a correction that reads; the gap's minutes only with the gap limit on.
  void UpdateControls();

  std::unique_ptr<Ui::dlgMatchingOptions> ui;
};
