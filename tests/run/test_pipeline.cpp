// SPDX-License-Identifier: GPL-3.0-or-later
// The run as a pipeline: while one photo is flushed and put in place on a thread of
// its own, the next is opened, matched and written; questions still come in order,
// a stop drops what was prepared, and each photo replaces its original only after
// its own flush returned.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "metadata/applicationprocs.h"
#include "metadata/metaprocs.h"
#include "runfixtures.h"
#include "systrace.h"
#include "tvkmd/safefile.h"
#include "tvkmd/tvkmd.h"

namespace {

using namespace runtest;

struct TFolderOfPhotos {
  TempFolder Folder;
  std::vector<std::string> Files;
  std::vector<Bytes> Before;

  explicit TFolderOfPhotos(const std::vector<TPhoto>& photos) {
    for (const TPhoto& photo : photos) {
      MakePhoto(Folder, photo);
      Files.push_back(Folder.File(photo.Name));
      Before.push_back(ReadBytes(Files.back()));
    }
  }
  std::vector<std::string> Names() const { return FolderEntries(Folder.Path()); }
};

std::vector<TPhoto> Photos(int count, const std::vector<int>& withGps = {}) {
  std::vector<TPhoto> photos;
  for (int i = 1; i <= count; ++i) {
    TPhoto photo = Named("p" + std::to_string(i) + ".jpg", CaptureText(AtP1));
    for (const int gps : withGps)
      if (gps == i) photo.Gps = TGps::Both;
    photos.push_back(photo);
  }
  return photos;
}

std::vector<std::string> NamesOf(const std::vector<TPhoto>& photos) {
  std::vector<std::string> names;
  for (const TPhoto& photo : photos) names.push_back(photo.Name);
  std::sort(names.begin(), names.end());
  return names;
}

// The system calls of a run over several photos: each new file is named and renamed
// over its photo only after its own flush returned 0, and the flushes ran on another
// thread than the writes, beside the next photo's work.
TEST(Pipeline, EachPhotoReplacesItsOriginalOnlyAfterItsOwnFlushReturned) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is missing";
  const std::vector<TPhoto> photos = Photos(6);
  TFolderOfPhotos folder(photos);
  std::string command = Quoted(LUMIVALE_RUN_ONCE);
  for (const std::string& file : folder.Files) command += " " + Quoted(file);
  const auto judgement = Traced(folder.Folder.Path(), command);
  ASSERT_TRUE(judgement);
  EXPECT_EQ(judgement->Faults, std::vector<std::string>{});
  EXPECT_EQ(judgement->NewFilesFlushed, 6);
  EXPECT_EQ(judgement->FlushedElsewhere, 6) << "the flushes ran on the run's own thread";
  EXPECT_EQ(judgement->Published, 12) << "each new file is named beside its photo, then renamed over it";
  for (const std::string& file : folder.Files) ExpectExiftoolPosition(file, 1);
  EXPECT_EQ(folder.Names(), NamesOf(photos));
}

volatile sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

// Waits up to 30 s for `condition`.
template <class Condition>
void Await(Condition condition) {
  for (int waited = 0; waited < 30'000 && !condition(); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Holds the saves of the photos being flushed until the run, interrupted, has dropped
// the photo it prepared meanwhile: the stop finds the pipeline full.
std::atomic<int> holding{0};
void HoldFlushedSaves(tvkmd::SaveStep step, int) {
  if (step != tvkmd::SaveStep::Flushed) return;
  ++holding;
  Await([] { return interrupted && OpenHandleCount() <= 2; });
}

// Interrupted (SIGINT, as the command line is) while the third photo is shown, the first
// two being flushed.
class TInterruptedSink : public TFakeSink {
 public:
  TInterruptedSink() : TFakeSink({}) {}
  void PhotoStarted(const QString& displayName) override {
    TFakeSink::PhotoStarted(displayName);
    if (Names.size() != 3) return;
    Await([] { return holding == 2; });
    ::raise(SIGINT);
  }
  bool StopRequested() override { return interrupted != 0; }
};

TEST(Pipeline, AnInterruptWithAFullPipelineLeavesThePreparedPhotosAsTheyWere) {
  BuildExtensionLists();
  const std::vector<TPhoto> photos = Photos(5);
  TFolderOfPhotos folder(photos);
  struct sigaction action {}, previous {};
  action.sa_handler = OnInterrupt;
  ::sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &action, &previous), 0);
  interrupted = 0;
  holding = 0;
  tvkmd::SetSaveStepHook(&HoldFlushedSaves);
  TMetaData metaData;
  TInterruptedSink sink;
  const TRunResult result = RunGeotagging(folder.Files, Track(), metaData, sink);
  tvkmd::SetSaveStepHook(nullptr);
  ::sigaction(SIGINT, &previous, nullptr);

  ASSERT_EQ(interrupted, 1);
  EXPECT_EQ(sink.FinalText, "Stopped after 2 of 5 photos.");
  EXPECT_EQ(result.End, TRunEnd::Stopped);
  EXPECT_EQ(result.WrittenCount, 2);
  ASSERT_EQ(result.Records.size(), 5u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(result.Records[i].Outcome, TOutcome::Written) << "a save under way ends as it ends";
    ExpectExiftoolPosition(folder.Files[i], 1);
  }
  for (std::size_t i = 2; i < photos.size(); ++i) {
    SCOPED_TRACE(photos[i].Name);
    EXPECT_EQ(result.Records[i].Outcome, TOutcome::NotProcessed);
    EXPECT_EQ(result.Records[i].Reason, "The run was stopped before this photo.");
    EXPECT_TRUE(ReadBytes(folder.Files[i]) == folder.Before[i]) << "a prepared photo changed";
  }
  EXPECT_EQ(sink.Names, (std::vector<std::string>{"p1.jpg", "p2.jpg", "p3.jpg"})) << "no photo began after the stop";
  EXPECT_EQ(sink.Done, (std::vector<std::string>{folder.Files[0], folder.Files[1]}));
  EXPECT_EQ(folder.Names(), NamesOf(photos)) << "a temporary file was left";
  EXPECT_EQ(OpenHandleCount(), 0);
  EXPECT_EQ(metaData.MainHandle, 0);
}

// "No to All" at photo 5 keeps the positions of photos 6 and 7 while the photos
// before it are still being put in place, and those after are written.
TEST(Pipeline, NoToAllAtOnePhotoLeavesTheLaterPhotosHoldingAPositionAsTheyWere) {
  BuildExtensionLists();
  const std::vector<TPhoto> photos = Photos(9, {5, 6, 7});
  TFolderOfPhotos folder(photos);
  TMetaData metaData;
  TFakeSink sink({Answer::NoToAll});
  const TRunResult result = RunGeotagging(folder.Files, Track(), metaData, sink);
  EXPECT_EQ(sink.Questions, std::vector<std::string>{"Overwrite existing GPS data in \"p5.jpg\"?"});
  EXPECT_EQ(sink.FinalText, "Finished (skipped 3 files).");
  ASSERT_EQ(result.Records.size(), photos.size());
  for (std::size_t i = 0; i < photos.size(); ++i) {
    SCOPED_TRACE(photos[i].Name);
    if (photos[i].Gps == TGps::Both) {
      EXPECT_EQ(result.Records[i].Outcome, TOutcome::KeptGps);
      EXPECT_TRUE(ReadBytes(folder.Files[i]) == folder.Before[i]) << "a photo holding a position changed";
    } else {
      EXPECT_EQ(result.Records[i].Outcome, TOutcome::Written) << result.Records[i].Reason;
      ExpectExiftoolPosition(folder.Files[i], 1);
    }
  }
  EXPECT_EQ(sink.Done, folder.Files) << "reported in the order of the photos";
  EXPECT_EQ(folder.Names(), NamesOf(photos));
}

// New files written and not yet put in place, and the most there were at once; each flush
// is slowed as on a slow disk, so that the pipeline would fill.
std::atomic<int> outstanding{0}, mostOutstanding{0};
void CountOutstanding(tvkmd::SaveStep step, int) {
  if (step == tvkmd::SaveStep::Written) {
    const int now = ++outstanding;
    for (int most = mostOutstanding; now > most && !mostOutstanding.compare_exchange_weak(most, now);) {
    }
  } else if (step == tvkmd::SaveStep::Flushed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  } else if (step == tvkmd::SaveStep::Replaced) {
    --outstanding;
  }
}

// Large photos or a slow disk: the photos under way hold at most the bytes a stop may wait
// for, however many places the pipeline has.
TEST(Pipeline, ThePhotosUnderWayHoldAtMostTheBytesAStopWaitsFor) {
  BuildExtensionLists();
  const std::vector<TPhoto> photos = Photos(8);
  TFolderOfPhotos folder(photos);
  std::uint64_t largest = 0;
  for (const Bytes& bytes : folder.Before) largest = std::max<std::uint64_t>(largest, bytes.size());
  TRunSettings settings;
  settings.BytesInFlight = largest * 5 / 2;  // room for two photos, so a third may begin
  outstanding = 0;
  mostOutstanding = 0;
  tvkmd::SetSaveStepHook(&CountOutstanding);
  TMetaData metaData;
  TFakeSink sink({});
  const TRunResult result = RunGeotagging(folder.Files, Track(), metaData, sink, settings);
  tvkmd::SetSaveStepHook(nullptr);
  EXPECT_EQ(sink.FinalText, "Finished.");
  EXPECT_EQ(result.WrittenCount, 8);
  EXPECT_EQ(outstanding, 0);
  EXPECT_GE(mostOutstanding, 2) << "the photos did not overlap";
  EXPECT_LE(mostOutstanding, 3) << "more photos under way than their bytes allow";
  for (const std::string& file : folder.Files) ExpectExiftoolPosition(file, 1);
  EXPECT_EQ(folder.Names(), NamesOf(photos));
}

std::atomic<int> flushes{0};
// The second new file's flush fails as a disk would.
int SecondFlushFails(tvkmd::SystemCall call) {
  if (call != tvkmd::SystemCall::Flush) return 0;
  return ++flushes == 2 ? EIO : 0;
}

// A failed flush fails its own photo with the reason; its new file is dropped, never
// flushed again, and the photos around it are written.
TEST(Pipeline, AFailedFlushFailsItsPhotoAloneAndIsNeverRetried) {
  BuildExtensionLists();
  const std::vector<TPhoto> photos = Photos(4);
  TFolderOfPhotos folder(photos);
  flushes = 0;
  tvkmd::SetSystemCallFault(&SecondFlushFails);
  TMetaData metaData;
  TFakeSink sink({});
  const TRunResult result = RunGeotagging(folder.Files, Track(), metaData, sink);
  tvkmd::SetSystemCallFault(nullptr);
  EXPECT_EQ(flushes, 4) << "one flush a photo";
  EXPECT_EQ(sink.FinalText, "Finished (skipped 1 file).");
  ASSERT_EQ(result.Records.size(), photos.size());
  EXPECT_EQ(result.Records[1].Outcome, TOutcome::SaveFailed);
  EXPECT_NE(result.Records[1].Reason.find("Input/output error"), std::string::npos) << result.Records[1].Reason;
  EXPECT_TRUE(ReadBytes(folder.Files[1]) == folder.Before[1]);
  for (const std::size_t i : {0u, 2u, 3u}) {
    EXPECT_EQ(result.Records[i].Outcome, TOutcome::Written) << result.Records[i].Reason;
    ExpectExiftoolPosition(folder.Files[i], 1);
  }
  EXPECT_EQ(folder.Names(), NamesOf(photos));
}

}  // namespace
