// SPDX-License-Identifier: GPL-3.0-or-later
// The zone lookup by position: lookups per second over random positions of the whole globe
// (mostly open sea), of land and of the cells a border crosses, beside the reference of what
// the caller does next with the zone (QTimeZone's offset at an instant); and the table's
// memory: its size and what it adds to the resident set when made and when read all over.
#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "places/zonetable.h"

namespace {

struct TPosition {
  double Latitude, Longitude;
};

long ResidentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
  }
  return -1;
}

// Uniform on the sphere; kind 0 any, 1 inside a zone, 2 inside a zone within 5 km of a point
// that lies in another zone (the cells a border crosses).
std::vector<TPosition> Positions(int kind) {
  std::mt19937 random(29 + kind);
  std::uniform_real_distribution<double> sine(-1, 1), longitude(-180, 180), step(-0.045, 0.045);
  const TZoneTable& table = TZoneTable::BuiltIn();
  std::vector<TPosition> out;
  while (out.size() < 65536) {
    const TPosition p{std::asin(sine(random)) * 180 / std::numbers::pi, longitude(random)};
    if (kind == 0) {
      out.push_back(p);
      continue;
    }
    const auto zone = table.ZoneAt(p.Latitude, p.Longitude);
    if (zone->Found != TZoneFound::Inside) continue;
    if (kind == 2) {
      const TPosition q{std::clamp(p.Latitude + step(random), -90.0, 90.0),
                        std::clamp(p.Longitude + step(random), -180.0, 180.0)};
      if (table.ZoneAt(q.Latitude, q.Longitude)->Id == zone->Id) continue;
    }
    out.push_back(p);
  }
  return out;
}

// First, before any lookup: the table's size, and the resident memory it adds when made and
// after a million lookups all over the globe.
void BM_TableMemory(benchmark::State& state) {
  for (auto _ : state) {
    const long before = ResidentKiB();
    const TZoneTable& table = TZoneTable::BuiltIn();
    const long made = ResidentKiB();
    std::mt19937 random(7);
    std::uniform_real_distribution<double> sine(-1, 1), longitude(-180, 180);
    for (int i = 0; i < 1'000'000; ++i)
      benchmark::DoNotOptimize(table.ZoneAt(std::asin(sine(random)) * 180 / std::numbers::pi, longitude(random)));
    state.counters["table_KiB"] = double(table.SizeBytes()) / 1024;
    state.counters["resident_made_KiB"] = double(made - before);
    state.counters["resident_after_1M_KiB"] = double(ResidentKiB() - before);
  }
}
BENCHMARK(BM_TableMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ZoneAt(benchmark::State& state) {
  const std::vector<TPosition> positions = Positions(int(state.range(0)));
  const TZoneTable& table = TZoneTable::BuiltIn();
  std::size_t i = 0;
  for (auto _ : state) {
    const TPosition& p = positions[i++ & 65535];
    benchmark::DoNotOptimize(table.ZoneAt(p.Latitude, p.Longitude));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZoneAt)->ArgName("globe0_land1_border2")->DenseRange(0, 2);

// The reference: the offset of a zone at an instant, as the caller asks it of each zone found.
void BM_ZoneOffsetReference(benchmark::State& state) {
  const QTimeZone zone("Europe/Madrid");
  const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
  qint64 i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zone.offsetFromUtc(start.addSecs((i++ & 1023) * 30'000)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZoneOffsetReference);

}  // namespace

BENCHMARK_MAIN();
