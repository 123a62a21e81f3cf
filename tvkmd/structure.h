// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

// A look at a photo's TIFF structure (a TIFF-based file, or the EXIF block of a JPEG)
// before Exiv2 reads it or a save writes it. A structure that loops, or holds a great many
// directories, is refused before it is read. Exiv2 passes over a directory of more than
// 256 entries and reads the rest of the file without it, so saving such a photo would drop
// what it never read: a photo to be saved is refused, one that is only read is not.
namespace tvkmd {

// At most this many directories in one TIFF structure: cameras write a dozen. The check
// follows what Exiv2 follows: the chain from IFD0, the EXIF, GPS and sub-IFD pointers of
// IFD0 and the interoperability pointer of the EXIF directory.
inline constexpr int MaxTiffDirectories = 256;
// Exiv2 does not read a directory with more entries.
inline constexpr int MaxTiffEntries = 256;

// Reading: the photo is only read (a raw that gets a sidecar). Saving: it is to be written.
enum class TStructureUse { Reading, Saving };

// False, with the reason in `error`, when the structure loops or holds too many directories,
// and for a save also when it holds a directory with too many entries (which reading passes
// over as Exiv2 does). Files that are not TIFF-based or JPEG, and faults that Exiv2 passes
// over safely (offsets outside the file), are left to Exiv2.
bool TiffStructureSound(const std::string& path, std::string& error, TStructureUse use = TStructureUse::Saving);

}  // namespace tvkmd
