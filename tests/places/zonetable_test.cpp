// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSet>
#include <QTimeZone>
#include <QtEndian>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "places/zonetable.h"

namespace {

struct TZoneCase {
  const char* Place;
  double Latitude, Longitude;
  const char* UtcDate;  // yyyy-MM-dd, at 12:00 UTC
  const char* Zone;
  int OffsetMinutes;  // east of UTC at that instant
  TZoneFound Found;
};

void PrintTo(const TZoneCase& c, std::ostream* os) { *os << c.Place << " " << c.UtcDate; }

class ZoneTableCases : public testing::TestWithParam<TZoneCase> {};

TEST_P(ZoneTableCases, ZoneAndOffsetAtThatDate) {
  const TZoneCase& c = GetParam();
  const TZoneTable& table = TZoneTable::BuiltIn();
  ASSERT_TRUE(table.IsValid());
  const std::optional<TPlaceZone> zone = table.ZoneAt(c.Latitude, c.Longitude);
  ASSERT_TRUE(zone.has_value());
  EXPECT_EQ(zone->Id, QByteArray(c.Zone));
  EXPECT_EQ(zone->Found, c.Found);
  EXPECT_TRUE(zone->Replaced.isEmpty());
  const QTimeZone qtZone(zone->Id);
  ASSERT_TRUE(qtZone.isValid()) << zone->Id.constData();
  const QDateTime at(QDate::fromString(QString::fromLatin1(c.UtcDate), Qt::ISODate), QTime(12, 0),
                     Qt::UTC);
  ASSERT_TRUE(at.isValid());
  EXPECT_EQ(qtZone.offsetFromUtc(at), c.OffsetMinutes * 60);
}

constexpr TZoneFound In = TZoneFound::Inside;

// Places far enough from every border (Tui lies 390 m north of the Minho's midline, Valença
// 1.9 km south of it), the sea, and the waters no zone covers.
INSTANTIATE_TEST_SUITE_P(
    Places, ZoneTableCases,
    testing::Values(
        TZoneCase{"Phoenix", 33.4484, -112.0740, "2024-07-01", "America/Phoenix", -7 * 60, In},
        TZoneCase{"Kayenta, Navajo Nation", 36.7278, -110.2546, "2024-07-01", "America/Denver", -6 * 60, In},
        TZoneCase{"Berlin in winter", 52.5200, 13.4050, "2024-01-15", "Europe/Berlin", 60, In},
        TZoneCase{"Berlin in summer", 52.5200, 13.4050, "2024-07-15", "Europe/Berlin", 120, In},
        TZoneCase{"Lord Howe in summer", -31.5553, 159.0821, "2024-01-15", "Australia/Lord_Howe", 11 * 60, In},
        TZoneCase{"Lord Howe in winter", -31.5553, 159.0821, "2024-07-15", "Australia/Lord_Howe", 10 * 60 + 30, In},
        TZoneCase{"Kathmandu", 27.7172, 85.3240, "2024-03-01", "Asia/Kathmandu", 5 * 60 + 45, In},
        TZoneCase{"Delhi", 28.6139, 77.2090, "2024-03-01", "Asia/Kolkata", 5 * 60 + 30, In},
        TZoneCase{"Chatham Islands", -43.9500, -176.5500, "2024-01-15", "Pacific/Chatham", 13 * 60 + 45, In},
        TZoneCase{"Honolulu", 21.3069, -157.8583, "2024-07-01", "Pacific/Honolulu", -10 * 60, In},
        TZoneCase{"Tui, Spain", 42.0475, -8.6420, "2024-07-01", "Europe/Madrid", 120, In},
        TZoneCase{"Valença, Portugal", 42.0270, -8.6400, "2024-07-01", "Europe/Lisbon", 60, In},
        TZoneCase{"Longyearbyen", 78.2232, 15.6267, "2024-07-01", "Arctic/Longyearbyen", 120, In},
        TZoneCase{"Open Atlantic", 40.0, -40.0, "2024-07-01", "Etc/GMT+3", -3 * 60, TZoneFound::AtSea},
        TZoneCase{"Pacific east of the date line", 0.0, -179.0, "2024-07-01", "Etc/GMT+12", -12 * 60, TZoneFound::AtSea},
        TZoneCase{"Indian Ocean", -30.0, 80.0, "2024-07-01", "Etc/GMT-5", 5 * 60, TZoneFound::AtSea},
        TZoneCase{"Nairobi, Africa", -1.2921, 36.8219, "2024-07-01", "Africa/Nairobi", 3 * 60, In},
        TZoneCase{"Ulaanbaatar, Asia", 47.8860, 106.9060, "2024-07-01", "Asia/Ulaanbaatar", 8 * 60, In},
        TZoneCase{"Paris, Europe", 48.8566, 2.3522, "2024-07-01", "Europe/Paris", 120, In},
        TZoneCase{"Chicago, North America", 41.8781, -87.6298, "2024-07-01", "America/Chicago", -5 * 60, In},
        TZoneCase{"Brasília, South America", -15.7939, -47.8828, "2024-07-01", "America/Sao_Paulo", -3 * 60, In},
        TZoneCase{"Alice Springs, Australia", -23.6980, 133.8807, "2024-07-01", "Australia/Darwin", 9 * 60 + 30, In},
        TZoneCase{"McMurdo Station, Antarctica", -77.8460, 166.6760, "2024-01-15", "Antarctica/McMurdo", 13 * 60, In},
        // The Tyrrhenian Sea beyond Italy's waters lies in no zone's polygon: the nearest zone,
        // with its summer time, not the nautical UTC+01:00.
        TZoneCase{"Tyrrhenian Sea", 40.0, 12.5, "2024-07-01", "Europe/Rome", 120, TZoneFound::Nearest}));

TEST(ZoneTable, TwoZonesClaimingOnePlaceGiveTheLargerAndTheOther) {
  const std::optional<TPlaceZone> zone = TZoneTable::BuiltIn().ZoneAt(43.8256, 87.6168);  // Ürümqi
  ASSERT_TRUE(zone.has_value());
  EXPECT_EQ(zone->Id, "Asia/Shanghai");
  EXPECT_EQ(zone->Alternative, "Asia/Urumqi");
  EXPECT_EQ(zone->Found, TZoneFound::Inside);
}

TEST(ZoneTable, EveryZoneOfTheTableIsOneQtKnows) {
  const TZoneTable& table = TZoneTable::BuiltIn();
  ASSERT_TRUE(table.IsValid());
  ASSERT_GT(table.ZoneCount(), 400);
  const QList<QByteArray> available = QTimeZone::availableTimeZoneIds();
  for (int z = 0; z < table.ZoneCount(); ++z) {
    const QByteArray id = table.ZoneId(z);
    SCOPED_TRACE(id.constData());
    // Qt lists the zones of zone.tab; the Etc/ zones it does not list it still knows.
    if (id.startsWith("Etc/")) {
      EXPECT_TRUE(QTimeZone(id).isValid());
    } else {
      EXPECT_TRUE(available.contains(id));
    }
  }
  for (int hours = -12; hours <= 12; ++hours) {
    const QTimeZone sea(SeaZoneId(hours * 15.0));
    ASSERT_TRUE(sea.isValid()) << hours;
    EXPECT_EQ(sea.offsetFromUtc(QDateTime(QDate(2024, 7, 1), QTime(12, 0), Qt::UTC)), hours * 3600);
  }
}

TEST(ZoneTable, SeaZonesFollowTheLongitudeBands) {
  const struct {
    double Longitude;
    const char* Zone;
  } cases[] = {{0.0, "Etc/GMT"},       {7.49, "Etc/GMT"},      {7.5, "Etc/GMT-1"},
               {-7.5, "Etc/GMT"},      {-7.51, "Etc/GMT+1"},   {172.5, "Etc/GMT-12"},
               {180.0, "Etc/GMT-12"},  {-180.0, "Etc/GMT+12"}, {-172.51, "Etc/GMT+12"},
               {-172.5, "Etc/GMT+11"}, {100.0, "Etc/GMT-7"},   {-100.0, "Etc/GMT+7"}};
  for (const auto& c : cases) EXPECT_EQ(SeaZoneId(c.Longitude), c.Zone) << c.Longitude;
}

TEST(ZoneTable, AZoneTheSystemLacksGivesItsNeighbourAndSaysSo) {
  const TZoneTable& builtIn = TZoneTable::BuiltIn();
  const QByteArrayView bytes = TZoneTable::BuiltInBytes();
  TZoneTable table(bytes, [](const QByteArray& id) {
    return id != "Europe/Madrid" && id != "Etc/GMT+3" && QTimeZone(id).isValid();
  });
  ASSERT_TRUE(table.IsValid());
  ASSERT_EQ(table.ZoneCount(), builtIn.ZoneCount());

  const std::optional<TPlaceZone> tui = table.ZoneAt(42.0475, -8.6420);
  ASSERT_TRUE(tui.has_value());
  EXPECT_EQ(tui->Replaced, "Europe/Madrid");
  EXPECT_EQ(tui->Id, "Europe/Lisbon");  // Spain's longest border
  EXPECT_EQ(tui->Found, TZoneFound::Inside);

  const std::optional<TPlaceZone> atlantic = table.ZoneAt(40.0, -40.0);
  ASSERT_TRUE(atlantic.has_value());
  EXPECT_EQ(atlantic->Replaced, "Etc/GMT+3");
  EXPECT_EQ(atlantic->Id, "UTC-03:00");
  EXPECT_TRUE(QTimeZone(atlantic->Id).isValid());

  const std::optional<TPlaceZone> paris = table.ZoneAt(48.8566, 2.3522);
  ASSERT_TRUE(paris.has_value());
  EXPECT_EQ(paris->Id, "Europe/Paris");
  EXPECT_TRUE(paris->Replaced.isEmpty());
}

TEST(ZoneTable, WhatIsNoPositionGivesNothing) {
  const TZoneTable& table = TZoneTable::BuiltIn();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double Latitude, Longitude;
  } cases[] = {{nan, 0}, {0, nan}, {90.01, 0}, {-90.01, 0}, {0, 180.01}, {0, -180.01}, {inf, 0}, {0, -inf}};
  for (const auto& c : cases) EXPECT_FALSE(table.ZoneAt(c.Latitude, c.Longitude).has_value()) << c.Latitude << " " << c.Longitude;
  // The poles and the date line are positions.
  for (const auto& [lat, lon] : {std::pair{90.0, 0.0}, {-90.0, 0.0}, {0.0, 180.0}, {0.0, -180.0}, {-90.0, -180.0}}) {
    const std::optional<TPlaceZone> zone = table.ZoneAt(lat, lon);
    ASSERT_TRUE(zone.has_value()) << lat << " " << lon;
    EXPECT_TRUE(QTimeZone(zone->Id).isValid()) << zone->Id.constData();
  }
}

TEST(ZoneTable, BytesThatAreNoTableMakeAnInvalidOne) {
  const QByteArray good = TZoneTable::BuiltInBytes().toByteArray();
  const QByteArray cases[] = {QByteArray(), QByteArray("LVZ1"), QByteArray(64, '\0'),
                              good.left(good.size() - 1), good + '\0', "XVZ1" + good.mid(4)};
  for (const QByteArray& bytes : cases) {
    const TZoneTable table(bytes);
    EXPECT_FALSE(table.IsValid()) << bytes.size();
    EXPECT_FALSE(table.ZoneAt(52.52, 13.405).has_value());
    EXPECT_TRUE(table.ZoneId(0).isEmpty());
  }
}

// Polygons whose counts read as four thousand million end with the table's bytes.
TEST(ZoneTable, DamagedPolygonsNeitherCrashNorHang) {
  QByteArray bytes = TZoneTable::BuiltInBytes().toByteArray();
  ASSERT_GT(bytes.size(), 32);
  const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
  const qsizetype stream = 32 + qsizetype(u32(8)) * 4 + qsizetype(u32(4)) * 8 + u32(12);
  ASSERT_LT(stream, bytes.size());
  const char huge[] = {'\xff', '\xff', '\xff', '\xff', '\x0f'};
  for (qsizetype at = stream; at < bytes.size(); ++at) bytes[at] = huge[(at - stream) % 5];
  const TZoneTable table(bytes);
  ASSERT_TRUE(table.IsValid());
  for (const auto& [lat, lon] : {std::pair{42.0475, -8.6420}, {42.0270, -8.6400}, {40.0, 12.5}, {52.52, 13.405}}) {
    const std::optional<TPlaceZone> zone = table.ZoneAt(lat, lon);
    ASSERT_TRUE(zone.has_value());
    EXPECT_TRUE(QTimeZone(zone->Id).isValid()) << zone->Id.constData();
  }
}

// Any position gives a zone Qt knows; whether it is the sea's agrees with how it was found.
TEST(ZoneTable, RandomPositionsGiveZonesQtKnows) {
  const TZoneTable& table = TZoneTable::BuiltIn();
  std::mt19937 random(29);
  std::uniform_real_distribution<double> sine(-1, 1), longitude(-180, 180);
  QSet<QByteArray> seen;
  int atSea = 0, inside = 0;
  for (int i = 0; i < 20000; ++i) {
    const double lat = std::asin(sine(random)) * 180 / std::numbers::pi, lon = longitude(random);
    const std::optional<TPlaceZone> zone = table.ZoneAt(lat, lon);
    ASSERT_TRUE(zone.has_value()) << lat << " " << lon;
    EXPECT_EQ(zone->Found == TZoneFound::AtSea, zone->Id == SeaZoneId(lon)) << lat << " " << lon;
    atSea += zone->Found == TZoneFound::AtSea;
    inside += zone->Found == TZoneFound::Inside;
    if (!seen.contains(zone->Id)) {
      EXPECT_TRUE(QTimeZone(zone->Id).isValid()) << zone->Id.constData();
      seen.insert(zone->Id);
    }
  }
  // About seven tenths of the globe is open ocean.
  EXPECT_GT(atSea, 12000);
  EXPECT_GT(inside, 4000);
}

}  // namespace
