// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "track/compacttext.h"

namespace {

// Bytes of every value, a zero and 0xFF among them, different for each length.
std::string Bytes(std::size_t size, unsigned seed = 0) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 37 + size + seed) & 0xFF);
  return text;
}

// Around the inline limit, a page, around the pooled limit, and beyond it.
const std::vector<std::size_t> Lengths = {0,
                                          1,
                                          TCompactText::InlineBytes,
                                          TCompactText::InlineBytes + 1,
                                          TCompactText::InlineBytes + 2,
                                          4096,
                                          4097,
                                          TCompactText::MaxPooledBytes,
                                          TCompactText::MaxPooledBytes + 1,
                                          100'000};

TEST(CompactText, HoldsEveryLengthByteForByte) {
  EXPECT_EQ(TCompactText::InlineBytes, 11u);
  for (std::size_t size : Lengths) {
    SCOPED_TRACE(size);
    const std::string bytes = Bytes(size);
    for (const TCompactText& text : {TCompactText(bytes), TCompactText(std::string_view(bytes))}) {
      EXPECT_EQ(std::string_view(text), bytes);
      EXPECT_EQ(text.size(), size);
      EXPECT_EQ(text.empty(), size == 0);
      // Only a text longer than 11 bytes takes heap memory, and then little beside its bytes.
      if (size <= 11) EXPECT_EQ(text.HeapBytes(), 0u);
      else EXPECT_TRUE(text.HeapBytes() >= size && text.HeapBytes() <= size + 8) << text.HeapBytes();
    }
  }
  EXPECT_EQ(std::string_view(TCompactText()), "");
  EXPECT_EQ(std::string_view(TCompactText("48.137200001")), "48.137200001");
}

TEST(CompactText, CopiesMovesAndAssignmentsBetweenEveryTwoLengths) {
  for (std::size_t from : Lengths) {
    for (std::size_t to : Lengths) {
      SCOPED_TRACE(std::to_string(from) + " over " + std::to_string(to));
      const std::string source = Bytes(from, 1), target = Bytes(to, 2);

      TCompactText original(source);
      {
        const TCompactText copied(original);
        TCompactText assigned(target);
        assigned = original;
        original = TCompactText(target);  // the copies must not share its old bytes
        EXPECT_EQ(copied, source);
        EXPECT_EQ(assigned, source);
        EXPECT_EQ(original, target);
      }
      EXPECT_EQ(original, target) << "the copies went, the original stays";

      TCompactText moving(source);
      TCompactText moved(std::move(moving));
      EXPECT_EQ(moved, source);
      EXPECT_TRUE(moving.empty()) << "a text moved from is empty";
      TCompactText movedOver(target);
      movedOver = std::move(moved);
      EXPECT_EQ(movedOver, source);
      EXPECT_TRUE(moved.empty());
      moved = TCompactText(target);  // usable again
      EXPECT_EQ(moved, target);

      TCompactText written(target);
      written.Assign(from, [&](char* out) { std::copy(source.begin(), source.end(), out); });
      EXPECT_EQ(written, source);
      written.clear();
      EXPECT_TRUE(written.empty());
      EXPECT_EQ(std::string_view(written), "");
    }

    // Assigned to itself, through a reference the compiler cannot see through.
    TCompactText self(Bytes(from));
    TCompactText& alias = self;
    self = alias;
    EXPECT_EQ(self, Bytes(from));
    self = std::move(alias);
    EXPECT_EQ(self, Bytes(from));
  }
}

TEST(CompactText, ComparesAsItsBytes) {
  const std::vector<std::string> texts = {"",   "-",  "1",          "12",           std::string("1\0", 2),
                                          "2",  "\xFF", "12345678901", "123456789012", "1234567890123",
                                          Bytes(5000), Bytes(5000, 1)};
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      const TCompactText x(a), y(b);
      EXPECT_EQ(x == y, a == b) << a << " " << b;
      EXPECT_EQ(x < y, a < b) << a << " " << b;
      EXPECT_EQ(x == b, a == b);
      EXPECT_EQ(b == x, a == b);
      EXPECT_EQ(x != std::string_view(b), a != b);
      EXPECT_EQ(x > b.c_str(), std::string_view(a) > std::string_view(b.c_str()));
    }
  }
}

// Texts of up to MaxPooledBytes share blocks; each must keep its bytes whichever of its
// neighbours go first, and a block must go with its last text (the leak check sees it).
TEST(CompactText, SharedBlocksKeepEachTextUntilItGoes) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> length(TCompactText::InlineBytes + 1, 8192);
  std::vector<std::string> expected;
  std::vector<TCompactText> texts;
  for (unsigned i = 0; i < 3000; ++i) {
    expected.push_back(Bytes(length(random), i));
    texts.emplace_back(expected.back());
  }
  std::vector<std::size_t> order(texts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (std::size_t n = 0; n < order.size(); ++n) {
    texts[order[n]].clear();
    expected[order[n]].clear();
    if (n % 500 < 2) {
      // New texts placed meanwhile must not touch those still held.
      expected[order[n]] = Bytes(n % 2 ? 100 : TCompactText::MaxPooledBytes, static_cast<unsigned>(n));
      texts[order[n]] = TCompactText(expected[order[n]]);
      for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(texts[i], expected[i]) << i;
    }
  }
}

TEST(CompactText, TextsMadeOnOneThreadGoOnAnother) {
  std::vector<TCompactText> texts;
  std::thread maker([&] {
    for (unsigned i = 0; i < 2000; ++i) texts.emplace_back(Bytes(i % 100 ? 12 + i % 600 : 5000, i));
  });
  maker.join();  // its block is now held by the texts alone
  for (unsigned i = 0; i < texts.size(); ++i) ASSERT_EQ(texts[i], Bytes(i % 100 ? 12 + i % 600 : 5000, i)) << i;

  // The second half goes on another thread while this one places new texts.
  std::vector<TCompactText> secondHalf(std::make_move_iterator(texts.begin() + 1000),
                                       std::make_move_iterator(texts.end()));
  texts.resize(1000);
  std::thread dropper([&] { secondHalf.clear(); });
  std::vector<TCompactText> fresh;
  for (unsigned i = 0; i < 2000; ++i) fresh.emplace_back(Bytes(i % 2 ? 100 : 5000, i));
  dropper.join();
  for (unsigned i = 0; i < texts.size(); ++i) ASSERT_EQ(texts[i], Bytes(i % 100 ? 12 + i % 600 : 5000, i)) << i;
  for (unsigned i = 0; i < fresh.size(); ++i) ASSERT_EQ(fresh[i], Bytes(i % 2 ? 100 : 5000, i)) << i;
}

}  // namespace
