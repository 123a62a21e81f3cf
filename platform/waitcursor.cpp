// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/waitcursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace {
bool Busy = false;
}

void SetBusyCursor(bool busy) {
  if (busy == Busy) return;
  Busy = busy;
  if (busy) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  else QGuiApplication::restoreOverrideCursor();
}

bool BusyCursor() { return Busy; }
