// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

// A JPEG's segments before its first scan, walked and put together again. The
// read-back check compares them; the writer puts the original's IPTC block and
// comments back with them, since Exiv2 writes both anew from what it parsed.
namespace tvkmd {

using ByteSpan = std::span<const unsigned char>;

// A JPEG segment before the first scan: its marker and the bytes after its length field.
struct JpegSegment {
  unsigned char Marker;
  std::size_t Payload;
  std::size_t PayloadLength;
};

enum class ScanSearch { Found, NeedMore, NotFound };

// Walks a JPEG's segments up to its first scan (SOS marker); `scan` is the
// marker's offset. NeedMore when `data` ends before it.
ScanSearch FindJpegScan(ByteSpan data, std::size_t& scan, std::vector<JpegSegment>* segments = nullptr);

inline constexpr std::string_view ExifSignature{"Exif\0\0", 6};
inline constexpr std::string_view XmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
inline constexpr std::string_view PhotoshopSignature{"Photoshop 3.0\0", 14};
inline constexpr std::string_view IccSignature{"ICC_PROFILE\0", 12};

bool StartsWith(ByteSpan data, std::string_view prefix);
// An APP13 segment holding Photoshop image resources, where the IPTC block lives.
bool IsPhotoshopSegment(ByteSpan data, const JpegSegment& segment);
bool IsCommentSegment(const JpegSegment& segment);
// The segments the writer keeps as the original has them: the Photoshop ones
// (with the IPTC block and its digest) and the comments.
bool IsKeptAsRead(ByteSpan data, const JpegSegment& segment);

// The header `written` (SOI up to its first scan) with each of its segments that
// `replaced` picks taken out and those of `original` that it picks put in their
// place: where the first of them stood, else before the first segment that is no
// APPn segment. Empty when either header cannot be walked.
std::vector<unsigned char> ReplaceSegments(ByteSpan written, ByteSpan original,
                                           bool (*replaced)(ByteSpan data, const JpegSegment& segment));

}  // namespace tvkmd
