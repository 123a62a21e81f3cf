#include "run/geotagrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>

#include "metadata/applicationprocs.h"
#include "metadata/exiflib.h"
#include "metadata/metaprocs.h"
#include "platform/dialogs.h"
#include "platform/filenames.h"
#include "track/position.h"
#include "tvkmd/safefile.h"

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

// The file a photo's path names, every link followed; empty, errno set, when there is none.
std::string Resolved(const std::string& path) {
  std::string error;
  return tvkmd::ResolveTarget(path, error);
}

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

// The photo whose bits a grant changed, for a process that must end at once: written
// before the change and cleared after the bits are back, read by a signal handler.
struct TGrantedPhoto {
  char Path[PATH_MAX];
  mode_t Mode;
  volatile std::sig_atomic_t Held;
};
TGrantedPhoto GrantedPhoto{};

// Lets the owner write a read-only photo for as long as it is in hand and puts
// the permission bits read before back on every way out, also over a file that
// the save replaced.
class TOwnerWriteGrant {
 public:
  TOwnerWriteGrant(const std::string& path, mode_t mode) : FPath(path), FMode(mode & 07777) {
    if (FPath.size() < sizeof GrantedPhoto.Path) {
      std::memcpy(GrantedPhoto.Path, FPath.c_str(), FPath.size() + 1);
      GrantedPhoto.Mode = FMode;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      GrantedPhoto.Held = 1;
    }
    ::chmod(FPath.c_str(), FMode | S_IWUSR);
  }
  ~TOwnerWriteGrant() {
    ::chmod(FPath.c_str(), FMode);
    GrantedPhoto.Held = 0;
  }
  TOwnerWriteGrant(const TOwnerWriteGrant&) = delete;
  TOwnerWriteGrant& operator=(const TOwnerWriteGrant&) = delete;

 private:
  std::string FPath;
  mode_t FMode;
};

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
  std::optional<TOwnerWriteGrant> Grant;
  // Released before the grant: the photo is closed before its bits go back.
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

TGeotagRun::TGeotagRun(const TTrackPointList& points, const TRunSettings& settings, TMetaData& metaData,
                       TRunSink& sink)
    : FPoints(points), FSettings(settings), FMetaData(metaData), FSink(sink) {}

bool TGeotagRun::Begin(TPhotoJob& job) {
  FSink.PhotoStarted(job.DisplayName);
  TPhotoRecord& record = job.Record;
  job.Target = Resolved(job.Path);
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
  if (!FSettings.DryRun) job.Held->Grant.emplace(job.Target, job.Status.st_mode);
  return true;
}

bool TGeotagRun::Prepare(TPhotoJob& job) {
  TPhotoRecord& record = job.Record;
  FSink.SetBusy(true);
  if (!FMetaData.Open(job.Target, false, true, {})) {
    record.Outcome = TOutcome::OpenFailed;
    record.Reason = "It could not be read as a photo.";
    job.Skipped = true;
    return false;
  }
  job.Held->Closer.emplace(FMetaData);

  if (FMetaData.CaptureTime == 0) {
    record.CaptureTag = FMetaData.CaptureTag;
    record.Outcome = TOutcome::NoCaptureTime;
    record.Reason = record.CaptureTag.empty() ? "It has no capture time."
                                              : "Its capture time in " + record.CaptureTag + " is not a date and time.";
    job.Skipped = true;
    return false;
  }
  const TDateTime corrected =
      RecordCaptureTime(record, FMetaData.CaptureTime, FMetaData.CaptureTag, FMetaData.CaptureOffset, FSettings);
  const TPositionMatch match =
      MatchPosition(FPoints, corrected, FSettings.Match.PositionRule, FSettings.Match.MaxGapSeconds());
  if (!RecordMatch(record, match, FPoints, corrected, FSettings)) {
    job.Skipped = true;
    return false;
  }
  job.Latitude = LatitudeText(match.Latitude);
  job.Longitude = LongitudeText(match.Longitude);

  if (HoldsPosition(FMetaData)) {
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

void TGeotagRun::Write(TPhotoJob& job) {
  TPhotoRecord& record = job.Record;
  const bool hadSidecar = FMetaData.HasSidecar;
  const bool needsSidecar = IndexOfExtension(WritableExtensions, ExtensionKey(FileNamePart(job.Target))) < 0;
  const auto fail = [&](const std::string& why) {
    record.Outcome = TOutcome::SaveFailed;
    record.Reason = Sentence(why);
    job.Skipped = true;
  };
  if (needsSidecar) {
    // Made in memory; nothing reaches the disk before Save.
    FMetaData.AddSidecar();
    if (!FMetaData.HasSidecar) return fail("the sidecar could not be made");
  }
  // The photo is written in place unless its sidecar serves it alone.
  const bool inPlace = !needsSidecar && !(FMetaData.HasSidecar && FMetaData.MainHandle == FMetaData.XmpHandle);
  job.Sidecar = FMetaData.SidecarFileName;
  const std::string sidecarName(FileNamePart(job.Sidecar));

  std::string failure;  // which file was not saved, and why: as TMetaData::SaveError says it
  if (FSettings.DryRun) {
    const bool folder = CanWrite(FolderOf(job.Target));
    // A read-only photo is made writable for its save, which only its owner (or root) can.
    const bool own = job.Status.st_uid == ::geteuid() || ::geteuid() == 0;
    job.PhotoSaved = inPlace && folder && (job.ReadOnly ? own : CanWrite(job.Target));
    const bool sidecarFree = hadSidecar ? CanWrite(job.Sidecar) : NameFree(job.Sidecar);
    job.SidecarSaved = FMetaData.HasSidecar && folder && sidecarFree;
    // The photo is saved first.
    if (inPlace && !job.PhotoSaved)
      failure = folder ? "the photo was not saved: no permission to write it"
                       : "the photo was not saved: no permission to write in its folder";
    else if (FMetaData.HasSidecar && !job.SidecarSaved)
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
    FMetaData.WriteGps(LatitudeKey, XmpLatitudeKey, job.Latitude);
    FMetaData.WriteGps(LongitudeKey, XmpLongitudeKey, job.Longitude);
    if (!FMetaData.Save()) job.Skipped = true;
    job.PhotoSaved = FMetaData.PhotoSaved;
    job.SidecarSaved = FMetaData.SidecarSaved;
    failure = FMetaData.SaveError();
  }
  if (!job.PhotoSaved && !job.SidecarSaved) return fail(failure);

  double latitude = 0, longitude = 0, minutes = 0, seconds = 0;
  ParseDms(job.Latitude, latitude, minutes, seconds);
  record.Latitude = latitude + minutes / 60 + seconds / 3600;
  ParseDms(job.Longitude, longitude, minutes, seconds);
  record.Longitude = longitude + minutes / 60 + seconds / 3600;
  if (job.PhotoSaved) {
    record.Outcome = TOutcome::Written;
    if (!FMetaData.HasSidecar) record.Reason = "Written into the photo.";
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
  job.Held->Grant.reset();
  if (FSettings.DryRun || !FSettings.Match.KeepFileTime) return;
  if (job.PhotoSaved) {
    const struct timespec times[2] = {job.Status.st_atim, job.Status.st_mtim};
    ::utimensat(AT_FDCWD, job.Target.c_str(), times, 0);
  }
  if (job.SidecarSaved && job.KeepSidecarTimes) ::utimensat(AT_FDCWD, job.Sidecar.c_str(), job.SidecarTimes, 0);
}

void RestoreGrantedMode() {
  if (GrantedPhoto.Held) ::chmod(GrantedPhoto.Path, GrantedPhoto.Mode);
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
  std::vector<std::string> folders, unwritable;
  for (const std::string& file : imageFiles) {
    const std::string target = Resolved(file);
    std::string folder = FolderOf(target.empty() ? file : target);
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    if (!CanWrite(folder)) unwritable.push_back(folder);
    folders.push_back(std::move(folder));
  }
  return unwritable;
}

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
  try {
    sink.RunStarted(total);
    bool stopped = false;
    if (!settings.DryRun && total > 0)
      for (const std::string& folder : UnwritableFolders(imageFiles))
        if (!stopped && !sink.Warn(QString::fromStdString(FolderNotWritableText(folder)))) stopped = true;
    TGeotagRun run(points, settings, metaData, sink);
    for (int i = 0; i < total && !stopped; ++i) {
      TPhotoJob job(imageFiles[i]);
      if (run.Begin(job) && run.Prepare(job)) run.Write(job);
      run.Finish(job);
      if (job.Skipped) ++result.SkippedCount;
      else if (GroupOf(job.Record.Outcome) == TOutcomeGroup::Written) ++result.WrittenCount;
      result.Records.push_back(std::move(job.Record));
      ++result.Processed;
      sink.PhotoFinished(result.Records.back());
      // Nothing is stopped once the last photo is done.
      stopped = i + 1 < total && sink.StopRequested();
    }
    if (stopped) {
      result.End = TRunEnd::Stopped;
      leaveTheRest("The run was stopped before this photo.");
    }
  } catch (...) {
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
