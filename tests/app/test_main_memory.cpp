// SPDX-License-Identifier: GPL-3.0-or-later
// Running out of memory while a GPS file is read, made to happen: this program replaces the
// allocation functions, and every allocation of at least FailFrom bytes fails as it does
// when memory runs out.
#include <QFileInfo>
#include <atomic>
#include <cstdlib>
#include <new>

#include "test_main_fixture.h"

namespace {

std::atomic<std::size_t> FailFrom{0};  // 0: nothing fails

void* Allocate(std::size_t size) {
  const std::size_t limit = FailFrom.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  const std::size_t limit = FailFrom.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  const auto align = static_cast<std::size_t>(alignment);
  if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace {

// Allocations from `bytes` up fail while it lives.
class TFailingAllocations {
 public:
  explicit TFailingAllocations(std::size_t bytes) { FailFrom = bytes; }
  ~TFailingAllocations() { FailFrom = 0; }
  TFailingAllocations(const TFailingAllocations&) = delete;
  TFailingAllocations& operator=(const TFailingAllocations&) = delete;
};

// Memory runs out while the file is read into memory: the user reads what failed in the
// general error box, and no part of a track is left. Once the file fits, the scan needs no
// block as large: the tags in the comment cannot make it size a list beyond the document.
TEST_F(MainWindowTest, RunningOutOfMemoryWhileReadingTheGpsFileIsSaidInWords) {
  TfrmMain& window = Create();
  const QString large = SecondsTrack(QStringLiteral("large.gpx"), 3000);
  const QString tags = WriteGpx(QStringLiteral("tags.gpx"), {{"52.5", "13.4", "2012-03-25T14:05:09Z"}});
  {
    QFile file(tags);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("<!--" + QByteArray(20'000, 'x').replace('x', "<trkpt") + "-->");
  }
  const std::size_t tagsBytes = static_cast<std::size_t>(QFileInfo(tags).size());
  const struct {
    QString Path;
    std::size_t FailFrom;
    std::size_t Points;  // once there is memory
    bool Fails;
  } cases[] = {
      {large, static_cast<std::size_t>(QFileInfo(large).size()) / 2, 3000, true},
      // The document's own block (its size and the terminating byte) is the largest one.
      {tags, tagsBytes + 2, 1, false},
  };
  ChooseFolder(PhotoFolder(QStringLiteral("photos"), 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    ChooseGpx(ThreePointTrack());
    ASSERT_TRUE(StartEnabled());
    Dialogs.Shown.clear();
    {
      const TFailingAllocations failing(c.FailFrom);
      ChooseGpx(c.Path);
    }
    if (!c.Fails) {
      EXPECT_TRUE(Dialogs.Shown.empty());
      EXPECT_EQ(window.TrackPoints.size(), c.Points);
      continue;
    }
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Text, QStringLiteral("Not enough memory to read the GPS file."));
    EXPECT_EQ(Dialogs.Shown[0].Kind, TMsgKind::Error);
    EXPECT_EQ(Dialogs.Shown[0].Title, QStringLiteral("Tarvek Lumivale"));
    EXPECT_TRUE(window.TrackPoints.empty());
    EXPECT_EQ(Text("laGpxFile"), QStringLiteral("Open .gpx track file"));
    EXPECT_TRUE(Text("laTrackPoints").isEmpty());
    EXPECT_FALSE(StartEnabled());

    Dialogs.Shown.clear();
    ChooseGpx(c.Path);
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_EQ(window.TrackPoints.size(), c.Points) << "with memory the same file reads";
  }
}

}  // namespace
