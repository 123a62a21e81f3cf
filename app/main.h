// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QMainWindow>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "run/geotagrun.h"
#include "run/options.h"
#include "track/gpxreader.h"
#include "track/trackpoints.h"

class TMetaData;

namespace Ui {
class frmMain;
}

// The start-up work on the application object: title, fonts, icon.
void PrepareApplication();

// One of the run's questions or any message of the main window; the answer code.
int ShowPrompt(const QString& Text, TMsgKind Kind, unsigned Buttons);

// The main window: the three steps (GPS file, image folder, start), the menu bar
// and the program-wide objects of a session.
class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  void FormCreate();
  void FormDestroy();
  // Reads the track again from the reader's copy of TrackFileName.
  void LoadTrack();

  void btnGpsFileClick();
  void btnImageFolderClick();
  void btnStartClick();
  void dxBarButton2Click();   // File › Close
  void dxBarButton10Click();  // Extras › Time zone settings...
  void miMatchingOptionsClick();
  void miCheckPhotosClick();
  void miRunReportClick();  // also a click on the run's final text
  void dxBarButton5Click();   // Help › Contents
  void dxBarButton3Click();   // Help › Tarvek Systems Website
  void laProductClick();
  void dxBarButton4Click();   // Help › About

  // True while the geotagging run goes on; every handler then returns at once.
  bool Running() const { return FRunning; }
  // The records of the last run, empty before the first.
  const TRunResult& LastRun() const { return FLastRun; }
  // Puts the clock in force into laClock.
  void ShowClock();

  TTrackPointList TrackPoints;
  std::vector<std::string> ImageFiles;  // full UTF-8 paths, in the order of the scan
  std::unique_ptr<TMetaData> MetaData;
  bool SiblingInstalled = false;
  TGpxReader XmlScanner;
  std::string SelectedFolder;  // as the file system knows it, whatever its encoding
  TMatchOptions MatchOptions;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Escape during a run asks it to stop after the photo in hand.
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TRunView;

  // laStart as a link to the run report (after a run) or as plain text.
  void SetStatusLink(bool link);
  void UpdateCheckAction();
  // The check over ImageFiles with the options in force, and its hints.
  struct TCheck;
  TCheck RunCheck();
  // No track: the step 1 texts of a failed load, Start disabled.
  void ClearTrackTexts();
  void DropTrack();

  std::unique_ptr<Ui::frmMain> ui;
  bool FRunning = false;
  bool FStopRequested = false;
  bool FStatusLink = false;
  TRunResult FLastRun;
  QString FLastRunText;
};
