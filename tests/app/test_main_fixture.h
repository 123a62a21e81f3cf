// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main.h"
#include "guitestenv.h"
#include "metadata/applicationprocs.h"
#include "platform/dialogs.h"
#include "support/recordingdialogs.h"
#include "timezone/timezonesetting.h"
#include "track/timeshift.h"

// Stands in for the open-file and folder dialogs: the next queued answer (bytes, as a
// dialog that knows them would give), the empty one meaning Cancel. Records what the
// window asked for.
class TScriptedChooser : public TFileChooser {
 public:
  std::string ChooseOpenFile(QWidget*, const TOpenFileRequest& request) override {
    OpenRequests.push_back(request);
    return Next();
  }
  std::string ChooseFolder(QWidget*, const QString& title, const std::string& initialFolder) override {
    FolderTitles.push_back(title);
    InitialFolders.push_back(initialFolder);
    return Next();
  }
  std::string ChooseSaveFile(QWidget*, const TOpenFileRequest& request, const QString& suggested) override {
    SaveRequests.push_back(request);
    SuggestedNames.push_back(suggested);
    return Next();
  }
  std::deque<std::string> Answers;
  std::vector<TOpenFileRequest> OpenRequests;
  std::vector<QString> FolderTitles;
  std::vector<std::string> InitialFolders;
  std::vector<TOpenFileRequest> SaveRequests;
  std::vector<QString> SuggestedNames;

 private:
  std::string Next() {
    if (Answers.empty()) return {};
    std::string answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
};

struct TGpxPoint {
  const char* Lat;
  const char* Lon;
  const char* Time;  // nullptr: the point has no time
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshSettingsFolder();
    ASSERT_TRUE(Files.isValid());
    qputenv("TZ", "UTC");
    tzset();
    CaptureSystemZone();
    TimeZoneOptions = {};
    BuildExtensionLists();
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    PrepareApplication();
    SetDialogs(&Dialogs);
    SetFileChooser(&Chooser);
  }
  void TearDown() override {
    Window.reset();
    SetDialogs(nullptr);
    SetFileChooser(nullptr);
    QLocale::setDefault(QLocale::c());
  }

  // The window as start-up makes it: the main window, then the hidden time zone dialog.
  TfrmMain& Create(const std::vector<std::string>& zones = {"(UTC+01:00) Europe/Berlin", "(UTC-05:00) America/New_York"}) {
    Window = std::make_unique<TfrmMain>();
    dlgSetTimezone = new TdlgSetTimezone(Window.get(), zones);
    Window->show();
    return *Window;
  }

  template <class T = QLabel>
  T* Get(const char* name) const {
    T* child = Window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QString Text(const char* name) const { return Get<QLabel>(name)->text(); }
  bool StartEnabled() const { return Get<QPushButton>("btnStart")->isEnabled(); }

  QString WriteGpx(const QString& name, const std::vector<TGpxPoint>& points) {
    QByteArray gpx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"test\"><trk><trkseg>\n";
    for (const TGpxPoint& p : points) {
      gpx += QByteArray("<trkpt lat=\"") + p.Lat + "\" lon=\"" + p.Lon + "\">";
      if (p.Time) gpx += QByteArray("<time>") + p.Time + "</time>";
      gpx += "</trkpt>\n";
    }
    gpx += "</trkseg></trk></gpx>\n";
    const QString path = Files.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(gpx);
    return path;
  }
  QString ThreePointTrack(const QString& name = QStringLiteral("track.gpx")) {
    return WriteGpx(name, {{"52.5", "13.4", "2012-03-25T14:05:09Z"},
                           {"52.6", "13.5", "2012-03-25T08:00:00Z"},
                           {"52.7", "13.6", "2012-03-26T00:00:00Z"}});
  }
  // `count` points one second apart from 10:00:00.
  QString SecondsTrack(const QString& name, int count) {
    std::vector<std::string> times;
    for (int i = 0; i < count; ++i)
      times.push_back(QStringLiteral("2012-03-25T%1:%2:%3Z").arg(i / 3600 + 10, 2, 10, QLatin1Char('0'))
                          .arg(i / 60 % 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')).toStdString());
    std::vector<TGpxPoint> points;
    for (const std::string& t : times) points.push_back({"1", "2", t.c_str()});
    return WriteGpx(name, points);
  }
  QString EmptyTrack(const QString& name = QStringLiteral("empty.gpx")) {
    return WriteGpx(name, {{"52.5", "13.4", nullptr}});
  }
  // A folder with `photos` supported files (and some that are not photos).
  QString PhotoFolder(const QString& name, int photos) {
    const QString folder = Files.filePath(name);
    QDir().mkpath(folder + QStringLiteral("/sub.jpg"));
    for (int i = 0; i < photos; ++i) Touch(folder + QStringLiteral("/IMG_%1.JPG").arg(i));
    Touch(folder + QStringLiteral("/notes.txt"));
    Touch(folder + QStringLiteral("/sub.jpg/inside.jpg"));
    return folder;
  }
  static void Touch(const QString& path) { QFile(path).open(QIODevice::WriteOnly); }

  // A track and a folder of `photos` photos whose first is write protected, so that a run
  // stops at its question; the folder's path.
  QString ReadyForARunThatAsks(int photos) {
    ChooseGpx(ThreePointTrack());
    const QString folder = PhotoFolder(QStringLiteral("photos"), photos);
    ChooseFolder(folder);
    EXPECT_EQ(::chmod(QFile::encodeName(folder + QStringLiteral("/IMG_0.JPG")).constData(), 0444), 0);
    return folder;
  }
  void ChooseGpx(const std::string& path) {
    Chooser.Answers.push_back(path);
    Get<QPushButton>("btnGpsFile")->click();
  }
  void ChooseGpx(const QString& path) { ChooseGpx(path.toStdString()); }
  void ChooseFolder(const std::string& path) {
    Chooser.Answers.push_back(path);
    Get<QPushButton>("btnImageFolder")->click();
  }
  void ChooseFolder(const QString& path) { ChooseFolder(path.toStdString()); }

  QTemporaryDir Files;
  TRecordingDialogs Dialogs;
  TScriptedChooser Chooser;
  std::unique_ptr<TfrmMain> Window;
};
