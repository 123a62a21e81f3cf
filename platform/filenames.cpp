// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/filenames.h"

#include <QStringList>
#include <filesystem>
#include <system_error>

std::string_view FileNamePart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

QString DisplayName(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString ExactText(std::string_view bytes) {
  const QString text = DisplayName(bytes);
  return text.toUtf8() == QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())) ? text : QString();
}

namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// The one entry of `folder` that shows as `shown`.
std::optional<std::string> EntryShownAs(const std::string& folder, const QString& shown) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder.empty() ? std::string(".") : folder, error);
  std::optional<std::string> found;
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (DisplayName(name) != shown) continue;
    if (found) return std::nullopt;
    found = std::move(name);
  }
  return error ? std::nullopt : found;
}

}  // namespace

std::optional<std::string> PathBytes(const QString& text) {
  if (!text.contains(QChar::ReplacementCharacter)) return Utf8(text);
  std::string path;
  const QStringList parts = text.split(QLatin1Char('/'));
  for (qsizetype i = 0; i < parts.size(); ++i) {
    if (i > 0) path += '/';
    if (!parts[i].contains(QChar::ReplacementCharacter)) {
      path += Utf8(parts[i]);
      continue;
    }
    const std::optional<std::string> entry = EntryShownAs(path, parts[i]);
    if (!entry) return std::nullopt;
    path += *entry;
  }
  return path;
}
