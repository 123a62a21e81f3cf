// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <span>
#include <string>

// A file's bytes for comparing byte ranges of two files: the first ones held in
// memory, the rest read when needed.
namespace tvkmd {

using ByteSpan = std::span<const unsigned char>;

class FileBytes {
 public:
  FileBytes(ByteSpan head, int fd, std::size_t size) : head_(head), fd_(fd), size_(size) {}
  ByteSpan Head() const { return head_; }
  std::size_t Size() const { return size_; }
  // Whether `length` bytes at `offset` equal those of `other` at `otherOffset`;
  // false when either range leaves its file.
  bool Same(std::size_t offset, const FileBytes& other, std::size_t otherOffset, std::size_t length) const;
  // `length` bytes at `offset`: in the head, or read into `buffer`; nullptr when unreadable.
  const unsigned char* At(std::size_t offset, std::size_t length, unsigned char* buffer) const;
  // Whether `length` bytes at `offset` lie inside the file.
  bool Holds(std::size_t offset, std::size_t length) const { return offset <= size_ && length <= size_ - offset; }

 private:
  ByteSpan head_;
  int fd_;
  std::size_t size_;
};

// Bytes as a reason shows them: a text in quotes (NULs at its end shown as
// "\0"), else the first bytes in hex.
std::string ShownBytes(ByteSpan bytes);

}  // namespace tvkmd
