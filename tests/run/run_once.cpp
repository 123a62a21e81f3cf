// SPDX-License-Identifier: GPL-3.0-or-later
// One run of the run core over the photos given, every question answered Yes to
// All, for tests that watch its system calls. The track is the run tests' own.
//   run_once PHOTO...
// Exits 0 when every photo was written.
#include <cstdio>
#include <string>
#include <vector>

#include "metadata/applicationprocs.h"
#include "metadata/metaprocs.h"
#include "platform/dialogs.h"
#include "run/geotagrun.h"
#include "runfixtures.h"

namespace {

class TYesToAll : public TRunSink {
 public:
  void RunStarted(int) override {}
  void PhotoStarted(const QString&) override {}
  int Ask(TQuestion, const QString&) override { return Answer::YesToAll; }
  bool Warn(const QString&) override { return true; }
  void SetBusy(bool) override {}
  void RunFinished(const QString& finalText, const TRunResult&) override { FinalText = finalText.toStdString(); }
  std::string FinalText;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: run_once PHOTO...\n");
    return 2;
  }
  BuildExtensionLists();
  const std::vector<std::string> photos(argv + 1, argv + argc);
  TMetaData metaData;
  TYesToAll sink;
  const TRunResult result = RunGeotagging(photos, runtest::Track(), metaData, sink);
  if (result.WrittenCount != static_cast<int>(photos.size())) {
    std::fprintf(stderr, "run_once: %s\n", sink.FinalText.c_str());
    for (const TPhotoRecord& record : result.Records) std::fprintf(stderr, "  %s\n", record.Reason.c_str());
    return 1;
  }
  return 0;
}
