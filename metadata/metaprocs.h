// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>

#include "track/datetime.h"

using TImageHandle = int;

// One photo opened in the metadata library, with its XMP sidecar when one
// exists or is made. Paths are UTF-8. A photo whose extension is not one of
// WritableExtensions is never written itself: only its sidecar is.
class TMetaData {
 public:
  bool Open(const std::string& fileName, bool copyXmp, bool findSidecar,
            const std::string& aliasName = {});
  TDateTime ReadCaptureTime();
  std::string ReadExif(const std::string& key);
  void AddSidecar();
  void WriteGps(const std::string& exifKey, const std::string& xmpKey, const std::string& coordinate);
  // True when everything that had to be written was written. Afterwards PhotoSaved and
  // SidecarSaved tell which files were saved. `writeProtected`: the user allowed writing
  // the photo although it is write-protected; it is never left writable.
  // `deferred`: a photo saved alone (no sidecar) is written and read back, then waits
  // for CompleteSave, which may run on another thread, to be flushed and put in place.
  bool Save(bool writeProtected = false, bool deferred = false);
  // Completes a deferred save; Save's result for it. Close without it leaves the photo as it was.
  // FlushSave first waits for the new file to be on disk; several photos' flushes may run
  // at once on their own threads, and CompleteSave then only puts the photo in place.
  void FlushSave();
  bool CompleteSave();
  // Then closes the file the photo replaced; Close does it too.
  void CloseReplaced();
  // A deferred save waits for CompleteSave.
  bool SavePending() const { return FSavePending; }
  // Why the last Save returned false, for the user: what was not written and
  // why (the read-back check says what differed, "it is in use by another
  // program", "it changed during the save"); empty after a save that worked. It
  // stays until the next Save, also after Close.
  const std::string& SaveError() const { return FSaveError; }
  // The metadata library's result for the file that was not saved (TvkInUse,
  // TvkChanged, TvkNotWritable, ...), a code to tell reasons apart by; TvkOk
  // after a save that worked, TvkFailed when nothing could be attempted.
  int SaveResult() const { return FSaveResult; }
  void Close();
  std::string LensText();
  void ParseLensRange(const std::string& text, double& minFocal, double& maxFocal);

  std::string FileName;
  std::string AliasName;
  TImageHandle MainHandle = 0;
  TImageHandle XmpHandle = 0;
  bool HasSidecar = false;
  std::string SidecarFileName;  // the sidecar's path while HasSidecar
  bool HasExif = false;
  bool HasXmp = false;
  bool HasIptc = false;
  TDateTime CaptureTime = 0;
  // Where ReadCaptureTime found the time ("Exif.Photo.DateTimeOriginal"), empty when it found
  // none; and the offset from UTC in minutes that the photo states for it (EXIF OffsetTime
  // tags, or the zone of an XMP date), when it states one.
  std::string CaptureTag;
  std::optional<int> CaptureOffset;
  double MinFocalLength = 0;
  double MaxFocalLength = 0;
  bool PhotoSaved = false;
  bool SidecarSaved = false;

 private:
  // The photo file itself may be written: its extension is one of WritableExtensions.
  bool FPhotoWritable = false;
  // A write through MainHandle or XmpHandle failed, so that file is not saved.
  bool FMainWriteFailed = false;
  bool FXmpWriteFailed = false;
  std::string FSaveError;
  int FSaveResult = 0;
  bool FSavePending = false;
  void SaveFailed(std::int32_t result, std::string why);
  void NotSaved(const char* what, std::int32_t result);
};

std::string Utf8ToAnsiText(const std::string& text);

// Why the metadata library did not save a file, from its result and message, as a user reads
// it: "the disk is full", "no permission to write in its folder"; the message itself when
// it is none of the known causes.
std::string SaveFailureText(std::int32_t result, std::string_view message);
