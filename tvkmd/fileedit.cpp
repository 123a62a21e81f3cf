// SPDX-License-Identifier: GPL-3.0-or-later
#include "tvkmd/fileedit.h"

#include <sys/types.h>

#include "tvkmd/safefile.h"
#include "tvkmd/tvkmd.h"

namespace tvkmd {

FileEdit FileEdit::WholeFile(std::size_t originalSize, ByteSpan bytes) {
  FileEdit edit(originalSize);
  edit.Add(0, originalSize, bytes);
  return edit;
}

void FileEdit::Add(std::size_t offset, std::size_t length, ByteSpan bytes) {
  splices_.push_back({offset, length, bytes});
}

ByteSpan FileEdit::Own(std::vector<unsigned char> bytes) {
  owned_.push_back(std::move(bytes));
  return owned_.back();
}

std::size_t FileEdit::NewSize() const {
  std::size_t size = originalSize_;
  for (const Splice& splice : splices_) size = size - splice.Length + splice.Bytes.size();
  return size;
}

bool FileEdit::Valid() const {
  std::size_t end = 0;
  for (const Splice& splice : splices_) {
    if (splice.Offset < end || splice.Offset > originalSize_ || splice.Length > originalSize_ - splice.Offset)
      return false;
    end = splice.Offset + splice.Length;
  }
  return true;
}

std::int32_t WriteEdited(int from, const FileEdit& edit, int to, std::string& error) {
  if (!edit.Valid()) {
    error = "the edit's ranges overlap or leave the file";
    return TvkBadArgument;
  }
  std::size_t at = 0;
  const auto copyUpTo = [&](std::size_t end) {
    if (end == at) return std::int32_t{TvkOk};
    return CopyRange(from, static_cast<off_t>(at), end - at, to, error);
  };
  for (const Splice& splice : edit.Splices()) {
    if (const auto result = copyUpTo(splice.Offset); result != TvkOk) return result;
    if (const auto result = WriteBytes(to, splice.Bytes.data(), splice.Bytes.size(), error); result != TvkOk)
      return result;
    at = splice.Offset + splice.Length;
  }
  return copyUpTo(edit.OriginalSize());
}

}  // namespace tvkmd
