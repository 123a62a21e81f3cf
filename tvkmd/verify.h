// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tvkmd/fileedit.h"
#include "tvkmd/filebytes.h"
#include "tvkmd/jpegsegments.h"
#include "tvkmd/minimalwrite.h"

namespace Exiv2 {
class Image;
}

// Reading a saved file back before it replaces the original: Exiv2 has damaged
// maker notes and raw data while writing unrelated tags, and has reported
// writes that saved nothing.
namespace tvkmd {

// The edit a written file was made by, and the ranges of the original that a
// geotag may change.
struct EditProof {
  const FileEdit& Edit;
  const std::vector<EditableRange>& Allowed;
};

// TvkOk when the file `written` (open for reading) holds what saving `intended`
// over `original` must give, and the XMP packet as read when `keepXmpPacket`
// (one that could not be parsed, which Exiv2 would drop):
// every metadatum of `intended` with the same value (tags that locate data in
// the file compared by the data they point to), nothing else; the maker note's
// entries, those that point to sub-directories or data compared by what they
// point to; a JPEG's comments and IPTC block, and a TIFF's IPTC-NAA record, byte
// for byte unless `intended` changes them; an empty XMP property may be left
// out; and the original's image data (a JPEG's scans, the strips and tiles of a
// TIFF-based file, a JPEG 2000 codestream, a Photoshop file's layers and image)
// byte for byte. With `proof`, also that each of the edit's splices lies in
// one of the ranges allowed, that the written file holds what they put there,
// and that every other byte is the original's. How a file is read is chosen by
// its content. Otherwise TvkFailed with the first difference, before and
// after, in `error`.
std::int32_t CheckWritten(const Exiv2::Image& intended, bool keepXmpPacket, const FileBytes& original, int written,
                          std::string& error, const EditProof* proof = nullptr);

// The same for an XMP sidecar, which Exiv2 writes with the EXIF and IPTC tags
// of `intended` turned into XMP properties.
std::int32_t CheckWrittenSidecar(const Exiv2::Image& intended, int written, std::string& error);

}  // namespace tvkmd
