// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tvkmd/filebytes.h"
#include "tvkmd/tiffedit.h"

// The TIFF structure of a photo read entry by entry, for the maker note: Exiv2
// writes a maker note anew from the tags it decoded and keeps an entry it does
// not know as a number, so data that such an entry points to is lost without a
// trace in the tags Exiv2 reads back.
namespace tvkmd {

// The TIFF structure of a TIFF-based file, or of a JPEG's EXIF segment, chosen by
// the content; nullopt for any other file.
std::optional<TiffBlock> FindTiffBlock(const FileBytes& file);

// TvkOk when the maker note of `after` holds every entry of the one in `before`
// with the same value, sub-directories and data that entries point to compared
// by the bytes pointed to. An entry that may point into the file but is known
// neither as a pointer nor as a number, in a note that was not copied as it
// was, fails: its data cannot be checked. `error` says which entry differed
// and how.
std::int32_t CompareMakerNotes(const TiffBlock& before, const TiffBlock& after, std::string& error);

}  // namespace tvkmd
