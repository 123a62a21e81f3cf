// SPDX-License-Identifier: GPL-3.0-or-later
#include "tvkmd/jpegsegments.h"

#include <algorithm>
#include <cstring>

namespace tvkmd {
namespace {

unsigned Big16(const unsigned char* p) { return unsigned(p[0]) << 8 | p[1]; }

bool HasLength(unsigned char marker) { return !(marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)); }

void AppendSegment(std::vector<unsigned char>& out, ByteSpan data, const JpegSegment& segment) {
  out.push_back(0xFF);
  out.push_back(segment.Marker);
  if (!HasLength(segment.Marker)) return;
  const std::size_t length = segment.PayloadLength + 2;
  out.push_back(static_cast<unsigned char>(length >> 8));
  out.push_back(static_cast<unsigned char>(length & 0xFF));
  const ByteSpan payload = data.subspan(segment.Payload, segment.PayloadLength);
  out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace

bool StartsWith(ByteSpan data, std::string_view prefix) {
  return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

bool IsPhotoshopSegment(ByteSpan data, const JpegSegment& segment) {
  return segment.Marker == 0xED && StartsWith(data.subspan(segment.Payload, segment.PayloadLength), PhotoshopSignature);
}

bool IsCommentSegment(const JpegSegment& segment) { return segment.Marker == 0xFE; }

bool IsKeptAsRead(ByteSpan data, const JpegSegment& segment) {
  return IsPhotoshopSegment(data, segment) || IsCommentSegment(segment);
}

ScanSearch FindJpegScan(ByteSpan data, std::size_t& scan, std::vector<JpegSegment>* segments) {
  const std::size_t size = data.size();
  if (size < 2) return ScanSearch::NeedMore;
  if (data[0] != 0xFF || data[1] != 0xD8) return ScanSearch::NotFound;
  std::size_t at = 2;
  for (;;) {
    if (at >= size) return ScanSearch::NeedMore;
    if (data[at] != 0xFF) return ScanSearch::NotFound;
    while (at < size && data[at] == 0xFF) ++at;
    if (at >= size) return ScanSearch::NeedMore;
    const unsigned char marker = data[at++];
    if (marker == 0xDA) {
      scan = at - 2;
      return ScanSearch::Found;
    }
    if (marker == 0xD9) return ScanSearch::NotFound;
    if (!HasLength(marker)) {
      if (segments) segments->push_back({marker, at, 0});
      continue;
    }
    if (at + 2 > size) return ScanSearch::NeedMore;
    const std::size_t length = Big16(data.data() + at);
    if (length < 2) return ScanSearch::NotFound;
    if (segments) segments->push_back({marker, at + 2, std::min(length - 2, size - std::min(size, at + 2))});
    at += length;
  }
}

std::vector<unsigned char> ReplaceSegments(ByteSpan written, ByteSpan original,
                                           bool (*replaced)(ByteSpan data, const JpegSegment& segment)) {
  std::vector<JpegSegment> ours, theirs;
  std::size_t scan = 0, originalScan = 0;
  if (FindJpegScan(written, scan, &ours) != ScanSearch::Found ||
      FindJpegScan(original, originalScan, &theirs) != ScanSearch::Found)
    return {};
  std::vector<unsigned char> out = {0xFF, 0xD8};
  out.reserve(scan + original.size());
  const bool anyReplaced =
      std::any_of(ours.begin(), ours.end(), [&](const JpegSegment& segment) { return replaced(written, segment); });
  bool inserted = false;
  const auto insert = [&] {
    if (inserted) return;
    inserted = true;
    for (const JpegSegment& segment : theirs)
      if (replaced(original, segment)) AppendSegment(out, original, segment);
  };
  for (const JpegSegment& segment : ours) {
    if (replaced(written, segment)) {
      insert();
      continue;
    }
    if (!anyReplaced && !(segment.Marker >= 0xE0 && segment.Marker <= 0xEF)) insert();
    AppendSegment(out, written, segment);
  }
  insert();
  return out;
}

}  // namespace tvkmd
