// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// How the zone of a position was found.
enum class TZoneFound : std::uint8_t {
  Inside,   // the position lies in the zone's area (its land and territorial waters)
  AtSea,    // on the open ocean: the nautical zone of its longitude (Etc/GMT-n east, Etc/GMT+n west)
  Nearest,  // in waters or a gap no zone covers and the open ocean does not reach (the
            // Mediterranean beyond the coasts' waters, the Caspian): the nearest zone
};

// The time zone of a position.
struct TPlaceZone {
  QByteArray Id;  // a tz database id that QTimeZone knows
  TZoneFound Found = TZoneFound::Inside;
  QByteArray Alternative;  // a second zone that claims the place (Xinjiang: Asia/Urumqi), or empty
  // The zone of the table when this system's tz database lacks it (older than the table's
  // data); Id is then its stand-in. Empty otherwise.
  QByteArray Replaced;
};

// The time zone at each position, from a table of zone polygons (data/zones, derived from
// OpenStreetMap): a quadtree whose leaves lie wholly in one zone or at sea, or hold the zones'
// polygons clipped to the cell. Immutable once made; lookups may run on any thread.
class TZoneTable {
 public:
  // Whether this system's tz database has a zone; by default QTimeZone(id).isValid().
  using TKnownZone = std::function<bool(const QByteArray& id)>;

  // Reads a table; `bytes` must outlive the object. Invalid when they are not a table.
  explicit TZoneTable(QByteArrayView bytes, TKnownZone known = {});
  ~TZoneTable();
  TZoneTable(const TZoneTable&) = delete;
  TZoneTable& operator=(const TZoneTable&) = delete;

  // The table built into this library, and its bytes.
  static const TZoneTable& BuiltIn();
  static QByteArrayView BuiltInBytes();

  bool IsValid() const { return FValid; }
  // The zone at a position in signed degrees; nullopt when it is not a position (NaN, a
  // latitude beyond ±90 or a longitude beyond ±180) or the table is invalid.
  std::optional<TPlaceZone> ZoneAt(double latitude, double longitude) const;

  // The zones of the table, by their ids as stored, and the size of the table in bytes.
  int ZoneCount() const { return FZoneCount; }
  QByteArray ZoneId(int zone) const;
  qsizetype SizeBytes() const { return FBytes.size(); }

 private:
  struct TLabel {
    int Zone = -1;         // -1: the open sea
    int Alternative = -1;
    bool Nearest = false;
  };
  TLabel LeafLabel(std::uint32_t offset, double x, double y) const;
  bool Known(int zone) const;
  TPlaceZone Resolve(TLabel label, double longitude) const;

  QByteArrayView FBytes;
  TKnownZone FKnownZone;
  bool FValid = false;
  int FZoneCount = 0;
  const unsigned char* FEntries = nullptr;
  std::uint32_t FEntryCount = 0;
  const unsigned char* FZones = nullptr;
  const char* FNames = nullptr;
  std::uint32_t FNamesBytes = 0;
  const unsigned char* FStream = nullptr;
  std::uint32_t FStreamBytes = 0;
  double FGrid = 0;
  std::vector<QByteArray> FIds;
  // Per zone: 0 not asked yet, 1 the system knows it, -1 it does not.
  std::unique_ptr<std::atomic<signed char>[]> FKnown;
  mutable std::atomic<signed char> FSeaKnown[25] = {};
};

// The hours east of UTC of a longitude's nautical zone, -12 to 12.
int SeaHours(double longitude);
// The nautical zone of a longitude: Etc/GMT-12 ... Etc/GMT ... Etc/GMT+12 (the sign is POSIX's:
// Etc/GMT-5 is five hours east of UTC).
QByteArray SeaZoneId(double longitude);
