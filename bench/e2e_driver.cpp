// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the real main window offscreen through one geotagging run, as a user
// would: chooses the GPS file, then the image folder, presses Start and answers
// every question with Yes to All. For bench/e2e.sh; works on any track and folder, the
// paths taken as the bytes given, whatever their encoding.
//   e2e_driver GPX FOLDER local
//   e2e_driver GPX FOLDER "(UTC+01:00) Europe/Berlin" [+dst]
// Settings go to a temporary folder, never the user's own, and nothing of the run stays
// behind there. With LUMIVALE_SCREENSHOT_DIR set, the window is saved there before and
// after the run; with LUMIVALE_REPORT set, the run report is saved there as CSV, as the
// report window's "Save as CSV..." saves it. With LUMIVALE_BENCH_WRITER=exiv2 the photos are
// written by the writer that rewrites all metadata through Exiv2, to compare it with the GPS
// writer.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/main.h"
#include "run/records.h"
#include "run/startup.h"
#include "platform/dialogs.h"
#include "timezone/timezonesetting.h"
#include "track/timeshift.h"
#include "tvkmd/minimalwrite.h"

namespace {

// Answers every question with Yes to All and every message with OK, and counts them.
class TYesToAll : public TDialogs {
 public:
  int ShowMessage(const QString& text, TMsgKind, unsigned buttons, const QString&) override {
    if (buttons & Buttons::YesToAll) {
      ++Questions;
      return Answer::YesToAll;
    }
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
    ++Messages;
    return Answer::Ok;
  }
  int Questions = 0;
  int Messages = 0;
};

class TGivenPaths : public TFileChooser {
 public:
  TGivenPaths(std::string gpx, std::string folder) : FGpx(std::move(gpx)), FFolder(std::move(folder)) {}
  std::string ChooseOpenFile(QWidget*, const TOpenFileRequest&) override { return FGpx; }
  std::string ChooseFolder(QWidget*, const QString&, const std::string&) override { return FFolder; }
  std::string ChooseSaveFile(QWidget*, const TOpenFileRequest&, const QString&) override { return {}; }

 private:
  std::string FGpx, FFolder;
};

// Processor time this process has used, user and system, in seconds.
double ProcessorSeconds() {
  rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void KeepScreenshot(QWidget& window, const char* name) {
  const QString folder = qEnvironmentVariable("LUMIVALE_SCREENSHOT_DIR");
  if (!folder.isEmpty()) window.grab().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

int Usage() {
  std::fprintf(stderr,
               "usage: e2e_driver GPX FOLDER local\n"
               "       e2e_driver GPX FOLDER \"(UTC+01:00) Europe/Berlin\" [+dst]\n");
  return 2;
}

// The whole run, from the application object to the final texts; the exit status.
int Drive(int argc, char* argv[]) {
  const std::string zone = argv[3];
  QApplication application(argc, argv);
  PrepareApplication();

  TYesToAll dialogs;
  TGivenPaths paths(argv[1], argv[2]);
  SetDialogs(&dialogs);
  SetFileChooser(&paths);

  TfrmMain mainWindow;
  TdlgSetTimezone timezoneDialog(&mainWindow);
  dlgSetTimezone = &timezoneDialog;
  if (zone == "local") {
    TimeZoneOptions = {true, {}, false};
  } else {
    // The dialog's own list: building it a second time would be counted in the run's time.
    const std::vector<std::string> zones = timezoneDialog.ZoneEntries();
    if (std::find(zones.begin(), zones.end(), zone) == zones.end()) {
      std::fprintf(stderr, "\"%s\" is not in this system's zone list (for example \"%s\")\n", zone.c_str(),
                   zones.empty() ? "" : zones.front().c_str());
      return 2;
    }
    TimeZoneOptions = {false, zone, argc == 5};
  }
  mainWindow.show();

  auto label = [&](const char* name) { return mainWindow.findChild<QLabel*>(name); };
  auto button = [&](const char* name) { return mainWindow.findChild<QPushButton*>(name); };
  button("btnGpsFile")->click();
  button("btnImageFolder")->click();
  if (!button("btnStart")->isEnabled()) {
    std::fprintf(stderr, "Start is not enabled: %s track points, %s photos\n",
                 qPrintable(label("laTrackPoints")->text()), qPrintable(label("laNumberFiles")->text()));
    return 1;
  }
  KeepScreenshot(mainWindow, "e2e-before-run");
  const auto start = std::chrono::steady_clock::now();
  const double processorStart = ProcessorSeconds();
  button("btnStart")->click();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double processor = ProcessorSeconds() - processorStart;
  KeepScreenshot(mainWindow, "e2e-after-run");

  const QString finalText = label("laStart")->text();
  const QByteArray report = qgetenv("LUMIVALE_REPORT");
  if (!report.isEmpty()) {
    std::ofstream file(report.toStdString(), std::ios::binary | std::ios::trunc);
    WriteReportCsv(file, mainWindow.LastRun().Records);
  }
  const int photos = label("laNumberFiles")->text().toInt();
  rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%s track points from %s to %s, %s photos, %d questions: %s in %.2f s, processor %.3f s (%.3f ms a photo), "
              "peak memory %ld MB%s\n",
              qPrintable(label("laTrackPoints")->text()), qPrintable(label("laStartTime")->text()),
              qPrintable(label("laEndTime")->text()), qPrintable(label("laNumberFiles")->text()),
              dialogs.Questions, qPrintable(finalText), seconds, processor,
              photos > 0 ? processor * 1000 / photos : 0.0, usage.ru_maxrss / 1024,
              tvkmd::Exiv2WriterChosen() ? ", Exiv2's writer" : "");
  SetDialogs(nullptr);
  SetFileChooser(nullptr);
  return finalText.startsWith(QStringLiteral("Finished")) && dialogs.Messages == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4 || argc > 5 || (argc == 5 && std::string(argv[4]) != "+dst")) return Usage();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  // One temporary folder for all the run writes: the settings, and Qt's runtime folder where
  // the session has none. It is made before the application object and removed after it, so
  // that nothing the application writes while it ends can outlive the folder.
  QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/lumivale-e2e-XXXXXX"));
  if (!scratch.isValid()) {
    std::fprintf(stderr, "cannot make a temporary folder in %s\n", qPrintable(QDir::tempPath()));
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const QByteArray runtime = QFile::encodeName(scratch.filePath(QStringLiteral("runtime")));
    if (::mkdir(runtime.constData(), 0700) == 0) qputenv("XDG_RUNTIME_DIR", runtime);
  }
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.filePath(QStringLiteral("settings")));

  InitializeProgram();
  tvkmd::UseExiv2Writer(qEnvironmentVariable("LUMIVALE_BENCH_WRITER") == QStringLiteral("exiv2"));
  return Drive(argc, argv);
}
