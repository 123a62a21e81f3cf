// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvkmd/filebytes.h"

// A TIFF structure read directory by directory, and its GPS directory and XMP
// packet changed without moving a byte: values are overwritten where they lie
// when the new ones fit there, otherwise new directories and values are
// appended at the end of the structure and the one pointer to them is patched.
// Maker notes, sub-directories, thumbnails, strips and tiles stay where they are.
namespace tvkmd {

// Where a TIFF structure lies in a file; its offsets count from `Start`.
struct TiffBlock {
  const FileBytes* File = nullptr;
  std::size_t Start = 0;
  std::size_t Size = 0;
  bool BigEndian = false;
};

// Whether the bytes begin with a TIFF header: TIFF (42) or a raw format that
// only changes the magic number (ORF "IIRO"/"MMOR" and "IIRS", RW2 "IIU").
bool HasTiffHeader(ByteSpan bytes);

inline constexpr unsigned TiffTypeLong = 4, TiffTypeIfd = 13;
inline constexpr unsigned TagGpsInfo = 0x8825, TagXmpPacket = 0x02bc;

// One directory entry as it lies in the block.
struct TiffEntry {
  unsigned Tag = 0;
  unsigned Type = 0;
  std::uint32_t Count = 0;
  std::size_t At = 0;            // its 12 bytes, in the block
  std::uint64_t ValueSize = 0;   // 0 for a type that TIFF does not define
  std::uint64_t ValueAt = 0;     // inside the entry when the value fits in 4 bytes; may lie outside the block
  std::uint32_t Number = 0;      // the value field read as SHORT or LONG, as the type says
  bool Inline() const { return ValueSize <= 4; }
};

struct TiffIfd {
  std::size_t At = 0;
  std::vector<TiffEntry> Entries;  // as they lie
  std::uint32_t Next = 0;
  std::size_t Size() const { return 2 + 12 * Entries.size() + 4; }
  const TiffEntry* Find(unsigned tag) const;
};

// Reads numbers and directories of one block; offsets of values count from `base`.
class TiffReader {
 public:
  explicit TiffReader(const TiffBlock& block) : block_(block) {}
  const TiffBlock& Block() const { return block_; }
  unsigned Number16(const unsigned char* p) const;
  std::uint32_t Number32(const unsigned char* p) const;
  // `length` bytes at `offset` of the block into `into`; false when they leave it.
  bool Read(std::uint64_t offset, unsigned char* into, std::size_t length) const;
  std::optional<std::uint32_t> FirstIfd() const;
  // The directory at `at`, nullopt when its entries leave the block; a
  // directory without room for its next pointer ends the chain.
  std::optional<TiffIfd> Ifd(std::uint64_t at, std::size_t base = 0) const;

 private:
  const TiffBlock& block_;
};

// The first byte past what the structure's directories, values, strips, tiles
// and thumbnail point to, walking IFD0's chain and the EXIF, GPS,
// interoperability and sub-image directories; nullopt when a directory cannot
// be read or the walk meets too many.
std::optional<std::uint64_t> ReferencedEnd(const TiffBlock& block);

// A tag to write: its TIFF type and count, its value in the block's byte order.
struct TiffTag {
  unsigned Tag = 0;
  unsigned Type = 0;
  std::uint32_t Count = 0;
  std::vector<unsigned char> Value;
};

// Bytes of the block overwritten where they lie.
struct TiffPatch {
  std::size_t At = 0;
  std::vector<unsigned char> Bytes;
};

// How a block changes: patches in ascending order, then bytes appended at its end.
struct TiffEdit {
  std::vector<TiffPatch> Patches;
  std::vector<unsigned char> Appended;
};

// The edit that sets the GPS tags `gps` (others in the GPS directory stay as
// they are) and, when `xmp` is set, makes it IFD0's XMP packet. When a
// directory must grow, it is appended; when IFD0 lacks the entry that points to
// it, a copy of IFD0 with that entry is appended and the header's pointer to
// IFD0 patched. Nullopt, with the reason in `why`, when IFD0 cannot be read,
// when something would have to be appended to a structure that points at or
// past its end, or when an offset would pass 4 GB.
std::optional<TiffEdit> EditTiff(const TiffBlock& block, const std::vector<TiffTag>& gps,
                                 const std::optional<std::vector<unsigned char>>& xmp, std::string& why);

// A new structure holding only IFD0 with the GPS directory and, when set, the XMP packet.
std::vector<unsigned char> NewTiff(const std::vector<TiffTag>& gps, const std::optional<std::vector<unsigned char>>& xmp,
                                   bool bigEndian);

// Where IFD0's XMP packet lies in the block (offset, size); nullopt when there is none.
std::optional<std::pair<std::size_t, std::size_t>> TiffXmpPacket(const TiffBlock& block);

// Where the structure allows its bytes to change, in the block: the header's
// pointer to IFD0, IFD0's GPS and XMP entries' value fields, the GPS
// directory's entries and their values, and the XMP packet. Each as (offset, size).
std::vector<std::pair<std::size_t, std::size_t>> TiffEditableRanges(const TiffBlock& block);

}  // namespace tvkmd
