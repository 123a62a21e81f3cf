// SPDX-License-Identifier: GPL-3.0-or-later
// The order in which a save reaches the disk, read from the system calls that
// strace records of a save in another process (systrace.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "photofixtures.h"
#include "systrace.h"
#include "tvkmd/safefile.h"

using namespace fixtures;

namespace {

// Runs one save under strace and judges it.
std::optional<Judgement> TracedSave(const TempFolder& folder, const std::string& arguments) {
  return Traced(folder.Path(), Quoted(LUMIVALE_SAVE_ONCE) + " " + arguments);
}

}  // namespace

TEST(Durability, EveryNewFileIsFlushedBeforeItIsNamedOrApplied) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is missing";
  struct Case {
    const char* Name;
    const char* Options;
    bool Linked;   // in place, through a journal
    bool Sidecar;  // a new sidecar
  };
  const Case cases[] = {{"renamed", "", false, false},
                        {"renamed from a named temporary file", "--lacking", false, false},
                        {"in place", "", true, false},
                        {"in place, journal renamed into place", "--lacking", true, false},
                        {"new sidecar", "", false, true},
                        {"new sidecar over a placeholder", "--lacking", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string photo = folder.File("photo.jpg");
    WriteBytes(photo, LargeJpeg(300000));
    if (c.Linked) {
      ASSERT_EQ(::link(photo.c_str(), folder.File("link.jpg").c_str()), 0);
    }
    const std::string arguments = std::string(c.Options) + (c.Sidecar ? " sidecar " : " photo ") + Quoted(photo) +
                                  (c.Sidecar ? " " + Quoted(folder.File("photo.xmp")) : "");
    const auto judgement = TracedSave(folder, arguments);
    ASSERT_TRUE(judgement);
    EXPECT_EQ(judgement->Faults, std::vector<std::string>{});
    EXPECT_GE(judgement->Published, 1) << "no file was named";
    EXPECT_EQ(judgement->JournalsNamed, c.Linked ? 1 : 0);
    EXPECT_EQ(judgement->JournalsRemoved, c.Linked ? 1 : 0);
    EXPECT_EQ(judgement->PhotoWrites > 0, c.Linked);
    ExpectPosition(ExiftoolPosition(c.Sidecar ? folder.File("photo.xmp") : photo), 48.25, 11.5);
  }
}

// Two threads: one writes new files, the other flushes, names and closes them, and the
// second new file gets the descriptor number the first one's close freed while its open
// was under way. The judge must follow each file, not the number.
TEST(Durability, ADescriptorNumberReusedAcrossThreadsIsTheNewFile) {
  TempFolder folder;
  const std::string trace = folder.Path() + "/trace.log";
  std::ofstream(trace) << "100 openat(AT_FDCWD, \"/photos\", O_RDONLY|O_DIRECTORY) = 3\n"
                          "100 openat(3, \".\", O_RDWR|O_TMPFILE, 0600) = 9\n"
                          "100 write(9, \"abc\", 3) = 3\n"
                          "101 fdatasync(9) = 0\n"
                          "101 linkat(AT_FDCWD, \"/proc/self/fd/9\", 3, \".a.jpg.lumivale-aaaaaaaa.tmp\", "
                          "AT_SYMLINK_FOLLOW) = 0\n"
                          "100 openat(3, \".\", O_RDWR|O_TMPFILE, 0600 <unfinished ...>\n"
                          "101 close(9) = 0\n"
                          "100 <... openat resumed>) = 9\n"
                          "100 write(9, \"def\", 3) = 3\n"
                          "101 fdatasync(9) = 0\n"
                          "101 linkat(AT_FDCWD, \"/proc/self/fd/9\", 3, \".b.jpg.lumivale-bbbbbbbb.tmp\", "
                          "AT_SYMLINK_FOLLOW) = 0\n";
  const Judgement judgement = Judge(ReadTrace(trace), "/photos");
  EXPECT_EQ(judgement.Faults, std::vector<std::string>{});
  EXPECT_EQ(judgement.NewFilesFlushed, 2);
  EXPECT_EQ(judgement.FlushedElsewhere, 2);
  EXPECT_EQ(judgement.Published, 2);
}
