// SPDX-License-Identifier: GPL-3.0-or-later
#include <QByteArray>
#include <filesystem>
#include <fstream>
#include <vector>

#include "test_main_fixture.h"

namespace {

// A GPS file and an image folder whose names hold the byte 0xFF, which is not UTF-8: both
// are read by the names the file system knows them by, the folder is stored and offered to
// the dialog again byte for byte, and the window shows a replacement character.
TEST_F(MainWindowTest, NamesThatAreNotUtf8AreUsedAsTheyAre) {
  TfrmMain& window = Create();
  const std::string base = Files.path().toStdString();
  const std::string gpx = base + "/Spur \xFF.gpx";
  std::filesystem::rename(ThreePointTrack().toStdString(), gpx);
  const std::string folder = base + "/Fotos \xFF";
  std::filesystem::create_directory(folder);
  for (const char* name : {"/IMG \xFE.JPG", "/b.jpg", "/notes.txt"}) std::ofstream(folder + name).flush();

  ChooseGpx(gpx);
  EXPECT_EQ(window.XmlScanner.TrackFileName(), gpx);
  EXPECT_EQ(window.TrackPoints.size(), 3u);
  EXPECT_EQ(Text("laGpxFile"), QStringLiteral("Spur \uFFFD.gpx"));

  ChooseFolder(folder);
  EXPECT_EQ(window.SelectedFolder, folder);
  EXPECT_EQ(window.ImageFiles, (std::vector<std::string>{folder + "/IMG \xFE.JPG", folder + "/b.jpg"}));
  EXPECT_EQ(Text("laImageFolder"), Files.path() + QStringLiteral("/Fotos \uFFFD"));
  EXPECT_EQ(Text("laNumberFiles"), QStringLiteral("2"));
  EXPECT_TRUE(StartEnabled());
  EXPECT_EQ(QSettings(QStringLiteral("Tarvek"), QStringLiteral("Lumivale")).value(QStringLiteral("Restore/ImageFolder")).toByteArray(),
            QByteArray::fromStdString(folder));
  ChooseFolder(std::string());
  ASSERT_EQ(Chooser.InitialFolders.size(), 2u);
  EXPECT_EQ(Chooser.InitialFolders[1], folder);

  // As after the time zone dialog: the track's file is found again by its bytes.
  window.LoadTrack();
  EXPECT_EQ(window.TrackPoints.size(), 3u);
  EXPECT_TRUE(Dialogs.Shown.empty());
}

}  // namespace
