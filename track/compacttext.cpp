// SPDX-License-Identifier: GPL-3.0-or-later
#include "track/compacttext.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <new>
#include <ostream>
#include <utility>

namespace {

// Texts are placed in a block one after the other, each after the 4-byte offset of its place
// from the block's start, by which it finds the block again when it goes.
struct TTextBlock {
  explicit TTextBlock(std::uint32_t bytes) : Bytes(bytes) {}
  // The texts placed in it and still held, and the thread filling it while it does.
  std::atomic<std::uint32_t> Users{1};
  std::uint32_t Used = sizeof(TTextBlock);  // touched by the filling thread only
  const std::uint32_t Bytes;
};

using TOffset = std::uint32_t;

// A block is left when the next text does not fit; the room left over is at most 1/256 of it.
struct TTier {
  std::size_t MaxText;
  std::uint32_t BlockBytes;
};
constexpr TTier Tiers[] = {{4096, 1 << 20}, {TCompactText::MaxPooledBytes, 16 << 20}};
static_assert(Tiers[1].BlockBytes / Tiers[1].MaxText == 256 && Tiers[0].BlockBytes / Tiers[0].MaxText == 256);

// The block each thread fills for each tier, so placing a text takes no lock.
constinit thread_local TTextBlock* Filling[std::size(Tiers)] = {};

void Free(TTextBlock* block) noexcept {
  block->~TTextBlock();
  ::operator delete(block);
}

void Drop(TTextBlock* block) noexcept {
  const std::uint32_t users = block->Users.fetch_sub(1, std::memory_order_acq_rel);
  if (users == 1) {
    Free(block);
  } else if (users == 2 && std::find(std::begin(Filling), std::end(Filling), block) != std::end(Filling)) {
    // Only this thread, which fills it, holds it: it is filled again from the start, so that
    // texts made and dropped over and over reuse the same pages.
    block->Used = sizeof(TTextBlock);
  }
}

// Lets the blocks go when their thread ends.
struct TFillingRelease {
  ~TFillingRelease() {
    for (TTextBlock*& filling : Filling)
      if (TTextBlock* block = std::exchange(filling, nullptr)) Drop(block);
  }
};
thread_local TFillingRelease FillingRelease;

char* Place(std::size_t size) {
  static_cast<void>(&FillingRelease);  // set up once in each thread that places texts
  const std::size_t tier = size <= Tiers[0].MaxText ? 0 : 1;
  const std::size_t need = sizeof(TOffset) + size;
  TTextBlock*& block = Filling[tier];
  if (!block || block->Used + need > block->Bytes) {
    void* memory = ::operator new(Tiers[tier].BlockBytes);
    // The full block leaves the slot before the thread's hold on it goes: it is filled no more.
    if (TTextBlock* full = std::exchange(block, new (memory) TTextBlock(Tiers[tier].BlockBytes))) Drop(full);
  }
  char* place = reinterpret_cast<char*>(block) + block->Used;
  const TOffset offset = block->Used;
  std::memcpy(place, &offset, sizeof offset);
  block->Used += static_cast<std::uint32_t>(need);
  block->Users.fetch_add(1, std::memory_order_relaxed);
  return place + sizeof(TOffset);
}

void Unplace(const char* text) noexcept {
  const char* place = text - sizeof(TOffset);
  TOffset offset;
  std::memcpy(&offset, place, sizeof offset);
  Drop(reinterpret_cast<TTextBlock*>(const_cast<char*>(place) - offset));
}

}  // namespace

TCompactText::TCompactText(std::string_view text) {
  SetEmpty();
  char* out = Allocate(text.size());
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
}

TCompactText::TCompactText(const TCompactText& other) {
  if (other.IsInline()) {
    std::memcpy(FBytes, other.FBytes, sizeof FBytes);
  } else {
    SetEmpty();
    std::memcpy(Allocate(other.size()), other.data(), other.size());
  }
}

TCompactText& TCompactText::operator=(const TCompactText& other) {
  if (this != &other) *this = TCompactText(other);
  return *this;
}

TCompactText& TCompactText::operator=(TCompactText&& other) noexcept {
  if (this != &other) {
    if (!IsInline()) Release();
    std::memcpy(FBytes, other.FBytes, sizeof FBytes);
    other.SetEmpty();
  }
  return *this;
}

std::size_t TCompactText::HeapSize() const noexcept {
  if (Tag() == PooledTag) {
    std::size_t size = 0;
    for (int i = 10; i >= 8; --i) size = size << 8 | static_cast<unsigned char>(FBytes[i]);
    return size;
  }
  std::uint64_t size;
  std::memcpy(&size, HeapData() - sizeof size, sizeof size);
  return static_cast<std::size_t>(size);
}

std::size_t TCompactText::HeapBytes() const noexcept {
  if (IsInline()) return 0;
  return (Tag() == PooledTag ? sizeof(TOffset) : sizeof(std::uint64_t)) + size();
}

char* TCompactText::Allocate(std::size_t size) {
  if (size <= InlineBytes) {
    FBytes[11] = static_cast<char>(size);
    return FBytes;
  }
  char* text;
  if (size <= MaxPooledBytes) {
    text = Place(size);
    for (int i = 8; i <= 10; ++i) FBytes[i] = static_cast<char>(size >> (8 * (i - 8)) & 0xFF);
    FBytes[11] = static_cast<char>(PooledTag);
  } else {
    const std::uint64_t length = size;
    char* block = static_cast<char*>(::operator new(sizeof length + size));
    std::memcpy(block, &length, sizeof length);
    text = block + sizeof length;
    FBytes[11] = static_cast<char>(OwnBlockTag);
  }
  std::memcpy(FBytes, &text, sizeof text);
  return text;
}

void TCompactText::Release() noexcept {
  const char* text = HeapData();
  if (Tag() == PooledTag) Unplace(text);
  else ::operator delete(const_cast<char*>(text) - sizeof(std::uint64_t));
  SetEmpty();
}

std::ostream& operator<<(std::ostream& out, const TCompactText& text) { return out << std::string_view(text); }
