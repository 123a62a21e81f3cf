// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

// While it lives, user input addressed to one window (its widgets and the menus it opens) is
// dropped as it arrives, neither handled nor kept for later; other windows, such as the
// questions asked meanwhile, get theirs, and the window goes on painting. Keys named in
// `keysLetThrough` reach the window as usual. When it ends, input still pending is dropped
// too, so that nothing done meanwhile is replayed afterwards.
class TInputGuard : public QObject {
 public:
  explicit TInputGuard(QWidget* window, QList<int> keysLetThrough = {});
  ~TInputGuard() override;
  TInputGuard(const TInputGuard&) = delete;
  TInputGuard& operator=(const TInputGuard&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Guards(QObject* watched) const;

  QPointer<QWidget> FWindow;
  QList<int> FKeysLetThrough;
};
