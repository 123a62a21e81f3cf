// SPDX-License-Identifier: GPL-3.0-or-later
#include "tvkmd/minimalwrite.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "tvkmd/jpegsegments.h"
#include "tvkmd/tiffedit.h"

namespace tvkmd {
namespace {

std::atomic<bool> exiv2Writer{false};
thread_local SaveMethod lastMethod;

constexpr std::string_view jp2Signature{"\0\0\0\x0cjP  \r\n\x87\n", 12};
constexpr std::string_view jp2ExifUuid{"JpgTiffExif->JP2", 16};
constexpr std::string_view jp2XmpUuid{"\xbe\x7a\xcf\xcb\x97\xa9\x42\xe8\x9c\x71\x99\x94\x91\xe3\xaf\xac", 16};
constexpr std::string_view mpfSignature{"MPF\0", 4};
constexpr unsigned psdExif = 0x0422, psdXmp = 0x0424;
constexpr std::uint64_t max32 = 0xFFFFFFFFull;

std::uint32_t Big32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::vector<unsigned char> BigBytes(std::uint64_t value, int count) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
  for (int i = count - 1; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value);
  return bytes;
}

std::vector<unsigned char> Joined(std::string_view first, const std::vector<unsigned char>& second) {
  std::vector<unsigned char> bytes(first.begin(), first.end());
  bytes.insert(bytes.end(), second.begin(), second.end());
  return bytes;
}

// `length` bytes of the original at `at`; nullopt when unreadable.
std::optional<std::vector<unsigned char>> Read(const FileBytes& file, std::size_t at, std::size_t length) {
  if (!file.Holds(at, length)) return std::nullopt;
  std::vector<unsigned char> bytes(length);
  if (length == 0) return bytes;
  const unsigned char* found = file.At(at, length, bytes.data());
  if (!found) return std::nullopt;
  if (found != bytes.data()) std::memcpy(bytes.data(), found, length);
  return bytes;
}

bool Starts(ByteSpan bytes, std::string_view prefix) { return StartsWith(bytes, prefix); }

// No edit, for `reason`.
std::optional<FileEdit> Refused(std::string& why, std::string reason) {
  why = std::move(reason);
  return std::nullopt;
}

// Splices gathered in any order, each cut down to the bytes that differ.
class Splices {
 public:
  explicit Splices(const FileBytes& original) : original_(original) {}

  bool Replace(std::size_t at, std::size_t length, const std::vector<unsigned char>& bytes) {
    const auto old = Read(original_, at, length);
    if (!old) return false;
    std::size_t front = 0, back = 0;
    while (front < old->size() && front < bytes.size() && (*old)[front] == bytes[front]) ++front;
    while (back < old->size() - front && back < bytes.size() - front &&
           (*old)[old->size() - 1 - back] == bytes[bytes.size() - 1 - back])
      ++back;
    if (front + back == old->size() && old->size() == bytes.size()) return true;
    items_.push_back({at + front, old->size() - front - back,
                      std::vector<unsigned char>(bytes.begin() + static_cast<long>(front),
                                                 bytes.end() - static_cast<long>(back)),
                      items_.size()});
    return true;
  }

  void Insert(std::size_t at, std::vector<unsigned char> bytes) {
    items_.push_back({at, 0, std::move(bytes), items_.size()});
  }

  // Bytes of a TIFF structure changed as `edit` says, its appended bytes inserted at `end`.
  bool Apply(const TiffBlock& block, const TiffEdit& edit, std::size_t end) {
    for (const TiffPatch& patch : edit.Patches)
      if (!Replace(block.Start + patch.At, patch.Bytes.size(), patch.Bytes)) return false;
    if (!edit.Appended.empty()) Insert(end, edit.Appended);
    return true;
  }

  std::optional<FileEdit> Finish(std::string& why) {
    // Insertions before replacements at the same place; otherwise in the order given.
    std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
      if (a.At != b.At) return a.At < b.At;
      if ((a.Length == 0) != (b.Length == 0)) return a.Length == 0;
      return a.Order < b.Order;
    });
    FileEdit edit(original_.Size());
    for (Item& item : items_) edit.Add(item.At, item.Length, edit.Own(std::move(item.Bytes)));
    if (!edit.Valid()) {
      why = "the changed ranges overlap";
      return std::nullopt;
    }
    return edit;
  }

 private:
  struct Item {
    std::size_t At, Length;
    std::vector<unsigned char> Bytes;
    std::size_t Order;
  };
  const FileBytes& original_;
  std::vector<Item> items_;
};

// The GPS tags in the byte order of the structure they go into.
std::optional<std::vector<TiffTag>> GpsTags(const GeoChanges& changes, bool bigEndian, std::string& why) {
  std::vector<TiffTag> tags;
  for (const auto& [number, value] : changes.Gps) {
    const auto type = static_cast<unsigned>(value->typeId());
    const std::size_t unit = type == 1 || type == 2 || type == 6 || type == 7 ? 1
                             : type == 3 || type == 8                        ? 2
                             : type == 4 || type == 9 || type == 11          ? 4
                             : type == 5 || type == 10 || type == 12         ? 8
                                                                              : 0;
    const auto size = static_cast<std::size_t>(value->size());
    if (unit == 0 || value->count() <= 0 || size != unit * static_cast<std::size_t>(value->count())) {
      why = "a GPS tag has a type that TIFF cannot hold";
      return std::nullopt;
    }
    TiffTag tag{number, type, static_cast<std::uint32_t>(value->count()), std::vector<unsigned char>(size)};
    value->copy(tag.Value.data(), bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian);
    tags.push_back(std::move(tag));
  }
  std::sort(tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& b) { return a.Tag < b.Tag; });
  return tags;
}

// The edit that gives `block` the new GPS tags (and, when set, `packet` as its XMP).
std::optional<TiffEdit> GpsEdit(const TiffBlock& block, const GeoChanges& changes,
                                const std::optional<std::vector<unsigned char>>& packet, std::string& why) {
  const auto tags = GpsTags(changes, block.BigEndian, why);
  return tags ? EditTiff(block, *tags, packet, why) : std::nullopt;
}

// The packet with the properties set, or a new one when there is none.
std::optional<std::vector<unsigned char>> Packet(const std::optional<std::vector<unsigned char>>& old,
                                                 const GeoChanges& changes, std::string& why) {
  if (!old) return NewXmpPacket(changes.Xmp);
  return EditXmpPacket(*old, changes.Xmp, why);
}

// A TIFF structure lying at `start`, `size` bytes long; nullopt without a TIFF header.
std::optional<TiffBlock> BlockAt(const FileBytes& file, std::size_t start, std::size_t size) {
  const auto header = Read(file, start, std::min<std::size_t>(size, 8));
  if (!header || !HasTiffHeader(*header)) return std::nullopt;
  return TiffBlock{&file, start, size, (*header)[0] == 'M'};
}

void AddShifted(std::vector<EditableRange>& ranges, const TiffBlock& block) {
  for (const auto& [offset, length] : TiffEditableRanges(block)) ranges.push_back({block.Start + offset, length, false});
  ranges.push_back({block.Start + block.Size, 0, true});
}

// ---- JPEG

struct JpegLayout {
  std::optional<JpegSegment> Exif, Xmp;
  std::size_t AfterApp0 = 2;  // where a new EXIF segment goes
  std::optional<std::size_t> Mpf;
};

std::optional<JpegLayout> ReadJpeg(const FileBytes& original) {
  const ByteSpan head = original.Head();
  std::vector<JpegSegment> segments;
  std::size_t scan = 0;
  if (FindJpegScan(head, scan, &segments) != ScanSearch::Found) return std::nullopt;
  JpegLayout layout;
  bool leading = true;
  for (const JpegSegment& segment : segments) {
    const ByteSpan payload = head.subspan(segment.Payload, segment.PayloadLength);
    if (segment.Marker == 0xE1 && !layout.Exif && Starts(payload, ExifSignature)) layout.Exif = segment;
    if (segment.Marker == 0xE1 && !layout.Xmp && Starts(payload, XmpSignature)) layout.Xmp = segment;
    if (segment.Marker == 0xE2 && !layout.Mpf && Starts(payload, mpfSignature)) layout.Mpf = segment.Payload;
    leading = leading && segment.Marker == 0xE0;
    if (leading) layout.AfterApp0 = segment.Payload + segment.PayloadLength;
  }
  return layout;
}

std::optional<TiffBlock> JpegExifBlock(const FileBytes& original, const JpegSegment& exif) {
  return BlockAt(original, exif.Payload + ExifSignature.size(), exif.PayloadLength - ExifSignature.size());
}

std::vector<unsigned char> SegmentLength(std::size_t payloadLength) { return BigBytes(payloadLength + 2, 2); }

std::optional<FileEdit> PlanJpeg(const FileBytes& original, const GeoChanges& changes, std::string& why) {
  const auto layout = ReadJpeg(original);
  if (!layout) return Refused(why, "its segments cannot be walked up to the image data");
  Splices splices(original);
  std::size_t xmpGoes = layout->Exif ? layout->Exif->Payload + layout->Exif->PayloadLength : layout->AfterApp0;
  if (!changes.Gps.empty()) {
    if (layout->Exif) {
      const auto block = JpegExifBlock(original, *layout->Exif);
      if (!block) return Refused(why, "its EXIF segment holds no TIFF structure");
      const auto edit = GpsEdit(*block, changes, std::nullopt, why);
      if (!edit) return std::nullopt;
      if (!splices.Apply(*block, *edit, block->Start + block->Size)) return Refused(why, "its EXIF segment cannot be read");
      if (!edit->Appended.empty()) {
        const std::size_t length = layout->Exif->PayloadLength + edit->Appended.size();
        if (length + 2 > 0xFFFF) return Refused(why, "its EXIF segment would grow past 64 KB");
        splices.Replace(layout->Exif->Payload - 2, 2, SegmentLength(length));
      }
    } else {
      const auto tags = GpsTags(changes, false, why);
      if (!tags) return std::nullopt;
      const auto payload = Joined(ExifSignature, NewTiff(*tags, std::nullopt, false));
      auto segment = Joined(std::string_view("\xff\xe1", 2), SegmentLength(payload.size()));
      segment.insert(segment.end(), payload.begin(), payload.end());
      splices.Insert(layout->AfterApp0, std::move(segment));
    }
  }
  if (!changes.Xmp.empty()) {
    std::optional<std::vector<unsigned char>> old;
    const std::size_t packetAt = layout->Xmp ? layout->Xmp->Payload + XmpSignature.size() : 0;
    const std::size_t packetSize = layout->Xmp ? layout->Xmp->PayloadLength - XmpSignature.size() : 0;
    if (layout->Xmp && !(old = Read(original, packetAt, packetSize))) return Refused(why, "its XMP segment cannot be read");
    const auto packet = Packet(old, changes, why);
    if (!packet) return std::nullopt;
    const std::size_t length = XmpSignature.size() + packet->size();
    if (length + 2 > 0xFFFF) return Refused(why, "its XMP segment would grow past 64 KB");
    if (layout->Xmp) {
      splices.Replace(layout->Xmp->Payload - 2, 2, SegmentLength(length));
      splices.Replace(packetAt, packetSize, *packet);
    } else {
      auto segment = Joined(std::string_view("\xff\xe1", 2), SegmentLength(length));
      segment.insert(segment.end(), XmpSignature.begin(), XmpSignature.end());
      segment.insert(segment.end(), packet->begin(), packet->end());
      splices.Insert(xmpGoes, std::move(segment));
    }
  }
  auto edit = splices.Finish(why);
  // The index of a second image counts from its own segment to the images after the first.
  if (edit && layout->Mpf)
    for (const Splice& splice : edit->Splices())
      if (splice.Offset > *layout->Mpf && splice.Bytes.size() != splice.Length)
        return Refused(why, "a segment after the index of its second image (MPF) would change its length");
  return edit;
}

std::vector<EditableRange> JpegRanges(const FileBytes& original) {
  const auto layout = ReadJpeg(original);
  if (!layout) return {};
  std::vector<EditableRange> ranges = {{layout->AfterApp0, 0, true}};
  if (layout->Exif) {
    ranges.push_back({layout->Exif->Payload - 2, 2, false});
    if (const auto block = JpegExifBlock(original, *layout->Exif)) AddShifted(ranges, *block);
  }
  if (layout->Xmp)
    ranges.push_back({layout->Xmp->Payload - 2, layout->Xmp->PayloadLength + 2, true});
  else if (layout->Exif)
    ranges.push_back({layout->Exif->Payload + layout->Exif->PayloadLength, 0, true});
  return ranges;
}

// ---- TIFF-based files

std::optional<FileEdit> PlanTiff(const FileBytes& original, const GeoChanges& changes, std::string& why) {
  const auto block = BlockAt(original, 0, original.Size());
  const ByteSpan head = original.Head();
  if (!block || head.size() < 4) return Refused(why, "its TIFF header cannot be read");
  if (head[2] == 0x55 && head[3] == 0) return Refused(why, "it is a Panasonic raw file, whose EXIF lies in its embedded JPEG");
  std::optional<std::vector<unsigned char>> packet;
  if (!changes.Xmp.empty()) {
    std::optional<std::vector<unsigned char>> old;
    if (const auto range = TiffXmpPacket(*block)) {
      if (!(old = Read(original, range->first, range->second))) return Refused(why, "its XMP packet cannot be read");
    }
    if (!(packet = Packet(old, changes, why))) return std::nullopt;
  }
  const auto edit = GpsEdit(*block, changes, packet, why);
  if (!edit) return std::nullopt;
  Splices splices(original);
  if (!splices.Apply(*block, *edit, original.Size())) return Refused(why, "its TIFF structure cannot be read");
  return splices.Finish(why);
}

std::vector<EditableRange> TiffRanges(const FileBytes& original) {
  std::vector<EditableRange> ranges;
  if (const auto block = BlockAt(original, 0, original.Size())) AddShifted(ranges, *block);
  return ranges;
}

// ---- Photoshop

struct PsdResource {
  std::size_t SizeAt = 0, ContentAt = 0, Size = 0;  // in the file
  std::size_t Padded() const { return Size + (Size & 1); }
};

struct PsdLayout {
  std::size_t LengthAt = 0, SectionEnd = 0;
  std::uint32_t SectionLength = 0;
  std::optional<PsdResource> Exif, Xmp;
};

std::optional<PsdLayout> ReadPsd(const FileBytes& original) {
  const auto header = Read(original, 0, 30);
  if (!header || std::memcmp(header->data(), "8BPS", 4) != 0) return std::nullopt;
  PsdLayout layout;
  layout.LengthAt = 30 + std::size_t{Big32(header->data() + 26)};
  const auto length = Read(original, layout.LengthAt, 4);
  if (!length) return std::nullopt;
  layout.SectionLength = Big32(length->data());
  const std::size_t start = layout.LengthAt + 4;
  const auto section = Read(original, start, layout.SectionLength);
  if (!section) return std::nullopt;
  layout.SectionEnd = start + layout.SectionLength;
  std::size_t at = 0;
  while (at < section->size()) {
    const unsigned char* p = section->data() + at;
    const std::size_t rest = section->size() - at;
    if (rest < 12 || !(std::memcmp(p, "8BIM", 4) == 0 || std::memcmp(p, "AgHg", 4) == 0 ||
                       std::memcmp(p, "PHUT", 4) == 0 || std::memcmp(p, "DCSR", 4) == 0))
      return std::nullopt;
    const std::size_t name = (p[6] + 2u) & ~std::size_t{1};
    if (6 + name + 4 > rest) return std::nullopt;
    PsdResource resource{start + at + 6 + name, start + at + 6 + name + 4, Big32(p + 6 + name)};
    if (resource.Padded() > rest - (6 + name + 4)) return std::nullopt;
    const unsigned id = unsigned{p[4]} << 8 | p[5];
    if (id == psdExif && !layout.Exif) layout.Exif = resource;
    if (id == psdXmp && !layout.Xmp) layout.Xmp = resource;
    at += 6 + name + 4 + resource.Padded();
  }
  return layout;
}

std::vector<unsigned char> NewPsdResource(unsigned id, const std::vector<unsigned char>& content) {
  std::vector<unsigned char> bytes = {'8', 'B', 'I', 'M', static_cast<unsigned char>(id >> 8),
                                      static_cast<unsigned char>(id & 0xFF), 0, 0};
  const auto size = BigBytes(content.size(), 4);
  bytes.insert(bytes.end(), size.begin(), size.end());
  bytes.insert(bytes.end(), content.begin(), content.end());
  if (content.size() & 1) bytes.push_back(0);
  return bytes;
}

std::optional<FileEdit> PlanPsd(const FileBytes& original, const GeoChanges& changes, std::string& why) {
  const auto layout = ReadPsd(original);
  if (!layout) return Refused(why, "its image resources cannot be walked");
  Splices splices(original);
  std::int64_t growth = 0;
  std::vector<unsigned char> added;
  // A resource's content set to `content`, with its size and padding.
  const auto resize = [&](const PsdResource& resource, std::size_t newSize) {
    const std::size_t padded = newSize + (newSize & 1);
    growth += static_cast<std::int64_t>(padded) - static_cast<std::int64_t>(resource.Padded());
    splices.Replace(resource.SizeAt, 4, BigBytes(newSize, 4));
  };
  if (!changes.Gps.empty()) {
    if (layout->Exif) {
      const auto block = BlockAt(original, layout->Exif->ContentAt, layout->Exif->Size);
      if (!block) return Refused(why, "its EXIF resource holds no TIFF structure");
      auto edit = GpsEdit(*block, changes, std::nullopt, why);
      if (!edit) return std::nullopt;
      const std::size_t newSize = layout->Exif->Size + edit->Appended.size();
      if (!edit->Appended.empty()) {
        // The appended bytes take the place of the padding byte, and bring their own.
        if (newSize & 1) edit->Appended.push_back(0);
        const std::size_t end = block->Start + block->Size;
        const TiffEdit patches{edit->Patches, {}};
        if (!splices.Apply(*block, patches, end) || !splices.Replace(end, layout->Exif->Padded() - layout->Exif->Size, edit->Appended))
          return Refused(why, "its EXIF resource cannot be read");
        resize(*layout->Exif, newSize);
      } else if (!splices.Apply(*block, *edit, block->Start + block->Size)) {
        return Refused(why, "its EXIF resource cannot be read");
      }
    } else {
      const auto tags = GpsTags(changes, true, why);
      if (!tags) return std::nullopt;
      const auto resource = NewPsdResource(psdExif, NewTiff(*tags, std::nullopt, true));
      added.insert(added.end(), resource.begin(), resource.end());
    }
  }
  if (!changes.Xmp.empty()) {
    std::optional<std::vector<unsigned char>> old;
    if (layout->Xmp && !(old = Read(original, layout->Xmp->ContentAt, layout->Xmp->Size)))
      return Refused(why, "its XMP resource cannot be read");
    auto packet = Packet(old, changes, why);
    if (!packet) return std::nullopt;
    if (layout->Xmp) {
      const std::size_t newSize = packet->size();
      if (newSize & 1) packet->push_back(0);
      splices.Replace(layout->Xmp->ContentAt, layout->Xmp->Padded(), *packet);
      resize(*layout->Xmp, newSize);
    } else {
      const auto resource = NewPsdResource(psdXmp, *packet);
      added.insert(added.end(), resource.begin(), resource.end());
    }
  }
  growth += static_cast<std::int64_t>(added.size());
  if (growth != 0) {
    const std::int64_t length = std::int64_t{layout->SectionLength} + growth;
    if (length < 0 || static_cast<std::uint64_t>(length) > max32) return Refused(why, "its image resources would pass 4 GB");
    splices.Replace(layout->LengthAt, 4, BigBytes(static_cast<std::uint64_t>(length), 4));
  }
  if (!added.empty()) splices.Insert(layout->SectionEnd, std::move(added));
  return splices.Finish(why);
}

std::vector<EditableRange> PsdRanges(const FileBytes& original) {
  const auto layout = ReadPsd(original);
  if (!layout) return {};
  std::vector<EditableRange> ranges = {{layout->LengthAt, 4, false}, {layout->SectionEnd, 0, true}};
  if (layout->Exif) {
    ranges.push_back({layout->Exif->SizeAt, 4, false});
    if (const auto block = BlockAt(original, layout->Exif->ContentAt, layout->Exif->Size)) {
      for (const auto& [offset, length] : TiffEditableRanges(*block)) ranges.push_back({block->Start + offset, length, false});
      ranges.push_back({block->Start + block->Size, layout->Exif->Padded() - layout->Exif->Size, true});
    }
  }
  if (layout->Xmp) ranges.push_back({layout->Xmp->SizeAt, 4 + layout->Xmp->Padded(), true});
  return ranges;
}

// ---- JPEG 2000

struct Jp2Box {
  std::size_t At = 0, Header = 8, Length = 0;
  bool ToEnd = false;  // its length field says "to the end of the file"
  std::size_t End() const { return At + Length; }
  std::size_t Content() const { return At + Header + 16; }  // after the UUID
};

struct Jp2Layout {
  std::optional<Jp2Box> Exif, Xmp;
  std::optional<std::size_t> HeaderEnd;  // after the JP2 header box, where new boxes go
  bool OffsetTables = false;            // boxes that locate others by file offset
};

std::optional<Jp2Layout> ReadJp2(const FileBytes& original) {
  const auto signature = Read(original, 0, jp2Signature.size());
  if (!signature || std::memcmp(signature->data(), jp2Signature.data(), jp2Signature.size()) != 0) return std::nullopt;
  Jp2Layout layout;
  std::size_t at = 0;
  const std::size_t size = original.Size();
  while (at < size) {
    const auto header = Read(original, at, std::min<std::size_t>(size - at, 40));
    if (!header || header->size() < 8) return std::nullopt;
    Jp2Box box{at, 8, Big32(header->data()), false};
    if (box.Length == 1) {
      if (header->size() < 16) return std::nullopt;
      box.Header = 16;
      const std::uint64_t length = std::uint64_t{Big32(header->data() + 8)} << 32 | Big32(header->data() + 12);
      if (length > size - at) return std::nullopt;
      box.Length = static_cast<std::size_t>(length);
    } else if (box.Length == 0) {
      box.Length = size - at;
      box.ToEnd = true;
    }
    if (box.Length < box.Header || box.Length > size - at) return std::nullopt;
    const std::string_view type(reinterpret_cast<const char*>(header->data()) + 4, 4);
    if (type == "jp2h") layout.HeaderEnd = box.End();
    if (type == "ftbl" || type == "dtbl") layout.OffsetTables = true;
    if (type == "uuid" && box.Length >= box.Header + 16 && header->size() >= box.Header + 16) {
      const std::string_view uuid(reinterpret_cast<const char*>(header->data()) + box.Header, 16);
      if (uuid == jp2ExifUuid && !layout.Exif) layout.Exif = box;
      if (uuid == jp2XmpUuid && !layout.Xmp) layout.Xmp = box;
    }
    at = box.End();
  }
  return layout;
}

// The EXIF box's TIFF structure, after an "Exif\0\0" some writers put before it.
std::optional<TiffBlock> Jp2ExifBlock(const FileBytes& original, const Jp2Box& box) {
  const auto start = Read(original, box.Content(), std::min<std::size_t>(box.End() - box.Content(), 6));
  const std::size_t skip = start && Starts(*start, ExifSignature) ? ExifSignature.size() : 0;
  return BlockAt(original, box.Content() + skip, box.End() - box.Content() - skip);
}

// The box's length field set for `length` bytes.
bool SetBoxLength(Splices& splices, const Jp2Box& box, std::size_t length) {
  if (box.ToEnd) return true;
  if (box.Header == 16) return splices.Replace(box.At + 8, 8, BigBytes(length, 8));
  return length <= max32 && splices.Replace(box.At, 4, BigBytes(length, 4));
}

std::vector<unsigned char> NewJp2Box(std::string_view uuid, const std::vector<unsigned char>& content) {
  std::vector<unsigned char> bytes(8 + uuid.size() + content.size());
  const auto length = BigBytes(bytes.size(), 4);
  std::copy(length.begin(), length.end(), bytes.begin());
  std::memcpy(bytes.data() + 4, "uuid", 4);
  std::copy(uuid.begin(), uuid.end(), bytes.begin() + 8);
  std::copy(content.begin(), content.end(), bytes.begin() + 8 + static_cast<long>(uuid.size()));
  return bytes;
}

std::optional<FileEdit> PlanJp2(const FileBytes& original, const GeoChanges& changes, std::string& why) {
  const auto layout = ReadJp2(original);
  if (!layout) return Refused(why, "its boxes cannot be walked");
  if (!layout->HeaderEnd) return Refused(why, "it has no JP2 header box");
  Splices splices(original);
  std::vector<unsigned char> added;
  if (!changes.Gps.empty()) {
    if (layout->Exif) {
      const auto block = Jp2ExifBlock(original, *layout->Exif);
      if (!block) return Refused(why, "its EXIF box holds no TIFF structure");
      const auto edit = GpsEdit(*block, changes, std::nullopt, why);
      if (!edit) return std::nullopt;
      if (!splices.Apply(*block, *edit, layout->Exif->End()) ||
          !SetBoxLength(splices, *layout->Exif, layout->Exif->Length + edit->Appended.size()))
        return Refused(why, "its EXIF box cannot be changed");
    } else {
      const auto tags = GpsTags(changes, false, why);
      if (!tags) return std::nullopt;
      added = NewJp2Box(jp2ExifUuid, NewTiff(*tags, std::nullopt, false));
    }
  }
  if (!changes.Xmp.empty()) {
    std::optional<std::vector<unsigned char>> old;
    if (layout->Xmp && !(old = Read(original, layout->Xmp->Content(), layout->Xmp->End() - layout->Xmp->Content())))
      return Refused(why, "its XMP box cannot be read");
    const auto packet = Packet(old, changes, why);
    if (!packet) return std::nullopt;
    if (layout->Xmp) {
      if (!splices.Replace(layout->Xmp->Content(), old->size(), *packet) ||
          !SetBoxLength(splices, *layout->Xmp, layout->Xmp->Length - old->size() + packet->size()))
        return Refused(why, "its XMP box cannot be changed");
    } else {
      const auto box = NewJp2Box(jp2XmpUuid, *packet);
      added.insert(added.end(), box.begin(), box.end());
    }
  }
  if (!added.empty()) splices.Insert(*layout->HeaderEnd, std::move(added));
  auto edit = splices.Finish(why);
  if (edit && layout->OffsetTables && edit->NewSize() != edit->OriginalSize())
    return Refused(why, "it locates boxes by file offset, which a changed length would move");
  return edit;
}

std::vector<EditableRange> Jp2Ranges(const FileBytes& original) {
  const auto layout = ReadJp2(original);
  if (!layout) return {};
  std::vector<EditableRange> ranges;
  if (layout->HeaderEnd) ranges.push_back({*layout->HeaderEnd, 0, true});
  if (layout->Exif) {
    const Jp2Box& box = *layout->Exif;
    ranges.push_back(box.Header == 16 ? EditableRange{box.At + 8, 8, false} : EditableRange{box.At, 4, false});
    if (const auto block = Jp2ExifBlock(original, box)) AddShifted(ranges, *block);
  }
  if (layout->Xmp) ranges.push_back({layout->Xmp->At, layout->Xmp->Length, true});
  return ranges;
}

enum class Container { Jpeg, Tiff, Psd, Jp2, Other };

Container ContainerOf(const FileBytes& original) {
  const ByteSpan head = original.Head();
  if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8) return Container::Jpeg;
  if (HasTiffHeader(head)) return Container::Tiff;
  if (Starts(head, "8BPS")) return Container::Psd;
  if (Starts(head, jp2Signature)) return Container::Jp2;
  return Container::Other;
}

}  // namespace

std::optional<FileEdit> PlanGeotag(const FileBytes& original, const GeoChanges& changes, std::string& why) {
  switch (ContainerOf(original)) {
    case Container::Jpeg: return PlanJpeg(original, changes, why);
    case Container::Tiff: return PlanTiff(original, changes, why);
    case Container::Psd: return PlanPsd(original, changes, why);
    case Container::Jp2: return PlanJp2(original, changes, why);
    case Container::Other: break;
  }
  return Refused(why, "its format is written by rewriting all its metadata");
}

std::vector<EditableRange> EditableRanges(const FileBytes& original) {
  switch (ContainerOf(original)) {
    case Container::Jpeg: return JpegRanges(original);
    case Container::Tiff: return TiffRanges(original);
    case Container::Psd: return PsdRanges(original);
    case Container::Jp2: return Jp2Ranges(original);
    case Container::Other: break;
  }
  return {};
}

void UseExiv2Writer(bool use) { exiv2Writer.store(use, std::memory_order_relaxed); }
bool Exiv2WriterChosen() { return exiv2Writer.load(std::memory_order_relaxed); }

const SaveMethod& LastSaveMethod() { return lastMethod; }
void SetLastSaveMethod(SaveMethod method) { lastMethod = std::move(method); }

}  // namespace tvkmd
