// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "guitestenv.h"
#include "platform/dialogs.h"
#include "platform/filenames.h"
#include "platform/settings.h"
#include "support/recordingdialogs.h"

namespace {

TEST(FileNames, DisplayAndExactTexts) {
  EXPECT_EQ(DisplayName("Fotos \xC3\x86r\xC3\xB8"), QStringLiteral("Fotos \u00C6r\u00F8"));
  EXPECT_EQ(DisplayName("Fotos \xFF"), QStringLiteral("Fotos \uFFFD"));
  EXPECT_EQ(ExactText("/Fotos \xC3\x86"), QStringLiteral("/Fotos \u00C6"));
  EXPECT_TRUE(ExactText("/Fotos \xFF").isEmpty()) << "no text gives these bytes back";
  EXPECT_TRUE(ExactText("/a\xED\xA0\x80").isEmpty()) << "an encoded surrogate is not UTF-8 either";
  EXPECT_EQ(FileNamePart("/a/b\xFF.gpx"), "b\xFF.gpx");
  EXPECT_EQ(FileNamePart("plain"), "plain");
}

// Qt shows each byte that is not UTF-8 as U+FFFD. A path handed back that way is found again
// in its folder when exactly one entry there shows as that text, and is refused otherwise:
// never another path.
TEST(FileNames, PathBytesOfWhatADialogShows) {
  QTemporaryDir temporary;
  ASSERT_TRUE(temporary.isValid());
  const std::string root = temporary.path().toStdString();
  const auto make = [&](const std::string& relative) { std::filesystem::create_directories(root + relative); };
  make("/Fotos \xFF/Tag \xFE");
  make("/zwei \xFE");
  make("/zwei \xFD");
  make("/echt \xEF\xBF\xBD");
  const QString base = temporary.path();
  const struct {
    QString Shown;
    std::optional<std::string> Bytes;
  } cases[] = {
      {base + QStringLiteral("/Fotos \u00C6"), root + "/Fotos \xC3\x86"},  // UTF-8: taken as it is
      {base + QStringLiteral("/Fotos \uFFFD"), root + "/Fotos \xFF"},
      {base + QStringLiteral("/Fotos \uFFFD/Tag \uFFFD"), root + "/Fotos \xFF/Tag \xFE"},
      {base + QStringLiteral("/echt \uFFFD"), root + "/echt \xEF\xBF\xBD"},
      {base + QStringLiteral("/zwei \uFFFD"), std::nullopt},  // two entries show alike
      {base + QStringLiteral("/fehlt \uFFFD"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PathBytes(c.Shown), c.Bytes) << c.Shown.toStdString();
}

TEST(FileNames, AChosenNameThatCannotBeUsedIsSaidSo) {
  QTemporaryDir temporary;
  const std::string root = temporary.path().toStdString();
  std::ofstream(root + "/a\xFE.gpx").flush();
  std::ofstream(root + "/a\xFD.gpx").flush();
  std::ofstream(root + "/b\xFE.gpx").flush();
  TRecordingDialogs dialogs;
  SetDialogs(&dialogs);
  const std::string unique = ChosenPath(temporary.path() + QStringLiteral("/b\uFFFD.gpx"));
  const std::string ambiguous = ChosenPath(temporary.path() + QStringLiteral("/a\uFFFD.gpx"));
  SetDialogs(nullptr);
  EXPECT_EQ(unique, root + "/b\xFE.gpx");
  EXPECT_EQ(ambiguous, "") << "as for Cancel";
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_TRUE(dialogs.Shown[0].Text.startsWith(QStringLiteral("The name \"") + temporary.path() +
                                               QStringLiteral("/a\uFFFD.gpx\" cannot be used")))
      << dialogs.Shown[0].Text.toStdString();
  EXPECT_EQ(dialogs.Shown[0].Kind, TMsgKind::Warning);
}

// A stored file name keeps its bytes: a text when they are UTF-8 (as before), else the bytes.
TEST(FileNames, StoredFileNamesKeepTheirBytes) {
  FreshSettingsFolder();
  const QString section = QStringLiteral("Restore");
  const QString value = QStringLiteral("ImageFolder");
  for (const std::string& name : {std::string("/Fotos \xFF\xFE"), std::string("/Fotos \xC3\x86"), std::string("@ByteArray(x)"),
                                   std::string()}) {
    SCOPED_TRACE(name);
    TSettingsAccessor(QStringLiteral("Software\\Tarvek\\Lumivale")).WriteFileName(section, value, name);
    EXPECT_EQ(TSettingsAccessor(QStringLiteral("Software\\Tarvek\\Lumivale")).ReadFileName(section, value), name);
    const QVariant stored = QSettings(QStringLiteral("Tarvek"), QStringLiteral("Lumivale")).value(section + "/" + value);
    if (!ExactText(name).isEmpty() || name.empty())
      EXPECT_EQ(stored.toString(), QString::fromStdString(name)) << "a text, as any other program reads it";
    else
      EXPECT_EQ(stored.toByteArray().toStdString(), name);
  }
}

}  // namespace
