// SPDX-License-Identifier: GPL-3.0-or-later
#include "tvkmd/verify.h"

#include <exiv2/exiv2.hpp>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tvkmd/iptcblock.h"
#include "tvkmd/makernote.h"
#include "tvkmd/safefile.h"
#include "tvkmd/tvkmd.h"

namespace tvkmd {
namespace {

bool SameBytes(ByteSpan a, ByteSpan b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

std::int32_t Differs(std::string& error, std::string what) {
  error = "the written file differs: " + std::move(what);
  return TvkFailed;
}

// What the check of an edit's ranges proved: the stretches of the original that
// the written file holds unchanged, and where.
class Proven {
 public:
  Proven() = default;
  explicit Proven(const FileEdit& edit) {
    std::size_t from = 0, to = 0;
    for (const Splice& splice : edit.Splices()) {
      stretches_.push_back({from, splice.Offset, to});
      to += splice.Offset - from + splice.Bytes.size();
      from = splice.Offset + splice.Length;
    }
    stretches_.push_back({from, edit.OriginalSize(), to});
  }

  // Whether `length` bytes at `offset` of the original equal those at `at` of the written file.
  bool Same(const FileBytes& original, std::size_t offset, const FileBytes& written, std::size_t at,
            std::size_t length) const {
    const bool proven = std::any_of(stretches_.begin(), stretches_.end(), [&](const Stretch& s) {
      return offset >= s.From && offset <= s.To && length <= s.To - offset && at == s.At + (offset - s.From);
    });
    return proven || original.Same(offset, written, at, length);
  }

 private:
  struct Stretch {
    std::size_t From, To, At;
  };
  std::vector<Stretch> stretches_;
};

// Every splice lies where the original allows a geotag to change it, the
// written file holds what the splices put there, and nothing else changed.
std::int32_t CheckRanges(const EditProof& proof, const FileBytes& original, const FileBytes& written,
                         std::string& error) {
  const FileEdit& edit = proof.Edit;
  for (const Splice& splice : edit.Splices()) {
    const bool allowed = std::any_of(proof.Allowed.begin(), proof.Allowed.end(), [&](const EditableRange& range) {
      return splice.Offset >= range.Offset && splice.Offset <= range.Offset + range.Length &&
             splice.Length <= range.Offset + range.Length - splice.Offset &&
             (range.Resizable || splice.Bytes.size() == splice.Length);
    });
    if (!allowed)
      return Differs(error, "bytes " + std::to_string(splice.Offset) + " to " +
                                std::to_string(splice.Offset + splice.Length) +
                                " would change, where a geotag changes nothing");
  }
  if (written.Size() != edit.NewSize() || original.Size() != edit.OriginalSize())
    return Differs(error, "its length is not that of the edit");
  std::size_t from = 0, to = 0;
  // The first byte of [from, end) that changed, halving the stretch that holds it.
  const auto changed = [&](std::size_t end) {
    std::size_t low = from, high = end;
    while (high - low > 1) {
      const std::size_t middle = low + (high - low) / 2;
      if (original.Same(low, written, to + (low - from), middle - low))
        low = middle;
      else
        high = middle;
    }
    std::size_t scan = 0;
    const bool image = FindJpegScan(original.Head(), scan) == ScanSearch::Found && low >= scan;
    return Differs(error, image ? "the image data changed at byte " + std::to_string(low)
                                : "byte " + std::to_string(low) + " of the original changed, where a geotag changes nothing");
  };
  const auto same = [&](std::size_t end) {
    const bool kept = original.Same(from, written, to, end - from);
    if (kept) to += end - from;
    return kept;
  };
  for (const Splice& splice : edit.Splices()) {
    const std::size_t at = to + (splice.Offset - from);
    if (!same(splice.Offset)) return changed(splice.Offset);
    std::vector<unsigned char> bytes(splice.Bytes.size());
    const unsigned char* got = bytes.empty() ? bytes.data() : written.At(at, bytes.size(), bytes.data());
    if (!got || !SameBytes({got, bytes.size()}, splice.Bytes))
      return Differs(error, "bytes " + std::to_string(at) + " to " + std::to_string(at + bytes.size()) +
                                " do not hold what was written there");
    to += splice.Bytes.size();
    from = splice.Offset + splice.Length;
  }
  if (!same(edit.OriginalSize())) return changed(edit.OriginalSize());
  return TvkOk;
}

unsigned Big16(const unsigned char* p) { return unsigned(p[0]) << 8 | p[1]; }
std::uint32_t Big32(const unsigned char* p) { return std::uint32_t(Big16(p)) << 16 | Big16(p + 2); }

// A Photoshop image resource: its id and its bytes, whole and without its header.
struct Resource {
  unsigned Id;
  ByteSpan Whole;
  ByteSpan Content;
};

// The image resources of a Photoshop block; what cannot be parsed stays one
// piece with id 0.
std::vector<Resource> Resources(ByteSpan data) {
  std::vector<Resource> found;
  std::size_t at = 0;
  while (at < data.size()) {
    const ByteSpan rest = data.subspan(at);
    const bool signature = StartsWith(rest, "8BIM") || StartsWith(rest, "AgHg") || StartsWith(rest, "PHUT") ||
                           StartsWith(rest, "DCSR");
    const std::size_t name = rest.size() >= 12 ? (rest[6] + 2u) & ~std::size_t{1} : 0;  // Pascal string, padded to even
    if (!signature || rest.size() < 12 || 6 + name + 4 > rest.size()) {
      found.push_back({0, rest, rest});
      break;
    }
    const std::size_t length = Big32(rest.data() + 6 + name);
    const std::size_t whole = std::min(rest.size(), 6 + name + 4 + length + (length & 1));
    const ByteSpan content = rest.subspan(6 + name + 4, std::min(length, rest.size() - (6 + name + 4)));
    found.push_back({Big16(rest.data() + 4), rest.first(whole), content});
    at += whole;
  }
  return found;
}

constexpr unsigned iptcResource = 0x0404;

// The resources other than IPTC (compared as metadata), each whole.
bool SameResources(ByteSpan a, ByteSpan b) {
  const auto besidesIptc = [](ByteSpan data) {
    std::vector<ByteSpan> kept;
    for (const Resource& resource : Resources(data))
      if (resource.Id != iptcResource) kept.push_back(resource.Whole);
    return kept;
  };
  const auto left = besidesIptc(a), right = besidesIptc(b);
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), SameBytes);
}

// What differs first between two Photoshop blocks, resource by resource.
std::string PhotoshopDifference(ByteSpan before, ByteSpan after) {
  const auto left = Resources(before), right = Resources(after);
  for (std::size_t i = 0; i < left.size() || i < right.size(); ++i) {
    if (i >= right.size()) return "Photoshop resource " + std::to_string(left[i].Id) + " is missing";
    if (i >= left.size()) return "Photoshop resource " + std::to_string(right[i].Id) + " was added";
    if (SameBytes(left[i].Whole, right[i].Whole)) continue;
    if (left[i].Id == iptcResource && right[i].Id == iptcResource) {
      const std::string difference = IptcDifference(left[i].Content, right[i].Content);
      return "the IPTC block changed: " + (difference.empty() ? "its bytes changed" : difference);
    }
    return "Photoshop resource " + std::to_string(left[i].Id) + " changed";
  }
  return "the Photoshop block changed";
}

// ---- EXIF

enum class Role {
  Value,      // compared by value
  Position,   // where a directory or the maker note lies: what it holds is compared
  ImageData,  // offsets of strips, tiles or an embedded image: compared by the bytes they point to
  Derived,    // written from other metadata that is compared itself
};

bool IsIfdGroup(const std::string& group) {
  // Every group that shares IFD0's tag list is an image directory (IFD1, sub-IFDs, previews).
  static const std::set<std::string> groups = [] {
    std::set<std::string> names;
    Exiv2::TagListFct ifdTags = nullptr;
    for (const Exiv2::GroupInfo* info = Exiv2::ExifTags::groupList(); info && info->tagList_; ++info)
      if (std::string_view(info->groupName_) == "Image") ifdTags = info->tagList_;
    for (const Exiv2::GroupInfo* info = Exiv2::ExifTags::groupList(); info && info->tagList_; ++info)
      if (info->tagList_ == ifdTags) names.insert(info->groupName_);
    return names;
  }();
  return groups.count(group) != 0;
}

// How the tags of one image are compared.
struct ExifRules {
  bool Jpeg;
  // Exiv2 read the maker note into its own tags: those are compared, and the
  // note's bytes, which hold offsets, are written anew from them.
  bool NoteDecoded;
};

Role RoleOf(const Exiv2::Exifdatum& datum, const ExifRules& rules) {
  const bool jpeg = rules.Jpeg;
  const std::uint16_t tag = datum.tag();
  const std::string group = datum.groupName();
  if (IsIfdGroup(group)) {
    // Compressed images record none of these in IFD0, so Exiv2 leaves them out of a JPEG.
    if (jpeg && group == "Image" &&
        (tag == 0x0106 || tag == 0x0111 || tag == 0x0116 || tag == 0x0117 || tag == 0x0201 || tag == 0x0202 ||
         tag == 0x014a))
      return Role::Derived;
    if (tag == 0x0111 || tag == 0x0144 || tag == 0x0201) return Role::ImageData;
    if (tag == 0x014a || tag == 0x8769 || tag == 0x8825 || tag == 0xc6f5) return Role::Position;
    if (group == "Image" && (tag == 0x02bc || tag == 0x83bb)) return Role::Derived;  // XMP and IPTC blocks
    return Role::Value;
  }
  if (group == "Photo" && tag == 0xa005) return Role::Position;
  if (group == "Photo" && tag == 0x927c && rules.NoteDecoded) return Role::Derived;
  if (group == "MakerNote" && tag == 0x0001) return Role::Position;
  // Sub-directories of maker notes.
  if ((group == "Olympus" || group == "Olympus2") &&
      ((tag >= 0x2010 && tag <= 0x2050 && (tag & 0x000f) == 0) || tag == 0x2031 ||
       (tag >= 0x2100 && tag <= 0x2900 && (tag & 0x00ff) == 0) || tag == 0x3000))
    return Role::Position;
  if ((group == "Nikon3" && tag == 0x0011) || (group == "Samsung2" && tag == 0x0035)) return Role::Position;
  return Role::Value;
}

bool SameValue(const Exiv2::Value& a, const Exiv2::Value& b) {
  if (a.typeId() != b.typeId() || a.count() != b.count() || a.size() != b.size()) return false;
  const auto size = static_cast<std::size_t>(a.size());
  std::array<Exiv2::byte, 512> small[2];
  std::unique_ptr<Exiv2::byte[]> large[2];
  Exiv2::byte* left = small[0].data();
  Exiv2::byte* right = small[1].data();
  if (size > small[0].size()) {
    large[0].reset(new Exiv2::byte[size]);
    large[1].reset(new Exiv2::byte[size]);
    left = large[0].get();
    right = large[1].get();
  }
  a.copy(left, Exiv2::littleEndian);
  b.copy(right, Exiv2::littleEndian);
  return std::memcmp(left, right, size) == 0;
}

bool SameDataArea(const Exiv2::Value& a, const Exiv2::Value& b) {
  if (a.sizeDataArea() != b.sizeDataArea()) return false;
  const Exiv2::DataBuf left = a.dataArea(), right = b.dataArea();
  return SameBytes({left.pData_, static_cast<std::size_t>(left.size_)}, {right.pData_, static_cast<std::size_t>(right.size_)});
}

// A TIFF-based file: offsets count from its first byte.
class TiffLayout {
 public:
  TiffLayout(const Exiv2::ExifData& intended, const Exiv2::ExifData& written, const FileBytes& original,
             const FileBytes& bytes, const Proven& proven)
      : intended_(intended), written_(written), original_(original), bytes_(bytes), proven_(proven) {}

  // Whether the strips, tiles or embedded image that `before` and `after` point to hold the same bytes.
  bool SameImageData(const Exiv2::Exifdatum& before, const Exiv2::Exifdatum& after, std::string& why) const {
    const std::uint16_t sizeTag = before.tag() == 0x0111 ? 0x0117 : before.tag() == 0x0144 ? 0x0145 : 0x0202;
    const Exiv2::ExifKey sizeKey(sizeTag, before.groupName());
    const auto sizes = intended_.findKey(sizeKey);
    const auto writtenSizes = written_.findKey(sizeKey);
    if (sizes == intended_.end() || writtenSizes == written_.end() || !SameValue(sizes->value(), writtenSizes->value())) {
      why = "the sizes beside " + before.key() + " changed";
      return false;
    }
    if (before.count() != after.count() || sizes->count() < before.count()) {
      why = "the parts that " + before.key() + " lists changed";
      return false;
    }
    for (long i = 0; i < before.count(); ++i) {
      const long from = before.toLong(i), to = after.toLong(i), length = sizes->toLong(i);
      if (from < 0 || to < 0 || length < 0) {
        why = before.key() + " holds a negative offset or size";
        return false;
      }
      const auto offset = static_cast<std::size_t>(from), at = static_cast<std::size_t>(to),
                 size = static_cast<std::size_t>(length);
      if (offset > original_.Size() || size > original_.Size() - offset || at > bytes_.Size() ||
          size > bytes_.Size() - at) {
        why = "part " + std::to_string(i) + " of " + before.key() + " lies outside the file";
        return false;
      }
      if (!proven_.Same(original_, offset, bytes_, at, size)) {
        why = "the image data of part " + std::to_string(i) + " of " + before.key() + " changed";
        return false;
      }
    }
    return true;
  }

 private:
  const Exiv2::ExifData& intended_;
  const Exiv2::ExifData& written_;
  const FileBytes& original_;
  const FileBytes& bytes_;
  const Proven& proven_;
};

template <class Datum>
using Listing = std::vector<std::pair<std::string, const Datum*>>;

// The data's entries sorted by key, keeping the order of equal keys.
template <class Data, class Keep>
auto Listed(const Data& data, Keep keep) {
  Listing<std::remove_cvref_t<decltype(*data.begin())>> listing;
  listing.reserve(data.count());
  for (const auto& datum : data)
    if (keep(datum)) listing.emplace_back(datum.key(), &datum);
  std::stable_sort(listing.begin(), listing.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return listing;
}

// A value for a reason, in quotes and cut short.
template <class Datum>
std::string Quoted(const Datum& datum) {
  std::string text;
  try {
    text = datum.toString();
  } catch (const std::exception&) {
  }
  if (text.size() > 48) text = text.substr(0, 48) + "...";
  return "\"" + text + "\"";
}

// Walks both listings in step; `same` compares two entries of one key. An
// entry of `intended` that `mayVanish` accepts may be missing from `written`.
template <class Datum, class Same, class MayVanish>
std::int32_t CompareListings(const Listing<Datum>& intended, const Listing<Datum>& written, Same same,
                             MayVanish mayVanish, std::string& error) {
  auto left = intended.begin();
  auto right = written.begin();
  while (left != intended.end() || right != written.end()) {
    if (right == written.end() || (left != intended.end() && left->first < right->first)) {
      if (!mayVanish(*left->second)) return Differs(error, left->first + " " + Quoted(*left->second) + " is missing");
      ++left;
      continue;
    }
    if (left == intended.end() || right->first < left->first)
      return Differs(error, right->first + " " + Quoted(*right->second) + " was added");
    std::string why;
    if (!same(*left->second, *right->second, why))
      return Differs(error, why.empty() ? left->first + " changed: " + Quoted(*left->second) + " became " +
                                              Quoted(*right->second)
                                        : why);
    ++left;
    ++right;
  }
  return TvkOk;
}

template <class Datum, class Same>
std::int32_t CompareListings(const Listing<Datum>& intended, const Listing<Datum>& written, Same same,
                             std::string& error) {
  return CompareListings(intended, written, same, [](const Datum&) { return false; }, error);
}

std::int32_t CompareExif(const Exiv2::ExifData& intended, const Exiv2::ExifData& written, bool jpeg,
                         const TiffLayout* layout, std::string& error) {
  const ExifRules rules{jpeg, intended.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset")) != intended.end()};
  const auto keep = [&rules](const Exiv2::Exifdatum& datum) {
    const Role role = RoleOf(datum, rules);
    return role == Role::Value || role == Role::ImageData ||
           (role == Role::Position && datum.value().sizeDataArea() > 0);
  };
  const auto same = [&](const Exiv2::Exifdatum& a, const Exiv2::Exifdatum& b, std::string& why) {
    // A preview or thumbnail that Exiv2 read with its tag.
    if (a.value().sizeDataArea() > 0 || b.value().sizeDataArea() > 0) return SameDataArea(a.value(), b.value());
    if (RoleOf(a, rules) == Role::ImageData) return layout ? layout->SameImageData(a, b, why) : true;
    if (a.groupName() == "Image" && a.tag() == 0x8649 && a.typeId() == b.typeId()) {
      // Photoshop resources: the IPTC one among them is compared as IPTC.
      const auto size = [](const Exiv2::Exifdatum& d) { return static_cast<std::size_t>(d.size()); };
      std::vector<Exiv2::byte> left(size(a)), right(size(b));
      a.copy(left.data(), Exiv2::bigEndian);
      b.copy(right.data(), Exiv2::bigEndian);
      return SameResources(left, right);
    }
    return SameValue(a.value(), b.value());
  };
  return CompareListings(Listed(intended, keep), Listed(written, keep), same, error);
}

// ---- IPTC and XMP

std::int32_t CompareIptc(const Exiv2::IptcData& intended, const Exiv2::IptcData& written, std::string& error) {
  const auto all = [](const Exiv2::Iptcdatum&) { return true; };
  const auto same = [](const Exiv2::Iptcdatum& a, const Exiv2::Iptcdatum& b, std::string&) {
    return SameValue(a.value(), b.value());
  };
  return CompareListings(Listed(intended, all), Listed(written, all), same, error);
}

// A property without a value: Exiv2 leaves it out when it writes the packet.
// A TIFF-based file's IPTC-NAA record comes back as it was, unless `intended`
// changes the IPTC data.
std::int32_t CompareIptcNaa(const Exiv2::Image& intended, const Exiv2::Image& written, std::string& error) {
  const auto before = IptcNaaBlock(intended);
  if (before.empty()) return TvkOk;
  Exiv2::IptcData asRead;
  std::string unused;
  if (Exiv2::IptcParser::decode(asRead, before.data(), static_cast<std::uint32_t>(before.size())) != 0 ||
      CompareIptc(asRead, intended.iptcData(), unused) != TvkOk)
    return TvkOk;
  const std::string difference = IptcDifference(before, IptcNaaBlock(written));
  return difference.empty() ? TvkOk : Differs(error, "the IPTC-NAA record changed: " + difference);
}

bool EmptyXmp(const Exiv2::Xmpdatum& datum) {
  const Exiv2::Value& value = datum.value();
  if (value.typeId() == Exiv2::langAlt) {
    const auto& texts = static_cast<const Exiv2::LangAltValue&>(value).value_;
    return std::all_of(texts.begin(), texts.end(), [](const auto& text) { return text.second.empty(); });
  }
  if (value.typeId() == Exiv2::xmpText) return value.size() == 0;
  return value.count() == 0;
}

bool SameXmp(const Exiv2::Xmpdatum& a, const Exiv2::Xmpdatum& b) {
  return a.typeId() == b.typeId() && a.count() == b.count() && a.toString() == b.toString();
}

std::int32_t CompareXmp(const Exiv2::Image& intended, const Exiv2::Image& written, bool keepPacket,
                        std::string& error) {
  if (keepPacket && written.xmpPacket() != intended.xmpPacket())
    return Differs(error, "the XMP packet that could not be read is gone");
  const auto all = [](const Exiv2::Xmpdatum&) { return true; };
  const auto same = [](const Exiv2::Xmpdatum& a, const Exiv2::Xmpdatum& b, std::string&) { return SameXmp(a, b); };
  return CompareListings(Listed(intended.xmpData(), all), Listed(written.xmpData(), all), same, EmptyXmp, error);
}

// Exiv2's reading of bytes in memory, which it does not copy; nullptr when they are not of `type`.
std::unique_ptr<Exiv2::Image> ReadImage(ByteSpan written, int type) {
  std::unique_ptr<Exiv2::Image> image(
      Exiv2::ImageFactory::open(written.data(), static_cast<long>(written.size())).release());
  if (!image || image->imageType() != type) return nullptr;
  image->readMetadata();
  return image;
}

// ---- JPEG segments

// What Exiv2 rewrites from its metadata, or keeps as they are.
struct JpegHeader {
  std::vector<std::pair<unsigned char, ByteSpan>> Kept;
  std::vector<ByteSpan> Comments;
  std::vector<unsigned char> Photoshop;
  std::vector<unsigned char> IccProfile;
};

JpegHeader SortSegments(ByteSpan data, const std::vector<JpegSegment>& segments) {
  JpegHeader header;
  for (const JpegSegment& segment : segments) {
    const ByteSpan payload = data.subspan(segment.Payload, segment.PayloadLength);
    if (segment.Marker == 0xE1 && (StartsWith(payload, ExifSignature) || StartsWith(payload, XmpSignature))) continue;
    if (IsPhotoshopSegment(data, segment)) {
      header.Photoshop.insert(header.Photoshop.end(), payload.begin() + PhotoshopSignature.size(), payload.end());
    } else if (segment.Marker == 0xE2 && StartsWith(payload, IccSignature) && payload.size() >= IccSignature.size() + 2) {
      header.IccProfile.insert(header.IccProfile.end(), payload.begin() + IccSignature.size() + 2, payload.end());
    } else if (IsCommentSegment(segment)) {
      header.Comments.push_back(payload);
    } else {
      header.Kept.emplace_back(segment.Marker, payload);
    }
  }
  return header;
}

std::string MarkerName(unsigned char marker) {
  char name[8];
  std::snprintf(name, sizeof name, "0xff%02x", marker);
  return name;
}

// The IPTC block and the comments come back as they were, unless `intended`
// changes them: then the IPTC is compared as metadata.
std::int32_t CompareJpegHeaders(const Exiv2::Image& intended, const FileBytes& original, const JpegHeader& before,
                                 const JpegHeader& after, std::string& error) {
  for (std::size_t i = 0; i < before.Kept.size() || i < after.Kept.size(); ++i) {
    if (i >= after.Kept.size()) return Differs(error, "the JPEG segment " + MarkerName(before.Kept[i].first) + " is missing");
    if (i >= before.Kept.size()) return Differs(error, "a JPEG segment " + MarkerName(after.Kept[i].first) + " was added");
    if (before.Kept[i].first != after.Kept[i].first || !SameBytes(before.Kept[i].second, after.Kept[i].second))
      return Differs(error, "the JPEG segment " + MarkerName(before.Kept[i].first) + " changed");
  }
  if (before.IccProfile != after.IccProfile) return Differs(error, "the colour profile changed");
  std::unique_ptr<Exiv2::Image> read;
  const auto originalImage = [&]() -> const Exiv2::Image* {
    if (!read) read = ReadImage(original.Head(), Exiv2::ImageType::jpeg);
    return read.get();
  };
  if (before.Photoshop != after.Photoshop) {
    std::string unused;
    const Exiv2::Image* image = originalImage();
    const bool iptcKept = image && CompareIptc(image->iptcData(), intended.iptcData(), unused) == TvkOk;
    if (iptcKept || !SameResources(before.Photoshop, after.Photoshop))
      return Differs(error, PhotoshopDifference(before.Photoshop, after.Photoshop));
  }
  if (!std::equal(before.Comments.begin(), before.Comments.end(), after.Comments.begin(), after.Comments.end(),
                  SameBytes)) {
    const Exiv2::Image* image = originalImage();
    if (!image || image->comment() == intended.comment()) {
      for (std::size_t i = 0; i < before.Comments.size() || i < after.Comments.size(); ++i) {
        if (i >= after.Comments.size()) return Differs(error, "the JPEG comment " + ShownBytes(before.Comments[i]) + " is missing");
        if (i >= before.Comments.size()) return Differs(error, "a JPEG comment " + ShownBytes(after.Comments[i]) + " was added");
        if (!SameBytes(before.Comments[i], after.Comments[i]))
          return Differs(error, "the JPEG comment " + ShownBytes(before.Comments[i]) + " became " +
                                    ShownBytes(after.Comments[i]));
      }
    }
  }
  return TvkOk;
}

// The written file's first bytes, read back: up to its first scan for a JPEG,
// all of it otherwise.
class ReadBack {
 public:
  ReadBack(int fd, bool upToScan) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return;
    const auto size = static_cast<std::size_t>(status.st_size);
    // The whole of a file other than a JPEG is mapped, not read, where the new file has no
    // name yet: then it is ours alone, and no other program can shorten it under the map. A
    // copy of tens of megabytes would cost more than all the rest of the check.
    if (!upToScan && size > 0 && status.st_nlink == 0) {
      void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped != MAP_FAILED) {
        mapped_ = {static_cast<unsigned char*>(mapped), size};
        bytes_.emplace(mapped_, fd, size);
        return;
      }
    }
    std::size_t length = upToScan ? std::min<std::size_t>(size, 64 * 1024) : size;
    for (;;) {
      head_.resize(length);
      if (std::string unread; ReadExactly(fd, head_.data(), head_.size(), 0, unread) != TvkOk) return;
      std::size_t scan = 0;
      if (!upToScan || length == size || FindJpegScan(head_, scan) != ScanSearch::NeedMore) break;
      length = std::min(size, length * 2);
    }
    bytes_.emplace(head_, fd, size);
  }
  ~ReadBack() {
    if (!mapped_.empty()) ::munmap(mapped_.data(), mapped_.size());
  }
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;
  // nullopt when the file could not be read.
  const std::optional<FileBytes>& Bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> head_;
  std::span<unsigned char> mapped_;
  std::optional<FileBytes> bytes_;
};

// The maker notes of both files, read from their TIFF structures.
std::int32_t CompareNotes(const FileBytes& original, const FileBytes& written, std::string& error) {
  const auto before = FindTiffBlock(original), after = FindTiffBlock(written);
  if (!before || !after) return TvkOk;  // a missing EXIF block shows as missing tags
  std::string why;
  return CompareMakerNotes(*before, *after, why) == TvkOk ? TvkOk : Differs(error, why);
}

std::int32_t CheckJpeg(const Exiv2::Image& intended, bool keepXmpPacket, const FileBytes& original,
                       const FileBytes& written, const Proven& proven, std::string& error) {
  std::vector<JpegSegment> before, after;
  std::size_t oldScan = 0, newScan = 0;
  if (FindJpegScan(original.Head(), oldScan, &before) != ScanSearch::Found) {
    error = "the image data of the original was not found";
    return TvkFailed;
  }
  if (FindJpegScan(written.Head(), newScan, &after) != ScanSearch::Found)
    return Differs(error, "its image data was not found");
  // The scans and whatever follows them, byte for byte.
  if (written.Size() - newScan != original.Size() - oldScan ||
      !proven.Same(original, oldScan, written, newScan, original.Size() - oldScan))
    return Differs(error, "the image data changed");
  if (const auto result =
          CompareJpegHeaders(intended, original, SortSegments(original.Head(), before), SortSegments(written.Head(), after), error);
      result != TvkOk)
    return result;
  // The index of the images after the first (MPF, kept as it is) locates them
  // from itself: it must stand as far from them as it did.
  const auto index = [](ByteSpan head, const std::vector<JpegSegment>& segments) -> std::optional<std::size_t> {
    for (const JpegSegment& segment : segments)
      if (segment.Marker == 0xE2 && StartsWith(head.subspan(segment.Payload, segment.PayloadLength), {"MPF\0", 4}))
        return segment.Payload;
    return std::nullopt;
  };
  const auto oldIndex = index(original.Head(), before), newIndex = index(written.Head(), after);
  if (oldIndex && (!newIndex || oldScan - *oldIndex != newScan - *newIndex))
    return Differs(error, "the index of the images after the first (MPF) no longer points to them");
  const auto image = ReadImage(written.Head(), intended.imageType());
  if (!image) return Differs(error, "it is no JPEG");
  if (const auto result = CompareExif(intended.exifData(), image->exifData(), true, nullptr, error); result != TvkOk)
    return result;
  if (const auto result = CompareNotes(original, written, error); result != TvkOk) return result;
  if (const auto result = CompareIptc(intended.iptcData(), image->iptcData(), error); result != TvkOk) return result;
  return CompareXmp(intended, *image, keepXmpPacket, error);
}

// The codestream boxes of a JPEG 2000 file as (offset, length) of their
// content; nullopt when the boxes do not add up to the file.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> Jp2Codestreams(const FileBytes& file) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  unsigned char buffer[16];
  std::size_t at = 0;
  while (at < file.Size()) {
    if (file.Size() - at < 8) return std::nullopt;
    const unsigned char* box = file.At(at, std::min<std::size_t>(16, file.Size() - at), buffer);
    if (!box) return std::nullopt;
    std::uint64_t length = Big32(box);
    std::size_t header = 8;
    if (length == 1) {
      if (file.Size() - at < 16) return std::nullopt;
      length = std::uint64_t{Big32(box + 8)} << 32 | Big32(box + 12);
      header = 16;
    } else if (length == 0) {
      length = file.Size() - at;
    }
    if (length < header || length > file.Size() - at) return std::nullopt;
    if (std::memcmp(box + 4, "jp2c", 4) == 0) found.emplace_back(at + header, length - header);
    at += length;
  }
  return found;
}

std::int32_t CompareJp2(const FileBytes& original, const FileBytes& written, const Proven& proven,
                        std::string& error) {
  const auto before = Jp2Codestreams(original), after = Jp2Codestreams(written);
  if (!before || !after) return Differs(error, "its boxes do not add up");
  const auto same = [&](const auto& a, const auto& b) {
    return a.second == b.second && proven.Same(original, a.first, written, b.first, a.second);
  };
  if (!std::equal(before->begin(), before->end(), after->begin(), after->end(), same))
    return Differs(error, "the codestream changed");
  return TvkOk;
}

// A Photoshop file: its header and colour data, and all after the image
// resources (layers and the image), byte for byte.
std::int32_t ComparePsd(const FileBytes& original, const FileBytes& written, const Proven& proven,
                        std::string& error) {
  struct Layout {
    std::size_t Resources = 0, Rest = 0;
  };
  const auto layout = [](const FileBytes& file) -> std::optional<Layout> {
    unsigned char buffer[4];
    const unsigned char* colour = file.Size() >= 30 ? file.At(26, 4, buffer) : nullptr;
    if (!colour) return std::nullopt;
    Layout found;
    found.Resources = 30 + std::size_t{Big32(colour)};
    const unsigned char* resources = found.Resources + 4 <= file.Size() ? file.At(found.Resources, 4, buffer) : nullptr;
    if (!resources) return std::nullopt;
    found.Rest = found.Resources + 4 + Big32(resources);
    if (found.Rest > file.Size()) return std::nullopt;
    return found;
  };
  const auto before = layout(original), after = layout(written);
  if (!before || !after) return Differs(error, "its sections do not add up");
  const std::size_t rest = original.Size() - before->Rest;
  if (before->Resources != after->Resources || !proven.Same(original, 0, written, 0, before->Resources) ||
      written.Size() - after->Rest != rest || !proven.Same(original, before->Rest, written, after->Rest, rest))
    return Differs(error, "the image data changed");
  return TvkOk;
}

}  // namespace

namespace {

// Every metadatum, the maker note and the image data; with `proven`, image data
// that the check of the ranges covers is left to it.
std::int32_t CheckContent(const Exiv2::Image& intended, bool keepXmpPacket, const FileBytes& original,
                          const FileBytes& bytes, const Proven& proven, std::string& error) {
  if (intended.imageType() == Exiv2::ImageType::jpeg)
    return CheckJpeg(intended, keepXmpPacket, original, bytes, proven, error);
  const auto image = ReadImage(bytes.Head(), intended.imageType());
  if (!image) return Differs(error, "its format changed");
  const bool tiff = HasTiffHeader(original.Head()) && HasTiffHeader(bytes.Head());
  const TiffLayout layout(intended.exifData(), image->exifData(), original, bytes, proven);
  if (const auto result = CompareExif(intended.exifData(), image->exifData(), false, tiff ? &layout : nullptr, error);
      result != TvkOk)
    return result;
  if (const auto result = tiff ? CompareNotes(original, bytes, error) : TvkOk; result != TvkOk) return result;
  if (const auto result = CompareIptc(intended.iptcData(), image->iptcData(), error); result != TvkOk) return result;
  if (const auto result = CompareIptcNaa(intended, *image, error); result != TvkOk) return result;
  if (intended.comment() != image->comment()) return Differs(error, "the comment changed");
  if (const auto result = CompareXmp(intended, *image, keepXmpPacket, error); result != TvkOk) return result;
  if (intended.imageType() == Exiv2::ImageType::jp2) return CompareJp2(original, bytes, proven, error);
  if (intended.imageType() == Exiv2::ImageType::psd) return ComparePsd(original, bytes, proven, error);
  return TvkOk;
}

}  // namespace

std::int32_t CheckWritten(const Exiv2::Image& intended, bool keepXmpPacket, const FileBytes& original, int written,
                          std::string& error, const EditProof* proof) {
  const ReadBack back(written, intended.imageType() == Exiv2::ImageType::jpeg);
  if (!back.Bytes()) return Differs(error, "it cannot be read back");
  const FileBytes& bytes = *back.Bytes();
  // The metadata first, whose differences say most; the image data they leave
  // to the ranges is compared with those.
  const Proven proven = proof ? Proven(proof->Edit) : Proven();
  if (const auto result = CheckContent(intended, keepXmpPacket, original, bytes, proven, error); result != TvkOk)
    return result;
  return proof ? CheckRanges(*proof, original, bytes, error) : TvkOk;
}

std::int32_t CheckWrittenSidecar(const Exiv2::Image& intended, int written, std::string& error) {
  const ReadBack back(written, false);
  if (!back.Bytes()) return Differs(error, "it cannot be read back");
  const auto image = ReadImage(back.Bytes()->Head(), Exiv2::ImageType::xmp);
  if (!image) return Differs(error, "it is no XMP sidecar");
  // What Exiv2 writes: the XMP properties, overwritten by those made from EXIF and IPTC.
  Exiv2::XmpData converted;
  Exiv2::copyExifToXmp(intended.exifData(), converted);
  Exiv2::copyIptcToXmp(intended.iptcData(), converted);
  Exiv2::XmpData expected = intended.xmpData();
  for (const Exiv2::Xmpdatum& datum : converted) expected[datum.key()].setValue(&datum.value());
  const auto all = [](const Exiv2::Xmpdatum&) { return true; };
  const Exiv2::XmpData& before = intended.xmpData();
  const auto same = [&](const Exiv2::Xmpdatum& a, const Exiv2::Xmpdatum& b, std::string&) {
    if (SameXmp(a, b)) return true;
    // Exiv2 gives a date made from EXIF back the time zone it was read with.
    const auto original = before.findKey(Exiv2::XmpKey(a.key()));
    const std::string made = a.toString();
    return original != before.end() && made.size() >= 10 && SameXmp(*original, b) &&
           original->toString().compare(0, 10, made, 0, 10) == 0;
  };
  return CompareListings(Listed(expected, all), Listed(image->xmpData(), all), same, EmptyXmp, error);
}

}  // namespace tvkmd
