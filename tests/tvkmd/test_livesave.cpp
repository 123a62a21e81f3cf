// SPDX-License-Identifier: GPL-3.0-or-later
// Saving in a live file system: what a photo is (owner, mode, attributes, ACL,
// links) survives a save; another program's write during a save is kept; a save
// killed at any step leaves the photo whole once the next run has recovered the
// folder; and file systems without unnamed files, renames that refuse to replace
// and hard links still get new sidecars.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "photofixtures.h"
#include "tvkmd/fileedit.h"
#include "tvkmd/journal.h"
#include "tvkmd/safefile.h"
#include "tvkmd/tvkmd.h"

using namespace fixtures;

namespace {

// Files of ours: temporary files and journals.
std::vector<std::string> OurFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : FolderEntries(folder))
    if (tvkmd::IsMarkedName(name)) names.push_back(name);
  return names;
}

std::string MakePhoto(const TempFolder& folder, const std::string& name) {
  const std::string path = folder.File(name);
  WriteBytes(path, LargeJpeg(200000));
  EditMetadata(path, [](Exiv2::ExifData& exif, Exiv2::XmpData& xmp) {
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:00:05";
    exif["Exif.Image.Artist"] = "Before";
    xmp["Xmp.dc.title"] = "lang=\"x-default\" Title";
  });
  return path;
}

// Opens, positions and saves `path` through the library; -1 when it does not open.
std::int32_t Geotag(const std::string& path, double latitude, double longitude, std::int32_t flags = 0) {
  Handle handle(OpenFileImage(path.c_str(), TvkOpenMode));
  if (handle == 0) return -1;
  WritePosition(handle, latitude, longitude);
  return SaveImage(handle, flags);
}

struct stat Status(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// Extended attributes and ACL as the attr and acl tools print them.
std::string Attributes(const std::string& path) {
  return RunCommand("getfattr -h -d -m - -e hex " + Quoted(path) + " 2>&1 | tail -n +2");
}
std::string Acl(const std::string& path) { return RunCommand("getfacl -c -p " + Quoted(path) + " 2>&1"); }

bool ToolsPresent(const char* tools) {
  int status = 0;
  RunCommand(std::string("command -v ") + tools + " >/dev/null 2>&1", &status);
  return status == 0;
}

// The photo's own metadata, read by exiftool, apart from the position.
std::string Artist(const std::string& path) {
  return RunCommand("exiftool -s3 -Artist " + Quoted(path) + " 2>/dev/null");
}

// File systems that lack leases, unnamed files, renames that refuse to replace, links.
int noLeaseError = 0, noUnnamedError = 0, noRenameError = 0, noLinkError = 0;
int Faults(tvkmd::SystemCall call) {
  switch (call) {
    case tvkmd::SystemCall::Lease: return noLeaseError;
    case tvkmd::SystemCall::UnnamedFile: return noUnnamedError;
    case tvkmd::SystemCall::RenameNoReplace: return noRenameError;
    case tvkmd::SystemCall::Link: return noLinkError;
    case tvkmd::SystemCall::Flush: return 0;
  }
  return 0;
}
class Lacking {
 public:
  Lacking(int lease, int unnamed, int rename, int link) {
    noLeaseError = lease;
    noUnnamedError = unnamed;
    noRenameError = rename;
    noLinkError = link;
    tvkmd::SetSystemCallFault(&Faults);
  }
  ~Lacking() {
    tvkmd::SetSystemCallFault(nullptr);
    noLeaseError = noUnnamedError = noRenameError = noLinkError = 0;
  }
  Lacking(const Lacking&) = delete;
  Lacking& operator=(const Lacking&) = delete;
};

// Where no lease tells, a file changed in the last 2 s counts as in use: fixtures wait that long.
void LetSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

void ExpectNoSkip(const std::string& message) {
  if (message.rfind("SKIP:", 0) == 0) GTEST_SKIP() << message;
  EXPECT_EQ(message, "");
}

}  // namespace

// File-manager tags, ratings and comments live in user.* attributes, and an ACL
// decides who else may read the photo: a save keeps all of them, and still by a
// rename (a new inode) wherever the new file can carry them. A folder's default
// ACL does not reach a photo that had none.
TEST(LiveSave, AttributesAndAclSurvive) {
  if (!ToolsPresent("setfattr") || !ToolsPresent("setfacl")) GTEST_SKIP() << "attr and acl tools missing";
  for (const bool owner : {false, true}) {
    SCOPED_TRACE(owner ? "saved by the owner" : "saved by root");
    TempFolder folder;
    const std::string tagged = MakePhoto(folder, "tagged.jpg");
    const std::string plain = MakePhoto(folder, "plain.jpg");
    ASSERT_EQ(::chmod(tagged.c_str(), 0640), 0);
    RunCommand("setfattr -n user.xdg.tags -v holiday,beach " + Quoted(tagged));
    RunCommand("setfattr -n user.baloo.rating -v 8 " + Quoted(tagged));
    RunCommand("setfattr -n user.xdg.comment -v 'the old harbour' " + Quoted(tagged));
    RunCommand("setfacl -m u:1234:rw,g::r--,m::rw " + Quoted(tagged));
    if (!owner) RunCommand("setfattr -n trusted.lumivale.test -v kept " + Quoted(tagged));
    RunCommand("setfacl -d -m u:4321:rwx " + Quoted(folder.Path()));
    if (owner) {
      for (const std::string& path : {folder.Path(), tagged, plain}) ASSERT_TRUE(GiveToUnprivileged(path));
    }
    const std::string attributes = Attributes(tagged), acl = Acl(tagged), plainAcl = Acl(plain);
    ASSERT_NE(attributes.find("user.xdg.tags"), std::string::npos) << attributes;
    ASSERT_NE(acl.find("user:1234:rw-"), std::string::npos) << acl;
    const struct stat before = Status(tagged);
    const auto save = [&]() -> std::string {
      for (const std::string& path : {tagged, plain}) {
        const std::int32_t result = Geotag(path, 12.5, 34.25);
        if (result != TvkOk) return path + ": " + std::to_string(result) + " " + LastErrorMessage();
      }
      return {};
    };
    if (owner)
      ExpectNoSkip(RunUnprivileged(save));
    else
      EXPECT_EQ(save(), "");
    const struct stat after = Status(tagged);
    EXPECT_NE(after.st_ino, before.st_ino) << "the new file carried everything, so it was renamed into place";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Attributes(tagged), attributes);
    EXPECT_EQ(Acl(tagged), acl);
    EXPECT_EQ(Acl(plain), plainAcl);
    ExpectPosition(ExiftoolPosition(tagged), 12.5, 34.25);
    ExpectPosition(ExiftoolPosition(plain), 12.5, 34.25);
    EXPECT_EQ(OurFiles(folder.Path()), std::vector<std::string>{});
  }
}

// In a folder shared through its group, a photo that another user owns is saved
// in place: it keeps its owner, its inode and its mode.
TEST(LiveSave, AForeignOwnerIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a photo of another owner";
  TempFolder folder;
  const std::string path = MakePhoto(folder, "shared.jpg");
  ASSERT_EQ(::chown(folder.Path().c_str(), 0, UnprivilegedId), 0);
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0775), 0);
  ASSERT_EQ(::chown(path.c_str(), 0, UnprivilegedId), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  const struct stat before = Status(path);
  LetSettle();
  ExpectNoSkip(RunUnprivileged([&]() -> std::string {
    const std::int32_t result = Geotag(path, -20.5, 150.75);
    return result == TvkOk ? "" : std::to_string(result) + " " + LastErrorMessage();
  }));
  const struct stat after = Status(path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, UnprivilegedId);
  EXPECT_EQ(after.st_mode, before.st_mode);
  ExpectPosition(ExiftoolPosition(path), -20.5, 150.75);
  EXPECT_EQ(Artist(path), "Before\n");
  EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"shared.jpg"});
}

// A photo with a second name is written in place, so that both names show the
// new content; a write-protected one is written only when allowed, and neither
// it nor its other name is ever left writable.
TEST(LiveSave, HardLinksStayLinked) {
  for (const bool unprivileged : {false, true}) {
    for (const mode_t mode : {mode_t{0644}, mode_t{0444}}) {
      SCOPED_TRACE(std::string(unprivileged ? "owner" : "root") + (mode == 0444 ? ", write-protected" : ""));
      TempFolder folder;
      const std::string path = MakePhoto(folder, "photo.jpg");
      const std::string other = folder.File("other name.jpg");
      ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
      if (unprivileged) {
        for (const std::string& p : {folder.Path(), path}) ASSERT_TRUE(GiveToUnprivileged(p));
      }
      const struct stat before = Status(path);
      const Bytes original = ReadBytes(path);
      const auto save = [&]() -> std::string {
        std::string faults;
        // The descriptor the photo is written through never makes it writable.
        StepHook hook([&](tvkmd::SaveStep step, int fd) {
          struct stat status {};
          if (step == tvkmd::SaveStep::Writable && (::fstat(fd, &status) != 0 || (status.st_mode & 07777) != mode))
            faults += "writable while written; ";
        });
        if (mode == 0444 && unprivileged) {
          const std::int32_t refused = Geotag(path, 1, 2);
          if (refused != TvkNotWritable) faults += "saved without leave: " + std::to_string(refused) + "; ";
        }
        const std::int32_t result = Geotag(path, 48.5, 11.25, TvkSaveWriteProtected);
        if (result != TvkOk) faults += std::to_string(result) + " " + LastErrorMessage();
        return faults;
      };
      if (unprivileged)
        ExpectNoSkip(RunUnprivileged(save));
      else
        EXPECT_EQ(save(), "");
      const struct stat after = Status(path);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_nlink, 2u);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_NE(ReadBytes(path), original);
      EXPECT_EQ(ReadBytes(other), ReadBytes(path));
      ExpectPosition(ExiftoolPosition(other), 48.5, 11.25);
      EXPECT_EQ(Artist(other), "Before\n");
      EXPECT_EQ(OurFiles(folder.Path()), std::vector<std::string>{});
    }
  }
}

// Another program sets a tag while we save: between the read-back and the rename,
// or once the journal is on disk and before the first byte goes in. Its edit is
// kept, ours is not made, and the reason says so: its open for writing broke our
// lease, or, where there are no leases, its write changed the file's size and times.
TEST(LiveSave, AnotherProgramsEditDuringTheSaveIsKept) {
  struct Case {
    const char* Name;
    tvkmd::SaveStep Step;
    bool Linked;  // a second name sends the save down the in-place path
  };
  const Case cases[] = {{"after the read-back", tvkmd::SaveStep::Checked, false},
                        {"before the rename", tvkmd::SaveStep::Named, false},
                        {"after the journal", tvkmd::SaveStep::JournalPublished, true}};
  for (const bool leases : {true, false}) {
    TempFolder folder;
    std::vector<std::string> paths;
    for (const Case& c : cases) {
      paths.push_back(MakePhoto(folder, std::string(c.Name) + ".jpg"));
      if (c.Linked) {
        ASSERT_EQ(::link(paths.back().c_str(), (paths.back() + ".link").c_str()), 0);
      }
    }
    if (!leases) LetSettle();
    const Lacking lacking(leases ? 0 : EINVAL, 0, 0, 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const std::string& path = paths[i];
      SCOPED_TRACE(std::string(c.Name) + (leases ? "" : ", without leases"));
      bool edited = false;
      std::int32_t result = TvkOk;
      {
        StepHook hook([&](tvkmd::SaveStep step, int) {
          if (step != c.Step || edited) return;
          edited = true;
          RunCommand("exiftool -q -overwrite_original_in_place -Artist=Someone " + Quoted(path));
        });
        result = Geotag(path, 5, 6);
      }
      ASSERT_TRUE(edited) << "the step was never reached";
      EXPECT_EQ(result, leases ? TvkInUse : TvkChanged) << LastErrorMessage();
      const std::string expected = leases ? "in use by another program" : "changed during the save";
      EXPECT_NE(std::string(LastErrorMessage()).find(expected), std::string::npos) << LastErrorMessage();
      EXPECT_EQ(Artist(path), "Someone\n");
      EXPECT_EQ(ExiftoolPosition(path), "");
    }
    EXPECT_EQ(OurFiles(folder.Path()), std::vector<std::string>{});
  }
}

// A file that another program holds open for writing is not saved: the lease is
// refused, or where there is none, the file changed moments ago.
TEST(LiveSave, AFileOpenForWritingIsInUse) {
  for (const bool leases : {true, false}) {
    SCOPED_TRACE(leases ? "with leases" : "without leases");
    TempFolder folder;
    const std::string path = MakePhoto(folder, "copying.jpg");
    const Bytes original = ReadBytes(path);
    const int writer = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const Lacking lacking(leases ? 0 : EINVAL, 0, 0, 0);
    const std::int32_t result = Geotag(path, 5, 6);
    ::close(writer);
    EXPECT_EQ(result, TvkInUse) << LastErrorMessage();
    EXPECT_NE(std::string(LastErrorMessage()).find("in use by another program"), std::string::npos);
    EXPECT_EQ(ReadBytes(path), original);
  }
}

// Without leases a change of the last moments counts as another program's, but not the
// change the handle's own save just made: the same handle saves again at once.
TEST(LiveSave, WithoutLeasesAHandleSavesAgainAtOnce) {
  TempFolder folder;
  const std::string path = MakePhoto(folder, "photo.jpg");
  LetSettle();
  const Lacking lacking(EINVAL, 0, 0, 0);
  Handle handle(OpenFileImage(path.c_str(), TvkOpenMode));
  WritePosition(handle, 5, 6);
  ASSERT_EQ(SaveImage(handle), TvkOk) << LastErrorMessage();
  WritePosition(handle, 7, 8);
  EXPECT_EQ(SaveImage(handle), TvkOk) << LastErrorMessage();
  ExpectPosition(ExiftoolPosition(path), 7, 8);
  EXPECT_EQ(Artist(path), "Before\n");
  EXPECT_EQ(OurFiles(folder.Path()), std::vector<std::string>{});
}

// A symbolic link is never replaced: the photo is saved in its target's folder.
TEST(LiveSave, ALinkedPhotoIsSavedInItsTargetsFolder) {
  TempFolder folder;
  ASSERT_EQ(::mkdir(folder.File("target").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(folder.File("links").c_str(), 0755), 0);
  const std::string target = MakePhoto(folder, "target/photo.jpg");
  const std::string link = folder.File("links/photo.jpg");
  ASSERT_EQ(::symlink("../target/photo.jpg", link.c_str()), 0);
  {
    Handle handle(OpenFileImage(link.c_str(), TvkOpenMode));
    // The link's folder moves away while the photo is open: the save is not affected.
    ASSERT_EQ(::rename(folder.File("links").c_str(), folder.File("moved").c_str()), 0);
    WritePosition(handle, 7, 8);
    ASSERT_EQ(SaveImage(handle), TvkOk) << LastErrorMessage();
  }
  EXPECT_TRUE(S_ISLNK(Status(folder.File("moved/photo.jpg")).st_mode));
  ExpectPosition(ExiftoolPosition(target), 7, 8);
  EXPECT_EQ(FolderEntries(folder.File("target")), std::vector<std::string>{"photo.jpg"});
}

namespace {

// Which save a crash test makes, and as whom.
struct CrashCase {
  const char* Name;
  bool Linked;        // a second name: the in-place path
  mode_t Mode;        // 0444: write-protected, saved with leave
  bool Unprivileged;  // as the photo's owner rather than root
  std::vector<tvkmd::SaveStep> Steps;
};

std::vector<CrashCase> CrashCases() {
  using S = tvkmd::SaveStep;
  const std::vector<S> renamePath = {S::Created, S::Written, S::Checked, S::Flushed, S::Named, S::Replaced};
  const std::vector<S> inPlace = {S::Created,  S::Written,      S::Checked,      S::JournalPublished, S::FolderFlushed,
                                  S::Writable, S::RangeWritten, S::PhotoFlushed, S::JournalRemoved};
  std::vector<S> widened = inPlace;
  widened.insert(widened.begin() + 5, S::ModeWidened);
  return {{"renamed", false, 0644, false, renamePath},
          {"renamed, write-protected", false, 0444, true, renamePath},
          {"in place", true, 0644, false, inPlace},
          {"in place, write-protected", true, 0444, true, widened}};
}

// Runs `body` as the photo's owner, in a child, or here as root.
std::string AsRunner(bool unprivileged, const std::function<std::string()>& body) {
  return unprivileged ? RunUnprivileged(body) : body();
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return "[" + text + "]";
}

}  // namespace

// A save killed at each of its steps: right after the kill the photo is whole or
// recoverable, a write-protected one is never left writable except in the one
// step where its mode is widened, and once the folder is recovered the photo is
// whole (new when the journal was on disk), its mode and links as they were, and
// nothing of ours is left. Recovering again changes nothing.
TEST(LiveSave, AKillAtEveryStepLeavesAWholePhotoAfterRecovery) {
  for (const CrashCase& c : CrashCases()) {
    if (c.Unprivileged && ::geteuid() != 0) continue;
    TempFolder reference;
    const std::string expectedPath = MakePhoto(reference, "photo.jpg");
    ASSERT_EQ(Geotag(expectedPath, 33.5, -7.25), TvkOk) << LastErrorMessage();
    const Bytes complete = ReadBytes(expectedPath);
    for (const tvkmd::SaveStep step : c.Steps) {
      SCOPED_TRACE(std::string(c.Name) + ", killed at step " + std::to_string(static_cast<int>(step)));
      TempFolder folder;
      const std::string path = MakePhoto(folder, "photo.jpg");
      if (c.Linked) {
        ASSERT_EQ(::link(path.c_str(), folder.File("link.jpg").c_str()), 0);
      }
      ASSERT_EQ(::chmod(path.c_str(), c.Mode), 0);
      if (c.Unprivileged) {
        for (const std::string& p : {folder.Path(), path}) ASSERT_TRUE(GiveToUnprivileged(p));
      }
      const Bytes original = ReadBytes(path);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (c.Unprivileged &&
            (::setgroups(0, nullptr) != 0 || ::setgid(UnprivilegedId) != 0 || ::setuid(UnprivilegedId) != 0))
          ::_exit(3);
        static tvkmd::SaveStep killAt;
        killAt = step;
        tvkmd::SetSaveStepHook([](tvkmd::SaveStep reached, int) {
          if (reached == killAt) ::raise(SIGKILL);
        });
        Geotag(path, 33.5, -7.25, TvkSaveWriteProtected);
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was never reached";
      const Bytes killed = ReadBytes(path);
      const bool journalled = step >= tvkmd::SaveStep::JournalPublished && step < tvkmd::SaveStep::JournalRemoved;
      if (!journalled) {
        EXPECT_TRUE(killed == original || killed == complete) << "damaged before recovery";
      }
      if (step != tvkmd::SaveStep::ModeWidened) {
        EXPECT_EQ(Status(path).st_mode & 07777, c.Mode) << "mode changed by the kill";
      }

      // The next run's start: the journal completed when it was on disk, a named
      // temporary file removed, and nothing more to do the second time.
      ExpectNoSkip(AsRunner(c.Unprivileged, [&]() -> std::string {
        const tvkmd::FolderRecovery first = tvkmd::RecoverFolder(folder.Path());
        const tvkmd::FolderRecovery second = tvkmd::RecoverFolder(folder.Path());
        std::string faults;
        if (first.Completed != (journalled ? std::vector<std::string>{"photo.jpg"} : std::vector<std::string>{}))
          faults += "completed " + Joined(first.Completed) + "; ";
        if (first.Removed.size() != (step == tvkmd::SaveStep::Named ? 1u : 0u))
          faults += "removed " + Joined(first.Removed) + "; ";
        if (!first.Left.empty()) faults += "left " + Joined(first.Left) + "; ";
        if (!second.Completed.empty() || !second.Removed.empty() || !second.Left.empty())
          faults += "a second recovery did more; ";
        return faults;
      }));
      const Bytes recovered = ReadBytes(path);
      const bool whole = step >= tvkmd::SaveStep::JournalPublished || step == tvkmd::SaveStep::Replaced;
      EXPECT_TRUE(recovered == (whole ? complete : original)) << (whole ? "not completed" : "changed");
      const struct stat after = Status(path);
      EXPECT_EQ(after.st_mode & 07777, c.Mode);
      EXPECT_EQ(after.st_nlink, c.Linked ? 2u : 1u);
      if (c.Linked) {
        EXPECT_EQ(ReadBytes(folder.File("link.jpg")), recovered);
      }
      EXPECT_EQ(OurFiles(folder.Path()), std::vector<std::string>{});
    }
  }
}

// Edits of every shape go in place range by range: bytes replaced by as many, with
// unchanged bytes between them; bytes appended; a range replaced by fewer bytes, so
// that the file shrinks. Killed after each range and recovered, or not killed, the
// file holds the edited content.
TEST(LiveSave, AnEditIsWrittenInPlaceRangeByRange) {
  Bytes original(100000);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<unsigned char>(i * 31 + 7);
  const Bytes patch(64, 0xA5), tail(5000, 0x5A), shorter(10, 0x33);
  struct Case {
    const char* Name;
    std::function<void(tvkmd::FileEdit&)> Edit;
  };
  const Case cases[] = {
      {"replaced in place", [&](tvkmd::FileEdit& e) { e.Add(1000, patch.size(), patch), e.Add(50000, patch.size(), patch); }},
      {"appended", [&](tvkmd::FileEdit& e) { e.Add(2000, patch.size(), patch), e.Add(original.size(), 0, tail); }},
      {"shrunk", [&](tvkmd::FileEdit& e) { e.Add(3000, patch.size(), patch), e.Add(90000, 5000, shorter); }},
  };
  for (const Case& c : cases) {
    tvkmd::FileEdit edit(original.size());
    c.Edit(edit);
    TempFolder expectedFolder;
    Bytes expected;
    {
      WriteBytes(expectedFolder.File("source"), original);
      const int out = ::open(expectedFolder.File("expected").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open(expectedFolder.File("source").c_str(), O_RDONLY);
      std::string error;
      ASSERT_EQ(tvkmd::WriteEdited(in, edit, out, error), TvkOk) << error;
      ::close(in);
      ::close(out);
      expected = ReadBytes(expectedFolder.File("expected"));
    }
    // Killed after the first range, after the second, and not at all.
    for (const int killAfter : {1, 2, 0}) {
      SCOPED_TRACE(std::string(c.Name) + ", killed after range " + std::to_string(killAfter));
      TempFolder folder;
      const std::string path = folder.File("data.bin");
      WriteBytes(path, original);
      ASSERT_EQ(::link(path.c_str(), folder.File("other").c_str()), 0);
      const auto replace = [&]() -> std::int32_t {
        tvkmd::OriginalFile file;
        std::string error;
        if (file.Open(path, error) != TvkOk) return -1;
        return tvkmd::ReplaceFile(file, edit, [](int, std::string&) { return std::int32_t{TvkOk}; }, false, error);
      };
      if (killAfter == 0) {
        EXPECT_EQ(replace(), TvkOk);
      } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          static int ranges, last;
          ranges = 0;
          last = killAfter;
          tvkmd::SetSaveStepHook([](tvkmd::SaveStep step, int) {
            if (step == tvkmd::SaveStep::RangeWritten && ++ranges == last) ::raise(SIGKILL);
          });
          replace();
          ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "fewer ranges than expected";
        const tvkmd::FolderRecovery report = tvkmd::RecoverFolder(folder.Path());
        EXPECT_EQ(report.Completed, std::vector<std::string>{"data.bin"});
      }
      EXPECT_TRUE(ReadBytes(path) == expected);
      EXPECT_TRUE(ReadBytes(folder.File("other")) == expected);
      EXPECT_EQ(FolderEntries(folder.Path()), (std::vector<std::string>{"data.bin", "other"}));
    }
  }
}

// Recovery reports what it completed and removed, applies a journal only to the
// same file while its ranges hold old or new bytes, and leaves anything else, and
// files of ours that a live save holds, as they are.
TEST(LiveSave, RecoveryCompletesOnlyWhatItCanProve) {
  enum class After { Nothing, Overwritten, Replaced, Held };
  for (const After after : {After::Nothing, After::Overwritten, After::Replaced, After::Held}) {
    SCOPED_TRACE(static_cast<int>(after));
    TempFolder folder;
    const std::string path = MakePhoto(folder, "photo.jpg");
    ASSERT_EQ(::link(path.c_str(), folder.File("link.jpg").c_str()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      tvkmd::SetSaveStepHook([](tvkmd::SaveStep reached, int) {
        if (reached == tvkmd::SaveStep::FolderFlushed) ::raise(SIGKILL);
      });
      Geotag(path, 1, 2);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(OurFiles(folder.Path()).size(), 1u);
    const std::string journal = OurFiles(folder.Path()).front();
    EXPECT_TRUE(tvkmd::IsJournalName(journal)) << journal;
    int holder = -1;
    if (after == After::Overwritten) {
      // Another program wrote where the save would have, wherever the writer's ranges
      // lie: neither old nor new bytes.
      const std::size_t size = ReadBytes(path).size();
      const std::string other(size - 4, 'X');
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 2), static_cast<ssize_t>(other.size()));
      ::close(fd);
    } else if (after == After::Replaced) {
      WriteBytes(folder.File("new.jpg"), ReadBytes(path));
      ASSERT_EQ(::rename(folder.File("new.jpg").c_str(), path.c_str()), 0);
    } else if (after == After::Held) {
      holder = ::open(folder.File(journal).c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
    }
    WriteBytes(folder.File(".photo.jpg.lumivale-abcd1234.tmp"), {1, 2, 3});
    const Bytes before = ReadBytes(path);
    const tvkmd::FolderRecovery report = tvkmd::RecoverFolder(folder.Path());
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(report.Removed, std::vector<std::string>{".photo.jpg.lumivale-abcd1234.tmp"});
    if (after == After::Nothing) {
      EXPECT_EQ(report.Completed, std::vector<std::string>{"photo.jpg"});
      EXPECT_EQ(report.Left, std::vector<std::string>{});
      ExpectPosition(ExiftoolPosition(folder.File("link.jpg")), 1, 2);
      EXPECT_EQ(OurFiles(folder.Path()), std::vector<std::string>{});
    } else {
      EXPECT_EQ(report.Completed, std::vector<std::string>{});
      ASSERT_EQ(report.Left.size(), 1u);
      EXPECT_EQ(report.Left.front().rfind(journal + ": ", 0), 0u) << report.Left.front();
      EXPECT_EQ(ReadBytes(path), before);
      EXPECT_EQ(OurFiles(folder.Path()), std::vector<std::string>{journal});
    }
  }
}

namespace {

// Saves a new sidecar beside `raw` and the JPEG `photo`, and replaces an existing
// non-empty sidecar's name never; checks that only what belongs there is left.
void SidecarsWithoutRenameOrLinks(const std::string& folder) {
  const std::string raw = folder + "/raw.cr2", sidecar = folder + "/raw.xmp";
  WriteBytes(raw, TinyJpeg());
  const std::string photo = folder + "/photo.jpg";
  WriteBytes(photo, LargeJpeg(100000));
  {
    Handle handle(OpenFileImage(raw.c_str(), TvkOpenMode));
    ASSERT_NE(handle, 0);
    Handle created(CreateSidecar(handle, sidecar.c_str()));
    WritePosition(created, 3, 4);
    ASSERT_EQ(SaveImage(created), TvkOk) << LastErrorMessage();
  }
  ExpectPosition(ExiftoolPosition(sidecar), 3, 4);
  {
    const std::string other = folder + "/other.xmp";
    WriteBytes(other, {'x'});
    Handle handle(OpenFileImage(raw.c_str(), TvkOpenMode));
    Handle created(CreateSidecar(handle, other.c_str()));
    WritePosition(created, 5, 6);
    EXPECT_EQ(SaveImage(created), TvkExists);
    EXPECT_EQ(ReadBytes(other), Bytes{'x'});
    ::unlink(other.c_str());
  }
  ASSERT_EQ(Geotag(photo, 9, 10), TvkOk) << LastErrorMessage();
  ExpectPosition(ExiftoolPosition(photo), 9, 10);
  std::vector<std::string> names = FolderEntries(folder);
  EXPECT_EQ(names, (std::vector<std::string>{"photo.jpg", "raw.cr2", "raw.xmp"}));
}

}  // namespace

// Where renames cannot refuse to replace and there are no hard links (FUSE exFAT,
// vfat), a new sidecar takes its name through an empty placeholder, which a crash
// leaves as an empty file that the next save replaces.
TEST(LiveSave, SidecarsWhereRenameCannotRefuseAndLinksAreMissing) {
  TempFolder folder;
  const Lacking lacking(0, EOPNOTSUPP, EINVAL, EPERM);
  SidecarsWithoutRenameOrLinks(folder.Path());

  TempFolder crashed;
  const std::string raw = crashed.File("raw.cr2"), sidecar = crashed.File("raw.xmp");
  WriteBytes(raw, TinyJpeg());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    tvkmd::SetSaveStepHook([](tvkmd::SaveStep reached, int) {
      if (reached == tvkmd::SaveStep::Reserved) ::raise(SIGKILL);
    });
    Handle handle(OpenFileImage(raw.c_str(), TvkOpenMode));
    Handle created(CreateSidecar(handle, sidecar.c_str()));
    WritePosition(created, 3, 4);
    SaveImage(created);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the placeholder was never made";
  EXPECT_EQ(ReadBytes(sidecar), Bytes{});
  tvkmd::RecoverFolder(crashed.Path());
  EXPECT_EQ(FolderEntries(crashed.Path()), (std::vector<std::string>{"raw.cr2", "raw.xmp"}));
  {
    Handle handle(OpenFileImage(raw.c_str(), TvkOpenMode));
    Handle created(CreateSidecar(handle, sidecar.c_str()));
    WritePosition(created, 3, 4);
    ASSERT_EQ(SaveImage(created), TvkOk) << LastErrorMessage();
  }
  ExpectPosition(ExiftoolPosition(sidecar), 3, 4);
}

namespace {

// An exFAT image mounted through FUSE, where this machine allows it.
class ExfatMount {
 public:
  ExfatMount() {
    if (::geteuid() != 0 || !ToolsPresent("mkfs.exfat") || !ToolsPresent("mount.exfat-fuse") ||
        !ToolsPresent("losetup") || ::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "needs root, /dev/fuse, losetup and the exfat-fuse and exfatprogs tools";
      return;
    }
    const std::string image = folder_.File("exfat.img");
    mount_ = folder_.File("mount");
    ::mkdir(mount_.c_str(), 0755);
    int status = 0;
    RunCommand("truncate -s 32M " + Quoted(image) + " && mkfs.exfat " + Quoted(image) + " >/dev/null 2>&1", &status);
    if (status == 0) {
      loop_ = RunCommand("losetup -f --show " + Quoted(image) + " 2>/dev/null", &status);
      while (!loop_.empty() && loop_.back() == '\n') loop_.pop_back();
    }
    if (status == 0 && !loop_.empty())
      RunCommand("mount.exfat-fuse " + Quoted(loop_) + " " + Quoted(mount_) + " >/dev/null 2>&1", &status);
    if (status != 0 || RunCommand("findmnt -n -o FSTYPE " + Quoted(mount_)).find("fuse") == std::string::npos)
      why_ = "mounting an exFAT image through FUSE does not work here";
    else
      mounted_ = true;
  }
  ~ExfatMount() {
    if (mounted_) RunCommand("umount " + Quoted(mount_) + " 2>&1");
    if (!loop_.empty()) RunCommand("losetup -d " + Quoted(loop_) + " 2>&1");
  }
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::string& Path() const { return mount_; }

 private:
  TempFolder folder_;
  std::string mount_, loop_, why_;
  bool mounted_ = false;
};

}  // namespace

// The same on a real FUSE exFAT mount.
TEST(LiveSave, SidecarsOnFuseExfat) {
  const ExfatMount mount;
  if (!mount.Mounted()) GTEST_SKIP() << mount.Why() << "; the injected faults above stand in for it";
  SidecarsWithoutRenameOrLinks(mount.Path());
}
