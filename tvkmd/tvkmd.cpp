// SPDX-License-Identifier: GPL-3.0-or-later
#include "tvkmd/tvkmd.h"

#include <exiv2/exiv2.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tvkmd/iptcblock.h"
#include "tvkmd/jpegsegments.h"
#include "tvkmd/fileedit.h"
#include "tvkmd/minimalwrite.h"
#include "tvkmd/safefile.h"
#include "tvkmd/structure.h"
#include "tvkmd/verify.h"

namespace {

thread_local std::string lastError;

// Exiv2 reports warnings and errors through this handler only, never on stderr.
void RecordLibraryMessage(int, const char* message) {
  if (!message) return;
  lastError = message;
  while (!lastError.empty() && lastError.back() == '\n') lastError.pop_back();
}

void Initialise() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setHandler(RecordLibraryMessage);
    Exiv2::XmpParser::initialize();
  });
}

struct Entry {
  std::string Path;
  std::unique_ptr<Exiv2::Image> Image;
  // The file as it was read, held open until the handle is freed, so that a save
  // notices another program's write and stays in the file's folder.
  std::unique_ptr<tvkmd::OriginalFile> Original;
  // The file a completed save replaced, until CloseReplaced.
  std::unique_ptr<tvkmd::OriginalFile> Replaced;
  // A save's new file waiting to replace the original.
  tvkmd::PendingReplace Pending;
  // A sidecar made by CreateSidecar that is not on disk yet, and where it goes.
  bool Unpublished = false;
  std::shared_ptr<tvkmd::Folder> NewFolder;
  std::string NewName;
  // The file's XMP packet did not parse: saving must not lose it.
  bool XmpUnread = false;
  // The keys set since the file was read or last saved, and whether anything
  // else changed (XMP copied in), which only a full rewrite writes.
  std::set<std::string> Changed;
  bool OtherChange = false;
  // The file has GPS tags, so a GPS directory.
  bool HadGps = false;
  // An empty file held the new sidecar's name when it was made; it may give way to it.
  std::optional<tvkmd::EmptyFile> EmptyFileInPlace;
};

class HandleTable {
 public:
  TvkHandle Add(std::shared_ptr<Entry> entry) {
    std::lock_guard lock(mutex_);
    while (next_ <= 0 || entries_.count(next_)) next_ = next_ <= 0 ? 1 : next_ + 1;
    const TvkHandle handle = next_++;
    entries_.emplace(handle, std::move(entry));
    return handle;
  }
  std::shared_ptr<Entry> Find(TvkHandle handle) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(handle);
    return found == entries_.end() ? nullptr : found->second;
  }
  std::int32_t Count() {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(entries_.size());
  }
  void Remove(TvkHandle handle) {
    std::shared_ptr<Entry> released;
    {
      std::lock_guard lock(mutex_);
      const auto found = entries_.find(handle);
      if (found == entries_.end()) return;
      released = std::move(found->second);
      entries_.erase(found);
    }
  }

 private:
  std::mutex mutex_;
  std::map<TvkHandle, std::shared_ptr<Entry>> entries_;
  TvkHandle next_ = 1;
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

std::shared_ptr<Entry> FindEntry(TvkHandle handle) {
  Initialise();
  return handle == 0 ? nullptr : Table().Find(handle);
}

// Runs an operation; whatever it throws becomes a failure result.
template <class Operation>
std::int32_t Guarded(Operation&& operation) {
  try {
    return operation();
  } catch (const std::exception& error) {
    lastError = error.what();
  } catch (...) {
    lastError = "unknown error";
  }
  return TvkFailed;
}

std::optional<Exiv2::ExifKey> ResolveExifKey(const char* key) {
  if (!key) return std::nullopt;
  // Exiv2 0.27 names tag 0xa432 LensSpecification and knows no LensInfo.
  if (std::strcmp(key, "Exif.Photo.LensInfo") == 0) return Exiv2::ExifKey(0xa432, "Photo");
  try {
    return Exiv2::ExifKey(key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Exiv2::XmpKey> ResolveXmpKey(const char* key) {
  if (!key) return std::nullopt;
  try {
    return Exiv2::XmpKey(key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int32_t CopyOut(const std::string& text, char* buffer, std::int32_t size) {
  const auto capacity = static_cast<std::size_t>(size);
  if (text.size() > capacity) return TvkTooLong;
  std::memcpy(buffer, text.data(), text.size());
  if (text.size() < capacity) buffer[text.size()] = '\0';
  return TvkOk;
}

std::optional<double> RationalNumber(const Exiv2::Value& value, long index) {
  // Exiv2 hands unsigned rationals out as signed ones: above 2^31 they would read as negative.
  if (const auto* unsignedValue = dynamic_cast<const Exiv2::URationalValue*>(&value)) {
    if (index < 0 || index >= unsignedValue->count()) return std::nullopt;
    const Exiv2::URational number = unsignedValue->value_[static_cast<std::size_t>(index)];
    if (number.second == 0) return std::nullopt;
    return static_cast<double>(number.first) / number.second;
  }
  const Exiv2::Rational number = value.toRational(index);
  if (!value.ok() || number.second == 0) return std::nullopt;
  return static_cast<double>(number.first) / number.second;
}

// At most one decimal, none when it is 0: "18", "3.5".
std::string ShortNumber(double number) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, 1).ptr;
  std::string result(text, end);
  if (result.size() > 2 && result.compare(result.size() - 2, 2, ".0") == 0) result.resize(result.size() - 2);
  return result;
}

bool IsLensSpecification(const Exiv2::Exifdatum& datum) {
  return (datum.tag() == 0xa432 && datum.groupName() == "Photo") ||
         (datum.tag() == 0xc630 && datum.groupName() == "Image");
}

// The four rationals of the lens tag (0xa432) as "18-55mm f/3.5-5.6"; empty
// when the focal length is unknown.
std::string LensSpecificationText(const Exiv2::Value& value) {
  if (value.count() < 2) return {};
  const auto shortest = RationalNumber(value, 0);
  const auto longest = RationalNumber(value, 1);
  if (!shortest || *shortest <= 0) return {};
  // Appended piece by piece: GCC 12 warns falsely on "-" + std::string.
  std::string text = ShortNumber(*shortest);
  if (longest && ShortNumber(*longest) != text && *longest > *shortest) text.append("-").append(ShortNumber(*longest));
  text += "mm";
  if (value.count() >= 4) {
    const auto widest = RationalNumber(value, 2);
    const auto narrowest = RationalNumber(value, 3);
    if (widest && *widest > 0) {
      const std::string wide = ShortNumber(*widest);
      text.append(" f/").append(wide);
      if (narrowest && *narrowest > *widest && ShortNumber(*narrowest) != wide)
        text.append("-").append(ShortNumber(*narrowest));
    }
  }
  return text;
}

std::optional<Exiv2::URational> ToRational(double number) {
  if (!std::isfinite(number) || number < 0) return std::nullopt;
  constexpr double largest = 4294967295.0;
  std::uint64_t denominator = 1000000;
  while (denominator > 1 && number * static_cast<double>(denominator) > largest) denominator /= 10;
  const double scaled = std::round(number * static_cast<double>(denominator));
  if (scaled > largest) return std::nullopt;
  auto numerator = static_cast<std::uint64_t>(scaled);
  const std::uint64_t divisor = std::gcd(numerator, denominator);
  if (divisor > 1) {
    numerator /= divisor;
    denominator /= divisor;
  }
  return Exiv2::URational(static_cast<std::uint32_t>(numerator), static_cast<std::uint32_t>(denominator));
}

bool IsExifType(std::int32_t type) { return type >= Exiv2::unsignedByte && type <= Exiv2::tiffIfd; }

bool IsXmpType(std::int32_t type) { return type >= Exiv2::xmpText && type <= Exiv2::langAlt; }

template <class Data, class Key>
void SetDatum(Data& data, const Key& key, const Exiv2::Value& value) {
  const auto found = data.findKey(key);
  if (found == data.end())
    data.add(key, &value);
  else
    found->setValue(&value);
}

// The bytes an image holds in memory after writeMetadata.
class MemoryContent {
 public:
  explicit MemoryContent(Exiv2::BasicIo& io) : io_(io) {
    if (io_.open() != 0) throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, io_.path(), "");
    size_ = static_cast<std::size_t>(io_.size());
    data_ = io_.mmap(false);
  }
  ~MemoryContent() {
    io_.munmap();
    io_.close();
  }
  MemoryContent(const MemoryContent&) = delete;
  MemoryContent& operator=(const MemoryContent&) = delete;
  const unsigned char* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  Exiv2::BasicIo& io_;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

std::int32_t Failure(std::int32_t result, std::string message) {
  lastError = std::move(message);
  return result;
}

// Sets one tag of the metadata that `select` picks to `value` read as `type`.
template <class Resolve, class Select>
std::int32_t Modify(TvkHandle handle, const char* key, const char* value, std::int32_t type, bool typeAllowed,
                    Resolve resolve, Select select) {
  const auto entry = FindEntry(handle);
  if (!entry) return TvkBadHandle;
  if (!value || !typeAllowed) return TvkBadArgument;
  return Guarded([&]() -> std::int32_t {
    const auto resolved = resolve(key);
    if (!resolved) return Failure(TvkBadArgument, std::string("unknown key ") + (key ? key : ""));
    auto created = Exiv2::Value::create(static_cast<Exiv2::TypeId>(type));
    if (created->read(value) != 0) return TvkBadArgument;
    SetDatum(select(*entry->Image), *resolved, *created);
    entry->Changed.insert(resolved->key());
    return TvkOk;
  });
}

// Reads a written sidecar back before it is put in place.
tvkmd::ContentCheck SidecarCheck(const Entry& entry) {
  return [&entry](int written, std::string& error) {
    return tvkmd::CheckWrittenSidecar(*entry.Image, written, error);
  };
}

// The file the entry's name now holds, after a save of ours put it there.
void Reopen(Entry& entry, const std::shared_ptr<tvkmd::Folder>& folder, const std::string& name) {
  auto original = std::make_unique<tvkmd::OriginalFile>();
  std::string error;
  if (original->Open(folder, name, error, true) == TvkOk)
    entry.Original = std::move(original);
  else
    entry.Original.reset();
}

bool HasGpsTags(const Exiv2::ExifData& exif) {
  return std::any_of(exif.begin(), exif.end(), [](const Exiv2::Exifdatum& datum) { return datum.groupName() == "GPSInfo"; });
}

// Nothing is changed since the file was written.
void Clean(Entry& entry) {
  entry.Changed.clear();
  entry.OtherChange = false;
  entry.HadGps = HasGpsTags(entry.Image->exifData());
}

std::int32_t SaveNewSidecar(Entry& entry) {
  entry.Image->writeMetadata();
  std::string error;
  std::int32_t result;
  {
    const MemoryContent content(entry.Image->io());
    result = tvkmd::PublishNewFile(entry.NewFolder, entry.NewName, content.Data(), content.Size(),
                                   SidecarCheck(entry), error, entry.EmptyFileInPlace);
  }
  if (result != TvkOk) return Failure(result, error);
  entry.Unpublished = false;
  Reopen(entry, entry.NewFolder, entry.NewName);
  Clean(entry);
  return TvkOk;
}

// Whether the photo has a decoded maker note whose offsets count from the note
// itself (Olympus, Nikon from its third kind on), so that its bytes as read stay
// sound wherever the note lands. Exiv2 0.27.6 writes an Olympus note anew under
// a header that neither it nor other readers decode, and a Nikon note without
// the sub-directories it does not decode (the scan data behind tag 0x0e10):
// such notes are written as they were read.
bool HasNoteKeptAsRead(const Exiv2::ExifData& exif) {
  static constexpr std::string_view signatures[] = {{"OLYMPUS\0", 8}, {"Nikon\0\x02", 7}};
  const auto note = exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote"));
  if (note == exif.end() || note->size() < 8 || exif.findKey(Exiv2::ExifKey("Exif.MakerNote.Offset")) == exif.end())
    return false;
  std::vector<Exiv2::byte> bytes(static_cast<std::size_t>(note->size()));
  note->copy(bytes.data(), Exiv2::littleEndian);
  return std::any_of(std::begin(signatures), std::end(signatures), [&](std::string_view signature) {
    return bytes.size() >= signature.size() && std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
  });
}

// Leaves the maker note to its raw bytes, which Exiv2 then writes as they are.
void PassNoteAsRead(Exiv2::ExifData& exif) {
  for (auto datum = exif.begin(); datum != exif.end();) {
    const std::string group = datum->groupName();
    datum = group == "MakerNote" || Exiv2::ExifTags::isMakerGroup(group) ? exif.erase(datum) : std::next(datum);
  }
}

bool SameIptc(const Exiv2::IptcData& a, const Exiv2::IptcData& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Exiv2::Iptcdatum& x, const Exiv2::Iptcdatum& y) {
    if (x.key() != y.key() || x.size() != y.size()) return false;
    std::vector<Exiv2::byte> left(static_cast<std::size_t>(x.size())), right(left.size());
    x.copy(left.data(), Exiv2::bigEndian);
    y.copy(right.data(), Exiv2::bigEndian);
    return left == right;
  });
}

// A second image over `size` bytes of the file, given the edited metadata and
// written in memory. Exiv2 would write a file in place, truncating it first.
// `unchanged` tells whether the IPTC data and the comment are those of the file.
std::unique_ptr<Exiv2::Image> Rewrite(const Entry& entry, const unsigned char* data, std::size_t size,
                                      const std::string& target, bool* unchanged = nullptr) {
  std::unique_ptr<Exiv2::Image> fresh(Exiv2::ImageFactory::open(data, static_cast<long>(size)).release());
  if (!fresh || fresh->imageType() != entry.Image->imageType())
    throw std::runtime_error(target + " changed its format since it was opened");
  fresh->readMetadata();
  const Exiv2::Image& edited = *entry.Image;
  const bool sidecar = fresh->imageType() == Exiv2::ImageType::xmp;
  // A sidecar keeps EXIF tags as XMP: Exiv2 converts them when it writes.
  if (sidecar || (fresh->checkMode(Exiv2::mdExif) & Exiv2::amWrite)) {
    if (HasNoteKeptAsRead(edited.exifData())) {
      Exiv2::ExifData exif = edited.exifData();
      PassNoteAsRead(exif);
      fresh->setExifData(exif);
    } else {
      fresh->setExifData(edited.exifData());
    }
  }
  const bool iptcUnchanged = SameIptc(fresh->iptcData(), edited.iptcData());
  if (unchanged) *unchanged = iptcUnchanged && fresh->comment() == edited.comment();
  if (sidecar || (fresh->checkMode(Exiv2::mdIptc) & Exiv2::amWrite)) {
    // A TIFF-based file's IPTC-NAA record is written as the datasets it holds.
    std::optional<Exiv2::IptcData> asRead;
    if (!sidecar && iptcUnchanged) {
      const auto block = tvkmd::IptcNaaBlock(*fresh);
      if (!block.empty()) asRead = tvkmd::IptcAsRead(block);
    }
    fresh->setIptcData(asRead ? *asRead : edited.iptcData());
  }
  if (fresh->checkMode(Exiv2::mdXmp) & Exiv2::amWrite) {
    // A packet that did not parse goes back as it was, unless properties were set.
    if (entry.XmpUnread && edited.xmpData().empty())
      fresh->writeXmpFromPacket(true);
    else
      fresh->setXmpData(edited.xmpData());
  }
  fresh->writeMetadata();
  return fresh;
}

// Reads a written photo back before it replaces `original`.
tvkmd::ContentCheck PhotoCheck(const Entry& entry, const tvkmd::FileBytes& original) {
  return [&entry, &original](int written, std::string& error) {
    return tvkmd::CheckWritten(*entry.Image, entry.XmpUnread, original, written, error);
  };
}

// How a photo is saved: whether its write protection may be passed over, and
// where a rename waits for its completion when it is deferred.
struct SaveOptions {
  bool WriteProtected = false;
  tvkmd::PendingReplace* Deferred = nullptr;
};

// Replaces the photo with its edited content once `check` accepts what was written.
std::int32_t PublishEdit(tvkmd::OriginalFile& original, const tvkmd::FileEdit& edit, const tvkmd::ContentCheck& check,
                         const SaveOptions& options) {
  std::string error;
  const std::int32_t result = tvkmd::ReplaceFile(original, edit, check, options.WriteProtected, error, options.Deferred);
  return result == TvkOk ? TvkOk : Failure(result, error);
}

// The file's first bytes: a JPEG's up to its first scan at least, which `Scan`
// then gives, the first 256 KB of other files.
struct Head {
  std::unique_ptr<unsigned char[]> Bytes;
  std::size_t Length = 0;
  std::optional<std::size_t> Scan;
  bool Jpeg() const { return Length >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xD8; }
};

std::int32_t ReadHead(const tvkmd::OriginalFile& source, Head& head, std::string& error) {
  const std::size_t size = source.Size();
  head.Length = std::min<std::size_t>(size, 256 * 1024);
  for (;;) {
    if (const auto result = source.ReadPrefix(head.Length, head.Bytes, error); result != TvkOk) return result;
    if (!head.Jpeg()) return TvkOk;
    std::size_t scan = 0;
    const tvkmd::ScanSearch found = tvkmd::FindJpegScan({head.Bytes.get(), head.Length}, scan);
    if (found == tvkmd::ScanSearch::Found) head.Scan = scan;
    if (found != tvkmd::ScanSearch::NeedMore || head.Length == size) return TvkOk;
    head.Length = std::min(size, head.Length * 2);
  }
}

// A JPEG's image data is copied unchanged from its first scan on, so only the
// part before it goes through Exiv2 and the rest is copied file to file;
// nullopt when that does not apply and the whole file is to be rewritten.
std::optional<std::int32_t> SaveJpegHeader(const Entry& entry, tvkmd::OriginalFile& source, const SaveOptions& options) {
  std::string error;
  const std::string& target = entry.Path;
  Head head;
  if (const auto result = ReadHead(source, head, error); result != TvkOk) return Failure(result, error);
  if (!head.Scan) return std::nullopt;
  const std::size_t size = source.Size(), length = head.Length, scan = *head.Scan;
  const unsigned char* prefix = head.Bytes.get();
  const std::size_t kept = std::min(length, scan + 4096);
  bool unchanged = false;
  const auto fresh = Rewrite(entry, prefix, kept, target, &unchanged);
  const MemoryContent content(fresh->io());
  // Exiv2 copies the input verbatim from the scan on: the written bytes end with it.
  const std::size_t copied = kept - scan;
  if (content.Size() < copied || std::memcmp(content.Data() + content.Size() - copied, prefix + scan, copied))
    return std::nullopt;
  tvkmd::ByteSpan header(content.Data(), content.Size() - copied);
  // Exiv2 writes the IPTC block and the comments anew from what it parsed of
  // them, which is not always what they hold: they go back as they were.
  std::vector<unsigned char> asRead;
  if (unchanged) {
    asRead = tvkmd::ReplaceSegments({content.Data(), content.Size()}, {prefix, length}, tvkmd::IsKeptAsRead);
    if (!asRead.empty()) header = asRead;
  }
  tvkmd::FileEdit edit(size);
  edit.Add(0, scan, header);
  const tvkmd::FileBytes original({prefix, length}, source.Fd(), size);
  return PublishEdit(source, edit, PhotoCheck(entry, original), options);
}

std::int32_t SaveWholeFile(const Entry& entry, tvkmd::OriginalFile& source, const SaveOptions& options) {
  std::string error;
  std::unique_ptr<unsigned char[]> bytes;
  if (const auto result = source.ReadPrefix(source.Size(), bytes, error); result != TvkOk)
    return Failure(result, error);
  const auto fresh = Rewrite(entry, bytes.get(), source.Size(), entry.Path);
  const MemoryContent content(fresh->io());
  const auto edit = tvkmd::FileEdit::WholeFile(source.Size(), {content.Data(), content.Size()});
  const tvkmd::FileBytes original({bytes.get(), source.Size()}, source.Fd(), source.Size());
  const auto check = entry.Image->imageType() == Exiv2::ImageType::xmp ? SidecarCheck(entry)
                                                                        : PhotoCheck(entry, original);
  return PublishEdit(source, edit, check, options);
}

// A new GPS directory states its version, as readers expect of one, and in a
// TIFF-based file also how the position was found, which TIFF requires.
void AddGpsDirectoryTags(Entry& entry) {
  Exiv2::ExifData& exif = entry.Image->exifData();
  if (entry.HadGps || !HasGpsTags(exif)) return;
  const auto add = [&](const char* name, Exiv2::TypeId type, const char* value) {
    const Exiv2::ExifKey key(name);
    if (exif.findKey(key) != exif.end()) return;
    const auto created = Exiv2::Value::create(type);
    created->read(value);
    exif.add(key, created.get());
    entry.Changed.insert(key.key());
  };
  add("Exif.GPSInfo.GPSVersionID", Exiv2::unsignedByte, "2 3 0 0");
  const int type = entry.Image->imageType();
  if (type == Exiv2::ImageType::tiff || type == Exiv2::ImageType::orf || type == Exiv2::ImageType::cr2)
    add("Exif.GPSInfo.GPSProcessingMethod", Exiv2::undefined, "65 83 67 73 73 0 0 0 71 80 83");  // ASCII "GPS"
}

// What the minimal writer is to write: the GPS tags and EXIF properties of the
// XMP packet that were set; nullopt with the reason when anything else changed.
std::optional<tvkmd::GeoChanges> ChangesOf(const Entry& entry, std::string& why) {
  if (entry.OtherChange) {
    why = "XMP properties were copied into it";
    return std::nullopt;
  }
  tvkmd::GeoChanges changes;
  const Exiv2::ExifData& exif = entry.Image->exifData();
  const Exiv2::XmpData& xmp = entry.Image->xmpData();
  constexpr std::string_view gpsTag = "Exif.GPSInfo.", xmpGps = "Xmp.exif.GPS";
  for (const std::string& key : entry.Changed) {
    if (key.starts_with(gpsTag)) {
      const auto found = exif.findKey(Exiv2::ExifKey(key));
      if (found == exif.end()) {
        why = key + " is gone";
        return std::nullopt;
      }
      changes.Gps.emplace_back(found->tag(), &found->value());
    } else if (key.starts_with(xmpGps)) {
      const auto found = xmp.findKey(Exiv2::XmpKey(key));
      if (found == xmp.end() || found->typeId() != Exiv2::xmpText) {
        why = key + " is no simple text";
        return std::nullopt;
      }
      changes.Xmp.push_back({key.substr(std::string_view("Xmp.exif.").size()), found->toString()});
    } else {
      why = key + " changed, which is no position";
      return std::nullopt;
    }
  }
  if (!changes.Xmp.empty() && entry.XmpUnread) {
    why = "its XMP packet could not be read";
    return std::nullopt;
  }
  return changes;
}

// The photo with its changes spliced into its bytes, every other byte where it
// was, proven so before it replaces the original; nullopt with the reason when
// the changes cannot be written that way.
std::optional<std::int32_t> SaveMinimal(const Entry& entry, tvkmd::OriginalFile& source, const SaveOptions& options,
                                        std::string& why) {
  const auto changes = ChangesOf(entry, why);
  if (!changes) return std::nullopt;
  std::string error;
  Head head;
  if (const auto result = ReadHead(source, head, error); result != TvkOk) return Failure(result, error);
  if (head.Jpeg() && !head.Scan) {
    why = "its image data was not found";
    return std::nullopt;
  }
  const tvkmd::FileBytes original({head.Bytes.get(), head.Length}, source.Fd(), source.Size());
  const auto edit = tvkmd::PlanGeotag(original, *changes, why);
  if (!edit) return std::nullopt;
  const auto allowed = tvkmd::EditableRanges(original);
  const tvkmd::EditProof proof{*edit, allowed};
  tvkmd::SetLastSaveMethod({true, {}});
  const auto check = [&](int written, std::string& checkError) {
    return tvkmd::CheckWritten(*entry.Image, entry.XmpUnread, original, written, checkError, &proof);
  };
  return PublishEdit(source, *edit, check, options);
}

// The file now holds what the handle does.
void Saved(Entry& entry) {
  const auto folder = entry.Original->SharedFolder();
  const std::string name = entry.Original->Name();
  entry.Replaced = std::move(entry.Original);
  Reopen(entry, folder, name);
  Clean(entry);
}

// The new content replaces the file, or is written into it where a new file
// could not keep what the file is.
std::int32_t SaveExisting(Entry& entry, bool writeProtected, bool deferred) {
  if (!entry.Original) return Failure(TvkChanged, "it changed during the save (it is not the file saved before)");
  tvkmd::OriginalFile& source = *entry.Original;
  std::string error;
  // Refused before anything is read or written; a photo the user may not write is that,
  // whatever another program does with it.
  const SaveOptions options{writeProtected, deferred ? &entry.Pending : nullptr};
  if (const auto result = tvkmd::MayWrite(source, writeProtected, error); result != TvkOk)
    return Failure(result, error);
  if (const auto result = source.Unchanged(error); result != TvkOk) return Failure(result, error);
  // What Exiv2 passed over when it read the photo would be lost by its rewrite, and
  // is not read back after the GPS writer's.
  if (std::string unsound;
      !tvkmd::TiffStructureSound(source.ReadablePath(), unsound, tvkmd::TStructureUse::Saving))
    return Failure(TvkFailed, entry.Path + ": " + unsound);
  std::optional<std::int32_t> saved;
  std::string why = "sidecars are written whole";
  if (entry.Image->imageType() != Exiv2::ImageType::xmp) {
    AddGpsDirectoryTags(entry);
    why = "the writer that rewrites all metadata was chosen";
    if (!tvkmd::Exiv2WriterChosen()) saved = SaveMinimal(entry, source, options, why);
  }
  if (!saved) {
    tvkmd::SetLastSaveMethod({false, why});
    if (entry.Image->imageType() == Exiv2::ImageType::jpeg) saved = SaveJpegHeader(entry, source, options);
    if (!saved) saved = SaveWholeFile(entry, source, options);
  }
  if (*saved == TvkOk && !entry.Pending.Waiting()) {
    Saved(entry);
    entry.Replaced.reset();
  }
  return *saved;
}

}  // namespace

TvkHandle OpenFileImage(const char* path, std::int32_t) {
  Initialise();
  if (!path || !*path) return 0;
  TvkHandle handle = 0;
  Guarded([&]() -> std::int32_t {
    // Only regular files: a FIFO would block, and Exiv2 reads names such as
    // "-" or "http://..." as something other than a file. What is read is the
    // file held open, whatever its name holds by then.
    auto original = std::make_unique<tvkmd::OriginalFile>();
    if (std::string error; original->Open(path, error) != TvkOk)
      return Failure(TvkFailed, std::string(path) + ": " + error);
    const std::string readable = original->ReadablePath();
    if (std::string unsound; !tvkmd::TiffStructureSound(readable, unsound, tvkmd::TStructureUse::Reading))
      return Failure(TvkFailed, std::string(path) + ": " + unsound);
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(readable));
    std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(io).release());
    if (!image) return Failure(TvkFailed, std::string(path) + " is not a supported image");
    image->readMetadata();
    auto entry = std::make_shared<Entry>();
    entry->Path = path;
    entry->Original = std::move(original);
    entry->XmpUnread = image->xmpData().empty() && !image->xmpPacket().empty();
    entry->HadGps = HasGpsTags(image->exifData());
    entry->Image = std::move(image);
    handle = Table().Add(std::move(entry));
    return TvkOk;
  });
  return handle;
}

void FreeImage(TvkHandle handle) {
  if (handle != 0) Table().Remove(handle);
}

std::int32_t SaveImage(TvkHandle handle, std::int32_t flags) {
  const auto entry = FindEntry(handle);
  if (!entry) return TvkBadHandle;
  return Guarded([&]() -> std::int32_t {
    // A save begun before and not completed is dropped: this one starts from the same file.
    entry->Pending = {};
    if (entry->Unpublished) return SaveNewSidecar(*entry);
    return SaveExisting(*entry, (flags & TvkSaveWriteProtected) != 0, (flags & TvkSaveDeferred) != 0);
  });
}

std::int32_t FlushSave(TvkHandle handle) {
  const auto entry = FindEntry(handle);
  if (!entry) return TvkBadHandle;
  return Guarded([&]() -> std::int32_t {
    std::string error;
    const auto result = entry->Pending.Flush(error);
    return result == TvkOk ? TvkOk : Failure(result, error);
  });
}

std::int32_t CompleteSave(TvkHandle handle) {
  const auto entry = FindEntry(handle);
  if (!entry) return TvkBadHandle;
  return Guarded([&]() -> std::int32_t {
    if (!entry->Pending.Waiting()) return TvkOk;
    std::string error;
    if (const auto result = entry->Pending.Complete(*entry->Original, error); result != TvkOk)
      return Failure(result, error);
    Saved(*entry);
    return TvkOk;
  });
}

void CloseReplaced(TvkHandle handle) {
  if (const auto entry = FindEntry(handle)) entry->Replaced.reset();
}

std::int32_t HasEXIFData(TvkHandle handle) {
  const auto entry = FindEntry(handle);
  return entry && !entry->Image->exifData().empty() ? 1 : 0;
}

std::int32_t HasXMPData(TvkHandle handle) {
  const auto entry = FindEntry(handle);
  return entry && !entry->Image->xmpData().empty() ? 1 : 0;
}

std::int32_t HasIPTCData(TvkHandle handle) {
  const auto entry = FindEntry(handle);
  return entry && !entry->Image->iptcData().empty() ? 1 : 0;
}

std::int32_t CopyXMPToMeta(TvkHandle target, TvkHandle source) {
  const auto to = FindEntry(target);
  const auto from = FindEntry(source);
  if (!to || !from) return TvkBadHandle;
  if (to == from) return TvkOk;
  return Guarded([&]() -> std::int32_t {
    Exiv2::XmpData& into = to->Image->xmpData();
    for (const Exiv2::Xmpdatum& datum : from->Image->xmpData()) {
      SetDatum(into, Exiv2::XmpKey(datum.key()), datum.value());
      to->OtherChange = true;
    }
    return TvkOk;
  });
}

TvkHandle CreateSidecar(TvkHandle photo, const char* path) {
  const auto entry = FindEntry(photo);
  if (!entry || !path || !*path) return 0;
  TvkHandle handle = 0;
  Guarded([&]() -> std::int32_t {
    auto sidecar = std::make_shared<Entry>();
    sidecar->Path = path;
    sidecar->Unpublished = true;
    const auto [folder, name] = tvkmd::SplitPath(path);
    sidecar->NewFolder = std::make_shared<tvkmd::Folder>();
    sidecar->NewName = name;
    if (std::string error; sidecar->NewFolder->Open(folder, error) != TvkOk) return Failure(TvkFailed, error);
    sidecar->EmptyFileInPlace = tvkmd::FindEmptyFile(*sidecar->NewFolder, name);
    sidecar->Image.reset(Exiv2::ImageFactory::create(Exiv2::ImageType::xmp).release());
    sidecar->Image->setXmpData(entry->Image->xmpData());
    handle = Table().Add(std::move(sidecar));
    return TvkOk;
  });
  return handle;
}

std::int32_t ReadEXIFMeta(TvkHandle handle, const char* key, char* buffer, std::int32_t size) {
  const auto entry = FindEntry(handle);
  if (!entry) return TvkBadHandle;
  if (!buffer || size <= 0) return TvkBadArgument;
  return Guarded([&]() -> std::int32_t {
    const auto exifKey = ResolveExifKey(key);
    if (!exifKey) return TvkNoValue;
    const Exiv2::ExifData& exif = entry->Image->exifData();
    const auto found = exif.findKey(*exifKey);
    if (found == exif.end()) return TvkNoValue;
    if (IsLensSpecification(*found)) {
      const std::string text = LensSpecificationText(found->value());
      return text.empty() ? TvkNoValue : CopyOut(text, buffer, size);
    }
    return CopyOut(found->print(&exif), buffer, size);
  });
}

std::int32_t ReadXMPMeta(TvkHandle handle, const char* key, char* buffer, std::int32_t size) {
  const auto entry = FindEntry(handle);
  if (!entry) return TvkBadHandle;
  if (!buffer || size <= 0) return TvkBadArgument;
  return Guarded([&]() -> std::int32_t {
    const auto xmpKey = ResolveXmpKey(key);
    if (!xmpKey) return TvkNoValue;
    const Exiv2::XmpData& xmp = entry->Image->xmpData();
    const auto found = xmp.findKey(*xmpKey);
    if (found == xmp.end()) return TvkNoValue;
    // A language alternative reads as its default text.
    return CopyOut(found->typeId() == Exiv2::langAlt ? found->toString(0) : found->toString(), buffer, size);
  });
}

std::int32_t ReadMetaDbl(TvkHandle handle, const char* key, double* value) {
  const auto entry = FindEntry(handle);
  if (!entry) return TvkBadHandle;
  if (!value) return TvkBadArgument;
  return Guarded([&]() -> std::int32_t {
    const Exiv2::Value* found = nullptr;
    if (key && std::strncmp(key, "Xmp.", 4) == 0) {
      const auto xmpKey = ResolveXmpKey(key);
      if (!xmpKey) return TvkNoValue;
      const auto datum = entry->Image->xmpData().findKey(*xmpKey);
      if (datum != entry->Image->xmpData().end()) found = &datum->value();
    } else {
      const auto exifKey = ResolveExifKey(key);
      if (!exifKey) return TvkNoValue;
      const auto datum = entry->Image->exifData().findKey(*exifKey);
      if (datum != entry->Image->exifData().end()) found = &datum->value();
    }
    if (!found || found->count() == 0) return TvkNoValue;
    std::optional<double> number;
    if (found->typeId() == Exiv2::unsignedRational || found->typeId() == Exiv2::signedRational) {
      number = RationalNumber(*found, 0);
    } else {
      const float read = found->toFloat(0);
      if (found->ok()) number = read;
    }
    if (!number || !std::isfinite(*number)) return TvkNoValue;
    *value = *number;
    return TvkOk;
  });
}

std::int32_t ModifyEXIFMeta(TvkHandle handle, const char* key, const char* value, std::int32_t type) {
  return Modify(handle, key, value, type, IsExifType(type), ResolveExifKey,
                [](Exiv2::Image& image) -> Exiv2::ExifData& { return image.exifData(); });
}

std::int32_t ModifyXMPMeta(TvkHandle handle, const char* key, const char* value, std::int32_t type) {
  return Modify(handle, key, value, type, IsXmpType(type), ResolveXmpKey,
                [](Exiv2::Image& image) -> Exiv2::XmpData& { return image.xmpData(); });
}

std::int32_t SetGPSMeta(TvkHandle handle, const char* key, double degrees, double minutes, double seconds) {
  const auto entry = FindEntry(handle);
  if (!entry) return TvkBadHandle;
  return Guarded([&]() -> std::int32_t {
    const auto exifKey = ResolveExifKey(key);
    if (!exifKey) return Failure(TvkBadArgument, std::string("unknown EXIF key ") + (key ? key : ""));
    Exiv2::URationalValue value;
    for (const double number : {degrees, minutes, seconds}) {
      const auto rational = ToRational(number);
      if (!rational) return Failure(TvkBadArgument, "not a non-negative coordinate part");
      value.value_.push_back(*rational);
    }
    SetDatum(entry->Image->exifData(), *exifKey, value);
    entry->Changed.insert(exifKey->key());
    return TvkOk;
  });
}

std::int32_t OpenHandleCount() { return Table().Count(); }

const char* LastErrorMessage() { return lastError.c_str(); }
