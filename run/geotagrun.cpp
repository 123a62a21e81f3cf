// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/geotagrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "metadata/applicationprocs.h"
#include "metadata/exiflib.h"
#include "metadata/metaprocs.h"
#include "platform/dialogs.h"
#include "platform/filenames.h"
#include "track/position.h"
#include "tvkmd/journal.h"

namespace {

const std::string LatitudeKey = "Exif.GPSInfo.GPSLatitude";
const std::string LongitudeKey = "Exif.GPSInfo.GPSLongitude";
const std::string XmpLatitudeKey = "Xmp.exif.GPSLatitude";
const std::string XmpLongitudeKey = "Xmp.exif.GPSLongitude";

constexpr double SecondsPerDay = 86'400;

// How an answer code sets a question's pair of flags.
void TakeAnswer(int answer, bool& ask, bool& write) {
  write = answer == Answer::Yes || answer == Answer::YesToAll;
  ask = answer == Answer::Yes || answer == Answer::No;
}

QString QuestionText(const char* pattern, const QString& displayName) {
  return QString::fromUtf8(pattern).arg(u'"' + displayName + u'"');
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool CanWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// Whether a new sidecar can take the name: a save replaces nothing with it but an empty file.
bool NameFree(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  return S_ISREG(status.st_mode) && status.st_size == 0;
}

// A text as a sentence: a capital first letter and a full stop.
std::string Sentence(std::string text) {
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

// Closes the photo on every way out, so that MetaData stays usable after an error too.
class TPhotoCloser {
 public:
  explicit TPhotoCloser(TMetaData& metaData) : FMetaData(metaData) {}
  ~TPhotoCloser() {
    try {
      FMetaData.Close();
    } catch (...) {
      // An error while releasing must not replace the one that is already on its way.
    }
  }
  TPhotoCloser(const TPhotoCloser&) = delete;
  TPhotoCloser& operator=(const TPhotoCloser&) = delete;

 private:
  TMetaData& FMetaData;
};

bool BothPresent(const std::string& latitude, const std::function<std::string()>& longitude) {
  return !latitude.empty() && !longitude().empty();
}

bool XmpHoldsPosition(TImageHandle handle) {
  return BothPresent(ReadXmpValue(handle, XmpLatitudeKey), [&] { return ReadXmpValue(handle, XmpLongitudeKey); });
}

// GPS data in the photo's EXIF or XMP, or in the open sidecar, which a later write would replace.
bool HoldsPosition(TMetaData& metaData) {
  if (BothPresent(metaData.ReadExif(LatitudeKey), [&] { return metaData.ReadExif(LongitudeKey); }))
    return true;
  if (XmpHoldsPosition(metaData.MainHandle)) return true;
  if (!metaData.HasSidecar || metaData.XmpHandle == metaData.MainHandle) return false;
  const TImageHandle sidecar = metaData.XmpHandle;
  return BothPresent(ReadExifValue(sidecar, LatitudeKey),
                     [&] { return ReadExifValue(sidecar, LongitudeKey); }) ||
         XmpHoldsPosition(sidecar);
}

// Why a matched time found no position, for the record.
std::string NoPositionReason(const TPositionMatch& match, const TTrackPointList& points, TDateTime time,
                             const TMatchOptions& options) {
  switch (match.Status) {
    case TPositionMatch::BeforeTrack:
      return "It was taken " + DurationText((points.front().Time - time) * SecondsPerDay) + " before the track begins.";
    case TPositionMatch::AfterTrack:
      return "It was taken " + DurationText((time - points.back().Time) * SecondsPerDay) + " after the track ends.";
    case TPositionMatch::BeyondGap:
      return "No track point is within " + std::to_string(options.MaxGapMinutes) + " minutes of it; the nearest is " +
             DurationText(match.NearestSeconds) + " away.";
    default:
      if (points.size() < 2) return "The track has too few points to give a position.";
      return "No track point at that time has a usable position.";
  }
}

}  // namespace

class TPhotoJob::TResources {
 public:
  std::optional<TPhotoCloser> Closer;
};

TPhotoJob::TPhotoJob(std::string path)
    : Path(std::move(path)), DisplayName(::DisplayName(FileNamePart(Path))), Held(std::make_unique<TResources>()) {
  Record.Path = Path;
}

TPhotoJob::~TPhotoJob() = default;

TDateTime RecordCaptureTime(TPhotoRecord& record, TDateTime capture, const std::string& tag,
                            std::optional<int> statedOffset, const TRunSettings& settings) {
  const TTimeZoneOptions& zone = settings.Zone;
  record.CaptureTime = capture;
  record.CaptureTag = tag;
  record.StatedOffset = statedOffset;
  // A hand-made zone text can name any offset; no real clock is a week off UTC.
  record.ZoneOffset =
      static_cast<int>(std::clamp<std::int64_t>(CameraOffsetMinutes(CameraToUtc(capture, zone), zone), -10'080, 10'080));
  const TDateTime corrected = AddSeconds(capture, settings.Match.ClockCorrection);
  record.CaptureUtc = CameraToUtc(corrected, zone);
  return corrected;
}

bool RecordMatch(TPhotoRecord& record, const TPositionMatch& match, const TTrackPointList& points, TDateTime time,
                 const TRunSettings& settings) {
  if (match.NearestSeconds >= 0) record.NearestPoint = match.NearestSeconds;
  if (match.Status != TPositionMatch::Found) {
    record.Outcome = match.Status == TPositionMatch::BeyondGap ? TOutcome::BeyondGap : TOutcome::OutsideTrack;
    record.Reason = NoPositionReason(match, points, time, settings.Match);
    return false;
  }
  const TTrackPoint& point = points[match.Point];
  record.PointUtc = CameraToUtc(point.Time, settings.Zone);
  record.PointDifference = (point.Time - time) * SecondsPerDay;
  return true;
}

TGeotagRun::TGeotagRun(const TTrackPointList& points, const TRunSettings& settings, TRunSink& sink)
    : FPoints(points), FSettings(settings), FSink(sink) {}

bool TGeotagRun::Begin(TPhotoJob& job) {
  FSink.PhotoStarted(job.DisplayName);
  TPhotoRecord& record = job.Record;
  job.Target = RealPath(job.Path);
  if (job.Target.empty() || ::stat(job.Target.c_str(), &job.Status) != 0) {
    const int error = errno;
    struct stat link {};
    const bool dangling = error == ENOENT && ::lstat(job.Path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    record.Outcome = TOutcome::OpenFailed;
    record.Reason = dangling           ? "It is a link to a file that is not there."
                    : error == ENOENT ? "It is not there any more."
                                      : Sentence(std::string("It could not be opened: ") + std::strerror(error));
    job.Skipped = true;
    return false;
  }
  // A FIFO or a device under a photo's name would hold the run at its opening.
  if (!S_ISREG(job.Status.st_mode)) {
    record.Outcome = TOutcome::OpenFailed;
    record.Reason = "It is not a regular file.";
    job.Skipped = true;
    return false;
  }
  job.ReadOnly = (job.Status.st_mode & S_IWUSR) == 0;
  if (!job.ReadOnly) return true;
  if (FAskReadOnly) {
    FSink.SetBusy(false);
    TakeAnswer(FSink.Ask(TQuestion::WriteProtected,
                         QuestionText("The file %1 is write protected. Are you sure you want to save the changes?",
                                      job.DisplayName)),
               FAskReadOnly, FWriteReadOnly);
  }
  if (!FWriteReadOnly) {
    // Passed over, and not counted as skipped.
    record.Outcome = TOutcome::WriteProtected;
    record.Reason = "It is write-protected, and writing it was declined.";
    return false;
  }
  return true;
}

bool TGeotagRun::Prepare(TPhotoJob& job) {
  TPhotoRecord& record = job.Record;
  TMetaData& metaData = *job.Meta;
  FSink.SetBusy(true);
  if (!metaData.Open(job.Target, false, true, {})) {
    record.Outcome = TOutcome::OpenFailed;
    record.Reason = "It could not be read as a photo.";
    job.Skipped = true;
    return false;
  }
  job.Held->Closer.emplace(metaData);

  if (metaData.CaptureTime == 0) {
    record.CaptureTag = metaData.CaptureTag;
    record.Outcome = TOutcome::NoCaptureTime;
    record.Reason = record.CaptureTag.empty() ? "It has no capture time."
                                              : "Its capture time in " + record.CaptureTag + " is not a date and time.";
    job.Skipped = true;
    return false;
  }
  const TDateTime corrected =
      RecordCaptureTime(record, metaData.CaptureTime, metaData.CaptureTag, metaData.CaptureOffset, FSettings);
  const TPositionMatch match =
      MatchPosition(FPoints, corrected, FSettings.Match.PositionRule, FSettings.Match.MaxGapSeconds());
  if (!RecordMatch(record, match, FPoints, corrected, FSettings)) {
    job.Skipped = true;
    return false;
  }
  job.Latitude = LatitudeText(match.Latitude);
  job.Longitude = LongitudeText(match.Longitude);

  if (HoldsPosition(metaData)) {
    if (FAskOverwrite) {
      FSink.SetBusy(false);
      TakeAnswer(FSink.Ask(TQuestion::Overwrite, QuestionText("Overwrite existing GPS data in %1?", job.DisplayName)),
                 FAskOverwrite, FWriteOverwrite);
    }
    if (!FWriteOverwrite) {
      record.Outcome = TOutcome::KeptGps;
      record.Reason = "It holds a position already, which was kept.";
      job.Skipped = true;
      return false;
    }
  }
  return true;
}

namespace {

void SaveFailedRecord(TPhotoJob& job, const std::string& why) {
  job.Record.Outcome = TOutcome::SaveFailed;
  job.Record.Reason = Sentence(why);
  job.Skipped = true;
}

}  // namespace

void TGeotagRun::Write(TPhotoJob& job, bool deferred) {
  TMetaData& metaData = *job.Meta;
  const bool hadSidecar = metaData.HasSidecar;
  job.HadSidecar = hadSidecar;
  const bool needsSidecar = IndexOfExtension(WritableExtensions, ExtensionKey(FileNamePart(job.Target))) < 0;
  if (needsSidecar) {
    // Made in memory; nothing reaches the disk before Save.
    metaData.AddSidecar();
    if (!metaData.HasSidecar) return SaveFailedRecord(job, "the sidecar could not be made");
  }
  // The photo is written in place unless its sidecar serves it alone.
  const bool inPlace = !needsSidecar && !(metaData.HasSidecar && metaData.MainHandle == metaData.XmpHandle);
  job.InPlace = inPlace;
  job.Sidecar = metaData.SidecarFileName;

  std::string& failure = job.Failure;  // as TMetaData::SaveError says it
  if (FSettings.DryRun) {
    const bool folder = CanWrite(FolderOf(job.Target));
    // A read-only photo is written by its owner (or root) only: a new file takes its place,
    // or it is opened for writing under a momentary change of its mode.
    const bool own = job.Status.st_uid == ::geteuid() || ::geteuid() == 0;
    job.PhotoSaved = inPlace && folder && (job.ReadOnly ? own : CanWrite(job.Target));
    const bool sidecarFree = hadSidecar ? CanWrite(job.Sidecar) : NameFree(job.Sidecar);
    job.SidecarSaved = metaData.HasSidecar && folder && sidecarFree;
    // The photo is saved first.
    if (inPlace && !job.PhotoSaved)
      failure = folder ? "the photo was not saved: no permission to write it"
                       : "the photo was not saved: no permission to write in its folder";
    else if (metaData.HasSidecar && !job.SidecarSaved)
      failure = !folder ? "the sidecar was not saved: no permission to write in its folder"
                : hadSidecar ? "the sidecar was not saved: no permission to write it"
                             : "the sidecar was not saved: another file has the sidecar's name";
    if (!failure.empty()) job.Skipped = true;
  } else {
    if (hadSidecar && FSettings.Match.KeepFileTime) {
      struct stat sidecar {};
      if (::stat(job.Sidecar.c_str(), &sidecar) == 0) {
        job.SidecarTimes[0] = sidecar.st_atim;
        job.SidecarTimes[1] = sidecar.st_mtim;
        job.KeepSidecarTimes = true;
      }
    }
    metaData.WriteGps(LatitudeKey, XmpLatitudeKey, job.Latitude);
    metaData.WriteGps(LongitudeKey, XmpLongitudeKey, job.Longitude);
    // A write-protected photo is written without ever being made writable.
    if (!metaData.Save(job.ReadOnly, deferred)) job.Skipped = true;
    job.Deferred = job.Waiting = metaData.SavePending();
    if (job.Deferred) return;
    job.PhotoSaved = metaData.PhotoSaved;
    job.SidecarSaved = metaData.SidecarSaved;
    failure = metaData.SaveError();
  }
  Conclude(job);
}

void TGeotagRun::Flush(TPhotoJob& job) { job.Meta->FlushSave(); }

void TGeotagRun::CloseReplaced(TPhotoJob& job) { job.Meta->CloseReplaced(); }

void TGeotagRun::Complete(TPhotoJob& job) {
  TMetaData& metaData = *job.Meta;
  if (!metaData.CompleteSave()) job.Skipped = true;
  job.PhotoSaved = metaData.PhotoSaved;
  job.SidecarSaved = metaData.SidecarSaved;
  job.Failure = metaData.SaveError();
}

void TGeotagRun::Conclude(TPhotoJob& job) {
  TPhotoRecord& record = job.Record;
  const std::string& failure = job.Failure;
  const bool inPlace = job.InPlace, hadSidecar = job.HadSidecar;
  const bool hasSidecar = !job.Sidecar.empty();
  const std::string sidecarName(FileNamePart(job.Sidecar));
  if (!job.PhotoSaved && !job.SidecarSaved) return SaveFailedRecord(job, failure);

  double latitude = 0, longitude = 0, minutes = 0, seconds = 0;
  ParseDms(job.Latitude, latitude, minutes, seconds);
  record.Latitude = latitude + minutes / 60 + seconds / 3600;
  ParseDms(job.Longitude, longitude, minutes, seconds);
  record.Longitude = longitude + minutes / 60 + seconds / 3600;
  if (job.PhotoSaved) {
    record.Outcome = TOutcome::Written;
    if (!hasSidecar) record.Reason = "Written into the photo.";
    else if (job.SidecarSaved) record.Reason = "Written into the photo and its sidecar, " + sidecarName + '.';
    else record.Reason = Sentence("Written into the photo; " + failure);
  } else if (inPlace) {
    record.Outcome = TOutcome::WrittenSidecarOnly;
    record.Reason = Sentence("Written into its sidecar, " + sidecarName + "; " + failure);
  } else if (hadSidecar) {
    record.Outcome = TOutcome::WrittenSidecar;
    record.Reason = "Written into its sidecar, " + sidecarName + '.';
  } else {
    record.Outcome = TOutcome::WrittenNewSidecar;
    record.Reason = "Written into a new sidecar, " + sidecarName + '.';
  }
}

void TGeotagRun::Finish(TPhotoJob& job) {
  job.Held->Closer.reset();
  if (FSettings.DryRun || !FSettings.Match.KeepFileTime) return;
  if (job.PhotoSaved) {
    const struct timespec times[2] = {job.Status.st_atim, job.Status.st_mtim};
    ::utimensat(AT_FDCWD, job.Target.c_str(), times, 0);
  }
  if (job.SidecarSaved && job.KeepSidecarTimes) ::utimensat(AT_FDCWD, job.Sidecar.c_str(), job.SidecarTimes, 0);
}

namespace {

// The folders saves write their temporary files and journals in: those of the files the
// photos' names lead to, in the order of the photos, each once however the names spell it
// ("." and its full path).
std::vector<std::string> PhotoFolders(const std::vector<std::string>& imageFiles) {
  std::vector<std::string> folders;
  std::set<std::string> seen;
  for (const std::string& path : imageFiles) {
    const std::string target = RealPath(path);
    std::string folder = FolderOf(target.empty() ? path : target);
    if (seen.insert(folder).second) folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace

std::string RecoveryText(const TRunResult& result) {
  const auto names = [](const std::vector<std::string>& files) {
    std::string text;
    for (const std::string& file : files) text += (text.empty() ? "" : ", ") + file;
    return text;
  };
  std::string text;
  if (!result.Recovered.empty())
    text += "Before the photos, the run completed the save a stopped run had begun of " + names(result.Recovered) +
            ".";
  if (!result.RemovedFiles.empty())
    text += std::string(text.empty() ? "" : " ") + "It removed " + std::to_string(result.RemovedFiles.size()) +
            (result.RemovedFiles.size() == 1 ? " temporary file" : " temporary files") + " left by a stopped run.";
  if (!result.LeftFiles.empty())
    text += std::string(text.empty() ? "" : " ") + "It left alone: " + names(result.LeftFiles) + ".";
  return text;
}

QString FinalRunText(int skippedCount) {
  if (skippedCount == 0) return QStringLiteral("Finished.");
  return QStringLiteral("Finished (skipped %1 %2).")
      .arg(skippedCount)
      .arg(skippedCount == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}

QString StoppedRunText(int processed, int total) {
  return QStringLiteral("Stopped after %1 of %2 photos.").arg(processed).arg(total);
}

QString FailedRunText(int processed, int total) {
  return QStringLiteral("Ended by an error after %1 of %2 photos.").arg(processed).arg(total);
}

std::string FolderNotWritableText(const std::string& folder) {
  return "The folder \"" + folder + "\" is not writable: no photo in it can be tagged.";
}

std::vector<std::string> UnwritableFolders(const std::vector<std::string>& imageFiles) {
  std::vector<std::string> folders = PhotoFolders(imageFiles);
  std::erase_if(folders, [](const std::string& folder) { return CanWrite(folder); });
  return folders;
}

namespace {

// Completes waiting saves on threads of their own while the run prepares the next photos:
// up to sixteen photos are flushed at once, so that the file system commits their flushes
// together, and each is put in place after its own flush and after the photo before it.
// Waiting is set while a save is handed over and not completed or dropped.
class TSaveCompleter {
 public:
  // `saving`: saves will be handed over; a check hands none over and starts no thread.
  explicit TSaveCompleter(bool saving) {
    if (saving)
      for (std::thread& thread : FThreads) thread = std::thread([this] { Work(); });
  }
  ~TSaveCompleter() {
    {
      const std::lock_guard lock(FMutex);
      FQueue.clear();
      FQuit = true;
    }
    FChanged.notify_all();
    for (std::thread& thread : FThreads)
      if (thread.joinable()) thread.join();
  }
  TSaveCompleter(const TSaveCompleter&) = delete;
  TSaveCompleter& operator=(const TSaveCompleter&) = delete;

  void HandOver(TPhotoJob& job) {
    {
      const std::lock_guard lock(FMutex);
      FQueue.push_back(&job);
    }
    FChanged.notify_all();
  }
  bool Done(const TPhotoJob& job) {
    const std::lock_guard lock(FMutex);
    return !job.Waiting;
  }
  void WaitFor(const TPhotoJob& job) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return !job.Waiting; });
  }

 private:
  void Work() {
    std::unique_lock lock(FMutex);
    for (;;) {
      FChanged.wait(lock, [&] { return FQuit || !FQueue.empty(); });
      if (FQueue.empty()) return;
      TPhotoJob& job = *FQueue.front();
      FQueue.pop_front();
      const unsigned turn = FTaken++;
      lock.unlock();
      TGeotagRun::Flush(job);
      lock.lock();
      FChanged.wait(lock, [&] { return FCompleted == turn; });
      lock.unlock();
      TGeotagRun::Complete(job);
      lock.lock();
      ++FCompleted;
      FChanged.notify_all();
      lock.unlock();
      // The replaced file's last close frees its content: the next photo need not wait for it.
      TGeotagRun::CloseReplaced(job);
      lock.lock();
      job.Waiting = false;
      FChanged.notify_all();
    }
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TPhotoJob*> FQueue;
  unsigned FTaken = 0, FCompleted = 0;  // saves taken from the queue, and completed, in order
  bool FQuit = false;
  std::thread FThreads[16];
};

// Photos in the run at once: one prepared, the others written and waiting for the disk.
// Each holds its files open, none its content, so the disk is kept busy at no cost in
// memory: a flush is mostly waiting, and the file system commits waiting flushes together.
constexpr std::size_t PhotosInFlight = 32;

}  // namespace

TRunResult RunGeotagging(const std::vector<std::string>& imageFiles, const TTrackPointList& points,
                         TMetaData& metaData, TRunSink& sink, const TRunSettings& settings) {
  TRunResult result;
  const int total = static_cast<int>(imageFiles.size());
  result.Records.reserve(imageFiles.size());
  // The photos after the last one done.
  const auto leaveTheRest = [&](const std::string& reason) {
    for (std::size_t i = result.Records.size(); i < imageFiles.size(); ++i) {
      TPhotoRecord& record = result.Records.emplace_back();
      record.Path = imageFiles[i];
      record.Reason = reason;
    }
  };
  // The photos begun and not yet reported, in order; each holds one of the metadata
  // objects, the caller's among them, while it is in the run.
  TMetaData spares[PhotosInFlight - 1];
  std::deque<std::unique_ptr<TPhotoJob>> jobs;
  TSaveCompleter completer(!settings.DryRun);
  TGeotagRun run(points, settings, sink);
  // Reports the photos at the front whose saves are done; waits for them with `wait`.
  // `report`: the sink hears of each.
  const auto retire = [&](bool wait, bool report) {
    while (!jobs.empty()) {
      TPhotoJob& job = *jobs.front();
      if (!completer.Done(job)) {
        if (!wait) return;
        completer.WaitFor(job);
      }
      if (job.Deferred) run.Conclude(job);
      run.Finish(job);
      if (job.Skipped) ++result.SkippedCount;
      else if (GroupOf(job.Record.Outcome) == TOutcomeGroup::Written) ++result.WrittenCount;
      result.Records.push_back(std::move(job.Record));
      ++result.Processed;
      jobs.pop_front();
      if (report) sink.PhotoFinished(result.Records.back());
    }
  };
  try {
    sink.RunStarted(total);
    // What a run killed mid-save left is completed or removed before photos are read again,
    // then each folder this user cannot write is warned of; a check does neither.
    const std::vector<std::string> folders = settings.DryRun ? std::vector<std::string>{} : PhotoFolders(imageFiles);
    for (const std::string& folder : folders) {
      tvkmd::FolderRecovery recovery = tvkmd::RecoverFolder(folder);
      const auto take = [](std::vector<std::string>& into, std::vector<std::string>& from) {
        into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
      };
      take(result.Recovered, recovery.Completed);
      take(result.RemovedFiles, recovery.Removed);
      take(result.LeftFiles, recovery.Left);
    }
    bool stopped = false;
    for (const std::string& folder : folders)
      if (!stopped && !CanWrite(folder) && !sink.Warn(QString::fromStdString(FolderNotWritableText(folder))))
        stopped = true;
    // The photos under way, done or not, count until they are reported.
    const auto bytesUnderWay = [&] {
      std::uint64_t bytes = 0;
      for (const auto& under : jobs) bytes += static_cast<std::uint64_t>(under->Status.st_size);
      return bytes;
    };
    for (int i = 0; i < total && !stopped; ++i) {
      // Room for one more photo is made by the oldest one ending, not by all of them.
      while (jobs.size() >= PhotosInFlight || (!jobs.empty() && bytesUnderWay() >= settings.BytesInFlight)) {
        completer.WaitFor(*jobs.front());
        retire(false, true);
      }
      auto job = std::make_unique<TPhotoJob>(imageFiles[i]);
      // The photo i - PhotosInFlight, which used the same object, is reported.
      const std::size_t slot = static_cast<std::size_t>(i) % PhotosInFlight;
      job->Meta = slot == 0 ? &metaData : &spares[slot - 1];
      if (run.Begin(*job) && run.Prepare(*job)) run.Write(*job, !settings.DryRun);
      // A stop drops a photo written but not yet on its way to the disk: it stays as it
      // was. Nothing is stopped once the last photo is done.
      if (job->Waiting && i + 1 < total && sink.StopRequested()) {
        job.reset();
        stopped = true;
        break;
      }
      TPhotoJob& added = *jobs.emplace_back(std::move(job));
      if (added.Waiting) completer.HandOver(added);
      retire(false, true);
      stopped = i + 1 < total && sink.StopRequested();
    }
    // Every save handed over ends as it ends.
    retire(true, true);
    if (stopped) {
      result.End = TRunEnd::Stopped;
      leaveTheRest("The run was stopped before this photo.");
    }
  } catch (...) {
    retire(true, false);
    result.End = TRunEnd::Failed;
    leaveTheRest("An error ended the run before this photo was done.");
    sink.RunFinished(FailedRunText(result.Processed, total), result);
    throw;
  }
  sink.RunFinished(result.End == TRunEnd::Stopped ? StoppedRunText(result.Processed, total)
                                                  : FinalRunText(result.SkippedCount),
                   result);
  return result;
}
