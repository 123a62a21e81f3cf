// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <exiv2/exiv2.hpp>

#include <optional>
#include <vector>

#include "tvkmd/filebytes.h"

// The IPTC block as its datasets lie in the file. Exiv2 parses each value and
// writes it anew from what it parsed (a time without zone gains one, a second
// character set record is dropped), so the block is compared, and put back, as
// bytes.
namespace tvkmd {

struct IptcDataset {
  unsigned Record;
  unsigned Dataset;
  ByteSpan Value;
};

// The datasets of a block; reading stops at the first byte that begins none.
std::vector<IptcDataset> IptcDatasets(ByteSpan block);
bool SameDatasets(const std::vector<IptcDataset>& a, const std::vector<IptcDataset>& b);
// What differs first between two blocks, dataset by dataset, with the values
// before and after; empty when the datasets are the same.
std::string IptcDifference(ByteSpan before, ByteSpan after);

// The IPTC-NAA record of a TIFF-based file (tag 0x83bb) as bytes; empty when there is none.
std::vector<unsigned char> IptcNaaBlock(const Exiv2::Image& image);

// IPTC data that Exiv2 writes back as exactly the datasets of `block`, each
// value kept as bytes; nullopt when Exiv2 would not (a dataset it keeps once
// given twice, or bytes after the datasets other than padding).
std::optional<Exiv2::IptcData> IptcAsRead(ByteSpan block);

}  // namespace tvkmd
