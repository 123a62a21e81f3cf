// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/inputguard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

TInputGuard::TInputGuard(QWidget* window, QList<int> keysLetThrough)
    : FWindow(window), FKeysLetThrough(std::move(keysLetThrough)) {
  QCoreApplication::instance()->installEventFilter(this);
}

TInputGuard::~TInputGuard() {
  QCoreApplication::processEvents();
  QCoreApplication::instance()->removeEventFilter(this);
}

bool TInputGuard::Guards(QObject* watched) const {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !FWindow) return false;
  QWidget* window = widget->window();
  // A menu opened from the window belongs to it.
  while (window->windowType() == Qt::Popup && window->parentWidget()) window = window->parentWidget()->window();
  return window == FWindow;
}

bool TInputGuard::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
      if (FKeysLetThrough.contains(static_cast<QKeyEvent*>(event)->key())) return false;
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      break;
    default:
      return false;
  }
  if (!Guards(watched)) return false;
  // Claimed for the widget, so that no shortcut fires, and then dropped with the key.
  if (event->type() == QEvent::ShortcutOverride) event->accept();
  return true;
}
