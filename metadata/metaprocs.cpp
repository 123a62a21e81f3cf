// SPDX-License-Identifier: GPL-3.0-or-later
#include "metadata/metaprocs.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "metadata/applicationprocs.h"
#include "metadata/exiflib.h"
#include "track/position.h"
#include "tvkmd/structure.h"
#include "tvkmd/tvkmd.h"

namespace {

const char* const captureExifKeys[] = {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized",
                                       "Exif.Image.DateTime"};
const char* const captureXmpKeys[] = {"Xmp.exif.DateTimeOriginal", "Xmp.exif.DateTimeDigitized",
                                      "Xmp.tiff.DateTime"};
// The offset tag that goes with each of captureExifKeys.
const char* const captureOffsetKeys[] = {"Exif.Photo.OffsetTimeOriginal", "Exif.Photo.OffsetTimeDigitized",
                                         "Exif.Photo.OffsetTime"};
const char* const lensExifKeys[] = {"Exif.CanonCs.Lens",    "Exif.Nikon3.Lens",     "Exif.Pentax.LensType",
                                    "Exif.Minolta.LensID", "Exif.Sigma.LensRange", "Exif.Photo.LensInfo"};

// The first non-empty text that `read` gives for the keys, in their order; `index` gets
// the index of its key.
template <class Read, std::size_t Count>
std::string FirstText(Read read, TImageHandle handle, const char* const (&keys)[Count], std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < Count; ++i) {
    std::string text = read(handle, keys[i]);
    if (text.empty()) continue;
    if (index) *index = i;
    return text;
  }
  return {};
}

// The photo's name without its extension (the part from the last dot of the file name).
std::string Stem(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  const auto slash = fileName.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return fileName;
  return fileName.substr(0, dot);
}

// The sidecar names in the order they are looked for: ".xmp", ".XMP", then the
// mixed cases, since a case-sensitive file system may hold any of them.
std::vector<std::string> SidecarNames(const std::string& fileName) {
  const std::string stem = Stem(fileName);
  std::vector<std::string> names;
  for (const int upper : {0, 7, 1, 2, 3, 4, 5, 6}) {
    std::string name = stem + ".xmp";
    for (int letter = 0; letter < 3; ++letter)
      if (upper & (4 >> letter)) name[stem.size() + 1 + letter] -= 'a' - 'A';
    names.push_back(std::move(name));
  }
  return names;
}

// An existing sidecar file of the photo, empty when there is none.
std::string FindSidecarFile(const std::string& fileName) {
  for (const std::string& name : SidecarNames(fileName)) {
    struct stat status {};
    if (::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return name;
  }
  return {};
}

// The name a new sidecar gets: a taken name in any letter case, so that saving
// fails rather than putting a second sidecar beside it, else ".xmp".
std::string NewSidecarName(const std::string& fileName) {
  const std::vector<std::string> names = SidecarNames(fileName);
  for (const std::string& name : names) {
    struct stat status {};
    if (::lstat(name.c_str(), &status) == 0) return name;
  }
  return names.front();
}

bool IsWritablePhoto(const std::string& fileName) {
  if (WritableExtensions.empty()) BuildExtensionLists();
  return IndexOfExtension(WritableExtensions, ExtensionKey(fileName)) >= 0;
}

// A focal length with at most one decimal, none when it is 0: "14", "4.5"; every digit of a
// huge one; empty for a value that is not a finite number.
std::string FocalText(double focal) {
  if (!std::isfinite(focal)) return {};
  // Room for the largest double written out: its integer digits, a sign, the point and one decimal.
  char text[std::numeric_limits<double>::max_exponent10 + 5];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, std::round(focal * 10) / 10, std::chars_format::fixed, 1);
  if (error != std::errc()) return {};
  std::string result(text, end);
  if (result.size() >= 2 && result.compare(result.size() - 2, 2, ".0") == 0) result.resize(result.size() - 2);
  return result;
}

// The number a text spells, '.' as decimal point; 0 when it is not one.
double TextNumber(const std::string& text) {
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() ? number : 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string SaveFailureText(std::int32_t result, std::string_view message) {
  const auto says = [&](std::string_view text) { return message.find(text) != std::string_view::npos; };
  // Another program's doing, which the message tells.
  if (result == TvkInUse || result == TvkChanged) return std::string(message);
  const bool refused = says("Permission denied") || says("Operation not permitted");
  if (says("No space left on device") || says("Disk quota exceeded")) return "the disk is full";
  if (says("File too large")) return "the file size limit was reached";
  if (says("Read-only file system")) return "the file system is read-only";
  if (result == TvkExists) return "another file has the sidecar's name";
  // A new file, temporary or sidecar, goes into the photo's folder.
  if (refused && says("cannot create")) return "no permission to write in its folder";
  if (says("write-protected")) return "it is write-protected";
  if (result == TvkNotWritable || refused) return "no permission to write it";
  if (message.empty()) return "the metadata library refused it";
  return std::string(message);
}

bool TMetaData::Open(const std::string& fileName, bool copyXmp, bool findSidecar, const std::string& aliasName) {
  // A photo left open would keep its handles for ever.
  if (MainHandle != 0 || XmpHandle != 0) Close();
  FileName = fileName;
  AliasName = aliasName.empty() ? fileName : aliasName;
  HasExif = HasXmp = HasIptc = false;
  CaptureTime = 0;
  CaptureTag.clear();
  CaptureOffset.reset();
  MinFocalLength = MaxFocalLength = 0;
  HasSidecar = false;
  SidecarFileName.clear();
  FPhotoWritable = IsWritablePhoto(FileName);
  FMainWriteFailed = FXmpWriteFailed = false;
  {
    FloatingPointGuard guard;
    // A photo to be written whose save would drop what Exiv2 passes over is refused before
    // anything is asked about it; one that is only read needs no more than bounded reading.
    std::string unsound;
    MainHandle = FPhotoWritable && !tvkmd::TiffStructureSound(FileName, unsound) ? 0 : OpenImage(FileName);
    if (MainHandle != 0) {
      HasExif = HasEXIFData(MainHandle) == 1;
      HasIptc = HasIPTCData(MainHandle) == 1;
    }
    if (findSidecar && ExtensionKey(FileName) != ".xmp") {
      const std::string sidecar = FindSidecarFile(FileName);
      if (!sidecar.empty()) XmpHandle = OpenImage(sidecar);
      if (XmpHandle != 0) {
        HasSidecar = true;
        SidecarFileName = sidecar;
        if (!HasExif) {
          // The sidecar serves EXIF; the photo's own handle has no use left.
          FreeImage(MainHandle);
          MainHandle = XmpHandle;
          HasExif = HasEXIFData(XmpHandle) == 1;
        }
      }
    }
    if (!HasSidecar) XmpHandle = MainHandle;
    if (XmpHandle != 0) {
      HasXmp = HasXMPData(XmpHandle) == 1;
      if (HasXmp && copyXmp) CopyXMPToMeta(MainHandle, XmpHandle);
    }
  }
  if (MainHandle == 0) return false;
  CaptureTime = ReadCaptureTime();
  return true;
}

TDateTime TMetaData::ReadCaptureTime() {
  CaptureTag.clear();
  CaptureOffset.reset();
  std::size_t index = 0;
  std::string text = FirstText(&ReadExifValue, MainHandle, captureExifKeys, &index);
  if (!text.empty()) {
    CaptureTag = captureExifKeys[index];
    CaptureOffset = ParseZoneDesignator(ReadExifValue(MainHandle, captureOffsetKeys[index]));
  } else if (HasXmp) {
    text = FirstText(&ReadXmpValue, XmpHandle, captureXmpKeys, &index);
    if (!text.empty()) {
      CaptureTag = captureXmpKeys[index];
      CaptureOffset = ParseZoneDesignator(ZoneDesignatorText(text));
    }
  }
  return text.empty() ? 0 : ParseDateTimeText(text);
}

std::string TMetaData::ReadExif(const std::string& key) {
  std::string value = ReadExifValue(MainHandle, key);
  if (value == "0/0 s" || value == "(0/0)") value.clear();
  return Utf8ToAnsiText(value);
}

void TMetaData::AddSidecar() {
  if (HasSidecar || FileName.empty() || MainHandle == 0) return;
  TextBuffer<PathBufferSize> path;
  const std::string name = NewSidecarName(FileName);
  if (!path.Set(name)) return;
  FloatingPointGuard guard;
  // Nothing reaches the disk before Save, which replaces no existing file but an empty one.
  const TImageHandle sidecar = CreateSidecar(MainHandle, path.Text());
  if (sidecar == 0) return;
  XmpHandle = sidecar;
  HasSidecar = true;
  SidecarFileName = name;
  FXmpWriteFailed = false;
  // A lens text the sidecar cannot take leaves it without one.
  const std::string lens = LensText();
  if (!lens.empty()) WriteXmpValue(XmpHandle, "Xmp.aux.Lens", lens, TvkTypeXmpText);
}

void TMetaData::WriteGps(const std::string& exifKey, const std::string& xmpKey, const std::string& coordinate) {
  double degrees = 0, minutes = 0, seconds = 0;
  ParseDms(coordinate, degrees, minutes, seconds);
  const double value = minutes / 60 + degrees + seconds / 3600;
  std::string letter;
  const auto hemisphere = [&](const char* positive, const char* negative) {
    if (value >= 0) {
      letter = positive;
      return;
    }
    letter = negative;
    degrees = -degrees;
    minutes = -minutes;
    seconds = -seconds;
  };
  if (exifKey == "Exif.GPSInfo.GPSLatitude")
    hemisphere("N", "S");
  else if (exifKey == "Exif.GPSInfo.GPSLongitude")
    hemisphere("E", "W");

  TextBuffer<KeyBufferSize> key, refKey, ref;
  if (!key.Set(exifKey) || !refKey.Set(exifKey + "Ref") || !ref.Set(letter)) {
    FMainWriteFailed = FXmpWriteFailed = true;
    return;
  }
  FloatingPointGuard guard;
  const auto writeExif = [&](TImageHandle handle) {
    return SetGPSMeta(handle, key.Text(), degrees, minutes, seconds) == TvkOk &&
           ModifyEXIFMeta(handle, refKey.Text(), ref.Text(), TvkTypeAscii) == TvkOk;
  };
  if (!writeExif(MainHandle)) FMainWriteFailed = true;
  if (xmpKey.empty()) return;
  if (HasXmp) {
    TextBuffer<KeyBufferSize> xmpKeyText, xmpValue;
    if (!xmpKeyText.Set(xmpKey) || !xmpValue.Set(XmpCoordinateText(degrees, minutes, seconds) + letter) ||
        ModifyXMPMeta(MainHandle, xmpKeyText.Text(), xmpValue.Text(), TvkTypeXmpText) != TvkOk)
      FMainWriteFailed = true;
  }
  if (HasSidecar && !writeExif(XmpHandle)) FXmpWriteFailed = true;
}

void TMetaData::SaveFailed(std::int32_t result, std::string why) {
  if (!FSaveError.empty()) return;
  FSaveError = std::move(why);
  FSaveResult = result;
}

void TMetaData::NotSaved(const char* what, std::int32_t result) {
  SaveFailed(result, std::string("the ") + what + " was not saved: " + SaveFailureText(result, LastErrorMessage()));
}

bool TMetaData::Save(bool writeProtected, bool deferred) {
  PhotoSaved = SidecarSaved = FSavePending = false;
  FSaveError.clear();
  FSaveResult = TvkOk;
  const auto fail = [this](std::int32_t result, std::string why) { SaveFailed(result, std::move(why)); };
  if (MainHandle == 0) {
    fail(TvkBadHandle, "no photo is open");
    return false;
  }
  FloatingPointGuard guard;
  // A photo without EXIF may be served by its sidecar alone: one file, saved once.
  const bool sidecarOnly = HasSidecar && MainHandle == XmpHandle;
  const auto save = [&](TImageHandle handle, bool writeFailed, const char* what, std::int32_t flags, bool& done) {
    if (writeFailed) {
      fail(TvkFailed, std::string("the position could not be set in the ") + what);
      return false;
    }
    const std::int32_t result = SaveImage(handle, flags);
    done = result == TvkOk;
    if (!done) NotSaved(what, result);
    return done;
  };
  bool attempted = false;
  bool saved = true;
  if (FPhotoWritable && !sidecarOnly) {
    attempted = true;
    // With a sidecar to follow, the photo is put in place first.
    const bool defer = deferred && !HasSidecar;
    saved = save(MainHandle, FMainWriteFailed, "photo",
                 (writeProtected ? TvkSaveWriteProtected : 0) | (defer ? TvkSaveDeferred : 0), PhotoSaved);
    if (defer && PhotoSaved) {
      PhotoSaved = false;
      FSavePending = true;
    }
  }
  if (HasSidecar) {
    attempted = true;
    saved = save(XmpHandle, FXmpWriteFailed || (sidecarOnly && FMainWriteFailed), "sidecar", 0, SidecarSaved) && saved;
  }
  if (!attempted) fail(TvkFailed, "the photo is not written in place and has no sidecar");
  return attempted && saved;
}

void TMetaData::FlushSave() {
  if (FSavePending) ::FlushSave(MainHandle);
}

bool TMetaData::CompleteSave() {
  if (!FSavePending) return FSaveError.empty();
  FSavePending = false;
  const std::int32_t result = ::CompleteSave(MainHandle);
  PhotoSaved = result == TvkOk;
  if (!PhotoSaved) NotSaved("photo", result);
  return PhotoSaved;
}

void TMetaData::CloseReplaced() {
  if (MainHandle != 0) ::CloseReplaced(MainHandle);
}

void TMetaData::Close() {
  FSavePending = false;
  if (MainHandle != 0) FreeImage(MainHandle);
  if (XmpHandle != 0 && XmpHandle != MainHandle) FreeImage(XmpHandle);
  MainHandle = 0;
  XmpHandle = 0;
  SidecarFileName.clear();
  FileName.clear();
  AliasName.clear();
}

std::string TMetaData::LensText() {
  std::string text = FirstText(&ReadExifValue, MainHandle, lensExifKeys);
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  text.erase(0, first);
  if (text.rfind("0.", 0) == 0) return {};
  if (text.empty())
    text = ReadXmpValue(XmpHandle, "Xmp.aux.Lens");
  else if (text.find("mm") == std::string::npos)
    text.clear();
  if (!text.empty()) {
    ParseLensRange(text, MinFocalLength, MaxFocalLength);
    return text;
  }
  MinFocalLength = 0;
  MaxFocalLength = 0;
  MinFocalLength = ReadMetaDouble(MainHandle, "Exif.OlympusEq.MinFocalLength");
  if (MinFocalLength != 0) MaxFocalLength = ReadMetaDouble(MainHandle, "Exif.OlympusEq.MaxFocalLength");
  if (MaxFocalLength == 0) {
    MinFocalLength = ReadMetaDouble(MainHandle, "Exif.Fujifilm.MinFocalLength");
    if (MinFocalLength != 0) MaxFocalLength = ReadMetaDouble(MainHandle, "Exif.Fujifilm.MaxFocalLength");
  }
  if (MaxFocalLength == 0) return {};
  const std::string longest = FocalText(MaxFocalLength);
  if (longest.empty()) return {};
  if (MinFocalLength != MaxFocalLength) {
    const std::string shortest = FocalText(MinFocalLength);
    return shortest.empty() ? std::string() : shortest + " - " + longest + " mm";
  }
  return longest + " mm";
}

void TMetaData::ParseLensRange(const std::string& text, double& minFocal, double& maxFocal) {
  std::string minimum, maximum;
  int state = 0;
  for (const char c : text) {
    if (state == 0) {
      if (IsDigit(c)) {
        minimum += c;
        state = 1;
      }
    } else if (state == 1) {
      if (IsDigit(c) || c == '.')
        minimum += c;
      else
        state = c == '-' ? 3 : 2;
    } else if (state == 2) {
      if (c == '-') state = 3;
    } else if (IsDigit(c) || c == '.') {
      maximum += c;
    } else if (!maximum.empty()) {
      break;
    }
  }
  if (minimum.empty() || maximum.empty()) return;
  minFocal = TextNumber(minimum);
  maxFocal = TextNumber(maximum);
}

// UTF-8 is the 8-bit encoding here, so a valid text is already converted, and
// one that is not valid UTF-8 is handed back unchanged.
std::string Utf8ToAnsiText(const std::string& text) { return text; }
