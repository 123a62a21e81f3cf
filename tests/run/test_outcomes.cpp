// SPDX-License-Identifier: GPL-3.0-or-later
// Every outcome a photo can have, over a generated folder: what the check foretells, what
// the run then does (read back with exiftool), and that the check changed nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "metadata/applicationprocs.h"
#include "metadata/metaprocs.h"
#include "runfixtures.h"

namespace {

using namespace runtest;

// A folder entry as the file system lists it: everything a check must leave as it was.
struct TEntry {
  std::string Name;
  off_t Size;
  ino_t Inode;
  mode_t Mode;
  uid_t Owner;
  std::int64_t Modified, Changed;  // nanoseconds
  bool operator==(const TEntry&) const = default;
};

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

std::vector<TEntry> Listing(const std::string& folder) {
  std::vector<TEntry> entries;
  for (const std::string& name : FolderEntries(folder)) {
    struct stat status {};
    EXPECT_EQ(::lstat((folder + '/' + name).c_str(), &status), 0) << name;
    entries.push_back({name, status.st_size, status.st_ino, status.st_mode, status.st_uid, Nanoseconds(status.st_mtim),
                       Nanoseconds(status.st_ctim)});
  }
  return entries;
}

std::string Describe(const std::vector<TEntry>& entries) {
  std::ostringstream text;
  for (const TEntry& e : entries)
    text << e.Name << " size " << e.Size << " inode " << e.Inode << " mode " << std::oct << e.Mode << std::dec
         << " modified " << e.Modified << " changed " << e.Changed << '\n';
  return text.str();
}

// Which file holds the position afterwards.
enum class TWhere { Nothing, Photo, Sidecar };

struct TOutcomeRow {
  TPhoto Photo;
  TOutcome Outcome;
  std::string Reason;       // a part of the reason
  TWhere Where = TWhere::Nothing;
  int Point = -1;           // of Points, for a photo written
  bool Foreign = false;     // owned by root, so the user running cannot write it
};


// The track with its gap (10:00:00, :10, :20, then 12:00:00) and a gap limit of 30 minutes.
std::vector<TOutcomeRow> Rows(bool root) {
  std::vector<TOutcomeRow> rows = {
      {Named("a.jpg", "2024:05:01 10:00:05"), TOutcome::Written, "Written into the photo.", TWhere::Photo, 0},
      {Named("b.cr2", "2024:05:01 10:00:15", TKind::Raw), TOutcome::WrittenNewSidecar, "a new sidecar, b.xmp",
       TWhere::Sidecar, 1},
      {With(Named("c.cr2", "2024:05:01 10:00:05", TKind::Raw), &TPhoto::Sidecar, TSidecar::Plain),
       TOutcome::WrittenSidecar, "its sidecar, c.xmp", TWhere::Sidecar, 0},
      {With(Named("e.jpg", "2024:05:01 10:00:05"), &TPhoto::ReadOnly, true), TOutcome::WriteProtected,
       "write-protected"},
      {With(Named("f.jpg", "2024:05:01 10:00:05"), &TPhoto::Gps, TGps::Both), TOutcome::KeptGps, "holds a position"},
      {Named("g.jpg", ""), TOutcome::NoCaptureTime, "no capture time"},
      {Named("h.jpg", "2024:05:01 13:00:00"), TOutcome::OutsideTrack, "1 h 00 min after the track ends"},
      {Named("i.jpg", "2024:05:01 11:00:00"), TOutcome::BeyondGap, "within 30 minutes of it; the nearest is 59 min 40 s"},
      {With(Named("j.jpg", ""), &TPhoto::NotAnImage, true), TOutcome::OpenFailed, "read as a photo"},
      {Named("k.cr2", "2024:05:01 10:00:05", TKind::Raw), TOutcome::SaveFailed, "The sidecar was not saved: another file has the sidecar's name."},
      {Named("z.jpg", "2024:05:01 10:00:05"), TOutcome::NotProcessed, "stopped before this photo"},
  };
  if (root) {
    // A photo the user cannot write beside a sidecar the user can; one without a sidecar.
    rows.insert(rows.begin() + 3,
                {{With(Named("d.jpg", "2024:05:01 10:00:15"), &TPhoto::Sidecar, TSidecar::Plain),
                  TOutcome::WrittenSidecarOnly, "its sidecar, d.xmp; the photo was not saved: no permission to write it",
                  TWhere::Sidecar, 1, true},
                 {Named("l.jpg", "2024:05:01 10:00:05"), TOutcome::SaveFailed, "The photo was not saved: no permission to write it.",
                  TWhere::Nothing, -1, true}});
  }
  return rows;
}

TEST(RunOutcomes, EveryOutcomeIsRecordedAsTheCheckForetoldIt) {
  BuildExtensionLists();
  const bool root = ::geteuid() == 0;
  const std::vector<TOutcomeRow> rows = Rows(root);
  std::set<TOutcome> covered;
  for (const TOutcomeRow& row : rows) covered.insert(row.Outcome);
  if (root) {
    EXPECT_EQ(covered.size(), OutcomeCount) << "the table covers every outcome";
  }

  TempFolder folder;
  std::vector<std::string> files;
  for (const TOutcomeRow& row : rows) {
    MakePhoto(folder, row.Photo);
    files.push_back(folder.File(row.Photo.Name));
    if (!row.Foreign) GiveToUnprivileged(files.back());
    if (row.Photo.Sidecar != TSidecar::None) GiveToUnprivileged(folder.File(SidecarName(row.Photo.Name)));
  }
  // The name k.cr2's new sidecar would take is held by a folder.
  fs::create_directory(folder.File("k.xmp"));
  ASSERT_TRUE(GiveToUnprivileged(folder.Path()));
  const std::map<std::string, Bytes> before = [&] {
    std::map<std::string, Bytes> bytes;
    for (const std::string& name : FolderEntries(folder.Path()))
      if (fs::is_regular_file(folder.File(name))) bytes[name] = ReadBytes(folder.File(name));
    return bytes;
  }();

  TRunSettings settings;
  settings.Zone = {false, "(UTC+00:00) UTC", false};
  settings.Match.MaxGapOn = true;
  const auto expectRecords = [&](const TRunResult& result, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(result.Records.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const TPhotoRecord& record = result.Records[i];
      SCOPED_TRACE(rows[i].Photo.Name);
      EXPECT_EQ(record.Path, files[i]);
      EXPECT_EQ(OutcomeKeyword(record.Outcome), OutcomeKeyword(rows[i].Outcome)) << record.Reason;
      EXPECT_NE(record.Reason.find(rows[i].Reason), std::string::npos) << record.Reason;
      EXPECT_EQ(record.Reason.back(), '.') << "a sentence";
      EXPECT_EQ(record.Latitude.has_value(), rows[i].Where != TWhere::Nothing);
      if (rows[i].Where != TWhere::Nothing) {
        EXPECT_NEAR(*record.Latitude, Points[rows[i].Point].Latitude, 1e-6);
        EXPECT_NEAR(*record.Longitude, Points[rows[i].Point].Longitude, 1e-6);
        EXPECT_EQ(record.PointUtc, TrackWithGap()[rows[i].Point].Time);
        EXPECT_NEAR(*record.PointDifference, -5, 1e-3) << "the point five seconds before";
      }
    }
    EXPECT_EQ(result.End, TRunEnd::Stopped);
    EXPECT_EQ(result.Processed, static_cast<int>(rows.size()) - 1);
  };

  Unprivileged([&] {
    // The same answers for the check and the run: No to the write-protected photo, No to
    // the one holding a position; both stop after all but the last photo.
    const std::vector<int> answers = {Answer::No, Answer::No};
    TMetaData metaData;
    const std::vector<TEntry> listing = Listing(folder.Path());
    TFakeSink check(answers);
    check.StopAfter = static_cast<int>(rows.size()) - 1;
    settings.DryRun = true;
    const TRunResult foretold = RunGeotagging(files, TrackWithGap(), metaData, check, settings);
    expectRecords(foretold, "check");
    EXPECT_EQ(Listing(folder.Path()), listing) << "the check changed the folder:\n"
                                               << Describe(listing) << "afterwards:\n"
                                               << Describe(Listing(folder.Path()));
    EXPECT_TRUE(check.Warnings.empty());

    TFakeSink run(answers);
    run.StopAfter = check.StopAfter;
    settings.DryRun = false;
    const TRunResult done = RunGeotagging(files, TrackWithGap(), metaData, run, settings);
    expectRecords(done, "run");
    EXPECT_EQ(run.Questions, check.Questions);
    EXPECT_EQ(run.FinalText, "Stopped after " + std::to_string(rows.size() - 1) + " of " + std::to_string(rows.size()) +
                                 " photos.");
    EXPECT_EQ(run.Done.size(), rows.size() - 1) << "no photo after the stop was started";
    EXPECT_EQ(run.Names.size(), rows.size() - 1);
  });

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TOutcomeRow& row = rows[i];
    SCOPED_TRACE(row.Photo.Name);
    const std::string sidecar = SidecarName(row.Photo.Name);
    if (row.Where == TWhere::Photo) ExpectExiftoolPosition(files[i], row.Point);
    else EXPECT_TRUE(ReadBytes(files[i]) == before.at(row.Photo.Name)) << "the photo changed";
    if (row.Where == TWhere::Sidecar) {
      ExpectExiftoolPosition(folder.File(sidecar), row.Point);
    } else if (before.count(sidecar)) {
      EXPECT_TRUE(ReadBytes(folder.File(sidecar)) == before.at(sidecar)) << "the sidecar changed";
    } else if (row.Photo.Name != "k.cr2") {
      EXPECT_FALSE(fs::exists(folder.File(sidecar))) << "a sidecar appeared";
    }
  }
  EXPECT_TRUE(fs::is_directory(folder.File("k.xmp")));
}

// With "Keep each file's modification time" a written photo and a written existing sidecar
// keep theirs; without it both show the save.
TEST(RunOutcomes, KeepFileTimeKeepsTheModificationTimeOfEveryFileWritten) {
  BuildExtensionLists();
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    TempFolder folder;
    const TPhoto jpeg = Named("a.jpg", "2024:05:01 10:00:05");
    const TPhoto raw = With(Named("c.cr2", "2024:05:01 10:00:15", TKind::Raw), &TPhoto::Sidecar, TSidecar::Plain);
    MakePhoto(folder, jpeg);
    MakePhoto(folder, raw);
    const timespec old[2] = {{978'307'200, 123'000'000}, {978'307'200, 456'000'000}};  // 1 January 2001
    for (const char* name : {"a.jpg", "c.xmp"}) ASSERT_EQ(::utimensat(AT_FDCWD, folder.File(name).c_str(), old, 0), 0);

    TRunSettings settings;
    settings.Match.KeepFileTime = keep;
    TMetaData metaData;
    TFakeSink sink({});
    const TRunResult result =
        RunGeotagging({folder.File("a.jpg"), folder.File("c.cr2")}, Track(), metaData, sink, settings);
    ASSERT_EQ(result.Records.size(), 2u);
    EXPECT_EQ(result.Records[0].Outcome, TOutcome::Written);
    EXPECT_EQ(result.Records[1].Outcome, TOutcome::WrittenSidecar);
    ExpectExiftoolPosition(folder.File("a.jpg"), 0);
    ExpectExiftoolPosition(folder.File("c.xmp"), 1);
    for (const char* name : {"a.jpg", "c.xmp"}) {
      struct stat status {};
      ASSERT_EQ(::stat(folder.File(name).c_str(), &status), 0);
      EXPECT_EQ(Nanoseconds(status.st_mtim) == Nanoseconds(old[1]), keep) << name;
    }
  }
}

// Start warns once before the first question about a folder it cannot write, and Cancel
// ends the run before any photo; the check tells the same as a hint, without asking.
TEST(RunOutcomes, AFolderThatCannotBeWrittenIsWarnedAboutFirst) {
  BuildExtensionLists();
  TempFolder folder;
  MakePhoto(folder, With(Named("a.jpg", "2024:05:01 10:00:05"), &TPhoto::Gps, TGps::Both));
  MakePhoto(folder, Named("b.jpg", "2024:05:01 10:00:15"));
  ASSERT_TRUE(GiveToUnprivileged(folder.File("a.jpg")) && GiveToUnprivileged(folder.File("b.jpg")));
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
  const std::vector<std::string> files = {folder.File("a.jpg"), folder.File("b.jpg")};
  Unprivileged([&] {
    ASSERT_EQ(UnwritableFolders(files), std::vector<std::string>{folder.Path()});
    TMetaData metaData;
    TFakeSink goOn({Answer::Yes});
    const TRunResult tried = RunGeotagging(files, Track(), metaData, goOn, {});
    EXPECT_EQ(goOn.Warnings, std::vector<std::string>{FolderNotWritableText(folder.Path())});
    EXPECT_EQ(goOn.Questions.size(), 1u) << "the question comes after the warning";
    ASSERT_EQ(tried.Records.size(), 2u);
    for (const TPhotoRecord& record : tried.Records) {
      EXPECT_EQ(record.Outcome, TOutcome::SaveFailed);
      EXPECT_EQ(record.Reason, "The photo was not saved: no permission to write in its folder.");
    }

    class TCancel : public TFakeSink {
     public:
      TCancel() : TFakeSink({}) {}
      bool Warn(const QString& text) override {
        TFakeSink::Warn(text);
        return false;
      }
    } cancel;
    const TRunResult cancelled = RunGeotagging(files, Track(), metaData, cancel, {});
    EXPECT_EQ(cancel.FinalText, "Stopped after 0 of 2 photos.");
    EXPECT_TRUE(cancel.Names.empty()) << "no photo was started";
    ASSERT_EQ(cancelled.Records.size(), 2u);
    EXPECT_EQ(cancelled.Records[1].Outcome, TOutcome::NotProcessed);

    TFakeSink check({Answer::Yes});
    TRunSettings dry;
    dry.DryRun = true;
    const TRunResult foretold = RunGeotagging(files, Track(), metaData, check, dry);
    EXPECT_TRUE(check.Warnings.empty()) << "the check shows the folder as a hint instead";
    ASSERT_EQ(foretold.Records.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(foretold.Records[i].Outcome, tried.Records[i].Outcome);
  });
}

}  // namespace
