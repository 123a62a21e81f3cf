// SPDX-License-Identifier: GPL-3.0-or-later
#include "tvkmd/makernote.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "tvkmd/jpegsegments.h"
#include "tvkmd/tvkmd.h"

namespace tvkmd {
namespace {

// Deeper than any camera nests its sub-directories.
constexpr int maxDepth = 8;
// Exiv2 reads no directory with more entries.
constexpr unsigned maxEntries = 256;
constexpr std::size_t maxValueBytes = std::size_t{1} << 26;

unsigned Number16(const unsigned char* p, bool big) { return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }

std::uint32_t Number32(const unsigned char* p, bool big) {
  return big ? std::uint32_t{Number16(p, true)} << 16 | Number16(p + 2, true)
             : std::uint32_t{Number16(p + 2, false)} << 16 | Number16(p, false);
}

// Bytes of one value of each TIFF type, and the unit that the byte order turns.
std::size_t TypeSize(unsigned type) {
  static constexpr std::size_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < std::size(sizes) ? sizes[type] : 0;
}
std::size_t UnitSize(unsigned type) { return type == 5 || type == 10 ? 4 : TypeSize(type); }

constexpr unsigned typeLong = 4, typeIfd = 13;

// `length` bytes at `offset` of the block; empty when they lie outside it.
std::vector<unsigned char> ReadBlock(const TiffBlock& block, std::size_t offset, std::size_t length) {
  if (length == 0 || offset > block.Size || length > block.Size - offset || !block.File->Holds(block.Start + offset, length))
    return {};
  std::vector<unsigned char> bytes(length);
  const unsigned char* at = block.File->At(block.Start + offset, length, bytes.data());
  if (!at) return {};
  if (at != bytes.data()) std::memcpy(bytes.data(), at, length);
  return bytes;
}

struct Entry {
  unsigned Tag = 0;
  unsigned Type = 0;
  std::uint32_t Count = 0;
  std::size_t ValueAt = 0;  // in the block
  std::size_t ValueSize = 0;
  std::uint32_t Number = 0;  // the first value of a SHORT, LONG or IFD entry
};

// A directory's entries whose values can be read: Exiv2 passes over the others too.
std::optional<std::vector<Entry>> ReadDirectory(const TiffBlock& block, std::size_t at, bool big, std::size_t base) {
  const auto count = ReadBlock(block, at, 2);
  if (count.empty()) return std::nullopt;
  const unsigned entries = Number16(count.data(), big);
  if (entries == 0 || entries > maxEntries) return std::nullopt;
  const auto bytes = ReadBlock(block, at + 2, entries * 12u);
  if (bytes.empty()) return std::nullopt;
  std::vector<Entry> found;
  for (unsigned i = 0; i < entries; ++i) {
    const unsigned char* raw = bytes.data() + i * 12u;
    Entry entry;
    entry.Tag = Number16(raw, big);
    entry.Type = Number16(raw + 2, big);
    entry.Count = Number32(raw + 4, big);
    const std::size_t size = TypeSize(entry.Type);
    if (size == 0 || entry.Count > maxValueBytes / size) continue;
    entry.ValueSize = size * entry.Count;
    entry.ValueAt = entry.ValueSize <= 4 ? at + 2 + i * 12u + 8 : base + Number32(raw + 8, big);
    if (entry.ValueAt > block.Size || entry.ValueSize > block.Size - entry.ValueAt) continue;
    if (entry.Type == 3) entry.Number = Number16(raw + 8, big);
    if (entry.Type == typeLong || entry.Type == typeIfd) entry.Number = Number32(raw + 8, big);
    found.push_back(entry);
  }
  std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.Tag < b.Tag; });
  return found;
}

const Entry* FindEntry(const std::vector<Entry>& entries, unsigned tag) {
  const auto found = std::find_if(entries.begin(), entries.end(), [tag](const Entry& e) { return e.Tag == tag; });
  return found == entries.end() ? nullptr : &*found;
}

// A maker note: where it lies, how it is read, and the Exiv2 group of its tags.
struct Note {
  TiffBlock Block;
  std::size_t Start = 0, Size = 0;  // in the block
  std::size_t Ifd = 0;              // its first directory, in the block
  std::size_t Base = 0;             // what its offsets count from, in the block
  bool BigEndian = false;
  std::string Group;  // empty when Exiv2 has no tags for it
  bool Known = false;  // its layout is known, not guessed
};

bool Begins(ByteSpan bytes, std::string_view prefix) { return StartsWith(bytes, prefix); }

// The byte order a header gives at `at`, or the file's.
bool OrderAt(ByteSpan bytes, std::size_t at, bool fallback) {
  if (bytes.size() >= at + 2 && bytes[at] == 'M' && bytes[at + 1] == 'M') return true;
  if (bytes.size() >= at + 2 && bytes[at] == 'I' && bytes[at + 1] == 'I') return false;
  return fallback;
}

// The layouts of the makers whose notes Exiv2 decodes, told apart by header and
// Make as Exiv2 does, and Apple's; any other note is read as a plain directory.
void DescribeLayout(Note& note, ByteSpan head, std::string_view make) {
  const bool order = note.Block.BigEndian;
  const auto set = [&](const char* group, std::size_t ifd, bool fromNote, bool big) {
    note.Group = group;
    note.Ifd = note.Start + ifd;
    note.Base = fromNote ? note.Start : 0;
    note.BigEndian = big;
    note.Known = true;
  };
  if (Begins(head, std::string_view("Nikon\0", 6))) {
    const bool big = OrderAt(head, 10, order);
    if (head.size() >= 18 && HasTiffHeader(head.subspan(10)) && Number16(head.data() + 12, big) == 42) {
      set("Nikon3", 10 + Number32(head.data() + 14, big), true, big);
      note.Base = note.Start + 10;
    } else {
      set("Nikon2", 8, false, order);
    }
  } else if (Begins(head, std::string_view("OLYMPUS\0", 8))) {
    set("Olympus2", 12, true, OrderAt(head, 8, order));
  } else if (Begins(head, std::string_view("OM SYSTEM\0\0\0", 12))) {
    set("Olympus2", 16, true, OrderAt(head, 12, order));
  } else if (Begins(head, std::string_view("OLYMP\0", 6))) {
    set("Olympus", 8, false, order);
  } else if (Begins(head, "FUJIFILM") && head.size() >= 12) {
    set("Fujifilm", Number32(head.data() + 8, false), true, false);
  } else if (Begins(head, std::string_view("PENTAX \0", 8))) {
    set("Pentax", 10, true, order);
  } else if (Begins(head, std::string_view("AOC\0", 4))) {
    set("Pentax", 6, false, order);
  } else if (Begins(head, std::string_view("Panasonic\0", 10))) {
    set("Panasonic", 12, false, order);
  } else if (Begins(head, std::string_view("SONY DSC \0", 10))) {
    set("Sony1", 12, false, order);
  } else if (Begins(head, std::string_view("SIGMA\0\0\0", 8)) || Begins(head, std::string_view("FOVEON\0\0", 8))) {
    set("Sigma", 10, false, order);
  } else if (Begins(head, std::string_view("QVC\0\0\0", 6))) {
    set("Casio2", 6, false, true);
  } else if (Begins(head, std::string_view("Apple iOS\0", 10))) {
    set("", 14, true, OrderAt(head, 12, true));
  } else if (make.starts_with("Canon")) {
    set("Canon", 0, false, order);
  } else if (make.starts_with("KONICA MINOLTA") || make.starts_with("Minolta")) {
    set("Minolta", 0, false, order);
  } else if (make.starts_with("NIKON")) {
    set("Nikon1", 0, false, order);
  } else if (make.starts_with("SAMSUNG")) {
    set("Samsung2", 0, true, order);
  } else if (make.starts_with("SONY")) {
    set("Sony2", 0, false, order);
  } else if (make.starts_with("CASIO")) {
    set("Casio", 0, false, order);
  } else {
    set("", 0, false, order);
    note.Known = false;
  }
}

// The maker note of a TIFF structure: IFD0, its EXIF directory, tag 0x927c.
std::optional<Note> FindNote(const TiffBlock& block) {
  const auto header = ReadBlock(block, 0, 8);
  if (header.empty()) return std::nullopt;
  const auto first = ReadDirectory(block, Number32(header.data() + 4, block.BigEndian), block.BigEndian, 0);
  if (!first) return std::nullopt;
  const Entry* exif = FindEntry(*first, 0x8769);
  if (!exif || (exif->Type != typeLong && exif->Type != typeIfd)) return std::nullopt;
  const auto exifEntries = ReadDirectory(block, exif->Number, block.BigEndian, 0);
  if (!exifEntries) return std::nullopt;
  const Entry* found = FindEntry(*exifEntries, 0x927c);
  if (!found || found->ValueSize <= 4) return std::nullopt;
  std::string make;
  if (const Entry* makeEntry = FindEntry(*first, 0x010f); makeEntry && makeEntry->Type == 2) {
    const auto text = ReadBlock(block, makeEntry->ValueAt, makeEntry->ValueSize);
    make.assign(text.begin(), std::find(text.begin(), text.end(), 0));
  }
  Note note;
  note.Block = block;
  note.Start = found->ValueAt;
  note.Size = found->ValueSize;
  const auto head = ReadBlock(block, note.Start, std::min<std::size_t>(note.Size, 18));
  DescribeLayout(note, head, make);
  // Headers do not always tell the byte order (Exiv2 writes "MM" after "AOC\0" whatever the order).
  const auto count = ReadBlock(block, note.Ifd, 2);
  if (count.size() == 2) {
    const unsigned entries = Number16(count.data(), note.BigEndian);
    if (entries == 0 || entries > maxEntries) note.BigEndian = !note.BigEndian;
  }
  return note;
}

std::string Hex(unsigned number) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", number);
  return text;
}

// An entry's key as Exiv2 spells it, or the tag number within the sub-directory.
std::string KeyOf(const std::string& group, unsigned tag) {
  if (!group.empty()) {
    try {
      return Exiv2::ExifKey(static_cast<std::uint16_t>(tag), group).key();
    } catch (const std::exception&) {
    }
  }
  return (group.empty() ? std::string("maker note") : group) + " tag " + Hex(tag);
}

bool KnownToExiv2(const std::string& group, unsigned tag) {
  if (group.empty()) return false;
  try {
    return Exiv2::ExifKey(static_cast<std::uint16_t>(tag), group).tagName().rfind("0x", 0) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Maker note entries that point somewhere: to a sub-directory (read as
// `SubGroup`), or to data of the length in entry `SizeTag`.
struct Pointer {
  const char* Group;
  unsigned Tag;
  const char* SubGroup;
  unsigned SizeTag;
};

const Pointer* FindPointer(const std::string& group, unsigned tag) {
  static const std::vector<Pointer> pointers = [] {
    std::vector<Pointer> list = {
        {"Nikon3", 0x0011, "NikonPreview", 0},   {"Nikon3", 0x0e10, "NikonScan", 0},
        {"Samsung2", 0x0035, "SamsungPreview", 0}, {"NikonPreview", 0x0201, nullptr, 0x0202},
        {"SamsungPreview", 0x0201, nullptr, 0x0202}, {"Olympus", 0x0088, nullptr, 0x0089},
        {"Olympus2", 0x0088, nullptr, 0x0089},   {"OlympusCs", 0x0101, nullptr, 0x0102},
        {"Minolta", 0x0088, nullptr, 0x0089},    {"Pentax", 0x0004, nullptr, 0x0003},
        {"Casio2", 0x0004, nullptr, 0x0003}};
    static const std::pair<unsigned, const char*> olympus[] = {
        {0x2010, "OlympusEq"},  {0x2020, "OlympusCs"},  {0x2030, "OlympusRd"},  {0x2031, "OlympusRd2"},
        {0x2040, "OlympusIp"},  {0x2050, "OlympusFi"},  {0x2100, "OlympusFe1"}, {0x2200, "OlympusFe2"},
        {0x2300, "OlympusFe3"}, {0x2400, "OlympusFe4"}, {0x2500, "OlympusFe5"}, {0x2600, "OlympusFe6"},
        {0x2700, "OlympusFe7"}, {0x2800, "OlympusFe8"}, {0x2900, "OlympusFe9"}, {0x3000, "OlympusRi"}};
    for (const char* group : {"Olympus", "Olympus2"})
      for (const auto& [tag, sub] : olympus) list.push_back({group, tag, sub, 0});
    return list;
  }();
  const auto found = std::find_if(pointers.begin(), pointers.end(),
                                  [&](const Pointer& p) { return p.Tag == tag && group == p.Group; });
  return found == pointers.end() ? nullptr : &*found;
}

class NoteComparison {
 public:
  NoteComparison(const Note& before, const Note& after, bool copied)
      : before_(before), after_(after), copied_(copied) {}

  bool Directory(std::size_t a, std::size_t b, const std::string& group, int depth, const std::string& where) {
    if (depth > maxDepth || !seen_.insert(a).second) return Fail(where + " is nested too deeply or loops");
    const auto left = ReadDirectory(before_.Block, a, before_.BigEndian, before_.Base);
    if (!left) return true;  // nothing readable to keep
    const auto right = ReadDirectory(after_.Block, b, after_.BigEndian, after_.Base);
    if (!right) return Fail(where + " can no longer be read");
    auto l = left->begin();
    auto r = right->begin();
    while (l != left->end() || r != right->end()) {
      if (r == right->end() || (l != left->end() && l->Tag < r->Tag)) return Fail(KeyOf(group, l->Tag) + " is missing");
      if (l == left->end() || r->Tag < l->Tag) return Fail(KeyOf(group, r->Tag) + " was added");
      if (!SameEntry(*l, *left, *r, *right, group, depth)) return false;
      ++l;
      ++r;
    }
    return true;
  }

  const std::string& Why() const { return why_; }

 private:
  bool Fail(std::string why) {
    if (why_.empty()) why_ = std::move(why);
    return false;
  }

  std::vector<unsigned char> Value(const Note& note, const Entry& entry) const {
    return ReadBlock(note.Block, entry.ValueAt, entry.ValueSize);
  }

  // The values of both entries, the byte order of each note taken into account.
  bool SameValues(const Entry& a, const Entry& b, const std::string& key) {
    auto left = Value(before_, a), right = Value(after_, b);
    if (before_.BigEndian != after_.BigEndian) {
      const std::size_t unit = UnitSize(a.Type);
      for (std::size_t i = 0; unit > 1 && i + unit <= right.size(); i += unit)
        std::reverse(right.begin() + static_cast<long>(i), right.begin() + static_cast<long>(i + unit));
    }
    if (left == right) return true;
    return Fail(key + " changed: " + ShownBytes(left) + " became " + ShownBytes(right));
  }

  bool SameEntry(const Entry& a, const std::vector<Entry>& left, const Entry& b, const std::vector<Entry>& right,
                 const std::string& group, int depth) {
    const std::string key = KeyOf(group, a.Tag);
    if (a.Type != b.Type || a.Count != b.Count)
      return Fail(key + " changed its type or count: " + std::to_string(a.Type) + "/" + std::to_string(a.Count) +
                  " became " + std::to_string(b.Type) + "/" + std::to_string(b.Count));
    if (a.Count != 1 || (a.Type != typeLong && a.Type != typeIfd)) return SameValues(a, b, key);
    const std::size_t target = before_.Base + a.Number, newTarget = after_.Base + b.Number;
    const bool inside = a.Number != 0 && target < before_.Block.Size;
    const Pointer* pointer = FindPointer(group, a.Tag);
    if (inside && (a.Type == typeIfd || (pointer && pointer->SubGroup)))
      return Directory(target, newTarget, pointer && pointer->SubGroup ? pointer->SubGroup : "",
                       depth + 1, "the sub-directory that " + key + " points to");
    if (pointer && pointer->SizeTag) {
      const Entry* size = FindEntry(left, pointer->SizeTag);
      const Entry* newSize = FindEntry(right, pointer->SizeTag);
      if (!size || !inside || size->Number > before_.Block.Size - target) return true;  // no data to keep
      if (!newSize || newSize->Number != size->Number || newTarget > after_.Block.Size ||
          size->Number > after_.Block.Size - newTarget ||
          !before_.Block.File->Same(before_.Block.Start + target, *after_.Block.File, after_.Block.Start + newTarget,
                                    size->Number))
        return Fail("the data that " + key + " points to changed");
      return true;
    }
    if (inside && !KnownToExiv2(group, a.Tag) && !InCopiedNote(target, newTarget))
      return Fail(key + " holds " + std::to_string(a.Number) +
                  ", which may point into the file; it is known neither as a pointer nor as a number, so what it "
                  "points to cannot be checked");
    return SameValues(a, b, key);
  }

  // A place inside a note that was copied as it was, at the same place within it.
  bool InCopiedNote(std::size_t target, std::size_t newTarget) const {
    return copied_ && target >= before_.Start && target - before_.Start < before_.Size &&
           newTarget >= after_.Start && target - before_.Start == newTarget - after_.Start;
  }

  const Note& before_;
  const Note& after_;
  bool copied_;
  std::set<std::size_t> seen_;
  std::string why_;
};

}  // namespace

std::optional<TiffBlock> FindTiffBlock(const FileBytes& file) {
  const ByteSpan head = file.Head();
  if (HasTiffHeader(head)) return TiffBlock{&file, 0, file.Size(), head[0] == 'M'};
  std::vector<JpegSegment> segments;
  std::size_t scan = 0;
  if (FindJpegScan(head, scan, &segments) != ScanSearch::Found) return std::nullopt;
  for (const JpegSegment& segment : segments) {
    const ByteSpan payload = head.subspan(segment.Payload, segment.PayloadLength);
    if (segment.Marker != 0xE1 || !StartsWith(payload, ExifSignature)) continue;
    const ByteSpan tiff = payload.subspan(ExifSignature.size());
    if (!HasTiffHeader(tiff)) return std::nullopt;
    return TiffBlock{&file, segment.Payload + ExifSignature.size(), tiff.size(), tiff[0] == 'M'};
  }
  return std::nullopt;
}

std::int32_t CompareMakerNotes(const TiffBlock& before, const TiffBlock& after, std::string& error) {
  const auto old = FindNote(before);
  if (!old) return TvkOk;
  const auto fresh = FindNote(after);
  if (!fresh) {
    error = "the maker note is gone";
    return TvkFailed;
  }
  const bool copied = old->Size == fresh->Size &&
                      before.File->Same(before.Start + old->Start, *after.File, after.Start + fresh->Start, old->Size);
  const bool moved = old->Start != fresh->Start;
  if (old->Group != fresh->Group || old->Known != fresh->Known) {
    error = "the maker note changed its kind";
    return TvkFailed;
  }
  const bool readable = ReadDirectory(before, old->Ifd, old->BigEndian, old->Base).has_value();
  if (!readable) {
    if (copied && !moved) return TvkOk;
    error = "the maker note, whose layout cannot be read, moved from offset " + std::to_string(old->Start) +
            " to " + std::to_string(fresh->Start) + " or changed, so the offsets in it cannot be checked";
    return TvkFailed;
  }
  NoteComparison comparison(*old, *fresh, copied);
  if (comparison.Directory(old->Ifd, fresh->Ifd, old->Group, 0, "the maker note")) return TvkOk;
  error = comparison.Why();
  return TvkFailed;
}

}  // namespace tvkmd
