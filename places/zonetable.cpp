// SPDX-License-Identifier: GPL-3.0-or-later
#include "places/zonetable.h"

#include <QResource>
#include <QTimeZone>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The layout written by data/zones/make_zones.mjs: a header of eight u32 (magic "LVZ1",
// zones, node entries, name bytes, stream bytes, grid), the node entries, per zone its name's
// offset and its stand-in (zone + 1, 0 for none), the names, the stream of the cells' polygons.
namespace {

constexpr std::uint32_t HeaderBytes = 32;
constexpr std::uint32_t ZoneRecordBytes = 8;
// A node entry's two top bits.
constexpr std::uint32_t TagSea = 0, TagLabel = 1, TagCell = 2, TagChildren = 3;
constexpr std::uint32_t PayloadMask = 0x3fffffff;
constexpr int ZoneMask = 0x3fff;
constexpr std::uint32_t NearestFlag = 1u << 28;
// The edges of the quadtree, as the polygons were clipped to them.
constexpr double Edge = 179.9999, PoleEdge = 89.9999;

std::uint32_t U32(const unsigned char* at) { return qFromLittleEndian<std::uint32_t>(at); }

struct TBounds {
  double L, B, R, T;
};

// Which quarter of a cell holds the position (0 north-east, 1 north-west, 2 south-west,
// 3 south-east), and the cell becomes that quarter.
int Quarter(TBounds& cell, double lat, double lon) {
  const double midLon = (cell.L + cell.R) / 2, midLat = (cell.B + cell.T) / 2;
  if (lat >= midLat) {
    cell.B = midLat;
    if (lon >= midLon) { cell.L = midLon; return 0; }
    cell.R = midLon;
    return 1;
  }
  cell.T = midLat;
  if (lon < midLon) { cell.R = midLon; return 2; }
  cell.L = midLon;
  return 3;
}

// Reads the cells' stream; a table cut short reads as zeros and stops every loop.
class TStreamReader {
 public:
  TStreamReader(const unsigned char* at, const unsigned char* end) : FAt(at), FEnd(end) {}
  std::uint32_t Next() {
    std::uint32_t value = 0;
    for (int shift = 0; FAt < FEnd && shift < 35; shift += 7) {
      const unsigned char c = *FAt++;
      value |= std::uint32_t(c & 0x7f) << shift;
      if (!(c & 0x80)) return value;
    }
    FAt = FEnd;
    return 0;
  }
  std::int32_t NextSigned() {
    const std::uint32_t v = Next();
    return std::int32_t(v >> 1) ^ -std::int32_t(v & 1);
  }
  bool AtEnd() const { return FAt >= FEnd; }

 private:
  const unsigned char* FAt;
  const unsigned char* FEnd;
};

QByteArray ReadBuiltInBytes() {
  // Stored uncompressed, so the table is read where the library maps it.
  const QResource resource(QStringLiteral(":/places/zones.bin"));
  if (!resource.isValid()) return {};
  if (resource.compressionAlgorithm() == QResource::NoCompression)
    return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size());
  return resource.uncompressedData();
}

}  // namespace

// Bands of 15 degrees centred on the multiples of 15; the date line's half bands are ±12.
int SeaHours(double longitude) {
  return std::clamp(int(std::floor((longitude + 7.5) / 15)), -12, 12);
}

QByteArray SeaZoneId(double longitude) {
  static const char* const Names[] = {
      "Etc/GMT+12", "Etc/GMT+11", "Etc/GMT+10", "Etc/GMT+9", "Etc/GMT+8", "Etc/GMT+7", "Etc/GMT+6",
      "Etc/GMT+5",  "Etc/GMT+4",  "Etc/GMT+3",  "Etc/GMT+2", "Etc/GMT+1", "Etc/GMT",   "Etc/GMT-1",
      "Etc/GMT-2",  "Etc/GMT-3",  "Etc/GMT-4",  "Etc/GMT-5", "Etc/GMT-6", "Etc/GMT-7", "Etc/GMT-8",
      "Etc/GMT-9",  "Etc/GMT-10", "Etc/GMT-11", "Etc/GMT-12"};
  const char* name = Names[SeaHours(longitude) + 12];
  return QByteArray::fromRawData(name, qsizetype(std::strlen(name)));
}

TZoneTable::TZoneTable(QByteArrayView bytes, TKnownZone known)
    : FBytes(bytes), FKnownZone(std::move(known)) {
  if (!FKnownZone) FKnownZone = [](const QByteArray& id) { return QTimeZone(id).isValid(); };
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = std::uint64_t(bytes.size());
  if (size < HeaderBytes || std::memcmp(data, "LVZ1", 4) != 0) return;
  const std::uint64_t zones = U32(data + 4), entries = U32(data + 8), names = U32(data + 12),
                      stream = U32(data + 16), grid = U32(data + 20);
  if (zones == 0 || zones > ZoneMask || entries < 4 || grid == 0 ||
      HeaderBytes + entries * 4 + zones * ZoneRecordBytes + names + stream != size)
    return;
  FZoneCount = int(zones);
  FEntries = data + HeaderBytes;
  FEntryCount = std::uint32_t(entries);
  FZones = FEntries + entries * 4;
  FNames = reinterpret_cast<const char*>(FZones + zones * ZoneRecordBytes);
  FNamesBytes = std::uint32_t(names);
  FStream = reinterpret_cast<const unsigned char*>(FNames) + names;
  FStreamBytes = std::uint32_t(stream);
  FGrid = double(grid);
  // Every name must end inside the names and every reference point inside the table, so a
  // lookup never leaves it.
  if (names == 0 || FNames[names - 1] != '\0') return;
  for (int z = 0; z < FZoneCount; ++z) {
    if (U32(FZones + z * ZoneRecordBytes) >= names || U32(FZones + z * ZoneRecordBytes + 4) > zones)
      return;
  }
  for (std::uint32_t i = 0; i < FEntryCount; ++i) {
    const std::uint32_t entry = U32(FEntries + i * 4), payload = entry & PayloadMask;
    switch (entry >> 30) {
      case TagLabel:
        if (int(payload & ZoneMask) >= FZoneCount || int((payload >> 14) & ZoneMask) > FZoneCount)
          return;
        break;
      case TagCell:
        if (payload >= stream) return;
        break;
      case TagChildren:
        if (payload > FEntryCount - 4 || payload <= i) return;
        break;
      default:
        break;
    }
  }
  // Owned copies: QTimeZone keeps the ids it was given, longer than the bytes may live.
  FIds.reserve(std::size_t(FZoneCount));
  for (int z = 0; z < FZoneCount; ++z) FIds.emplace_back(FNames + U32(FZones + z * ZoneRecordBytes));
  FKnown = std::make_unique<std::atomic<signed char>[]>(std::size_t(zones));
  FValid = true;
}

TZoneTable::~TZoneTable() = default;

QByteArrayView TZoneTable::BuiltInBytes() {
  static const QByteArray bytes = ReadBuiltInBytes();
  return bytes;
}

const TZoneTable& TZoneTable::BuiltIn() {
  static const TZoneTable table(BuiltInBytes());
  return table;
}

QByteArray TZoneTable::ZoneId(int zone) const {
  if (!FValid || zone < 0 || zone >= FZoneCount) return {};
  return FIds[std::size_t(zone)];
}

bool TZoneTable::Known(int zone) const {
  signed char known = FKnown[zone].load(std::memory_order_relaxed);
  if (known == 0) {
    known = FKnownZone(ZoneId(zone)) ? 1 : -1;
    FKnown[zone].store(known, std::memory_order_relaxed);
  }
  return known > 0;
}

// The label of the cell's polygons that hold (x, y), in the cell's grid units: where two
// zones overlap, the one stored first (the larger) with the other as the alternative; a place
// of no zone's polygon outranks nothing; none is the open sea.
TZoneTable::TLabel TZoneTable::LeafLabel(std::uint32_t offset, double x, double y) const {
  TStreamReader in(FStream + offset, FStream + FStreamBytes);
  TLabel found;
  std::uint32_t pieces = in.Next();
  for (; pieces > 0 && !in.AtEnd(); --pieces) {
    const std::uint32_t label = in.Next();
    bool inside = false;
    for (std::uint32_t rings = in.Next(); rings > 0 && !in.AtEnd(); --rings) {
      const std::uint32_t count = in.Next();
      // Wide enough that no stream, however damaged, overflows the sums.
      const std::int64_t firstX = in.NextSigned(), firstY = in.NextSigned();
      std::int64_t px = firstX, py = firstY;
      for (std::uint32_t i = 1; i <= count; ++i) {
        std::int64_t nx = firstX, ny = firstY;  // the closing edge back to the first vertex
        if (i < count) {
          if (in.AtEnd()) break;
          nx = px + in.NextSigned();
          ny = py + in.NextSigned();
        }
        // Crossings of the ray from (x, y) towards east.
        if ((double(py) > y) != (double(ny) > y) &&
            x < double(nx - px) * (y - double(py)) / double(ny - py) + double(px))
          inside = !inside;
        px = nx;
        py = ny;
      }
    }
    if (!inside) continue;
    const int zone = int(label & ZoneMask);
    const bool nearest = label & NearestFlag;
    if (zone >= FZoneCount) continue;
    if (found.Zone < 0 || (found.Nearest && !nearest)) {
      found = {zone, -1, nearest};
    } else if (!nearest && !found.Nearest && zone != found.Zone) {
      const int first = std::min(zone, found.Zone), second = std::max(zone, found.Zone);
      found.Zone = first;
      found.Alternative = found.Alternative < 0 ? second : std::min(found.Alternative, second);
    }
  }
  return found;
}

TPlaceZone TZoneTable::Resolve(TLabel label, double longitude) const {
  TPlaceZone result;
  if (label.Zone < 0) {
    result.Found = TZoneFound::AtSea;
    result.Id = SeaZoneId(longitude);
  } else {
    result.Found = label.Nearest ? TZoneFound::Nearest : TZoneFound::Inside;
    // A zone this system lacks: the zone it shares the longest border with (and so on), else
    // the nautical zone of its longitude.
    int zone = label.Zone;
    for (int step = 0; zone >= 0 && !Known(zone) && step < 8; ++step) {
      if (result.Replaced.isEmpty()) result.Replaced = ZoneId(zone);
      zone = int(U32(FZones + zone * ZoneRecordBytes + 4)) - 1;
    }
    if (zone >= 0 && Known(zone)) {
      result.Id = ZoneId(zone);
    } else {
      result.Id = SeaZoneId(longitude);
    }
    if (label.Alternative >= 0 && label.Alternative < FZoneCount && Known(label.Alternative))
      result.Alternative = ZoneId(label.Alternative);
  }
  // Qt names every whole-hour offset itself: that stands in for a nautical zone it lacks.
  if (result.Id.startsWith("Etc/GMT")) {
    const int hours = SeaHours(longitude);
    signed char known = FSeaKnown[hours + 12].load(std::memory_order_relaxed);
    if (known == 0) {
      known = FKnownZone(result.Id) ? 1 : -1;
      FSeaKnown[hours + 12].store(known, std::memory_order_relaxed);
    }
    if (known < 0) {
      if (result.Replaced.isEmpty()) result.Replaced = result.Id;
      result.Id = hours == 0 ? QByteArray("UTC")
                             : QByteArrayLiteral("UTC") + (hours > 0 ? '+' : '-') +
                                   QByteArray::number(std::abs(hours)).rightJustified(2, '0') + ":00";
    }
  }
  return result;
}

std::optional<TPlaceZone> TZoneTable::ZoneAt(double latitude, double longitude) const {
  if (!FValid || !(latitude >= -90 && latitude <= 90) || !(longitude >= -180 && longitude <= 180))
    return std::nullopt;
  const double lat = std::clamp(latitude, -PoleEdge, PoleEdge);
  const double lon = std::clamp(longitude, -Edge, Edge);
  TBounds cell{-Edge, -PoleEdge, Edge, PoleEdge};
  cell = lat >= 0 ? (lon >= 0 ? TBounds{0, 0, Edge, PoleEdge} : TBounds{-Edge, 0, 0, PoleEdge})
                  : (lon < 0 ? TBounds{-Edge, -PoleEdge, 0, 0} : TBounds{0, -PoleEdge, Edge, 0});
  std::uint32_t entry = U32(FEntries + 4 * std::uint32_t(lat >= 0 ? (lon >= 0 ? 0 : 1) : (lon < 0 ? 2 : 3)));
  TLabel label;
  for (;;) {
    const std::uint32_t payload = entry & PayloadMask;
    const std::uint32_t tag = entry >> 30;
    if (tag == TagChildren) {
      entry = U32(FEntries + 4 * (payload + std::uint32_t(Quarter(cell, lat, lon))));
      continue;
    }
    if (tag == TagLabel) {
      label.Zone = int(payload & ZoneMask);
      label.Alternative = int((payload >> 14) & ZoneMask) - 1;
      label.Nearest = payload & NearestFlag;
    } else if (tag == TagCell) {
      label = LeafLabel(payload, (lon - cell.L) / (cell.R - cell.L) * FGrid,
                        (lat - cell.B) / (cell.T - cell.B) * FGrid);
    }
    break;
  }
  return Resolve(label, longitude);
}
