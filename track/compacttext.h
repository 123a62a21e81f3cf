// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

// An owned text of 8-bit bytes in 12 bytes, alignment 1, so that a track point of two texts
// and a time takes 32 bytes. Up to InlineBytes bytes are kept inside, longer texts on the
// heap. A heap block of its own costs a few bytes beside the text (malloc's 32 bytes at least
// for a short one), more than a document spends on it, so texts of up to MaxPooledBytes are
// placed one after the other, with 4 bytes each, into large blocks that each thread fills in
// turn; a block goes when its last text goes, on whichever thread. Longer texts get a block
// each. Members named as std::string's do the same.
class TCompactText {
 public:
  static constexpr std::size_t InlineBytes = 11;
  static constexpr std::size_t MaxPooledBytes = 64 << 10;

  TCompactText() noexcept { std::memset(FBytes, 0, sizeof FBytes); }
  TCompactText(std::string_view text);
  TCompactText(const std::string& text) : TCompactText(std::string_view(text)) {}
  TCompactText(const char* text) : TCompactText(std::string_view(text)) {}
  TCompactText(const TCompactText& other);
  TCompactText(TCompactText&& other) noexcept {
    std::memcpy(FBytes, other.FBytes, sizeof FBytes);
    other.SetEmpty();
  }
  TCompactText& operator=(const TCompactText& other);
  TCompactText& operator=(TCompactText&& other) noexcept;
  ~TCompactText() {
    if (!IsInline()) Release();
  }

  // Replaces the text by `size` bytes that `write(char* out)` puts at `out`: a text made
  // elsewhere (a decoded value) is held once, without a copy in between.
  template <class TWrite>
  void Assign(std::size_t size, TWrite&& write) {
    TCompactText fresh;
    write(fresh.Allocate(size));
    *this = std::move(fresh);
  }
  void clear() noexcept { *this = TCompactText(); }

  const char* data() const noexcept { return IsInline() ? FBytes : HeapData(); }
  std::size_t size() const noexcept { return IsInline() ? Tag() : HeapSize(); }
  bool empty() const noexcept { return size() == 0; }
  operator std::string_view() const noexcept { return {data(), size()}; }
  // Heap bytes the text holds beside its 12 (its share of a shared block): 0 when inline.
  std::size_t HeapBytes() const noexcept;

  friend bool operator==(const TCompactText& a, std::string_view b) noexcept { return std::string_view(a) == b; }
  friend std::strong_ordering operator<=>(const TCompactText& a, std::string_view b) noexcept {
    return std::string_view(a) <=> b;
  }

 private:
  // The last byte tells the form: the length of an inline text, or one of the heap forms,
  // whose bytes start at the unaligned pointer in bytes 0 to 7.
  static constexpr unsigned char PooledTag = 0x80;  // length in bytes 8 to 10
  static constexpr unsigned char OwnBlockTag = 0x81;  // length in the 8 bytes before the text

  unsigned char Tag() const noexcept { return static_cast<unsigned char>(FBytes[11]); }
  bool IsInline() const noexcept { return Tag() <= InlineBytes; }
  void SetEmpty() noexcept { FBytes[11] = 0; }
  const char* HeapData() const noexcept {
    const char* text;
    std::memcpy(&text, FBytes, sizeof text);
    return text;
  }
  std::size_t HeapSize() const noexcept;
  // Storage for `size` bytes, which this empty text then holds; throws std::bad_alloc.
  char* Allocate(std::size_t size);
  void Release() noexcept;

  char FBytes[12];
};

static_assert(sizeof(TCompactText) == 12 && alignof(TCompactText) == 1);

std::ostream& operator<<(std::ostream& out, const TCompactText& text);
