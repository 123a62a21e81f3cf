// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvkmd/filebytes.h"

// XMP packets changed as text: a few simple properties of the EXIF namespace
// are set where the packet has them, or added beside its other properties in
// the same style, and every other byte of the packet stays as it was. The
// packet's padding takes up the difference in length where it can, so that the
// packet keeps its size.
namespace tvkmd {

inline constexpr std::string_view ExifNamespace = "http://ns.adobe.com/exif/1.0/";

// A simple property of the EXIF namespace: its local name ("GPSLatitude") and text.
struct XmpProperty {
  std::string Name;
  std::string Value;
};

// The packet with each property set. Nullopt, with the reason in `why`, for a
// packet marked read-only, one that is not UTF-8 XML as XMP writes it, one that
// holds a property twice or as more than a text, or one without a description
// to add to.
std::optional<std::vector<unsigned char>> EditXmpPacket(ByteSpan packet, const std::vector<XmpProperty>& properties,
                                                         std::string& why);

// A new packet holding the properties alone, without padding.
std::vector<unsigned char> NewXmpPacket(const std::vector<XmpProperty>& properties);

}  // namespace tvkmd
