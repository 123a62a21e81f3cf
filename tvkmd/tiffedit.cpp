// SPDX-License-Identifier: GPL-3.0-or-later
#include "tvkmd/tiffedit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace tvkmd {
namespace {

// More directories than any camera writes; the walk stops there.
constexpr std::size_t maxDirectories = 256;
// Longer lists of strips or sub-directories are not read.
constexpr std::uint32_t maxListed = 1u << 24;
constexpr std::uint64_t fourGigabytes = 0xFFFFFFFFull;
// Appended directories and values begin on this boundary.
constexpr std::size_t alignment = 4;

std::uint64_t TypeSize(unsigned type) {
  static constexpr std::uint64_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < std::size(sizes) ? sizes[type] : 0;
}

void Put16(std::vector<unsigned char>& out, std::size_t at, unsigned value, bool big) {
  out[at + (big ? 0 : 1)] = static_cast<unsigned char>(value >> 8);
  out[at + (big ? 1 : 0)] = static_cast<unsigned char>(value);
}

void Put32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t value, bool big) {
  Put16(out, at + (big ? 0 : 2), value >> 16, big);
  Put16(out, at + (big ? 2 : 0), value & 0xFFFF, big);
}

std::vector<unsigned char> Bytes32(std::uint32_t value, bool big) {
  std::vector<unsigned char> bytes(4);
  Put32(bytes, 0, value, big);
  return bytes;
}

// A directory entry to write: one of the original's as its 12 bytes, or a new tag.
struct Item {
  unsigned Tag;
  std::array<unsigned char, 12> Raw{};
  const TiffTag* Fresh = nullptr;
};

// Bytes appended after a block of `base` bytes: directories and values, each aligned.
class Appender {
 public:
  Appender(std::size_t base, bool big) : base_(base), big_(big) {}
  std::vector<unsigned char>& Bytes() { return bytes_; }
  std::uint64_t End() const { return base_ + bytes_.size(); }

  std::uint64_t Add(const std::vector<unsigned char>& value) {
    Align();
    const std::uint64_t at = End();
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return at;
  }

  // A directory of `items` sorted by tag, its longer new values after it.
  std::uint64_t AddIfd(std::vector<Item> items, std::uint32_t next) {
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.Tag < b.Tag; });
    Align();
    const std::uint64_t at = End();
    const std::size_t start = bytes_.size();
    bytes_.resize(start + 2 + 12 * items.size() + 4, 0);
    Put16(bytes_, start, static_cast<unsigned>(items.size()), big_);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::size_t entry = start + 2 + 12 * i;
      const Item& item = items[i];
      if (!item.Fresh) {
        std::copy(item.Raw.begin(), item.Raw.end(), bytes_.begin() + static_cast<long>(entry));
        continue;
      }
      Put16(bytes_, entry, item.Tag, big_);
      Put16(bytes_, entry + 2, item.Fresh->Type, big_);
      Put32(bytes_, entry + 4, item.Fresh->Count, big_);
      if (item.Fresh->Value.size() <= 4) {
        std::copy(item.Fresh->Value.begin(), item.Fresh->Value.end(), bytes_.begin() + static_cast<long>(entry + 8));
      } else {
        const std::uint64_t valueAt = Add(item.Fresh->Value);
        Put32(bytes_, entry + 8, static_cast<std::uint32_t>(valueAt), big_);
      }
    }
    Put32(bytes_, start + 2 + 12 * items.size(), next, big_);
    return at;
  }

 private:
  void Align() {
    while (End() % alignment) bytes_.push_back(0);
  }

  std::size_t base_;
  bool big_;
  std::vector<unsigned char> bytes_;
};

Item FreshItem(const TiffTag& tag) { return Item{tag.Tag, {}, &tag}; }

// An entry whose value field holds an offset.
Item PointerItem(unsigned tag, unsigned type, std::uint32_t count, std::uint32_t offset, bool big) {
  std::vector<unsigned char> fields(12, 0);
  Put16(fields, 0, tag, big);
  Put16(fields, 2, type, big);
  Put32(fields, 4, count, big);
  Put32(fields, 8, offset, big);
  Item item{tag, {}, nullptr};
  std::copy(fields.begin(), fields.end(), item.Raw.begin());
  return item;
}

std::optional<Item> RawItem(const TiffReader& reader, const TiffEntry& entry) {
  Item item{entry.Tag, {}, nullptr};
  if (!reader.Read(entry.At, item.Raw.data(), 12)) return std::nullopt;
  return item;
}

// The numbers an entry lists (SHORT or LONG), at most `limit`; empty when unreadable.
std::vector<std::uint32_t> Numbers(const TiffReader& reader, const TiffEntry& entry) {
  if ((entry.Type != 3 && entry.Type != TiffTypeLong && entry.Type != TiffTypeIfd) || entry.Count == 0 ||
      entry.Count > maxListed)
    return {};
  if (entry.Count == 1) return {entry.Number};
  std::vector<unsigned char> bytes(entry.ValueSize);
  if (!reader.Read(entry.ValueAt, bytes.data(), bytes.size())) return {};
  std::vector<std::uint32_t> numbers(entry.Count);
  for (std::uint32_t i = 0; i < entry.Count; ++i)
    numbers[i] = entry.Type == 3 ? reader.Number16(bytes.data() + 2 * i) : reader.Number32(bytes.data() + 4 * i);
  return numbers;
}

bool IsPointer(const TiffEntry& entry) {
  return entry.Type == TiffTypeLong || entry.Type == TiffTypeIfd;
}

// Whether each tag can take the place of the entry of its number: present once,
// its value fitting where the old one lies.
bool FitsInPlace(const TiffIfd& ifd, const std::vector<TiffTag>& tags, std::size_t blockSize) {
  return std::all_of(tags.begin(), tags.end(), [&](const TiffTag& tag) {
    const auto same = std::count_if(ifd.Entries.begin(), ifd.Entries.end(),
                                    [&](const TiffEntry& entry) { return entry.Tag == tag.Tag; });
    const TiffEntry* entry = ifd.Find(tag.Tag);
    if (same != 1 || entry->ValueSize == 0) return false;
    if (tag.Value.size() <= 4) return true;
    return !entry->Inline() && entry->ValueSize >= tag.Value.size() && entry->ValueAt <= blockSize &&
           entry->ValueSize <= blockSize - entry->ValueAt;
  });
}

}  // namespace

bool HasTiffHeader(ByteSpan bytes) {
  if (bytes.size() < 8) return false;
  const bool big = bytes[0] == 'M' && bytes[1] == 'M';
  if (!big && !(bytes[0] == 'I' && bytes[1] == 'I')) return false;
  const unsigned magic = big ? (bytes[2] << 8 | bytes[3]) : (bytes[3] << 8 | bytes[2]);
  return magic == 42 || magic == 0x4F52 || magic == 0x5352 || magic == 0x55;
}

const TiffEntry* TiffIfd::Find(unsigned tag) const {
  const auto found = std::find_if(Entries.begin(), Entries.end(), [tag](const TiffEntry& e) { return e.Tag == tag; });
  return found == Entries.end() ? nullptr : &*found;
}

unsigned TiffReader::Number16(const unsigned char* p) const {
  return block_.BigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

std::uint32_t TiffReader::Number32(const unsigned char* p) const {
  const std::uint32_t high = Number16(block_.BigEndian ? p : p + 2), low = Number16(block_.BigEndian ? p + 2 : p);
  return high << 16 | low;
}

bool TiffReader::Read(std::uint64_t offset, unsigned char* into, std::size_t length) const {
  if (offset > block_.Size || length > block_.Size - offset) return false;
  if (length == 0) return true;
  const unsigned char* at = block_.File->At(block_.Start + static_cast<std::size_t>(offset), length, into);
  if (!at) return false;
  if (at != into) std::memcpy(into, at, length);
  return true;
}

std::optional<std::uint32_t> TiffReader::FirstIfd() const {
  unsigned char header[8];
  if (!Read(0, header, 8)) return std::nullopt;
  return Number32(header + 4);
}

std::optional<TiffIfd> TiffReader::Ifd(std::uint64_t at, std::size_t base) const {
  unsigned char count[2];
  if (!Read(at, count, 2)) return std::nullopt;
  const unsigned entries = Number16(count);
  std::vector<unsigned char> bytes(12u * entries + 4);
  TiffIfd ifd;
  ifd.At = static_cast<std::size_t>(at);
  if (!Read(at + 2, bytes.data(), bytes.size())) {
    if (!Read(at + 2, bytes.data(), 12u * entries)) return std::nullopt;
    std::fill(bytes.end() - 4, bytes.end(), 0);
  }
  ifd.Entries.reserve(entries);
  for (unsigned i = 0; i < entries; ++i) {
    const unsigned char* raw = bytes.data() + 12u * i;
    TiffEntry entry;
    entry.Tag = Number16(raw);
    entry.Type = Number16(raw + 2);
    entry.Count = Number32(raw + 4);
    entry.At = ifd.At + 2 + 12u * i;
    entry.ValueSize = TypeSize(entry.Type) * entry.Count;
    entry.Number = entry.Type == 3 ? Number16(raw + 8) : Number32(raw + 8);
    entry.ValueAt = entry.Inline() ? entry.At + 8 : std::uint64_t{base} + Number32(raw + 8);
    ifd.Entries.push_back(entry);
  }
  ifd.Next = Number32(bytes.data() + 12u * entries);
  return ifd;
}

std::optional<std::uint64_t> ReferencedEnd(const TiffBlock& block) {
  const TiffReader reader(block);
  const auto first = reader.FirstIfd();
  if (!first) return std::nullopt;
  std::uint64_t end = 8;
  const auto reach = [&end](std::uint64_t offset, std::uint64_t length) {
    end = std::max(end, offset + std::max<std::uint64_t>(length, 1));
  };
  // Directories to read, and whether their next pointers count.
  std::vector<std::pair<std::uint64_t, bool>> pending = {{*first, true}};
  std::set<std::uint64_t> seen;
  static constexpr std::pair<unsigned, unsigned> data[] = {{0x0111, 0x0117}, {0x0144, 0x0145}, {0x0201, 0x0202}};
  while (!pending.empty()) {
    const auto [at, chain] = pending.back();
    pending.pop_back();
    if (!seen.insert(at).second) continue;
    if (seen.size() > maxDirectories) return std::nullopt;
    const auto ifd = reader.Ifd(at);
    if (!ifd) return std::nullopt;
    reach(at, ifd->Size());
    for (const TiffEntry& entry : ifd->Entries) {
      if (!entry.Inline()) reach(entry.ValueAt, entry.ValueSize);
      const bool subDirectory = entry.Tag == 0x8769 || entry.Tag == TagGpsInfo || entry.Tag == 0xA005 ||
                                entry.Tag == 0x014A;
      if (subDirectory && IsPointer(entry)) {
        const auto offsets = Numbers(reader, entry);
        if (offsets.empty() && entry.Count > 0) return std::nullopt;
        for (const std::uint32_t offset : offsets)
          if (offset != 0) pending.emplace_back(offset, entry.Tag == 0x014A);
      }
      for (const auto& [offsetsTag, sizesTag] : data) {
        if (entry.Tag != offsetsTag) continue;
        const TiffEntry* sizes = ifd->Find(sizesTag);
        const auto offsets = Numbers(reader, entry);
        const auto lengths = sizes ? Numbers(reader, *sizes) : std::vector<std::uint32_t>{};
        if (offsets.size() != entry.Count) return std::nullopt;
        for (std::size_t i = 0; i < offsets.size(); ++i) reach(offsets[i], i < lengths.size() ? lengths[i] : 0);
      }
    }
    if (chain && ifd->Next != 0) pending.emplace_back(ifd->Next, true);
  }
  return end;
}

std::optional<std::pair<std::size_t, std::size_t>> TiffXmpPacket(const TiffBlock& block) {
  const TiffReader reader(block);
  const auto first = reader.FirstIfd();
  const auto ifd0 = first ? reader.Ifd(*first) : std::nullopt;
  const TiffEntry* packet = ifd0 ? ifd0->Find(TagXmpPacket) : nullptr;
  if (!packet || packet->Inline() || packet->ValueAt > block.Size || packet->ValueSize > block.Size - packet->ValueAt)
    return std::nullopt;
  return std::pair{static_cast<std::size_t>(packet->ValueAt), static_cast<std::size_t>(packet->ValueSize)};
}

std::optional<TiffEdit> EditTiff(const TiffBlock& block, const std::vector<TiffTag>& gps,
                                 const std::optional<std::vector<unsigned char>>& xmp, std::string& why) {
  const auto fail = [&why](const char* reason) -> std::optional<TiffEdit> {
    why = reason;
    return std::nullopt;
  };
  const TiffReader reader(block);
  const bool big = block.BigEndian;
  const auto first = reader.FirstIfd();
  const auto ifd0 = first ? reader.Ifd(*first) : std::nullopt;
  if (!ifd0) return fail("its first TIFF directory cannot be read");
  if (xmp && xmp->size() <= 4) return fail("the XMP packet is too short");
  TiffEdit edit;
  Appender appender(block.Size, big);
  // IFD0's entries as they are to be: changed ones, then added ones.
  std::vector<Item> changedInIfd0, addedToIfd0;
  const auto patch = [&](std::size_t at, std::vector<unsigned char> bytes) { edit.Patches.push_back({at, std::move(bytes)}); };

  if (!gps.empty()) {
    const TiffEntry* pointer = ifd0->Find(TagGpsInfo);
    const bool usable = pointer && IsPointer(*pointer) && pointer->Count == 1;
    if (pointer && !usable) return fail("the GPS directory's pointer is no offset");
    const auto old = usable ? reader.Ifd(pointer->Number) : std::nullopt;
    if (old && FitsInPlace(*old, gps, block.Size)) {
      for (const TiffTag& tag : gps) {
        const TiffEntry& entry = *old->Find(tag.Tag);
        std::vector<unsigned char> fields(10, 0);
        Put16(fields, 0, tag.Type, big);
        Put32(fields, 2, tag.Count, big);
        if (tag.Value.size() <= 4) {
          std::copy(tag.Value.begin(), tag.Value.end(), fields.begin() + 6);
          // A longer value that no entry points to any more keeps no trace of the old position.
          if (!entry.Inline() && entry.ValueAt <= block.Size && entry.ValueSize <= block.Size - entry.ValueAt)
            patch(static_cast<std::size_t>(entry.ValueAt), std::vector<unsigned char>(entry.ValueSize, 0));
        } else {
          if (!reader.Read(entry.At + 8, fields.data() + 6, 4)) return fail("a GPS entry cannot be read");
          std::vector<unsigned char> value = tag.Value;
          value.resize(static_cast<std::size_t>(entry.ValueSize), 0);
          patch(static_cast<std::size_t>(entry.ValueAt), std::move(value));
        }
        patch(entry.At + 2, std::move(fields));
      }
    } else {
      std::vector<Item> items;
      for (const TiffTag& tag : gps) items.push_back(FreshItem(tag));
      for (const TiffEntry& entry : old ? old->Entries : std::vector<TiffEntry>{}) {
        if (std::any_of(gps.begin(), gps.end(), [&](const TiffTag& tag) { return tag.Tag == entry.Tag; })) continue;
        const auto item = RawItem(reader, entry);
        if (!item) return fail("a GPS entry cannot be read");
        items.push_back(*item);
      }
      const auto at = static_cast<std::uint32_t>(appender.AddIfd(std::move(items), 0));
      (usable ? changedInIfd0 : addedToIfd0).push_back(PointerItem(TagGpsInfo, usable ? pointer->Type : TiffTypeLong, 1, at, big));
    }
  }

  if (xmp) {
    const TiffEntry* packet = ifd0->Find(TagXmpPacket);
    const bool bytes = packet && (packet->Type == 1 || packet->Type == 7);
    const auto count = static_cast<std::uint32_t>(xmp->size());
    if (bytes && !packet->Inline() && xmp->size() <= packet->ValueSize && packet->ValueAt <= block.Size &&
        packet->ValueSize <= block.Size - packet->ValueAt) {
      std::vector<unsigned char> value = *xmp;
      value.resize(static_cast<std::size_t>(packet->ValueSize), 0);
      patch(static_cast<std::size_t>(packet->ValueAt), std::move(value));
      changedInIfd0.push_back(PointerItem(TagXmpPacket, packet->Type, count, packet->Number, big));
    } else {
      const auto at = static_cast<std::uint32_t>(appender.Add(*xmp));
      (packet ? changedInIfd0 : addedToIfd0).push_back(PointerItem(TagXmpPacket, bytes ? packet->Type : 1, count, at, big));
    }
  }

  const auto changed = [&](const TiffEntry& entry) -> const Item* {
    const auto found = std::find_if(changedInIfd0.begin(), changedInIfd0.end(),
                                    [&](const Item& item) { return item.Tag == entry.Tag; });
    return found == changedInIfd0.end() ? nullptr : &*found;
  };
  if (addedToIfd0.empty()) {
    for (const TiffEntry& entry : ifd0->Entries)
      if (const Item* item = changed(entry)) patch(entry.At, std::vector<unsigned char>(item->Raw.begin(), item->Raw.end()));
  } else {
    // The old IFD0 stays as it is, no longer pointed to.
    std::vector<Item> items = addedToIfd0;
    for (const TiffEntry& entry : ifd0->Entries) {
      const Item* item = changed(entry);
      const auto raw = item ? std::optional<Item>(*item) : RawItem(reader, entry);
      if (!raw) return fail("an entry of the first TIFF directory cannot be read");
      items.push_back(*raw);
    }
    const auto at = static_cast<std::uint32_t>(appender.AddIfd(std::move(items), ifd0->Next));
    patch(4, Bytes32(at, big));
  }

  if (!appender.Bytes().empty()) {
    const auto end = ReferencedEnd(block);
    if (!end) return fail("its TIFF structure cannot be followed to its end, so nothing may be appended to it");
    if (*end > block.Size)
      return fail("its TIFF structure points to data at or past its end, which appended bytes would take the place of");
    if (appender.End() > fourGigabytes) return fail("an appended offset would pass 4 GB");
  }
  std::sort(edit.Patches.begin(), edit.Patches.end(), [](const TiffPatch& a, const TiffPatch& b) { return a.At < b.At; });
  for (std::size_t i = 0; i < edit.Patches.size(); ++i) {
    const TiffPatch& p = edit.Patches[i];
    if (p.At > block.Size || p.Bytes.size() > block.Size - p.At) return fail("a changed value lies outside the TIFF structure");
    if (i > 0 && p.At < edit.Patches[i - 1].At + edit.Patches[i - 1].Bytes.size())
      return fail("values of the GPS directory overlap");
  }
  edit.Appended = std::move(appender.Bytes());
  return edit;
}

std::vector<unsigned char> NewTiff(const std::vector<TiffTag>& gps, const std::optional<std::vector<unsigned char>>& xmp,
                                   bool bigEndian) {
  Appender appender(0, bigEndian);
  std::vector<unsigned char>& bytes = appender.Bytes();
  bytes = {static_cast<unsigned char>(bigEndian ? 'M' : 'I'), static_cast<unsigned char>(bigEndian ? 'M' : 'I'), 0, 0,
           0, 0, 0, 0};
  Put16(bytes, 2, 42, bigEndian);
  std::vector<Item> pointers;
  if (!gps.empty()) {
    std::vector<Item> items;
    for (const TiffTag& tag : gps) items.push_back(FreshItem(tag));
    const std::uint64_t at = appender.AddIfd(std::move(items), 0);
    pointers.push_back(PointerItem(TagGpsInfo, TiffTypeLong, 1, static_cast<std::uint32_t>(at), bigEndian));
  }
  if (xmp) {
    const std::uint64_t at = appender.Add(*xmp);
    pointers.push_back(PointerItem(TagXmpPacket, 1, static_cast<std::uint32_t>(xmp->size()),
                                   static_cast<std::uint32_t>(at), bigEndian));
  }
  const std::uint64_t at = appender.AddIfd(std::move(pointers), 0);
  Put32(bytes, 4, static_cast<std::uint32_t>(at), bigEndian);
  return bytes;
}

std::vector<std::pair<std::size_t, std::size_t>> TiffEditableRanges(const TiffBlock& block) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges = {{4, 4}};
  const TiffReader reader(block);
  const auto first = reader.FirstIfd();
  const auto ifd0 = first ? reader.Ifd(*first) : std::nullopt;
  if (!ifd0) return ranges;
  const auto inBlock = [&](std::uint64_t at, std::uint64_t size) { return at <= block.Size && size <= block.Size - at; };
  if (const TiffEntry* pointer = ifd0->Find(TagGpsInfo)) {
    ranges.emplace_back(pointer->At + 8, 4);
    if (IsPointer(*pointer) && pointer->Count == 1) {
      if (const auto gps = reader.Ifd(pointer->Number)) {
        ranges.emplace_back(gps->At + 2, 12 * gps->Entries.size());
        for (const TiffEntry& entry : gps->Entries)
          if (!entry.Inline() && inBlock(entry.ValueAt, entry.ValueSize))
            ranges.emplace_back(static_cast<std::size_t>(entry.ValueAt), static_cast<std::size_t>(entry.ValueSize));
      }
    }
  }
  if (const TiffEntry* packet = ifd0->Find(TagXmpPacket)) {
    ranges.emplace_back(packet->At + 2, 10);
    if (!packet->Inline() && inBlock(packet->ValueAt, packet->ValueSize))
      ranges.emplace_back(static_cast<std::size_t>(packet->ValueAt), static_cast<std::size_t>(packet->ValueSize));
  }
  return ranges;
}

}  // namespace tvkmd
