// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "metadata/applicationprocs.h"
#include "metadata/metaprocs.h"
#include "tvkmd/safefile.h"
#include "tvkmd/tvkmd.h"
#include "runfixtures.h"

namespace {

using namespace runtest;

struct TRunCase {
  std::string Name;
  std::vector<TPhoto> Photos;
  std::vector<int> Answers;
  std::vector<std::string> Questions;
  std::string FinalText;
  bool ReadOnlyFolder = false;
};

void PrintTo(const TRunCase& c, std::ostream* out) { *out << c.Name; }

std::string ReadOnlyQuestion(const std::string& name) {
  return "The file \"" + name + "\" is write protected. Are you sure you want to save the changes?";
}
std::string OverwriteQuestion(const std::string& name) {
  return "Overwrite existing GPS data in \"" + name + "\"?";
}

std::map<std::string, Bytes> Snapshot(const TempFolder& folder) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : FolderEntries(folder.Path())) files[name] = ReadBytes(folder.File(name));
  return files;
}

void RunCase(const TRunCase& c) {
  TempFolder folder;
  std::vector<std::string> files;
  std::map<std::string, mode_t> modes;
  for (const TPhoto& photo : c.Photos) {
    MakePhoto(folder, photo);
    files.push_back(folder.File(photo.Name));
    modes[photo.Name] = PermissionBits(folder.File(photo.Name)).value_or(0);
  }
  for (const TPhoto& photo : c.Photos)
    if (photo.DeletedAfterScan) fs::remove(folder.File(photo.Name));
  const auto before = Snapshot(folder);
  if (c.ReadOnlyFolder) ::chmod(folder.Path().c_str(), 0555);

  TMetaData metaData;
  TFakeSink sink(c.Answers);
  const TRunResult result = RunGeotagging(files, Track(), metaData, sink);

  if (c.ReadOnlyFolder) ::chmod(folder.Path().c_str(), 0755);
  EXPECT_EQ(sink.Started, 1);
  EXPECT_EQ(sink.Total, static_cast<int>(c.Photos.size()));
  EXPECT_EQ(sink.Finished, 1);
  EXPECT_EQ(sink.FinalText, c.FinalText);
  EXPECT_EQ(FinalRunText(result.SkippedCount).toStdString(), c.FinalText);
  EXPECT_EQ(sink.Questions, c.Questions);
  std::vector<std::string> names;
  for (const TPhoto& photo : c.Photos) names.push_back(photo.Name);
  EXPECT_EQ(sink.Names, names);
  EXPECT_EQ(metaData.MainHandle, 0) << "the last photo was left open";

  std::set<std::string> expectedFiles;
  for (const auto& [name, bytes] : before) expectedFiles.insert(name);
  int written = 0;
  for (const TPhoto& photo : c.Photos) {
    SCOPED_TRACE(photo.Name);
    const std::string path = folder.File(photo.Name);
    const std::string sidecar = SidecarName(photo.Name);
    if (photo.DeletedAfterScan) {
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    EXPECT_EQ(PermissionBits(path), modes[photo.Name]) << "permission bits changed";
    const bool raw = photo.Kind == TKind::Raw;
    if (photo.Expect == TExpect::Unchanged || raw) {
      EXPECT_TRUE(ReadBytes(path) == before.at(photo.Name)) << "the photo file changed";
    }
    if (photo.Expect == TExpect::Unchanged) {
      if (before.count(sidecar)) {
        EXPECT_TRUE(ReadBytes(folder.File(sidecar)) == before.at(sidecar)) << "sidecar changed";
      }
      continue;
    }
    ++written;
    const int point = PointOf(photo.Capture);
    if (raw) {
      expectedFiles.insert(sidecar);
      ExpectExiftoolPosition(folder.File(sidecar), point);
      ExpectXmpPosition(folder.File(sidecar), point);
      if (photo.Sidecar == TSidecar::Plain || photo.Sidecar == TSidecar::WithGps) {
        EXPECT_EQ(XmpText(folder.File(sidecar), "Xmp.dc.title"), "lang=\"x-default\" sidecar title");
      }
    } else {
      ExpectExiftoolPosition(path, point);
      if (photo.Xmp || photo.Gps == TGps::XmpOnly || photo.Gps == TGps::XmpLatitudeOnly)
        ExpectXmpPosition(path, point);
      else
        EXPECT_EQ(XmpText(path, "Xmp.exif.GPSLatitude"), std::nullopt) << "XMP added to " << path;
    }
  }
  EXPECT_EQ(result.WrittenCount, written);
  EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>(expectedFiles.begin(), expectedFiles.end()))
      << "files appeared or vanished";
}

TPhoto Jpeg(std::string name, TCapture capture = AtP0) {
  TPhoto p;
  p.Name = std::move(name);
  p.Capture = capture;
  return p;
}
TPhoto Skipped(TPhoto p) { return With(p, &TPhoto::Expect, TExpect::Unchanged); }
TPhoto Gps(TPhoto p) { return With(p, &TPhoto::Gps, TGps::Both); }
TPhoto XmpGps(TPhoto p) { return With(p, &TPhoto::Gps, TGps::XmpOnly); }
TPhoto ReadOnly(TPhoto p) { return With(p, &TPhoto::ReadOnly, true); }
TPhoto Kind(TPhoto p, TKind kind) { return With(p, &TPhoto::Kind, kind); }

const std::vector<TRunCase> Cases = {
    {"NoPhotos", {}, {}, {}, "Finished."},
    {"JpegAndTiffWithAndWithoutXmp",
     {Jpeg("a.jpg", AtP0), With(Jpeg("b.jpg", AtP1), &TPhoto::Xmp, true),
      Kind(Jpeg("c.tif", AtP2), TKind::Tiff),
      With(Kind(Jpeg("d.tiff", AtP1), TKind::Tiff), &TPhoto::Xmp, true)},
     {}, {}, "Finished."},
    {"CapitalExtensionsAndUnicodeNames",
     {Jpeg("PHOTO.JPG", AtP1), Jpeg("Ünïcödé 写真.jpeg", AtP2)}, {}, {}, "Finished."},
    {"RawGetsNewSidecar",
     {Kind(Jpeg("IMG_0001.CR2", AtP1), TKind::Raw), Kind(Jpeg("DSC0002.arw", AtP2), TKind::Raw)},
     {}, {}, "Finished."},
    {"RawWithExistingSidecarWithoutGps",
     {With(Kind(Jpeg("IMG_0003.CR2", AtP0), TKind::Raw), &TPhoto::Sidecar, TSidecar::Plain)},
     {}, {}, "Finished."},
    {"RawWithExistingSidecarWithGpsIsAsked",
     {With(Kind(Jpeg("r1.cr2", AtP1), TKind::Raw), &TPhoto::Sidecar, TSidecar::WithGps),
      Skipped(With(Kind(Jpeg("r2.cr2", AtP2), TKind::Raw), &TPhoto::Sidecar, TSidecar::WithGps))},
     {Answer::Yes, Answer::No},
     {OverwriteQuestion("r1.cr2"), OverwriteQuestion("r2.cr2")},
     "Finished (skipped 1 file)."},
    {"NoCaptureTimeAndOutsideTheTrack",
     {Skipped(Jpeg("none.jpg", NoTime)), Jpeg("in.jpg", AtP1), Skipped(Jpeg("late.jpg", Outside))},
     {}, {}, "Finished (skipped 2 files)."},
    {"ExistingGpsYesAndNo",
     {Gps(Jpeg("g1.jpg", AtP0)), Skipped(Gps(Jpeg("g2.jpg", AtP1))), Gps(Jpeg("g3.jpg", AtP2))},
     {Answer::Yes, Answer::No, Answer::Yes},
     {OverwriteQuestion("g1.jpg"), OverwriteQuestion("g2.jpg"), OverwriteQuestion("g3.jpg")},
     "Finished (skipped 1 file)."},
    {"ExistingGpsYesToAll",
     {Gps(Jpeg("g1.jpg", AtP0)), Gps(Jpeg("g2.jpg", AtP1)), Gps(Jpeg("g3.tif", AtP2))},
     {Answer::YesToAll}, {OverwriteQuestion("g1.jpg")}, "Finished."},
    {"ExistingGpsNoToAll",
     {Skipped(Gps(Jpeg("g1.jpg", AtP0))), Jpeg("plain.jpg", AtP1), Skipped(Gps(Jpeg("g2.jpg", AtP1))),
      Skipped(Gps(Jpeg("g3.jpg", AtP2)))},
     {Answer::NoToAll}, {OverwriteQuestion("g1.jpg")}, "Finished (skipped 3 files)."},
    {"ClosedQuestionActsAsNoToAll",
     {Skipped(Gps(Jpeg("g1.jpg", AtP0))), Skipped(Gps(Jpeg("g2.jpg", AtP1)))},
     {Answer::Cancel}, {OverwriteQuestion("g1.jpg")}, "Finished (skipped 2 files)."},
    {"LatitudeWithoutLongitudeIsNotAskedAbout",
     {With(Jpeg("half.jpg", AtP1), &TPhoto::Gps, TGps::LatitudeOnly)}, {}, {}, "Finished."},
    // A position held only in the photo's XMP is asked about as well.
    {"XmpOnlyGpsIsAskedAbout",
     {XmpGps(Jpeg("x1.jpg", AtP0)), Skipped(XmpGps(Kind(Jpeg("x2.tif", AtP1), TKind::Tiff))),
      Skipped(XmpGps(Jpeg("x3.jpg", AtP2))), XmpGps(Kind(Jpeg("x4.tif", AtP2), TKind::Tiff)),
      Skipped(XmpGps(Kind(Jpeg("x5.cr2", AtP1), TKind::Raw))), XmpGps(Kind(Jpeg("x6.arw", AtP0), TKind::Raw))},
     {Answer::Yes, Answer::No, Answer::No, Answer::Yes, Answer::No, Answer::Yes},
     {OverwriteQuestion("x1.jpg"), OverwriteQuestion("x2.tif"), OverwriteQuestion("x3.jpg"),
      OverwriteQuestion("x4.tif"), OverwriteQuestion("x5.cr2"), OverwriteQuestion("x6.arw")},
     "Finished (skipped 3 files)."},
    {"XmpLatitudeWithoutLongitudeIsNotAskedAbout",
     {With(Jpeg("half.jpg", AtP1), &TPhoto::Gps, TGps::XmpLatitudeOnly)}, {}, {}, "Finished."},
    // An empty file holds nothing: a new sidecar takes its place.
    {"RawWithEmptySidecarGetsANewOne",
     {With(Kind(Jpeg("IMG_0004.CR2", AtP1), TKind::Raw), &TPhoto::Sidecar, TSidecar::Empty),
      With(Kind(Jpeg("DSC_0005.ARW", AtP2), TKind::Raw), &TPhoto::Sidecar, TSidecar::Empty)},
     {}, {}, "Finished."},
    {"ReadOnlyYesAndNo",
     {ReadOnly(Jpeg("ro1.jpg", AtP0)), Skipped(ReadOnly(Jpeg("ro2.jpg", AtP1))),
      ReadOnly(Jpeg("ro3.jpg", AtP2))},
     {Answer::Yes, Answer::No, Answer::Yes},
     {ReadOnlyQuestion("ro1.jpg"), ReadOnlyQuestion("ro2.jpg"), ReadOnlyQuestion("ro3.jpg")},
     "Finished."},
    {"ReadOnlyYesToAll",
     {ReadOnly(Jpeg("ro1.jpg", AtP0)), ReadOnly(Jpeg("ro2.jpg", AtP1)),
      ReadOnly(Kind(Jpeg("ro3.tif", AtP2), TKind::Tiff))},
     {Answer::YesToAll}, {ReadOnlyQuestion("ro1.jpg")}, "Finished."},
    {"ReadOnlyYesThenOverwriteNo",
     {Skipped(ReadOnly(Gps(Jpeg("ro.jpg", AtP0))))},
     {Answer::Yes, Answer::No},
     {ReadOnlyQuestion("ro.jpg"), OverwriteQuestion("ro.jpg")},
     "Finished (skipped 1 file)."},
    {"ReadOnlyYesWithoutPositionIsNotAskedToOverwrite",
     {Skipped(ReadOnly(Gps(Jpeg("ro.jpg", Outside))))},
     {Answer::Yes}, {ReadOnlyQuestion("ro.jpg")}, "Finished (skipped 1 file)."},
    {"ReadOnlyNoToAllIsNotCounted",
     {Skipped(ReadOnly(Jpeg("ro1.jpg"))), Skipped(ReadOnly(Jpeg("ro2.jpg"))), Jpeg("w.jpg")},
     {Answer::NoToAll}, {ReadOnlyQuestion("ro1.jpg")}, "Finished."},
    {"ReadOnlyRawGetsSidecarAndKeepsItsBits",
     {ReadOnly(Kind(Jpeg("ro.CR2", AtP1), TKind::Raw))},
     {Answer::Yes}, {ReadOnlyQuestion("ro.CR2")}, "Finished."},
    {"OverwriteYesToAllStillAsksReadOnly",
     {Gps(Jpeg("g.jpg", AtP0)), ReadOnly(Gps(Jpeg("ro1.jpg", AtP1))),
      Skipped(ReadOnly(Gps(Jpeg("ro2.jpg", AtP2))))},
     {Answer::YesToAll, Answer::Yes, Answer::No},
     {OverwriteQuestion("g.jpg"), ReadOnlyQuestion("ro1.jpg"), ReadOnlyQuestion("ro2.jpg")},
     "Finished."},
    {"ReadOnlyYesToAllStillAsksOverwrite",
     {ReadOnly(Gps(Jpeg("ro1.jpg", AtP0))), Skipped(ReadOnly(Gps(Jpeg("ro2.jpg", AtP1))))},
     {Answer::YesToAll, Answer::Yes, Answer::No},
     {ReadOnlyQuestion("ro1.jpg"), OverwriteQuestion("ro1.jpg"), OverwriteQuestion("ro2.jpg")},
     "Finished (skipped 1 file)."},
    {"PhotoDeletedAfterTheScan",
     {With(Jpeg("gone.jpg"), &TPhoto::DeletedAfterScan, true), Jpeg("here.jpg", AtP1)},
     {}, {}, "Finished (skipped 1 file)."},
    {"ReadOnlyFolderSaveFails",
     {Skipped(Jpeg("a.jpg", AtP0)), Skipped(Kind(Jpeg("b.cr2", AtP1), TKind::Raw))},
     {}, {}, "Finished (skipped 2 files).", true},
};

class RunTable : public testing::TestWithParam<TRunCase> {
 protected:
  static void SetUpTestSuite() { BuildExtensionLists(); }
};

TEST_P(RunTable, GeotagsAsAnswered) {
  Unprivileged([&] { RunCase(GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Runs, RunTable, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TRunCase>& info) { return info.param.Name; });

TEST(FinalRunText, CountsSkippedFiles) {
  EXPECT_EQ(FinalRunText(0).toStdString(), "Finished.");
  EXPECT_EQ(FinalRunText(1).toStdString(), "Finished (skipped 1 file).");
  EXPECT_EQ(FinalRunText(2).toStdString(), "Finished (skipped 2 files).");
  EXPECT_EQ(FinalRunText(11).toStdString(), "Finished (skipped 11 files).");
}

// The window must come back from a run that an error ended, with the photo
// closed and its permission bits restored.
class TThrowingSink : public TFakeSink {
 public:
  TThrowingSink() : TFakeSink({Answer::Yes}) {}
  int Ask(TQuestion question, const QString& text) override {
    if (Questions.size() == 1) throw std::runtime_error("window gone");
    return TFakeSink::Ask(question, text);
  }
};

TEST(RunGeotagging, ErrorEndsTheRunWithItsOwnTextAndRestoresThePhoto) {
  BuildExtensionLists();
  Unprivileged([] {
        TempFolder folder;
        const TPhoto photo = ReadOnly(Gps(Jpeg("ro.jpg", AtP1)));
        MakePhoto(folder, photo);
        const std::string path = folder.File(photo.Name);
        const Bytes bytes = ReadBytes(path);
        TMetaData metaData;
        TThrowingSink sink;
        EXPECT_THROW(RunGeotagging({path, path}, Track(), metaData, sink), std::runtime_error);
        EXPECT_EQ(sink.Finished, 1);
        EXPECT_EQ(sink.FinalText, "Ended by an error after 0 of 2 photos.");
        EXPECT_EQ(sink.Result.End, TRunEnd::Failed);
        ASSERT_EQ(sink.Result.Records.size(), 2u) << "every photo has a record";
        for (const TPhotoRecord& record : sink.Result.Records) {
          EXPECT_EQ(record.Outcome, TOutcome::NotProcessed);
          EXPECT_EQ(record.Reason, "An error ended the run before this photo was done.");
        }
        EXPECT_EQ(metaData.MainHandle, 0);
        EXPECT_EQ(PermissionBits(path), mode_t{0444});
        EXPECT_TRUE(ReadBytes(path) == bytes);
        // MetaData is usable again.
        EXPECT_TRUE(metaData.Open(path, false, true, {}));
        metaData.Close();
  });
}


// A copier that has written the first megabyte of a photo and waits before the rest.
class TSlowCopier {
 public:
  TSlowCopier(const Bytes& content, const std::string& path) {
    if (::pipe(FWritten) != 0 || ::pipe(FGo) != 0) throw std::runtime_error("pipe failed");
    FChild = ::fork();
    if (FChild == 0) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const std::size_t first = 1 << 20;
      char go = 0;
      const bool done = fd >= 0 && ::write(fd, content.data(), first) == static_cast<ssize_t>(first) &&
                        ::write(FWritten[1], "w", 1) == 1 && ::read(FGo[0], &go, 1) == 1 &&
                        ::write(fd, content.data() + first, content.size() - first) ==
                            static_cast<ssize_t>(content.size() - first) &&
                        ::close(fd) == 0;
      ::_exit(done ? 0 : 1);
    }
    char written = 0;
    FPaused = ::read(FWritten[0], &written, 1) == 1;
  }
  ~TSlowCopier() { Finish(); }
  TSlowCopier(const TSlowCopier&) = delete;
  TSlowCopier& operator=(const TSlowCopier&) = delete;
  bool Paused() const { return FPaused; }
  // Writes the rest; true when the copy ended well.
  bool Finish() {
    if (FChild <= 0) return FFinished;
    (void)!::write(FGo[1], "g", 1);
    int status = 0;
    ::waitpid(FChild, &status, 0);
    FChild = 0;
    for (const int fd : {FWritten[0], FWritten[1], FGo[0], FGo[1]}) ::close(fd);
    FFinished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return FFinished;
  }

 private:
  int FWritten[2] = {-1, -1}, FGo[2] = {-1, -1};
  pid_t FChild = 0;
  bool FPaused = false, FFinished = false;
};

// File systems without leases, for the run's tests.
int NoLeases(tvkmd::SystemCall call) { return call == tvkmd::SystemCall::Lease ? EINVAL : 0; }

// A photo that another program is still copying in when the run reaches it (1 MB
// written, the copier paused) is skipped as in use, and ends as the whole photo
// the copier wrote, in the file it wrote it to.
TEST(RunGeotagging, APhotoStillBeingCopiedIsSkippedAndEndsComplete) {
  BuildExtensionLists();
  for (const bool leases : {true, false}) {
    SCOPED_TRACE(leases ? "with leases" : "without leases");
    TempFolder source, folder;
    const std::string original = source.File("camera.jpg");
    WriteBytes(original, LargeJpeg(10 << 20));
    EditMetadata(original, [](Exiv2::ExifData& exif, Exiv2::XmpData&) {
      exif["Exif.Photo.DateTimeOriginal"] = CaptureText(AtP1);
    });
    const Bytes content = ReadBytes(original);
    const std::string path = folder.File("camera.jpg");
    TSlowCopier copier(content, path);
    ASSERT_TRUE(copier.Paused());
    struct stat copying {};
    ASSERT_EQ(::stat(path.c_str(), &copying), 0);

    if (!leases) tvkmd::SetSystemCallFault(&NoLeases);
    TMetaData metaData;
    TFakeSink sink({});
    const TRunResult result = RunGeotagging({path}, Track(), metaData, sink);
    tvkmd::SetSystemCallFault(nullptr);
    EXPECT_EQ(result.WrittenCount, 0);
    EXPECT_EQ(sink.FinalText, "Finished (skipped 1 file).");
    EXPECT_EQ(metaData.SaveResult(), TvkInUse);
    EXPECT_NE(metaData.SaveError().find("in use by another program"), std::string::npos) << metaData.SaveError();

    ASSERT_TRUE(copier.Finish());
    struct stat copied {};
    ASSERT_EQ(::stat(path.c_str(), &copied), 0);
    EXPECT_EQ(copied.st_ino, copying.st_ino);
    EXPECT_TRUE(ReadBytes(path) == content) << "the copy is not whole";
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"camera.jpg"});
  }
}

// The photos' folder is renamed, or removed with everything in it, while the run
// saves its first photo: the save ends in the folder the photo is in, or not at
// all, and no photo, folder or file of ours turns up again anywhere.
TEST(RunGeotagging, AFolderRenamedOrRemovedMidRunGetsNothingBack) {
  BuildExtensionLists();
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "renamed");
    TempFolder base;
    const std::string folder = base.File("photos"), moved = base.File("moved");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::vector<std::string> files;
    std::map<std::string, Bytes> before;
    for (const auto& [name, capture] : std::vector<std::pair<std::string, TCapture>>{
             {"a.jpg", AtP0}, {"b.jpg", AtP1}, {"c.jpg", AtP2}}) {
      const std::string path = folder + "/" + name;
      WriteBytes(path, TinyJpeg());
      EditMetadata(path, [&](Exiv2::ExifData& exif, Exiv2::XmpData&) {
        exif["Exif.Photo.DateTimeOriginal"] = CaptureText(capture);
      });
      files.push_back(path);
      before[name] = ReadBytes(path);
    }
    bool done = false;
    TMetaData metaData;
    TFakeSink sink({});
    const TRunResult result = [&] {
      const StepHook hook([&](tvkmd::SaveStep step, int) {
        if (step != tvkmd::SaveStep::Checked || done) return;
        done = true;
        if (removed)
          fs::remove_all(folder);
        else
          fs::rename(folder, moved);
      });
      return RunGeotagging(files, Track(), metaData, sink);
    }();
    ASSERT_TRUE(done);
    EXPECT_FALSE(fs::exists(folder));
    if (removed) {
      EXPECT_EQ(sink.FinalText, "Finished (skipped 3 files).");
      EXPECT_EQ(FolderEntries(base.Path()), std::vector<std::string>{});
    } else {
      EXPECT_EQ(sink.FinalText, "Finished (skipped 2 files).");
      EXPECT_EQ(result.WrittenCount, 1);
      EXPECT_EQ(FolderEntries(moved), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
      ExpectExiftoolPosition(moved + "/a.jpg", 0);
      EXPECT_TRUE(ReadBytes(moved + "/b.jpg") == before["b.jpg"]);
      EXPECT_TRUE(ReadBytes(moved + "/c.jpg") == before["c.jpg"]);
      EXPECT_EQ(FolderEntries(base.Path()), std::vector<std::string>{"moved"});
    }
  }
}

// A run killed while a write-protected photo with a second name was being written
// in place, at the moment its mode was widened: the next run over the folder
// first completes that save and sets the mode back, says so, and asks about the
// photo afresh. A check before it changes nothing.
TEST(RunGeotagging, TheNextRunCompletesAKilledSaveAndRestoresWriteProtection) {
  BuildExtensionLists();
  Unprivileged([] {
    TempFolder folder;
    const TPhoto photo = ReadOnly(Jpeg("ro.jpg", AtP2));
    MakePhoto(folder, photo);
    const std::string path = folder.File(photo.Name);
    ASSERT_EQ(::link(path.c_str(), folder.File("second name.jpg").c_str()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      tvkmd::SetSaveStepHook([](tvkmd::SaveStep step, int) {
        if (step == tvkmd::SaveStep::ModeWidened) ::raise(SIGKILL);
      });
      TMetaData metaData;
      TFakeSink sink({Answer::Yes});
      RunGeotagging({path}, Track(), metaData, sink);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run was not killed while the mode was widened";
    EXPECT_NE(PermissionBits(path), mode_t{0444}) << "the kill came at another moment";

    TMetaData metaData;
    // A check leaves what the killed run left: its journal and the widened mode.
    const std::vector<std::string> left = FolderEntries(folder.Path());
    ASSERT_EQ(left.size(), 3u) << "the photo, its second name and the journal";
    TFakeSink checkSink({Answer::Yes});
    TRunSettings check;
    check.DryRun = true;
    const TRunResult checked = RunGeotagging({path}, Track(), metaData, checkSink, check);
    EXPECT_EQ(checked.Recovered, std::vector<std::string>{});
    EXPECT_EQ(RecoveryText(checked), "");
    EXPECT_EQ(FolderEntries(folder.Path()), left);
    EXPECT_NE(PermissionBits(path), mode_t{0444});

    TFakeSink sink({Answer::No});
    const TRunResult result = RunGeotagging({path}, Track(), metaData, sink);
    EXPECT_EQ(result.Recovered, std::vector<std::string>{"ro.jpg"});
    EXPECT_EQ(result.LeftFiles, std::vector<std::string>{});
    EXPECT_NE(RecoveryText(result).find("completed the save a stopped run had begun of ro.jpg."), std::string::npos)
        << RecoveryText(result);
    EXPECT_EQ(sink.Questions, std::vector<std::string>{ReadOnlyQuestion("ro.jpg")});
    EXPECT_EQ(PermissionBits(path), mode_t{0444});
    ExpectExiftoolPosition(folder.File("second name.jpg"), 2);
    EXPECT_EQ(FolderEntries(folder.Path()), (std::vector<std::string>{"ro.jpg", "second name.jpg"}));
  });
}

}  // namespace
