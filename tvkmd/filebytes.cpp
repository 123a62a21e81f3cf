// SPDX-License-Identifier: GPL-3.0-or-later
#include "tvkmd/filebytes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tvkmd {

const unsigned char* FileBytes::At(std::size_t offset, std::size_t length, unsigned char* buffer) const {
  if (offset + length <= head_.size()) return head_.data() + offset;
  std::size_t done = 0;
  if (offset < head_.size()) {
    done = head_.size() - offset;
    std::memcpy(buffer, head_.data() + offset, done);
  }
  while (done < length) {
    const ssize_t got = ::pread(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return nullptr;
    done += static_cast<std::size_t>(got);
  }
  return buffer;
}

bool FileBytes::Same(std::size_t offset, const FileBytes& other, std::size_t otherOffset, std::size_t length) const {
  if (offset > size_ || length > size_ - offset || otherOffset > other.size_ || length > other.size_ - otherOffset)
    return false;
  // Pieces small enough to stay in the processor's cache, in buffers kept for
  // the next save; mapping the files instead costs more in page faults than
  // the copies do.
  constexpr std::size_t pieceSize = 256 * 1024;
  static thread_local std::unique_ptr<unsigned char[]> buffers;
  while (length > 0) {
    const std::size_t piece = std::min(length, pieceSize);
    if (!buffers && (offset + piece > head_.size() || otherOffset + piece > other.head_.size()))
      buffers.reset(new unsigned char[2 * pieceSize]);
    const unsigned char* mine = At(offset, piece, buffers.get());
    // No buffer yet means both pieces lie in the heads; an offset from null is undefined.
    const unsigned char* theirs = other.At(otherOffset, piece, buffers ? buffers.get() + pieceSize : nullptr);
    if (!mine || !theirs || std::memcmp(mine, theirs, piece) != 0) return false;
    offset += piece;
    otherOffset += piece;
    length -= piece;
  }
  return true;
}

std::string ShownBytes(ByteSpan bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  const ByteSpan text = bytes.first(end);
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 32 && c < 127; })) {
    std::string shown = "\"" + std::string(text.begin(), text.begin() + static_cast<long>(std::min<std::size_t>(end, 48)));
    if (end > 48) shown += "...";
    for (std::size_t i = end; i < bytes.size() && i < end + 4; ++i) shown += "\\0";
    return shown + "\"";
  }
  std::string shown;
  for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    shown += hex;
  }
  return shown.empty() ? "nothing" : shown + (bytes.size() > 16 ? "..." : "");
}

}  // namespace tvkmd
