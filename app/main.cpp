// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <optional>

#include "app/about.h"
#include "app/check.h"
#include "app/help.h"
#include "app/options.h"
#include "app/report.h"
#include "app/website.h"
#include "metadata/applicationprocs.h"
#include "metadata/metaprocs.h"
#include "platform/displaytext.h"
#include "platform/filenames.h"
#include "platform/fonts.h"
#include "platform/inputguard.h"
#include "platform/settings.h"
#include "platform/waitcursor.h"
#include "run/hints.h"
#include "timezone/timezonesetting.h"
#include "track/datetime.h"
#include "ui_main.h"

namespace {

const QString ProductKey = QStringLiteral("Software\\Tarvek\\Lumivale");
const QString MakerKey = QStringLiteral("Software\\Tarvek");
const QString StartText = QStringLiteral("Start auto geotagging");
const QString GpxFileText = QStringLiteral("Open .gpx track file");
const QString ImageFolderText = QStringLiteral("Select the folder which contains the photos");

QString DisplayText(TDateTime value) {
  const TDateTimeParts parts = DecodeDateTime(value);
  return DateTimeDisplayText(QDate(parts.Year, parts.Month, parts.Day),
                             QTime(parts.Hour, parts.Minute, parts.Second, parts.Millisecond));
}

// What each action does, for the sentence of the general error box.
const QString ReadGpsFile = QStringLiteral("read the GPS file");
const QString ReadImageFolder = QStringLiteral("read the image folder");
const QString GeotagPhotos = QStringLiteral("geotag the photos");
const QString CloseProgram = QStringLiteral("close the program");
const QString ChangeTimeZone = QStringLiteral("change the time zone settings");
const QString ChangeMatchingOptions = QStringLiteral("change the matching options");
const QString CheckPhotos = QStringLiteral("check the photos");
const QString ShowReport = QStringLiteral("show the run report");
const QString ShowHelp = QStringLiteral("show the help");
const QString OpenWebSite = QStringLiteral("open the web site");
const QString ShowAbout = QStringLiteral("show the About box");

// Connects a signal to a handler that runs inside the error box wrapper.
template <class Sender, class Signal>
void Handle(Sender* sender, Signal signal, TfrmMain* window, void (TfrmMain::*handler)(), const QString& action) {
  QObject::connect(sender, signal, window,
                   [window, handler, action] { RunHandler(action, [window, handler] { (window->*handler)(); }); });
}

}  // namespace

void PrepareApplication() {
  SetApplicationTitle(QStringLiteral("Tarvek Lumivale"));
  LoadApplicationFonts();
  QApplication::setFont(WindowFont());
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/lumiv.png")));
}

int ShowPrompt(const QString& Text, TMsgKind Kind, unsigned Buttons) {
  return Dialogs().ShowMessage(Text, Kind, Buttons);
}

// The run's view of the window.
class TfrmMain::TRunView final : public TRunSink {
 public:
  explicit TRunView(TfrmMain& window) : W(window) {}

  void RunStarted(int total) override {
    W.SetStatusLink(false);
    W.ui->laStart->setText(QStringLiteral("Processing..."));
    W.ui->laAd->hide();
    W.ui->pbTotal->setValue(0);
    W.ui->pbTotal->setMaximum(total);
    W.ui->pbTotal->show();
  }
  void PhotoStarted(const QString& displayName) override {
    FName = displayName;
    ++FStarted;
    Show(false);
  }
  int Ask(TQuestion, const QString& text) override {
    Show(true);
    return ShowPrompt(text, TMsgKind::Warning, Buttons::Yes | Buttons::No | Buttons::NoToAll | Buttons::YesToAll);
  }
  bool Warn(const QString& text) override {
    SetBusyCursor(false);
    return ShowPrompt(text, TMsgKind::Warning, Buttons::Ok | Buttons::Cancel) == Answer::Ok;
  }
  void SetBusy(bool busy) override { SetBusyCursor(busy); }
  void PhotoFinished(const TPhotoRecord&) override { LetEventsThrough(); }
  bool StopRequested() override { return W.FStopRequested; }
  void RunFinished(const QString& finalText, const TRunResult& result) override {
    SetBusyCursor(false);
    W.ui->pbTotal->setValue(FStarted);
    W.FLastRun = result;
    W.FLastRunText = finalText;
    W.ui->laStart->setText(finalText);
    W.SetStatusLink(true);
    W.ui->miRunReport->setEnabled(true);
    W.ui->laProcessingFile->setText(QString());
    W.ui->pbTotal->hide();
    W.ui->laAd->setVisible(!W.SiblingInstalled);
    W.ui->btnStart->setEnabled(false);
  }

 private:
  // Pending paint and window work; user input to the window is dropped by the run's guard.
  static void LetEventsThrough() { QCoreApplication::processEvents(); }
  // The window shows the photo under way as often as an eye follows, and always the one that
  // asks: painting costs more than a small photo's save. Escape is heard for every photo.
  void Show(bool now) {
    if (now || !FShown.isValid() || FShown.elapsed() >= 20) {
      FShown.start();
      W.ui->laProcessingFile->setText(FName);
      W.ui->pbTotal->setValue(FStarted);
      W.repaint();
    }
    LetEventsThrough();
  }

  TfrmMain& W;
  QElapsedTimer FShown;
  QString FName;
  int FStarted = 0;
};

// A check asks no one: what a question decides shows as the photo left unchanged.
class TCheckSink final : public TRunSink {
 public:
  void RunStarted(int) override {}
  void PhotoStarted(const QString&) override {}
  int Ask(TQuestion, const QString&) override { return Answer::No; }
  bool Warn(const QString&) override { return true; }
  void SetBusy(bool) override {}
  void RunFinished(const QString&, const TRunResult&) override {}
};

struct TfrmMain::TCheck {
  TRunResult Result;
  std::vector<THint> Hints;
};

TfrmMain::TfrmMain(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::frmMain>()) {
  ui->setupUi(this);
  menuBar()->setFixedHeight(25);
  setFixedSize(504, 355);

  ui->Label1->setFont(StepNumberFont());
  ui->Label2->setFont(StepNumberFont());
  ui->Label3->setFont(StepNumberFont());
  QFont product = ArialFont(16);
  product.setBold(true);
  product.setItalic(true);
  ui->laProduct->setFont(product);
  ui->laProduct->setBackgroundRole(QPalette::Button);
  ui->laProduct->setForegroundRole(QPalette::PlaceholderText);
  ui->laProduct->installEventFilter(this);
  ui->laStart->installEventFilter(this);
  ui->dxBarButton5->setIcon(style()->standardIcon(QStyle::SP_DialogHelpButton));
  // A focused button answers Enter as well as Space, as in a dialog.
  for (QPushButton* button : {ui->btnGpsFile, ui->btnImageFolder, ui->btnStart}) button->setAutoDefault(true);

  Handle(ui->btnGpsFile, &QPushButton::clicked, this, &TfrmMain::btnGpsFileClick, ReadGpsFile);
  Handle(ui->miOpenGpsFile, &QAction::triggered, this, &TfrmMain::btnGpsFileClick, ReadGpsFile);
  Handle(ui->btnImageFolder, &QPushButton::clicked, this, &TfrmMain::btnImageFolderClick, ReadImageFolder);
  Handle(ui->miSelectImageFolder, &QAction::triggered, this, &TfrmMain::btnImageFolderClick, ReadImageFolder);
  Handle(ui->btnStart, &QPushButton::clicked, this, &TfrmMain::btnStartClick, GeotagPhotos);
  Handle(ui->dxBarButton2, &QAction::triggered, this, &TfrmMain::dxBarButton2Click, CloseProgram);
  Handle(ui->dxBarButton10, &QAction::triggered, this, &TfrmMain::dxBarButton10Click, ChangeTimeZone);
  Handle(ui->miMatchingOptions, &QAction::triggered, this, &TfrmMain::miMatchingOptionsClick, ChangeMatchingOptions);
  Handle(ui->miCheckPhotos, &QAction::triggered, this, &TfrmMain::miCheckPhotosClick, CheckPhotos);
  Handle(ui->miRunReport, &QAction::triggered, this, &TfrmMain::miRunReportClick, ShowReport);
  Handle(ui->dxBarButton5, &QAction::triggered, this, &TfrmMain::dxBarButton5Click, ShowHelp);
  Handle(ui->dxBarButton3, &QAction::triggered, this, &TfrmMain::dxBarButton3Click, OpenWebSite);
  Handle(ui->dxBarButton4, &QAction::triggered, this, &TfrmMain::dxBarButton4Click, ShowAbout);

  FormCreate();
}

TfrmMain::~TfrmMain() { FormDestroy(); }

void TfrmMain::FormCreate() {
  MetaData = std::make_unique<TMetaData>();
  setWindowTitle(QStringLiteral("Tarvek Lumivale 1.2"));
  TrackPoints.clear();
  ImageFiles.clear();
  ui->btnStart->setEnabled(false);
  ui->laGpxFile->setText(GpxFileText);
  ui->laImageFolder->setText(ImageFolderText);
  ui->laStart->setText(StartText);
  for (QLabel* label : {ui->laStartTimeLabel, ui->laEndTimeLabel, ui->laTrackPointsLabel, ui->laStartTime,
                        ui->laEndTime, ui->laTrackPoints, ui->laNumberFilesLabel, ui->laNumberFiles})
    label->setText(QString());
  ui->pbTotal->hide();
  ui->laProcessingFile->setText(QString());
  ui->laAd->hide();
  MatchOptions = LoadMatchOptions();
  ui->miCheckPhotos->setEnabled(false);
  ui->miRunReport->setEnabled(false);

  const TSettingsAccessor maker(MakerKey);
  SiblingInstalled = maker.SectionExists(QStringLiteral("VTR\\Restore")) ||
                     maker.SectionExists(QStringLiteral("VTR-Max\\Restore"));
}

void TfrmMain::FormDestroy() {
  CloseHelpWindows();
  ClearTrackPoints(TrackPoints);
  ImageFiles.clear();
  MetaData.reset();
}

void TfrmMain::btnGpsFileClick() {
  if (FRunning) return;
  const std::string path = FileChooser().ChooseOpenFile(
      this, {QStringLiteral("Open GPS file"), QStringLiteral("GPS Exchange File (*.gpx)"), QStringLiteral("gpx")});
  if (path.empty()) return;
  // The old track goes before the new file is read, so the two never take memory together.
  ClearTrackPoints(TrackPoints);
  try {
    XmlScanner.LoadFile(path);
  } catch (...) {
    DropTrack();
    throw;
  }
  LoadTrack();
}

void TfrmMain::ClearTrackTexts() {
  ui->laGpxFile->setText(GpxFileText);
  for (QLabel* label : {ui->laStartTimeLabel, ui->laEndTimeLabel, ui->laTrackPointsLabel, ui->laStartTime,
                        ui->laEndTime, ui->laTrackPoints})
    label->setText(QString());
}

void TfrmMain::DropTrack() {
  ClearTrackPoints(TrackPoints);
  ClearTrackTexts();
  ui->btnStart->setEnabled(false);
}

void TfrmMain::LoadTrack() {
  if (FRunning) return;
  ui->laStart->setText(StartText);
  SetStatusLink(false);
  ClearTrackPoints(TrackPoints);
  {
    std::optional<TWaitCursor> wait;
    try {
      // Only the existence is tested: the content is the copy read at the choice.
      if (XmlScanner.TrackFileExists()) {
        wait.emplace();
        XmlScanner.Scan(TrackPoints);
      }
      if (!TrackPoints.empty()) SortTrackPoints(TrackPoints);
    } catch (...) {
      // Out of memory part way: no track rather than a part of one.
      DropTrack();
      throw;
    }
  }

  if (TrackPoints.empty()) {
    ClearTrackTexts();
    ShowPrompt(QStringLiteral("File doesn't contain any track points!"), TMsgKind::Information, Buttons::Ok);
    ui->btnStart->setEnabled(false);
    UpdateCheckAction();
    return;
  }
  ui->laGpxFile->setText(DisplayName(FileNamePart(XmlScanner.TrackFileName())));
  ui->laStartTimeLabel->setText(QStringLiteral("Start time:"));
  ui->laEndTimeLabel->setText(QStringLiteral("End time:"));
  ui->laTrackPointsLabel->setText(QStringLiteral("Track points:"));
  ui->laStartTime->setText(DisplayText(TrackPoints.front().Time));
  ui->laEndTime->setText(DisplayText(TrackPoints.back().Time));
  ui->laTrackPoints->setText(QString::number(TrackPoints.size()));
  ui->btnStart->setEnabled(!ImageFiles.empty());
  UpdateCheckAction();
}

void TfrmMain::btnImageFolderClick() {
  if (FRunning) return;
  TSettingsAccessor settings(ProductKey);
  const std::string initial = settings.ReadFileName(QStringLiteral("Restore"), QStringLiteral("ImageFolder"));
  std::string chosen = FileChooser().ChooseFolder(this, QStringLiteral("Select the image folder"), initial);
  if (chosen.empty()) return;

  SelectedFolder = std::move(chosen);
  ui->laStart->setText(StartText);
  SetStatusLink(false);
  ImageFiles.clear();
  {
    const TWaitCursor wait;
    ScanFolder(SelectedFolder, ImageFiles, SupportedExtensions);
  }
  if (ImageFiles.empty()) {
    ui->laImageFolder->setText(ImageFolderText);
    ui->laNumberFilesLabel->setText(QString());
    ui->laNumberFiles->setText(QString());
    ShowPrompt(QStringLiteral("Folder doesn't contain any supported image file!"), TMsgKind::Information, Buttons::Ok);
    ui->btnStart->setEnabled(false);
  } else {
    ui->laImageFolder->setText(DisplayName(SelectedFolder));
    ui->laNumberFilesLabel->setText(QStringLiteral("Image files:"));
    ui->laNumberFiles->setText(QString::number(ImageFiles.size()));
    ui->btnStart->setEnabled(!TrackPoints.empty());
  }
  UpdateCheckAction();
  settings.WriteFileName(QStringLiteral("Restore"), QStringLiteral("ImageFolder"), SelectedFolder);
}

void TfrmMain::btnStartClick() {
  if (FRunning) return;
  FRunning = true;
  FStopRequested = false;
  const struct TRunEnd {
    bool& Running;
    ~TRunEnd() { Running = false; }
  } runEnd{FRunning};
  // Input to the window during the run is dropped, not kept for later; the run's questions
  // get theirs, and Escape, the stop key, reaches the window.
  const TInputGuard guard(this, {Qt::Key_Escape});
  TRunView view(*this);
  RunGeotagging(ImageFiles, TrackPoints, *MetaData, view, TRunSettings{TimeZoneOptions, MatchOptions, false});
}

TfrmMain::TCheck TfrmMain::RunCheck() {
  TCheck check;
  const TWaitCursor wait;
  TCheckSink sink;
  check.Result = RunGeotagging(ImageFiles, TrackPoints, *MetaData, sink, TRunSettings{TimeZoneOptions, MatchOptions, true});
  check.Hints = FindHints({check.Result.Records, TrackPoints, TimeZoneOptions, MatchOptions, XmlScanner.ZonedTimes(),
                           XmlScanner.FirstZoneDesignator(), UnwritableFolders(ImageFiles),
                           dlgSetTimezone ? dlgSetTimezone->ZoneEntries() : std::vector<std::string>()});
  return check;
}

void TfrmMain::miCheckPhotosClick() {
  if (FRunning || TrackPoints.empty() || ImageFiles.empty()) return;
  TfrmCheck window(this);
  const auto refresh = [&] {
    const TCheck check = RunCheck();
    window.ShowCheck(check.Result.Records, check.Hints);
  };
  window.OnHintAction = [&](const THint& hint) {
    RunHandler(hint.Kind == THintKind::CameraOffset ? ChangeTimeZone : ChangeMatchingOptions, [&] {
      if (hint.Kind == THintKind::CameraOffset) {
        TimeZoneOptions = hint.Zone;
        if (dlgSetTimezone) dlgSetTimezone->ShowOptions();
      } else if (hint.Kind == THintKind::ClockCorrection) {
        MatchOptions.ClockCorrection = hint.ClockCorrection;
      } else {
        return;
      }
      // In force at once; a store that fails is reported after.
      ShowClock();
      if (!TrackPoints.empty()) LoadTrack();
      refresh();
      if (hint.Kind == THintKind::CameraOffset) StoreTimeZoneOptions();
      else StoreMatchOptions(MatchOptions);
    });
  };
  refresh();
  window.exec();
}

void TfrmMain::miRunReportClick() {
  if (FRunning || FLastRun.Records.empty()) return;
  TfrmReport window(this);
  const std::string recovery = RecoveryText(FLastRun);
  window.ShowReport(FLastRun.Records,
                    recovery.empty() ? FLastRunText : FLastRunText + u'\n' + QString::fromStdString(recovery));
  window.exec();
}

void TfrmMain::miMatchingOptionsClick() {
  if (FRunning) return;
  TdlgMatchingOptions dialog(MatchOptions, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // In force at once, as the time zone dialog's options are; a store that fails is reported after.
  MatchOptions = dialog.Options();
  ShowClock();
  if (!TrackPoints.empty()) LoadTrack();
  StoreMatchOptions(MatchOptions);
}

void TfrmMain::ShowClock() {
  ui->laClock->setText(QString::fromStdString(CameraClockText(TimeZoneOptions, MatchOptions, SystemZoneName())));
}

void TfrmMain::SetStatusLink(bool link) {
  FStatusLink = link;
  QLabel* status = ui->laStart;
  QFont font = status->font();
  font.setUnderline(link);
  status->setFont(font);
  status->setForegroundRole(link ? QPalette::Link : QPalette::WindowText);
  if (link) status->setCursor(Qt::PointingHandCursor);
  else status->unsetCursor();
  status->setToolTip(link ? QStringLiteral("Show the run report") : QString());
}

void TfrmMain::UpdateCheckAction() { ui->miCheckPhotos->setEnabled(!TrackPoints.empty() && !ImageFiles.empty()); }

void TfrmMain::dxBarButton2Click() {
  if (FRunning) return;
  close();
}

void TfrmMain::dxBarButton10Click() {
  if (FRunning) return;
  if (!dlgSetTimezone) return;
  if (dlgSetTimezone->exec() != QDialog::Accepted) return;
  ShowClock();
  if (!TrackPoints.empty()) LoadTrack();
}

void TfrmMain::dxBarButton5Click() {
  if (FRunning) return;
  ShowHelpContents(this);
}

void TfrmMain::dxBarButton3Click() {
  if (FRunning) return;
  OpenWebsite(this);
}

void TfrmMain::laProductClick() {
  if (FRunning) return;
  OpenWebsite(this);
}

void TfrmMain::dxBarButton4Click() {
  if (FRunning) return;
  ShowAboutBox(this);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // The window stays until the run ends (Escape stops it after the photo in hand).
  if (FRunning) event->ignore();
  else QMainWindow::closeEvent(event);
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
  if (FRunning && event->key() == Qt::Key_Escape) {
    FStopRequested = true;
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void TfrmMain::showEvent(QShowEvent* event) {
  // The time zone options are loaded after the window was made.
  ShowClock();
  QMainWindow::showEvent(event);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->laProduct && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    RunHandler(OpenWebSite, [this] { laProductClick(); });
    return true;
  }
  if (watched == ui->laStart && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && FStatusLink) {
    RunHandler(ShowReport, [this] { miRunReportClick(); });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}
