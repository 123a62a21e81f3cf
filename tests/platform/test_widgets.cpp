// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>
#include <cstdlib>
#include <stdexcept>

#include "guitestenv.h"
#include "platform/filedialogs.h"
#include "platform/fonts.h"
#include "platform/inputguard.h"
#include "platform/pathlabel.h"
#include "platform/waitcursor.h"

namespace {

TEST(PathEllipsis, KeepsTheNameAfterTheLastSlash) {
  const QFontMetrics metrics(WindowFont());
  const QString path = QStringLiteral("/home/ana/Pictures/Holidays 2012/Lofoten/day 3/track-2012-07-03.gpx");
  EXPECT_EQ(PathEllipsis(path, metrics, metrics.horizontalAdvance(path)), path);
  for (const int width : {260, 200, 160}) {
    const QString shown = PathEllipsis(path, metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(shown), width) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".../track-2012-07-03.gpx"))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/ho"))) << shown.toStdString();
  }
  // Too narrow even for the name: the name itself loses its middle, and keeps its start and
  // its ending.
  for (const int width : {100, 60}) {
    const QString narrow = PathEllipsis(path, metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(narrow), width);
    EXPECT_TRUE(narrow.startsWith(QStringLiteral(".../tr"))) << narrow.toStdString();
    EXPECT_TRUE(narrow.endsWith(QStringLiteral("x"))) << narrow.toStdString();
    EXPECT_EQ(narrow.count(QStringLiteral("...")), 2) << narrow.toStdString();
  }
}

// A text without a folder, such as the GPX file's name, keeps its start and its ending.
TEST(PathEllipsis, ABareNameLosesItsMiddle) {
  const QFontMetrics metrics(WindowFont());
  const QString name = QStringLiteral("2012-07-03 Lofoten, Reine to Hamnøy and back along the coast road.gpx");
  for (const int width : {260, 160, 80}) {
    SCOPED_TRACE(width);
    const QString shown = PathEllipsis(name, metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(shown), width) << shown.toStdString();
    const qsizetype dots = shown.indexOf(QStringLiteral("..."));
    ASSERT_GT(dots, 0) << shown.toStdString();
    const QString start = shown.left(dots);
    const QString end = shown.mid(dots + 3);
    EXPECT_TRUE(name.startsWith(start)) << shown.toStdString();
    EXPECT_TRUE(name.endsWith(end)) << shown.toStdString();
    EXPECT_TRUE(end.endsWith(QStringLiteral(".gpx"))) << shown.toStdString();
    // The kept parts are balanced, and nothing more would fit.
    EXPECT_LE(std::abs(start.size() - end.size()), 1) << shown.toStdString();
    EXPECT_GT(metrics.horizontalAdvance(name.left(start.size() + 1) + QStringLiteral("...") + name.right(end.size() + 1)),
              width);
  }
  EXPECT_EQ(PathEllipsis(name, metrics, metrics.horizontalAdvance(name)), name);
  // Characters outside the basic plane are never cut in half.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB7").repeated(40) + QStringLiteral(".gpx");
  const QString shown = PathEllipsis(emoji, metrics, 120);
  for (qsizetype i = 0; i < shown.size(); ++i) {
    if (shown[i].isHighSurrogate()) {
      EXPECT_TRUE(i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) << i;
    }
    if (shown[i].isLowSurrogate()) {
      EXPECT_TRUE(i > 0 && shown[i - 1].isHighSurrogate()) << i;
    }
  }
}

TEST(PathLabel, ShowsTheShortFormButKeepsTheWholeText) {
  TPathLabel label;
  label.setFont(WindowFont());
  label.setFixedWidth(260);
  const QString path = QStringLiteral("/srv/photos/") + QString(80, QLatin1Char('a')) + QStringLiteral("/IMG_0001.JPG");
  label.setText(path);
  EXPECT_EQ(label.text(), path);
  EXPECT_TRUE(label.ShownText().endsWith(QStringLiteral(".../IMG_0001.JPG")));
  EXPECT_LE(label.fontMetrics().horizontalAdvance(label.ShownText()), 260);
}

// A shortened text shows whole as the tooltip; a text that fits needs none.
TEST(PathLabel, TheWholeTextIsTheTooltipOfAShortenedOne) {
  TPathLabel label;
  label.setFont(WindowFont());
  label.setFixedWidth(260);
  label.show();
  // The tooltip the label has when the pointer rests on it.
  const auto tooltip = [&] {
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&label, &help);
    QToolTip::hideText();
    return label.toolTip();
  };
  const QString name = QStringLiteral("a track recorded on a long walk along the coast, from Reine to Hamnøy.gpx");
  label.setText(name);
  ASSERT_NE(label.ShownText(), name);
  EXPECT_EQ(tooltip().toStdString(), name.toStdString());
  label.setText(QStringLiteral("short.gpx"));
  EXPECT_EQ(tooltip().toStdString(), "");
}

// Records the keys that reach it.
class TKeyRecorder : public QWidget {
 public:
  using QWidget::QWidget;
  QList<int> Keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override { Keys << event->key(); }
};

// While the guard lives, the window's widgets and menus get no input but the keys let
// through; another window, such as a question, gets all of its input.
TEST(InputGuard, DropsTheWindowsInputAndLetsTheNamedKeysThrough) {
  QMainWindow window;
  auto* area = new QWidget;
  auto* button = new QPushButton(QStringLiteral("Press"), area);
  auto* keys = new TKeyRecorder(area);
  keys->setGeometry(0, 40, 100, 20);
  keys->setFocusPolicy(Qt::StrongFocus);
  window.setCentralWidget(area);
  QMenu* menu = window.menuBar()->addMenu(QStringLiteral("File"));
  int menuActions = 0;
  QObject::connect(menu->addAction(QStringLiteral("Open")), &QAction::triggered, [&] { ++menuActions; });
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  window.show();
  QDialog question;
  auto* answer = new QPushButton(QStringLiteral("Yes"), &question);
  int answers = 0;
  QObject::connect(answer, &QPushButton::clicked, [&] { ++answers; });
  question.show();

  {
    const TInputGuard guard(&window, {Qt::Key_Escape});
    QTest::mouseClick(button, Qt::LeftButton);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    keys->setFocus();
    QTest::keyClick(keys, Qt::Key_A);
    QTest::keyClick(keys, Qt::Key_Escape);
    menu->popup(window.mapToGlobal(QPoint(0, 0)));
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    menu->hide();
    QTest::mouseClick(answer, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(menuActions, 0);
    EXPECT_EQ(keys->Keys, QList<int>{Qt::Key_Escape});
    EXPECT_EQ(answers, 1) << "the question got its click";
  }
  // Once it is gone, the window gets its input again.
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::keyClick(keys, Qt::Key_A);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(keys->Keys, (QList<int>{Qt::Key_Escape, Qt::Key_A}));
}

TEST(FileDialogs, OpenFileDialogAsTheProgramAsksForIt) {
  const auto dialog = MakeOpenFileDialog(nullptr, {QStringLiteral("Open GPS file"),
                                                   QStringLiteral("GPS Exchange File (*.gpx)"), QStringLiteral("gpx")});
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Open GPS file"));
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("GPS Exchange File (*.gpx)")});
  EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("gpx"));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
}

TEST(FileDialogs, FolderDialogPreselectsOnlyAFolderThatResolves) {
  const QString folder = TestTempRoot() + QStringLiteral("/Fotos Ærø 東京");
  ASSERT_TRUE(QDir().mkpath(folder));
  const auto dialog = MakeFolderDialog(nullptr, QStringLiteral("Select the image folder"), folder);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Select the image folder"));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
  EXPECT_TRUE(dialog->testOption(QFileDialog::ReadOnly));
  EXPECT_EQ(dialog->directory().absolutePath(), QFileInfo(folder).absoluteFilePath());

  for (const QString& gone : {folder + QStringLiteral("/missing"), QString(), QStringLiteral("\xEF\xBF\xBD?")}) {
    const auto fresh = MakeFolderDialog(nullptr, QStringLiteral("Select the image folder"), gone);
    EXPECT_EQ(fresh->directory().absolutePath(), QDir::rootPath()) << gone.toStdString();
  }
}

TEST(Fonts, LayoutFontsOrTheirStandIns) {
  LoadApplicationFonts();
  const QFont window = WindowFont();
  EXPECT_EQ(window.pixelSize(), 11);
  if (QFileInfo::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))) {
    EXPECT_EQ(QFontInfo(window).family(), QStringLiteral("Tahoma"));
  }
  const QFont arial = ArialFont(16);
  EXPECT_EQ(arial.pixelSize(), 16);
  if (QFontDatabase::hasFamily(QStringLiteral("Liberation Sans"))) {
    EXPECT_EQ(QFontInfo(arial).family(), QStringLiteral("Liberation Sans"));
  }
  const QFont step = StepNumberFont();
  EXPECT_EQ(step.pixelSize(), 21);
  EXPECT_TRUE(step.bold());
}

TEST(WaitCursor, SettingIsAbsoluteAndTheScopeRestoresIt) {
  SetBusyCursor(true);
  SetBusyCursor(true);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  SetBusyCursor(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(BusyCursor());
  try {
    TWaitCursor wait;
    EXPECT_TRUE(BusyCursor());
    throw std::runtime_error("fails midway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(BusyCursor());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
