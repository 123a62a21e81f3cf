// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

// A file's new content as its original with byte ranges replaced. A save says
// what it changes range by range, so that the new content can be written
// beside the file or into it, and everything else proven unchanged.
namespace tvkmd {

using ByteSpan = std::span<const unsigned char>;

struct Splice {
  std::size_t Offset = 0;  // where in the original
  std::size_t Length = 0;  // original bytes taken out; 0 inserts
  ByteSpan Bytes;          // what stands there instead
};

class FileEdit {
 public:
  explicit FileEdit(std::size_t originalSize = 0) : originalSize_(originalSize) {}
  // Moving keeps the spans valid: the owned buffers do not move.
  FileEdit(FileEdit&&) = default;
  FileEdit& operator=(FileEdit&&) = default;
  FileEdit(const FileEdit&) = delete;
  FileEdit& operator=(const FileEdit&) = delete;

  // The whole content replaced by `bytes`, which the caller keeps alive.
  static FileEdit WholeFile(std::size_t originalSize, ByteSpan bytes);

  // Adds a splice; splices go in ascending order and never overlap. `bytes`
  // must outlive the edit, or be handed over with Own.
  void Add(std::size_t offset, std::size_t length, ByteSpan bytes);
  // Keeps `bytes` for as long as the edit lives and returns a view of them.
  ByteSpan Own(std::vector<unsigned char> bytes);

  std::size_t OriginalSize() const { return originalSize_; }
  std::size_t NewSize() const;
  const std::vector<Splice>& Splices() const { return splices_; }
  // Whether the splices are ascending, apart and inside the original.
  bool Valid() const;

 private:
  std::size_t originalSize_;
  std::vector<Splice> splices_;
  std::deque<std::vector<unsigned char>> owned_;
};

// Writes the edited content of `from` (the original, open for reading) to the
// end of `to`; unchanged ranges are copied inside the kernel where it can.
// A TvkResult code; `error` says why on failure.
std::int32_t WriteEdited(int from, const FileEdit& edit, int to, std::string& error);

}  // namespace tvkmd
