// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tvkmd/fileedit.h"
#include "tvkmd/filebytes.h"
#include "tvkmd/xmpedit.h"

namespace Exiv2 {
class Value;
}

// The geotag written as the original with a few byte ranges replaced: chosen
// by the file's content, a JPEG's EXIF and XMP segments, a TIFF structure's GPS
// directory and XMP packet, a Photoshop file's EXIF and XMP resources and a
// JPEG 2000 file's EXIF and XMP boxes change, and every other byte stays where
// it was. Anything else goes to the writer that rewrites the whole metadata.
namespace tvkmd {

// What a save changes: GPS tags (number and value) and EXIF properties of the XMP packet.
struct GeoChanges {
  std::vector<std::pair<unsigned, const Exiv2::Value*>> Gps;
  std::vector<XmpProperty> Xmp;
};

// The original's first bytes must reach past a JPEG's first scan. Nullopt,
// with the reason in `why`, when the change cannot be written that way.
std::optional<FileEdit> PlanGeotag(const FileBytes& original, const GeoChanges& changes, std::string& why);

// A byte range of the original that a geotag may change; a resizable one may
// also change its length (a zero-length one at a place where bytes may be inserted).
struct EditableRange {
  std::size_t Offset = 0;
  std::size_t Length = 0;
  bool Resizable = false;
};

// Where a geotag may change the original, as its structure says: in a JPEG the
// EXIF segment's length, GPS directory and pointers and its end, the XMP
// segment, and the places new segments go; in a TIFF structure the header's
// pointer to IFD0, IFD0's GPS and XMP entries, the GPS directory with its values,
// the XMP packet and the end; in a Photoshop file and a JPEG 2000 file the
// same within their EXIF resource or box, their XMP one, the lengths that hold
// them and the place new ones go.
std::vector<EditableRange> EditableRanges(const FileBytes& original);

// Whether saves use the writer that rewrites all metadata through Exiv2,
// for comparing the two writers; the choice holds for the whole process.
void UseExiv2Writer(bool use);
bool Exiv2WriterChosen();

// How this thread's last save of a photo was written: by the minimal writer,
// or by Exiv2 with the reason the minimal writer gave.
struct SaveMethod {
  bool Minimal = false;
  std::string FallbackReason;
};
const SaveMethod& LastSaveMethod();
void SetLastSaveMethod(SaveMethod method);

}  // namespace tvkmd
