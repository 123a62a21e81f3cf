// SPDX-License-Identifier: GPL-3.0-or-later
// The windows around the run: the clock line, the run report and its link, the check with
// its hints, the matching options, and Escape stopping a run.
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/check.h"
#include "app/options.h"
#include "app/report.h"
#include "photofixtures.h"
#include "test_main_fixture.h"
#include "tvkmd/safefile.h"
#include "tvkmd/tvkmd.h"

namespace {

using fixtures::Bytes;

// Runs `act` on the modal window the next trigger opens; the window must be a T.
template <class T>
void WhenShown(std::function<void(T&)> act) {
  QTimer::singleShot(0, [act] {
    auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
    EXPECT_NE(window, nullptr) << "the expected window is not shown";
    if (!window) {
      if (QWidget* other = QApplication::activeModalWidget()) other->close();
      return;
    }
    act(*window);
    window->close();
  });
}

template <class T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

QStringList Column(QTableView* table, int column) {
  QStringList texts;
  for (int row = 0; row < table->model()->rowCount(); ++row)
    texts << table->model()->index(row, column).data().toString();
  return texts;
}

class RunWindowsTest : public MainWindowTest {
 protected:
  // A JPEG with a capture time (none when empty), optionally a stated offset and a position.
  QString Photo(const QString& folder, const QString& name, const char* time, const char* offset = nullptr,
                bool gps = false) {
    QDir().mkpath(folder);
    const std::string path = (folder + QLatin1Char('/') + name).toStdString();
    fixtures::WriteBytes(path, fixtures::TinyJpeg());
    fixtures::EditMetadata(path, [&](Exiv2::ExifData& exif, Exiv2::XmpData&) {
      if (*time) exif["Exif.Photo.DateTimeOriginal"] = time;
      if (offset) exif["Exif.Photo.OffsetTimeOriginal"] = offset;
      if (gps) {
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        exif["Exif.GPSInfo.GPSLatitude"] = "10/1 0/1 0/1";
        exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
        exif["Exif.GPSInfo.GPSLongitude"] = "20/1 0/1 0/1";
      }
    });
    return QString::fromStdString(path);
  }
  // Track points at 08:00, 14:05:09 and midnight of 25 March 2012 (ThreePointTrack); photos
  // inside it, after it, without time and not a photo at all.
  QString MixedFolder() {
    const QString folder = Files.filePath(QStringLiteral("mixed"));
    Photo(folder, QStringLiteral("a.jpg"), "2012:03:25 08:02:00");
    Photo(folder, QStringLiteral("b.jpg"), "2012:03:27 09:00:00");
    Photo(folder, QStringLiteral("c.jpg"), "");
    Photo(folder, QStringLiteral("d.jpg"), "2012:03:25 14:06:00");
    Touch(folder + QStringLiteral("/e.jpg"));
    return folder;
  }
  QString Settings(const char* key) const {
    return QSettings(QStringLiteral("Tarvek"), QStringLiteral("Lumivale")).value(QLatin1String(key)).toString();
  }
};

TEST_F(RunWindowsTest, TheClockLineShowsTheClockInForce) {
  TfrmMain& window = Create();
  EXPECT_EQ(Text("laClock"), QStringLiteral("Camera clock: local time (UTC)"));
  ChooseGpx(ThreePointTrack());
  QTimer::singleShot(0, [] {
    dlgSetTimezone->findChild<QRadioButton*>(QStringLiteral("rbTimeZone"))->click();
    dlgSetTimezone->findChild<QComboBox*>(QStringLiteral("cbTimeZone"))->setCurrentIndex(1);
    dlgSetTimezone->findChild<QCheckBox*>(QStringLiteral("cbDst"))->click();
    dlgSetTimezone->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
  });
  Get<QAction>("dxBarButton10")->trigger();
  EXPECT_EQ(Text("laClock"), QStringLiteral("Camera clock: local time (UTC)"))
      << "the dialog shown and cancelled: the clock in force is still local time";
  QTimer::singleShot(0, [] { dlgSetTimezone->findChild<QPushButton*>(QStringLiteral("btnOk"))->click(); });
  Get<QAction>("dxBarButton10")->trigger();
  EXPECT_EQ(Text("laClock"), QStringLiteral("Camera clock: UTC+01:00 + 1 h summer time"));

  window.MatchOptions.ClockCorrection = -200;
  window.ShowClock();
  const QString longest = QStringLiteral("Camera clock: UTC+01:00 + 1 h summer time, corrected by -0:03:20");
  EXPECT_EQ(Text("laClock"), longest);
  EXPECT_LE(Get("laClock")->fontMetrics().horizontalAdvance(QStringLiteral("Camera clock: UTC-09:30 + 1 h summer time, "
                                                                           "corrected by -14:00:00")),
            Get("laClock")->width())
      << "the longest clock text fits its line";
  for (const QString& status : {StoppedRunText(99999, 99999), FailedRunText(99999, 99999)})
    EXPECT_LE(Get("laStart")->fontMetrics().horizontalAdvance(status), Get("laStart")->width()) << status.toStdString();
  // Under the track times, above step 2.
  EXPECT_GE(Get("laClock")->y(), Get("laTrackPoints")->geometry().bottom());
  EXPECT_LT(Get("laClock")->geometry().bottom(), Get<QPushButton>("btnImageFolder")->y());
  KeepScreenshot(window.grab().toImage(), QStringLiteral("clock"));
}

TEST_F(RunWindowsTest, TheRunReportListsEveryPhotoFiltersAndSavesCsv) {
  TfrmMain& window = Create();
  EXPECT_FALSE(Get<QAction>("miRunReport")->isEnabled()) << "no run yet";
  ChooseGpx(ThreePointTrack());
  ChooseFolder(MixedFolder());
  Get<QPushButton>("btnStart")->click();
  EXPECT_EQ(Text("laStart"), QStringLiteral("Finished (skipped 3 files)."));
  EXPECT_TRUE(Get("laStart")->font().underline()) << "the final text links to the report";
  KeepScreenshot(window.grab().toImage(), QStringLiteral("finished"));
  EXPECT_EQ(Get("laStart")->cursor().shape(), Qt::PointingHandCursor);
  ASSERT_TRUE(Get<QAction>("miRunReport")->isEnabled());
  ASSERT_EQ(window.LastRun().Records.size(), 5u);

  const QString csvPath = Files.filePath(QStringLiteral("report.csv"));
  bool shown = false;
  WhenShown<TfrmReport>([&](TfrmReport& report) {
    shown = true;
    EXPECT_EQ(Child<QLabel>(report, "laEnding")->text(), QStringLiteral("Finished (skipped 3 files)."));
    EXPECT_EQ(Child<QLabel>(report, "laCounts")->text(), QStringLiteral("5 photos: 2 written, 2 left unchanged, 1 failed"));
    QTableView* table = Child<QTableView>(report, "tvPhotos");
    EXPECT_EQ(Column(table, 0), (QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    EXPECT_EQ(Column(table, 10),
              (QStringList{"written", "outside-track", "no-capture-time", "written", "open-failed"}));
    KeepScreenshot(report.grab().toImage(), QStringLiteral("report"));
    Child<QCheckBox>(report, "cbProblemsOnly")->click();
    EXPECT_EQ(Column(table, 0), (QStringList{"b.jpg", "c.jpg", "e.jpg"})) << "problems only";
    Child<QCheckBox>(report, "cbProblemsOnly")->click();
    EXPECT_EQ(table->model()->rowCount(), 5);
    table->sortByColumn(10, Qt::AscendingOrder);
    EXPECT_EQ(Column(table, 10).first(), QStringLiteral("written"));
    EXPECT_EQ(Column(table, 10).last(), QStringLiteral("open-failed"));

    Chooser.Answers.push_back(csvPath.toStdString());
    Child<QPushButton>(report, "btnSaveCsv")->click();
    ASSERT_EQ(Chooser.SaveRequests.size(), 1u);
    EXPECT_EQ(Chooser.SaveRequests[0].Filter, QStringLiteral("CSV file (*.csv)"));
  });
  QTest::mouseClick(Get("laStart"), Qt::LeftButton);
  EXPECT_TRUE(shown) << "a click on the final text opens the report";

  // The CSV holds the same records, in the order of the run, with a header.
  QFile csv(csvPath);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 6);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("file,capture_time,capture_tag,camera_offset,capture_utc,point_time,")));
  EXPECT_TRUE(lines[1].startsWith(Files.filePath(QStringLiteral("mixed/a.jpg")) +
                                  QStringLiteral(",2012-03-25T08:02:00+00:00,Exif.Photo.DateTimeOriginal,,"
                                                 "2012-03-25T08:02:00Z,2012-03-25T08:00:00Z,-120,120,52.6,13.5,written,")))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[5].contains(QStringLiteral(",open-failed,It could not be read as a photo."))) << lines[5].toStdString();

  // A new folder choice ends the link; the menu still opens the last report.
  ChooseFolder(MixedFolder());
  EXPECT_FALSE(Get("laStart")->font().underline());
  bool again = false;
  WhenShown<TfrmReport>([&](TfrmReport& report) {
    again = true;
    EXPECT_EQ(Child<QLabel>(report, "laEnding")->text(), QStringLiteral("Finished (skipped 3 files).")) << "the run's own";
  });
  QTest::mouseClick(Get("laStart"), Qt::LeftButton);
  EXPECT_FALSE(again) << "the status text no longer links";
  Get<QAction>("miRunReport")->trigger();
  EXPECT_TRUE(again);
}

// Escape with a full pipeline: the third photo's save is handed on while the first two wait
// for their flushes; Escape reaches the window as the fourth is prepared, which stays as it
// was. The flushes are held until that photo is dropped, so the stop finds them under way.
namespace pipeline {
QWidget* window = nullptr;
std::atomic<int> written{0};
std::atomic<int> flushed{0};
std::atomic<bool> escaped{false};

// Waits up to 30 s for `condition`.
template <class Condition>
void Await(Condition condition) {
  for (int waited = 0; waited < 30'000 && !condition(); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Hold(tvkmd::SaveStep step, int) {
  if (step == tvkmd::SaveStep::Written && ++written == 3) {
    // On the run's thread: the photos before are waiting for the disk.
    Await([] { return flushed == 2; });
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
    escaped = true;
  } else if (step == tvkmd::SaveStep::Flushed) {
    ++flushed;
    // Until the fourth photo, written after Escape, has been dropped and its file closed.
    Await([] { return escaped && written == 4 && OpenHandleCount() <= 3; });
  }
}
}  // namespace pipeline

TEST_F(RunWindowsTest, EscapeWithAFullPipelineLeavesThePreparedPhotoAsItWas) {
  TfrmMain& window = Create();
  ChooseGpx(ThreePointTrack());
  const QString folder = Files.filePath(QStringLiteral("six"));
  std::vector<Bytes> before;
  for (int i = 1; i <= 6; ++i) {
    const QString path = Photo(folder, QStringLiteral("p%1.jpg").arg(i), "2012:03:25 09:00:00");
    before.push_back(fixtures::ReadBytes(path.toStdString()));
  }
  ChooseFolder(folder);
  pipeline::window = &window;
  pipeline::written = 0;
  pipeline::flushed = 0;
  pipeline::escaped = false;
  tvkmd::SetSaveStepHook(&pipeline::Hold);
  Get<QPushButton>("btnStart")->click();
  tvkmd::SetSaveStepHook(nullptr);
  QCoreApplication::processEvents();

  EXPECT_TRUE(pipeline::escaped);
  EXPECT_EQ(pipeline::written, 4) << "a photo was written after the stop";
  EXPECT_EQ(Text("laStart"), QStringLiteral("Stopped after 3 of 6 photos."));
  const std::vector<TPhotoRecord>& records = window.LastRun().Records;
  ASSERT_EQ(records.size(), 6u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i].Path);
    if (i < 3) {
      EXPECT_EQ(records[i].Outcome, TOutcome::Written) << "a save under way ends as it ends";
      EXPECT_NE(fixtures::ExiftoolPosition(records[i].Path), "");
    } else {
      EXPECT_EQ(records[i].Outcome, TOutcome::NotProcessed);
      EXPECT_TRUE(fixtures::ReadBytes(records[i].Path) == before[i]) << "a prepared photo changed";
    }
  }
  EXPECT_EQ(fixtures::FolderEntries(folder.toStdString()),
            (std::vector<std::string>{"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg", "p6.jpg"}))
      << "a temporary file was left";
  EXPECT_EQ(OpenHandleCount(), 0);
}

TEST_F(RunWindowsTest, EscapeStopsTheRunAfterThePhotoInHand) {
  TfrmMain& window = Create();
  ChooseGpx(ThreePointTrack());
  const QString folder = Files.filePath(QStringLiteral("five"));
  for (int i = 1; i <= 5; ++i)
    Photo(folder, QStringLiteral("p%1.jpg").arg(i), "2012:03:25 09:00:00", nullptr, i == 2);
  std::vector<Bytes> before;
  for (int i = 3; i <= 5; ++i) before.push_back(fixtures::ReadBytes(QStringLiteral("%1/p%2.jpg").arg(folder).arg(i).toStdString()));
  ChooseFolder(folder);
  const int chosenFolders = static_cast<int>(Chooser.FolderTitles.size());

  Dialogs.OnShow = [&](const TRecordingDialogs::TShown& shown) {
    EXPECT_EQ(shown.Text, QStringLiteral("Overwrite existing GPS data in \"p2.jpg\"?"));
    // Pressed while the question is open: the keys reach the window after it.
    QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
    // A click on another action during the run is dropped, not kept for later.
    QWidget* button = Get<QPushButton>("btnImageFolder");
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                                                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                                                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    return int(Answer::Yes);
  };
  Get<QPushButton>("btnStart")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(Text("laStart"), QStringLiteral("Stopped after 2 of 5 photos."));
  EXPECT_EQ(static_cast<int>(Chooser.FolderTitles.size()), chosenFolders) << "the click during the run was replayed";
  const std::vector<TPhotoRecord>& records = window.LastRun().Records;
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].Outcome, TOutcome::Written);
  EXPECT_EQ(records[1].Outcome, TOutcome::Written) << "the photo in hand is finished";
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(records[static_cast<std::size_t>(i)].Outcome, TOutcome::NotProcessed);
    EXPECT_TRUE(fixtures::ReadBytes(records[static_cast<std::size_t>(i)].Path) == before[static_cast<std::size_t>(i - 2)])
        << records[static_cast<std::size_t>(i)].Path;
  }
  EXPECT_EQ(fixtures::FolderEntries(folder.toStdString()),
            (std::vector<std::string>{"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"}))
      << "a temporary file was left";
  // Escape outside a run does nothing.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(Text("laStart"), QStringLiteral("Stopped after 2 of 5 photos."));
  EXPECT_FALSE(window.Running());
}

// The listing a check must leave as it was: names, sizes, times, inodes.
QStringList Listing(const QString& folder) {
  QStringList entries;
  for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
    struct stat status {};
    ::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &status);
    entries << QStringLiteral("%1 %2 %3 %4.%5 %6.%7")
                   .arg(name)
                   .arg(status.st_size)
                   .arg(status.st_ino)
                   .arg(status.st_mtim.tv_sec)
                   .arg(status.st_mtim.tv_nsec)
                   .arg(status.st_ctim.tv_sec)
                   .arg(status.st_ctim.tv_nsec);
  }
  return entries;
}

TEST_F(RunWindowsTest, TheCheckShowsWhatStartWouldDoAndChangesNothing) {
  TfrmMain& window = Create();
  EXPECT_FALSE(Get<QAction>("miCheckPhotos")->isEnabled());
  ChooseGpx(ThreePointTrack());
  EXPECT_FALSE(Get<QAction>("miCheckPhotos")->isEnabled()) << "no folder yet";
  const QString folder = MixedFolder();
  Photo(folder, QStringLiteral("f.jpg"), "2012:03:25 14:07:00", nullptr, true);
  ChooseFolder(folder);
  ASSERT_TRUE(Get<QAction>("miCheckPhotos")->isEnabled());
  const QStringList listing = Listing(folder);

  QStringList foretold;
  WhenShown<TfrmCheck>([&](TfrmCheck& check) {
    EXPECT_EQ(Child<QLabel>(check, "laCounts")->text(), QStringLiteral("6 photos: 2 written, 3 left unchanged, 1 failed"));
    foretold = Column(Child<QTableView>(check, "tvPhotos"), 10);
    EXPECT_EQ(Child<QLabel>(check, "laHint1")->text(), QStringLiteral("1 photo has no capture time and stays untagged."));
    EXPECT_EQ(Child<QLabel>(check, "laHint2")->text(),
              QStringLiteral("1 photo holds a position already: Start asks before replacing it."));
    EXPECT_EQ(check.findChild<QPushButton*>(QStringLiteral("btnHint1")), nullptr) << "nothing to set";
    Child<QCheckBox>(check, "cbProblemsOnly")->click();
    EXPECT_EQ(Column(Child<QTableView>(check, "tvPhotos"), 0), (QStringList{"b.jpg", "c.jpg", "e.jpg"}));
  });
  Get<QAction>("miCheckPhotos")->trigger();
  EXPECT_EQ(foretold, (QStringList{"written", "outside-track", "no-capture-time", "written", "open-failed", "kept-gps"}));
  EXPECT_EQ(Listing(folder), listing) << "the check changed the folder";
  EXPECT_TRUE(Dialogs.Shown.empty()) << "the check asks nothing";
  EXPECT_EQ(Text("laStart"), QStringLiteral("Start auto geotagging"));

  // The run then does what the check said (answering No to the question).
  Dialogs.OnShow = [](const TRecordingDialogs::TShown&) { return int(Answer::No); };
  Get<QPushButton>("btnStart")->click();
  QStringList done;
  for (const TPhotoRecord& record : window.LastRun().Records) done << QString::fromLatin1(OutcomeKeyword(record.Outcome));
  EXPECT_EQ(done, foretold);
}

TEST_F(RunWindowsTest, TheCorrectionHintStoresItsCorrectionAndReloadsTheTrack) {
  TfrmMain& window = Create();
  // Points at uneven times; the camera clock runs 3 h 04 min behind.
  ChooseGpx(WriteGpx(QStringLiteral("walk.gpx"), {{"48.1", "11.5", "2012-03-25T10:00:00Z"},
                                                  {"48.2", "11.6", "2012-03-25T10:17:00Z"},
                                                  {"48.3", "11.7", "2012-03-25T10:41:00Z"},
                                                  {"48.4", "11.8", "2012-03-25T10:53:00Z"},
                                                  {"48.5", "11.9", "2012-03-25T11:20:00Z"}}));
  const QString folder = Files.filePath(QStringLiteral("late"));
  Photo(folder, QStringLiteral("a.jpg"), "2012:03:25 07:13:00");
  Photo(folder, QStringLiteral("b.jpg"), "2012:03:25 07:37:00");
  Photo(folder, QStringLiteral("c.jpg"), "2012:03:25 07:49:00");
  ChooseFolder(folder);
  Get<QPushButton>("btnStart")->click();
  ASSERT_EQ(Text("laStart"), QStringLiteral("Finished (skipped 3 files)."));
  ASSERT_FALSE(StartEnabled());

  QString before, after;
  QStringList outcomes;
  WhenShown<TfrmCheck>([&](TfrmCheck& check) {
    before = Child<QLabel>(check, "laHint1")->text();
    KeepScreenshot(check.grab().toImage(), QStringLiteral("check"));
    QPushButton* use = Child<QPushButton>(check, "btnHint1");
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->text(), QStringLiteral("Use +3:04:00"));
    use->click();
    if (const QLabel* hint = check.findChild<QLabel*>(QStringLiteral("laHint1"))) after = hint->text();
    EXPECT_NE(check.findChild<QLabel*>(QStringLiteral("laNoHints")), nullptr);
    outcomes = Column(Child<QTableView>(check, "tvPhotos"), 10);
  });
  Get<QAction>("miCheckPhotos")->trigger();
  EXPECT_EQ(before, QStringLiteral("Most photos are outside the track or far from its points. A camera clock correction "
                                   "of +3:04:00 puts 3 of 3 photos within 5 minutes of a track point."));
  EXPECT_EQ(window.MatchOptions.ClockCorrection, 3 * 3600 + 4 * 60);
  EXPECT_EQ(Settings("Options/ClockCorrection"), QStringLiteral("+3:04:00"));
  EXPECT_EQ(Text("laClock"), QStringLiteral("Camera clock: local time (UTC), corrected by +3:04:00"));
  EXPECT_EQ(Text("laStart"), QStringLiteral("Start auto geotagging")) << "the track was read again";
  EXPECT_TRUE(StartEnabled());
  EXPECT_TRUE(after.isEmpty()) << "the check shown again has no hint left: " << after.toStdString();
  EXPECT_EQ(outcomes, (QStringList{"written", "written", "written"}));
}

TEST_F(RunWindowsTest, TheZoneHintSetsTheZoneAndItsSummerTime) {
  TfrmMain& window = Create();
  QTimer::singleShot(0, [] {
    dlgSetTimezone->findChild<QRadioButton*>(QStringLiteral("rbTimeZone"))->click();
    dlgSetTimezone->findChild<QComboBox*>(QStringLiteral("cbTimeZone"))->setCurrentIndex(1);  // Berlin
    dlgSetTimezone->findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
  });
  Get<QAction>("dxBarButton10")->trigger();
  ChooseGpx(ThreePointTrack());
  ASSERT_EQ(Text("laStartTime"), QStringLiteral("25.03.12 09:00:00"));
  const QString folder = Files.filePath(QStringLiteral("summer"));
  Photo(folder, QStringLiteral("a.jpg"), "2012:03:25 10:01:00", "+02:00");
  ChooseFolder(folder);

  WhenShown<TfrmCheck>([&](TfrmCheck& check) {
    EXPECT_EQ(Child<QLabel>(check, "laHint1")->text(),
              QStringLiteral("Your camera says UTC+02:00; the time zone setting gives UTC+01:00 for these dates."));
    QPushButton* use = Child<QPushButton>(check, "btnHint1");
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->text(), QStringLiteral("Use (UTC+01:00) Europe/Berlin + 1 h summer time"));
    use->click();
    EXPECT_EQ(check.findChild<QLabel*>(QStringLiteral("laHint1")), nullptr) << "no hint left";
  });
  Get<QAction>("miCheckPhotos")->trigger();
  EXPECT_FALSE(TimeZoneOptions.LocalTime);
  EXPECT_EQ(TimeZoneOptions.SelectedZone, "(UTC+01:00) Europe/Berlin");
  EXPECT_TRUE(TimeZoneOptions.UseDst);
  EXPECT_EQ(Settings("Options/UseDst"), QStringLiteral("1"));
  EXPECT_TRUE(dlgSetTimezone->findChild<QCheckBox*>(QStringLiteral("cbDst"))->isChecked()) << "the dialog shows it";
  EXPECT_EQ(Text("laStartTime"), QStringLiteral("25.03.12 10:00:00")) << "the track was read again";
  EXPECT_EQ(Text("laClock"), QStringLiteral("Camera clock: UTC+01:00 + 1 h summer time"));
  (void)window;
}

TEST_F(RunWindowsTest, TheMatchingOptionsAreShownCheckedAndStored) {
  TfrmMain& window = Create();
  ChooseGpx(ThreePointTrack());
  WhenShown<TdlgMatchingOptions>([](TdlgMatchingOptions& dialog) {
    EXPECT_EQ(Child<QLineEdit>(dialog, "edClockCorrection")->text(), QStringLiteral("0:00:00"));
    EXPECT_FALSE(Child<QCheckBox>(dialog, "cbMaxGap")->isChecked());
    EXPECT_EQ(Child<QSpinBox>(dialog, "seMaxGap")->value(), 30);
    EXPECT_FALSE(Child<QSpinBox>(dialog, "seMaxGap")->isEnabled());
    EXPECT_TRUE(Child<QRadioButton>(dialog, "rbEarlier")->isChecked());
    EXPECT_EQ(Child<QRadioButton>(dialog, "rbInterpolated")->text(), QStringLiteral("interpolated between them"));
    EXPECT_EQ(Child<QCheckBox>(dialog, "cbMaxGap")->text(),
              QStringLiteral("Leave a photo untagged when no track point is within"));
    Child<QLineEdit>(dialog, "edClockCorrection")->setText(QStringLiteral("soon"));
    EXPECT_FALSE(Child<QPushButton>(dialog, "btnOk")->isEnabled()) << "a correction that does not read";
    Child<QLineEdit>(dialog, "edClockCorrection")->setText(QStringLiteral("-0:03:20"));
    EXPECT_TRUE(Child<QPushButton>(dialog, "btnOk")->isEnabled());
    Child<QCheckBox>(dialog, "cbMaxGap")->click();
    Child<QSpinBox>(dialog, "seMaxGap")->setValue(45);
    Child<QRadioButton>(dialog, "rbNearest")->click();
    Child<QCheckBox>(dialog, "cbKeepFileTime")->click();
    KeepScreenshot(dialog.grab().toImage(), QStringLiteral("options"));
    Child<QPushButton>(dialog, "btnOk")->click();
  });
  Get<QAction>("miMatchingOptions")->trigger();
  EXPECT_EQ(window.MatchOptions.ClockCorrection, -200);
  EXPECT_TRUE(window.MatchOptions.MaxGapOn);
  EXPECT_EQ(window.MatchOptions.MaxGapMinutes, 45);
  EXPECT_EQ(window.MatchOptions.PositionRule, TPositionRule::Nearest);
  EXPECT_TRUE(window.MatchOptions.KeepFileTime);
  EXPECT_EQ(Settings("Options/ClockCorrection"), QStringLiteral("-0:03:20"));
  EXPECT_EQ(Settings("Options/MaxGap"), QStringLiteral("45"));
  EXPECT_EQ(Settings("Options/PositionRule"), QStringLiteral("nearest"));
  EXPECT_EQ(Text("laClock"), QStringLiteral("Camera clock: local time (UTC), corrected by -0:03:20"));

  // Cancel keeps everything; the next window starts from what is stored.
  WhenShown<TdlgMatchingOptions>([](TdlgMatchingOptions& dialog) {
    EXPECT_EQ(Child<QLineEdit>(dialog, "edClockCorrection")->text(), QStringLiteral("-0:03:20"));
    Child<QRadioButton>(dialog, "rbInterpolated")->click();
    Child<QPushButton>(dialog, "btnCancel")->click();
  });
  Get<QAction>("miMatchingOptions")->trigger();
  EXPECT_EQ(window.MatchOptions.PositionRule, TPositionRule::Nearest);
  Window.reset();
  EXPECT_EQ(Create().MatchOptions.PositionRule, TPositionRule::Nearest);
}

}  // namespace
