// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "cli/progress.h"
#include "metadata/applicationprocs.h"
#include "metadata/metaprocs.h"
#include "platform/dialogs.h"
#include "platform/filenames.h"
#include "run/geotagrun.h"
#include "run/records.h"
#include "track/gpxreader.h"

volatile std::sig_atomic_t StopSignal = 0;

std::string PrintablePath(std::string_view path) {
  std::string text(path);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

namespace {

std::string ErrorLine(std::string_view file, std::string_view reason) {
  return "lumivale: " + PrintablePath(file) + ": " + std::string(reason) + "\n";
}

// Failed photos make the exit status 1; so does a sidecar saved without its photo.
bool IsFailure(TOutcome outcome) {
  return GroupOf(outcome) == TOutcomeGroup::Failed || outcome == TOutcome::WrittenSidecarOnly;
}

// The run's view of the command line: questions answered by the options, the progress line,
// the report row by row, errors and the -v lines as each photo is done.
class TCommandSink final : public TRunSink {
 public:
  TCommandSink(const TCommandLine& line, TOutput& human, TOutput& errors, TOutput* report, TProgressLine& progress)
      : FLine(line), FHuman(human), FErrors(errors), FReport(report), FProgress(progress) {}

  void RunStarted(int total) override {
    FProgress.Start(total);
    if (FLine.Format == TReportFormat::Json) ReportText([](std::ostream& out) { WriteJsonStart(out); });
    else ReportText([](std::ostream& out) { WriteCsvHeader(out); });
  }
  void PhotoStarted(const QString& displayName) override { FProgress.Photo(displayName.toStdString()); }
  int Ask(TQuestion question, const QString&) override {
    const bool yes = question == TQuestion::WriteProtected ? FLine.WriteProtected : FLine.OverwriteGps;
    return yes ? Answer::YesToAll : Answer::NoToAll;
  }
  bool Warn(const QString& text) override {
    // Each photo of the folder then fails with its own reason.
    Error("lumivale: " + text.toStdString() + "\n");
    return true;
  }
  void SetBusy(bool) override {}
  void PhotoFinished(const TPhotoRecord& record) override {
    FProgress.PhotoDone();
    Row(record);
    if (IsFailure(record.Outcome)) {
      Failed = true;
      Error(ErrorLine(record.Path, record.Reason));
    } else if (FLine.Verbose) {
      std::string keyword(OutcomeKeyword(record.Outcome));
      keyword.resize(std::max<std::size_t>(keyword.size(), 20), ' ');
      Human(keyword + " " + PrintablePath(record.Path) + ": " + record.Reason + "\n");
    }
  }
  bool StopRequested() override { return StopSignal != 0 || OutputBroken() || ReportFailed(); }
  void RunFinished(const QString&, const TRunResult& result) override {
    for (std::size_t i = static_cast<std::size_t>(result.Processed); i < result.Records.size(); ++i)
      Row(result.Records[i]);
    if (FLine.Format == TReportFormat::Json) ReportText([](std::ostream& out) { WriteJsonEnd(out); });
    FProgress.Erase();
  }

  bool OutputBroken() const { return FHuman.Broken() || (FReport && FReport->Broken()); }
  bool ReportFailed() const { return FReport && FReport->Error() && !FReport->Broken(); }
  void Human(const std::string& text) {
    FProgress.Erase();
    FHuman.Write(text);
  }
  void Error(const std::string& text) {
    FProgress.Erase();
    FErrors.Write(text);
  }

  bool Failed = false;

 private:
  template <class Writer>
  void ReportText(Writer write) {
    if (!FReport) return;
    std::ostringstream text;
    write(text);
    FReport->Write(text.str());
  }
  void Row(const TPhotoRecord& record) {
    const bool first = FRows++ == 0;
    if (FLine.Format == TReportFormat::Json)
      ReportText([&](std::ostream& out) { WriteJsonRow(out, record, first); });
    else
      ReportText([&](std::ostream& out) { WriteCsvRow(out, record); });
  }

  const TCommandLine& FLine;
  TOutput& FHuman;
  TOutput& FErrors;
  TOutput* FReport;
  TProgressLine& FProgress;
  int FRows = 0;
};

// The photos the inputs name; false, with the error printed, when an input is not there.
bool CollectPhotos(const TCommandLine& line, TOutput& errors, std::vector<std::string>& photos, bool& problems) {
  TPhotoCollector collector(SupportedExtensions);
  for (const std::string& input : line.Inputs) {
    struct stat status {};
    if (::stat(input.c_str(), &status) != 0) {
      const int error = errno;
      struct stat link {};
      const bool dangling = error == ENOENT && ::lstat(input.c_str(), &link) == 0;
      errors.Write(ErrorLine(input, dangling ? "a link to a file that is not there" : std::strerror(error)));
      return false;
    }
    if (S_ISDIR(status.st_mode)) {
      std::string reason;
      if (!collector.AddFolder(input, line.Recursive, reason)) {
        errors.Write(ErrorLine(input, reason));
        return false;
      }
    } else if (IndexOfExtension(SupportedExtensions, ExtensionKey(FileNamePart(input))) >= 0) {
      collector.AddFile(input);
    } else {
      errors.Write(ErrorLine(input, "not a photo type lumivale reads; passed over"));
    }
  }
  for (const TPhotoCollector::TProblem& problem : collector.Problems) {
    errors.Write(ErrorLine(problem.Folder, problem.Reason));
    problems = true;
  }
  photos = collector.Photos();
  return true;
}

std::string TrackText(const TTrackPointList& points, std::size_t files) {
  return "Track: " + std::to_string(points.size()) + " points from " + IsoTimeText(points.front().Time, 0).substr(0, 19) +
         " to " + IsoTimeText(points.back().Time, 0).substr(0, 19) + " (camera clock)" +
         (files > 1 ? ", " + std::to_string(files) + " files merged" : std::string()) + "\n";
}

}  // namespace

int RunCommandLine(const TCommandLine& line, int output, int errorsFd, bool errorsIsTerminal) {
  TOutput errors(errorsFd);
  TOutput standardOutput(output);
  const bool reportToOutput = line.Report == "-";
  TOutput humanOutput(reportToOutput ? errorsFd : output);
  TOutput& human = reportToOutput ? humanOutput : standardOutput;

  TTrackPointList points;
  std::string failedTrack;
  const std::string trackProblem = LoadTrackFiles(line.GpxFiles, points, failedTrack, line.Zone);
  if (!trackProblem.empty()) {
    errors.Write(ErrorLine(failedTrack, trackProblem));
    return ExitUsage;
  }
  std::vector<std::string> photos;
  bool problems = false;
  if (!CollectPhotos(line, errors, photos, problems)) return ExitUsage;
  if (StopSignal) return ExitInterrupted;

  std::optional<TOutput> reportFile;
  TOutput* report = nullptr;
  if (reportToOutput) {
    report = &standardOutput;
  } else if (!line.Report.empty()) {
    const int fd = ::open(line.Report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      errors.Write(ErrorLine(line.Report, std::strerror(errno)));
      return ExitUsage;
    }
    report = &reportFile.emplace(fd);
  }
  struct TCloser {
    std::optional<TOutput>& File;
    ~TCloser() {
      if (File) ::close(File->Fd());
    }
  } closer{reportFile};

  if (line.Verbose) {
    human.Write(CameraClockText(line.Zone, line.Match, SystemZoneName()) + "\n");
    human.Write(TrackText(points, line.GpxFiles.size()));
  }
  TProgressLine progress(errorsFd, errorsIsTerminal && !line.Quiet);
  TCommandSink sink(line, human, errors, report, progress);
  TMetaData metaData;
  const TRunResult result = RunGeotagging(photos, points, metaData, sink, TRunSettings{line.Zone, line.Match, line.DryRun});

  if (sink.ReportFailed()) {
    errors.Write(ErrorLine(line.Report, std::string("the report could not be written: ") + std::strerror(report->Error())));
    problems = true;
  }
  if (!line.Quiet && !sink.OutputBroken()) {
    std::string summary;
    if (result.End == TRunEnd::Stopped)
      summary += StoppedRunText(result.Processed, static_cast<int>(photos.size())).toStdString() + "\n";
    const TOutcomeCounts counts = CountOutcomes(result.Records);
    if (line.DryRun) summary += "Nothing written (dry run); a run would give ";
    summary += CountsText(counts);
    if (const std::string keywords = KeywordCountsText(counts); !keywords.empty()) summary += " (" + keywords + ")";
    sink.Human(summary + "\n");
  }
  // A signal after the last photo stopped nothing.
  if (sink.OutputBroken() || (result.End == TRunEnd::Stopped && StopSignal)) return ExitInterrupted;
  return sink.Failed || problems ? ExitPhotoFailed : ExitSuccess;
}
