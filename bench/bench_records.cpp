// SPDX-License-Identifier: GPL-3.0-or-later
// What keeping the run report costs a photo: its record (the capture time's offset and UTC
// instant, the matched point's, the reason) kept for the report, and its CSV row, beside
// the position lookup every run has always made. Per photo, on a 100,000-point track.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>
#include <vector>

#include "gpxgen.h"
#include "run/geotagrun.h"
#include "track/gpxreader.h"
#include "track/position.h"
#include "track/timeshift.h"

namespace {

struct TCorpus {
  TTrackPointList Points;
  std::vector<TDateTime> Times;  // inside the track, and a sixteenth after it
};

const TCorpus& Corpus() {
  static TCorpus corpus;
  if (corpus.Points.empty()) {
    TGpxReader reader;
    reader.SetDocument(GenerateGpx(100'000), "bench.gpx");
    reader.Scan(corpus.Points, TTimeZoneOptions{false, "", false});
    SortTrackPoints(corpus.Points);
    std::mt19937 random(1);
    std::uniform_real_distribution<double> within(corpus.Points.front().Time, corpus.Points.back().Time);
    for (int i = 0; i < 4096; ++i)
      corpus.Times.push_back(i % 16 ? within(random) : corpus.Points.back().Time + 0.5);
  }
  return corpus;
}

// Argument 0: a fixed zone; 1: local time, whose offset is found by the zone's rules.
TRunSettings Settings(const benchmark::State& state) {
  TRunSettings settings;
  settings.Zone = state.range(0) ? TTimeZoneOptions{true, "", false}
                                 : TTimeZoneOptions{false, "(UTC+01:00) Europe/Berlin", true};
  return settings;
}

const std::string Path = "/home/someone/Pictures/2024 Lofoten/IMG_20240601_101500.JPG";
const std::string Tag = "Exif.Photo.DateTimeOriginal";

// The lookup alone, as every run makes it.
void BM_Match(benchmark::State& state) {
  const TCorpus& corpus = Corpus();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(MatchPosition(corpus.Points, corpus.Times[i++ & 4095], TPositionRule::Earlier));
  state.SetItemsProcessed(state.iterations());
}

// The lookup and the record kept of it, in a list as long as a large folder.
void BM_MatchAndKeepRecord(benchmark::State& state) {
  const TCorpus& corpus = Corpus();
  const TRunSettings settings = Settings(state);
  std::vector<TPhotoRecord> records;
  records.reserve(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    if (records.size() == 4096) {
      state.PauseTiming();
      records.clear();
      state.ResumeTiming();
    }
    TPhotoRecord record;
    record.Path = Path;
    const TDateTime time = RecordCaptureTime(record, corpus.Times[i++ & 4095], Tag, 120, settings);
    const TPositionMatch match = MatchPosition(corpus.Points, time, TPositionRule::Earlier);
    if (RecordMatch(record, match, corpus.Points, time, settings)) {
      record.Latitude = match.Latitude;
      record.Longitude = match.Longitude;
      record.Outcome = TOutcome::Written;
      record.Reason = "Written into the photo.";
    }
    records.push_back(std::move(record));
  }
  state.SetItemsProcessed(state.iterations());
}

// One photo's line of the CSV report.
void BM_CsvRow(benchmark::State& state) {
  const TCorpus& corpus = Corpus();
  const TRunSettings settings = Settings(state);
  std::vector<TPhotoRecord> records(64);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].Path = Path;
    const TDateTime time = RecordCaptureTime(records[i], corpus.Times[i], Tag, 120, settings);
    const TPositionMatch match = MatchPosition(corpus.Points, time, TPositionRule::Earlier);
    if (RecordMatch(records[i], match, corpus.Points, time, settings)) {
      records[i].Latitude = match.Latitude;
      records[i].Longitude = match.Longitude;
      records[i].Reason = "Written into the photo.";
    }
  }
  std::ostringstream out;
  std::size_t i = 0;
  for (auto _ : state) {
    WriteCsvRow(out, records[i++ & 63]);
    if ((i & 63) == 0) out.str({});
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Match)->Arg(0);
BENCHMARK(BM_MatchAndKeepRecord)->Arg(0)->Arg(1);
BENCHMARK(BM_CsvRow)->Arg(0);

}  // namespace

int main(int argc, char** argv) {
  // Local time by a zone with summer time.
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  CaptureSystemZone();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
