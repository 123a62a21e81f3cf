// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/options.h"

#include <QByteArray>
#include <QTimeZone>
#include <cstdlib>

#include "platform/settings.h"

namespace {

const QString ProductKey = QStringLiteral("Software\\Tarvek\\Lumivale");
const QString OptionsSection = QStringLiteral("Options");

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A field of one or two digits.
std::optional<int> TwoDigits(std::string_view field) {
  if (field.empty() || field.size() > 2 || !IsDigit(field.front()) || !IsDigit(field.back())) return std::nullopt;
  return field.size() == 1 ? field[0] - '0' : (field[0] - '0') * 10 + (field[1] - '0');
}

std::string TwoDigitText(int value) { return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)}; }

}  // namespace

TMatchOptions LoadMatchOptions() {
  const TSettingsAccessor settings(ProductKey);
  TMatchOptions options;
  options.ClockCorrection =
      ParseClockCorrection(settings.ReadString(OptionsSection, QStringLiteral("ClockCorrection"), {}).toStdString())
          .value_or(0);
  options.MaxGapOn = settings.ReadBool(OptionsSection, QStringLiteral("MaxGapOn"), false);
  bool number = false;
  const int gap = settings.ReadString(OptionsSection, QStringLiteral("MaxGap"), {}).toInt(&number);
  if (number && gap >= MinGapMinutes && gap <= MaxGapLimitMinutes) options.MaxGapMinutes = gap;
  options.PositionRule =
      PositionRuleFromName(settings.ReadString(OptionsSection, QStringLiteral("PositionRule"), {}).toStdString())
          .value_or(TPositionRule::Earlier);
  options.KeepFileTime = settings.ReadBool(OptionsSection, QStringLiteral("KeepFileTime"), false);
  return options;
}

void StoreMatchOptions(const TMatchOptions& options) {
  TSettingsAccessor settings(ProductKey);
  settings.WriteString(OptionsSection, QStringLiteral("ClockCorrection"),
                       QString::fromStdString(ClockCorrectionText(options.ClockCorrection)));
  settings.WriteBool(OptionsSection, QStringLiteral("MaxGapOn"), options.MaxGapOn);
  settings.WriteString(OptionsSection, QStringLiteral("MaxGap"), QString::number(options.MaxGapMinutes));
  settings.WriteString(OptionsSection, QStringLiteral("PositionRule"),
                       QString::fromLatin1(PositionRuleName(options.PositionRule)));
  settings.WriteBool(OptionsSection, QStringLiteral("KeepFileTime"), options.KeepFileTime);
}

std::string_view PositionRuleName(TPositionRule rule) {
  switch (rule) {
    case TPositionRule::Earlier: return "earlier";
    case TPositionRule::Nearest: return "nearest";
    case TPositionRule::Interpolated: return "interpolate";
  }
  return "earlier";
}

std::optional<TPositionRule> PositionRuleFromName(std::string_view name) {
  for (const TPositionRule rule : {TPositionRule::Earlier, TPositionRule::Nearest, TPositionRule::Interpolated})
    if (PositionRuleName(rule) == name) return rule;
  return std::nullopt;
}

std::string ClockCorrectionText(int seconds) {
  const int magnitude = std::abs(seconds);
  std::string text = seconds > 0 ? "+" : seconds < 0 ? "-" : "";
  return text + std::to_string(magnitude / 3600) + ':' + TwoDigitText(magnitude / 60 % 60) + ':' +
         TwoDigitText(magnitude % 60);
}

std::optional<int> ParseClockCorrection(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int sign = 1;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  int fields[3] = {0, 0, 0};
  int count = 0;
  while (count < 3) {
    const std::size_t colon = text.find(':');
    const auto value = TwoDigits(text.substr(0, colon));
    if (!value) return std::nullopt;
    fields[count++] = *value;
    if (colon == std::string_view::npos) {
      text = {};
      break;
    }
    text.remove_prefix(colon + 1);
  }
  if (!text.empty() || count < 2 || fields[1] > 59 || fields[2] > 59) return std::nullopt;
  const int seconds = (fields[0] * 60 + fields[1]) * 60 + fields[2];
  if (seconds > MaxClockCorrection) return std::nullopt;
  return sign * seconds;
}

std::string UtcOffsetText(int minutes) { return "UTC" + ZoneDesignator(minutes); }

TTimeZoneOptions FixedZoneOptions(int minutes, bool dst) {
  TTimeZoneOptions options;
  options.LocalTime = false;
  options.SelectedZone = '(' + UtcOffsetText(minutes) + ')';
  options.UseDst = dst;
  return options;
}

std::optional<int> ParseUtcOffset(std::string_view text) {
  const std::optional<int> minutes = ParseZoneDesignator(text);
  if (!minutes || std::abs(*minutes) > 14 * 60) return std::nullopt;
  return minutes;
}

std::string CameraClockText(const TTimeZoneOptions& zone, const TMatchOptions& match,
                            std::string_view systemZoneName) {
  std::string text = "Camera clock: ";
  if (zone.LocalTime && zone.NamedZone.isValid()) {
    text += zone.NamedZone.id().toStdString();
  } else if (zone.LocalTime) {
    text += "local time";
    if (!systemZoneName.empty()) text.append(" (").append(systemZoneName).append(")");
  } else {
    text += UtcOffsetText(ZoneOffsetMinutes(zone.SelectedZone));
    if (zone.UseDst) text += " + 1 h summer time";
  }
  if (match.ClockCorrection != 0) text += ", corrected by " + ClockCorrectionText(match.ClockCorrection);
  return text;
}

std::string SystemZoneName() {
  // The zone captured at start-up is the one local time shifts by.
  return (SystemTimeZone.isValid() ? SystemTimeZone.id() : QTimeZone::systemTimeZoneId()).toStdString();
}
