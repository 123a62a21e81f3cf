// SPDX-License-Identifier: GPL-3.0-or-later
#include "tvkmd/iptcblock.h"

#include <algorithm>
#include <cstring>

namespace tvkmd {
namespace {

unsigned Big16(const unsigned char* p) { return unsigned(p[0]) << 8 | p[1]; }

std::string IptcName(unsigned record, unsigned dataset) {
  try {
    return Exiv2::IptcKey(static_cast<std::uint16_t>(dataset), static_cast<std::uint16_t>(record)).key();
  } catch (const std::exception&) {
    return "IPTC " + std::to_string(record) + ":" + std::to_string(dataset);
  }
}

bool SameBytes(ByteSpan a, ByteSpan b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Where the datasets end.
std::size_t DatasetsEnd(ByteSpan block) {
  const auto datasets = IptcDatasets(block);
  return datasets.empty() ? 0 : static_cast<std::size_t>(datasets.back().Value.data() - block.data()) +
                                    datasets.back().Value.size();
}

}  // namespace

std::vector<IptcDataset> IptcDatasets(ByteSpan block) {
  std::vector<IptcDataset> found;
  std::size_t at = 0;
  while (at + 5 <= block.size() && block[at] == 0x1C) {
    std::size_t length = Big16(block.data() + at + 3), header = 5;
    if (length & 0x8000) {  // extended: the length of the length, then the length
      const std::size_t bytes = length & 0x7FFF;
      if (bytes > 4 || at + 5 + bytes > block.size()) break;
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | block[at + 5 + i];
      header += bytes;
    }
    if (length > block.size() - at - header) break;
    found.push_back({block[at + 1], block[at + 2], block.subspan(at + header, length)});
    at += header + length;
  }
  return found;
}

bool SameDatasets(const std::vector<IptcDataset>& a, const std::vector<IptcDataset>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const IptcDataset& x, const IptcDataset& y) {
    return x.Record == y.Record && x.Dataset == y.Dataset && SameBytes(x.Value, y.Value);
  });
}

std::string IptcDifference(ByteSpan before, ByteSpan after) {
  const auto left = IptcDatasets(before), right = IptcDatasets(after);
  for (std::size_t i = 0; i < left.size() || i < right.size(); ++i) {
    if (i >= right.size())
      return IptcName(left[i].Record, left[i].Dataset) + " " + ShownBytes(left[i].Value) + " is missing";
    if (i >= left.size())
      return IptcName(right[i].Record, right[i].Dataset) + " " + ShownBytes(right[i].Value) + " was added";
    const IptcDataset &a = left[i], &b = right[i];
    if (a.Record != b.Record || a.Dataset != b.Dataset)
      return IptcName(a.Record, a.Dataset) + " " + ShownBytes(a.Value) + " became " + IptcName(b.Record, b.Dataset) +
             " " + ShownBytes(b.Value);
    if (!SameBytes(a.Value, b.Value))
      return IptcName(a.Record, a.Dataset) + " changed: " + ShownBytes(a.Value) + " became " + ShownBytes(b.Value);
  }
  return {};
}

std::vector<unsigned char> IptcNaaBlock(const Exiv2::Image& image) {
  const Exiv2::ExifData& exif = image.exifData();
  const auto found = exif.findKey(Exiv2::ExifKey("Exif.Image.IPTCNAA"));
  if (found == exif.end() || found->size() <= 0) return {};
  std::vector<unsigned char> bytes(static_cast<std::size_t>(found->size()));
  // Numbers as the file holds them: the record is bytes whatever its type says.
  found->copy(bytes.data(), image.byteOrder() == Exiv2::invalidByteOrder ? Exiv2::bigEndian : image.byteOrder());
  return bytes;
}

std::optional<Exiv2::IptcData> IptcAsRead(ByteSpan block) {
  const auto datasets = IptcDatasets(block);
  const std::size_t end = DatasetsEnd(block);
  if (datasets.empty() || !std::all_of(block.begin() + static_cast<long>(end), block.end(), [](unsigned char c) {
        return c == 0;
      }))
    return std::nullopt;
  Exiv2::IptcData data;
  for (const IptcDataset& dataset : datasets) {
    Exiv2::DataValue value(dataset.Value.data(), static_cast<long>(dataset.Value.size()));
    if (data.add(Exiv2::IptcKey(static_cast<std::uint16_t>(dataset.Dataset), static_cast<std::uint16_t>(dataset.Record)),
                 &value) != 0)
      return std::nullopt;
  }
  // Exiv2 orders the datasets by record when it writes them.
  const Exiv2::DataBuf encoded = Exiv2::IptcParser::encode(data);
  if (!SameDatasets(IptcDatasets({encoded.pData_, static_cast<std::size_t>(encoded.size_)}), datasets)) return std::nullopt;
  return data;
}

}  // namespace tvkmd
