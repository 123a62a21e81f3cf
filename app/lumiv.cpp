// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QScreen>
#include <cstdio>
#include <exception>
#include <new>

#include "app/main.h"
#include "run/startup.h"
#include "timezone/timezonesetting.h"

int main(int argc, char* argv[]) {
  InitializeProgram();

  QApplication application(argc, argv);
  PrepareApplication();
  try {
    TfrmMain mainWindow;
    TdlgSetTimezone timezoneDialog(&mainWindow);
    dlgSetTimezone = &timezoneDialog;

    if (const QScreen* screen = mainWindow.screen()) {
      QRect frame = mainWindow.frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      mainWindow.move(frame.topLeft());
    }
    mainWindow.show();
    return QApplication::exec();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "lumiv: Not enough memory to start the program.\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumiv: Could not start the program (%s).\n", e.what());
    return 1;
  }
}
