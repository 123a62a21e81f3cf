#include "app/geotagrun.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string_view>

#include "metadata/applicationprocs.h"
#include "metadata/exiflib.h"
#include "metadata/metaprocs.h"
#include "platform/dialogs.h"
#include "platform/filenames.h"
#include "track/position.h"
#include "tvkmd/journal.h"
#include "tvkmd/safefile.h"

namespace {

const std::string LatitudeKey = "Exif.GPSInfo.GPSLatitude";
const std::string LongitudeKey = "Exif.GPSInfo.GPSLongitude";
const std::string XmpLatitudeKey = "Xmp.exif.GPSLatitude";
const std::string XmpLongitudeKey = "Xmp.exif.GPSLongitude";

// One question's pair of flags and how an answer code sets them.
struct TQuestion {
  bool Ask = true;
  bool Write = false;

  void Take(int answer) {
    Write = answer == Answer::Yes || answer == Answer::YesToAll;
    Ask = answer == Answer::Yes || answer == Answer::No;
  }
};

QString QuestionText(const char* pattern, const QString& displayName) {
  return QString::fromUtf8(pattern).arg(u'"' + displayName + u'"');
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

enum class TPhotoOutcome { Written, Skipped, Untouched };

class TRun {
 public:
  TRun(const TTrackPointList& points, TMetaData& metaData, TRunSink& sink)
      : FPoints(points), FMetaData(metaData), FSink(sink) {}

  TPhotoOutcome Photo(const std::string& path) {
    const std::string_view name = FileNamePart(path);
    const QString displayName = DisplayName(name);
    FSink.PhotoStarted(displayName);

    struct stat attributes {};
    if (::stat(path.c_str(), &attributes) != 0) return TPhotoOutcome::Skipped;
    const bool readOnly = (attributes.st_mode & S_IWUSR) == 0;
    if (readOnly) {
      if (FReadOnly.Ask) {
        FSink.SetBusy(false);
        FReadOnly.Take(FSink.Ask(QuestionText(
            "The file %1 is write protected. Are you sure you want to save the changes?",
            displayName)));
      }
      if (!FReadOnly.Write) return TPhotoOutcome::Untouched;
    }

    FSink.SetBusy(true);
    if (!FMetaData.Open(path, false, true, {})) return TPhotoOutcome::Skipped;
    TPhotoCloser closer(FMetaData);

    std::string latitude, longitude;
    if (!FindPosition(FPoints, FMetaData.CaptureTime, latitude, longitude))
      return TPhotoOutcome::Skipped;

    if (HoldsPosition(FMetaData)) {
      if (FOverwrite.Ask) {
        FSink.SetBusy(false);
        FOverwrite.Take(FSink.Ask(QuestionText("Overwrite existing GPS data in %1?", displayName)));
      }
      if (!FOverwrite.Write) return TPhotoOutcome::Skipped;
    }

    if (IndexOfExtension(WritableExtensions, ExtensionKey(name)) < 0) {
      FMetaData.AddSidecar();
      if (!FMetaData.HasSidecar) return TPhotoOutcome::Skipped;
    }
    FMetaData.WriteGps(LatitudeKey, XmpLatitudeKey, latitude);
    FMetaData.WriteGps(LongitudeKey, XmpLongitudeKey, longitude);
    // A write-protected photo is written without ever being made writable.
    return FMetaData.Save(readOnly) ? TPhotoOutcome::Written : TPhotoOutcome::Skipped;
  }

 private:
  const TTrackPointList& FPoints;
  TMetaData& FMetaData;
  TRunSink& FSink;
  TQuestion FReadOnly;
  TQuestion FOverwrite;
};

// The folders the photos lie in, and those their symbolic links lead to, where
// saves write their temporary files and journals.
std::vector<std::string> PhotoFolders(const std::vector<std::string>& imageFiles) {
  std::set<std::string> folders;
  for (const std::string& path : imageFiles) {
    folders.insert(tvkmd::SplitPath(path).first);
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      folders.insert(tvkmd::SplitPath(resolved).first);
      std::free(resolved);
    }
  }
  return {folders.begin(), folders.end()};
}

}  // namespace

QString FinalRunText(int skippedCount) {
  if (skippedCount == 0) return QStringLiteral("Finished.");
  return QStringLiteral("Finished (skipped %1 %2).")
      .arg(skippedCount)
      .arg(skippedCount == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}

TRunResult RunGeotagging(const std::vector<std::string>& imageFiles, const TTrackPointList& points,
                         TMetaData& metaData, TRunSink& sink) {
  TRunResult result;
  const int total = static_cast<int>(imageFiles.size());
  try {
    sink.RunStarted(total);
    // What a run killed mid-save left is completed or removed before photos are read again.
    for (const std::string& folder : PhotoFolders(imageFiles)) {
      const tvkmd::FolderRecovery recovery = tvkmd::RecoverFolder(folder);
      result.Recovered.insert(result.Recovered.end(), recovery.Completed.begin(), recovery.Completed.end());
      result.RemovedFiles.insert(result.RemovedFiles.end(), recovery.Removed.begin(), recovery.Removed.end());
      result.LeftFiles.insert(result.LeftFiles.end(), recovery.Left.begin(), recovery.Left.end());
    }
    TRun run(points, metaData, sink);
    for (int i = 0; i < total; ++i) {
      switch (run.Photo(imageFiles[i])) {
        case TPhotoOutcome::Written: ++result.WrittenCount; break;
        case TPhotoOutcome::Skipped: ++result.SkippedCount; break;
        case TPhotoOutcome::Untouched: break;
      }
    }
  } catch (...) {
    sink.RunFinished(FinalRunText(result.SkippedCount));
    throw;
  }
  sink.RunFinished(FinalRunText(result.SkippedCount));
  return result;
}
