// SPDX-License-Identifier: GPL-3.0-or-later
#include "tvkmd/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "tvkmd/fileedit.h"
#include "tvkmd/safefile.h"
#include "tvkmd/tvkmd.h"

namespace tvkmd {
namespace {

constexpr char magic[] = "LUMIVALE JOURNAL";  // 16 bytes on disk
constexpr std::size_t magicSize = sizeof magic - 1;
constexpr std::uint32_t version = 1;
constexpr char trailer[] = "END.";
constexpr std::size_t trailerSize = sizeof trailer - 1;
constexpr std::size_t blockSize = 64 * 1024;
constexpr std::uint32_t maxRanges = 1 << 16;

// A changed range: at Offset the original held OldLength bytes, the new content
// holds NewLength. Only the last range may change its length: the rest of the file
// after it moves, so it runs to the end of both.
struct Range {
  std::uint64_t Offset = 0;
  std::uint64_t OldLength = 0;
  std::uint64_t NewLength = 0;
};

struct Journal {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint32_t Mode = 0;
  std::uint64_t OldSize = 0;
  std::uint64_t NewSize = 0;
  std::string Name;
  std::vector<Range> Ranges;
  // Where the first range's old bytes begin; each range's new bytes follow its old ones.
  std::uint64_t DataOffset = 0;
};

// An open descriptor, closed on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Fd() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::uint64_t Checksum(const unsigned char* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
  return hash;
}

void Put(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

std::vector<unsigned char> HeaderBytes(const Journal& journal) {
  std::vector<unsigned char> out(magic, magic + magicSize);
  Put(out, version, 4);
  Put(out, journal.Device, 8);
  Put(out, journal.Inode, 8);
  Put(out, journal.Mode, 4);
  Put(out, journal.OldSize, 8);
  Put(out, journal.NewSize, 8);
  Put(out, journal.Name.size(), 4);
  out.insert(out.end(), journal.Name.begin(), journal.Name.end());
  Put(out, journal.Ranges.size(), 4);
  for (const Range& range : journal.Ranges) {
    Put(out, range.Offset, 8);
    Put(out, range.OldLength, 8);
    Put(out, range.NewLength, 8);
  }
  Put(out, Checksum(out.data(), out.size()), 8);
  return out;
}

// Reads a header field by field from a journal file.
class HeaderReader {
 public:
  explicit HeaderReader(int fd) : fd_(fd) {}
  bool Bytes(void* data, std::size_t size) {
    std::string error;
    if (!ok_ || ReadExactly(fd_, data, size, static_cast<off_t>(at_), error) != TvkOk) return ok_ = false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    read_.insert(read_.end(), bytes, bytes + size);
    at_ += size;
    return true;
  }
  std::uint64_t Number(int bytes) {
    unsigned char data[8] = {};
    Bytes(data, static_cast<std::size_t>(bytes));
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | data[i];
    return value;
  }
  bool Ok() const { return ok_; }
  std::uint64_t At() const { return at_; }
  std::uint64_t ChecksumSoFar() const { return Checksum(read_.data(), read_.size()); }

 private:
  int fd_;
  std::uint64_t at_ = 0;
  bool ok_ = true;
  std::vector<unsigned char> read_;
};

std::optional<Journal> ReadJournal(int fd) {
  HeaderReader reader(fd);
  char seen[magicSize];
  if (!reader.Bytes(seen, magicSize) || std::memcmp(seen, magic, magicSize) != 0 || reader.Number(4) != version)
    return std::nullopt;
  Journal journal;
  journal.Device = reader.Number(8);
  journal.Inode = reader.Number(8);
  journal.Mode = static_cast<std::uint32_t>(reader.Number(4));
  journal.OldSize = reader.Number(8);
  journal.NewSize = reader.Number(8);
  const std::uint64_t nameLength = reader.Number(4);
  if (!reader.Ok() || nameLength == 0 || nameLength > 4096) return std::nullopt;
  journal.Name.resize(nameLength);
  reader.Bytes(journal.Name.data(), nameLength);
  const std::uint64_t count = reader.Number(4);
  if (!reader.Ok() || count > maxRanges) return std::nullopt;
  std::uint64_t data = 0;
  std::uint64_t end = 0;
  for (std::uint64_t i = 0; i < count && reader.Ok(); ++i) {
    Range range;
    range.Offset = reader.Number(8);
    range.OldLength = reader.Number(8);
    range.NewLength = reader.Number(8);
    const bool last = i + 1 == count;
    // Ascending, apart, inside both files; only the last one changes its length.
    if (range.Offset < end || range.OldLength > journal.OldSize || range.Offset > journal.OldSize - range.OldLength ||
        range.NewLength > journal.NewSize || range.Offset > journal.NewSize - range.NewLength ||
        (!last && range.OldLength != range.NewLength) ||
        (range.OldLength != range.NewLength &&
         (range.Offset + range.OldLength != journal.OldSize || range.Offset + range.NewLength != journal.NewSize)))
      return std::nullopt;
    end = range.Offset + std::max(range.OldLength, range.NewLength);
    data += range.OldLength + range.NewLength;
    journal.Ranges.push_back(range);
  }
  if (journal.OldSize != journal.NewSize &&
      (journal.Ranges.empty() || journal.Ranges.back().OldLength == journal.Ranges.back().NewLength))
    return std::nullopt;
  const std::uint64_t expected = reader.ChecksumSoFar();
  if (!reader.Ok() || reader.Number(8) != expected || !reader.Ok()) return std::nullopt;
  journal.DataOffset = reader.At();
  struct stat status {};
  char end4[trailerSize];
  std::string error;
  if (::fstat(fd, &status) != 0 ||
      static_cast<std::uint64_t>(status.st_size) != journal.DataOffset + data + trailerSize ||
      ReadExactly(fd, end4, trailerSize, static_cast<off_t>(journal.DataOffset + data), error) != TvkOk ||
      std::memcmp(end4, trailer, trailerSize) != 0)
    return std::nullopt;
  return journal;
}

// How many bytes of [offset, offset + length) the two files share at its start,
// or at its end when `fromEnd`.
std::optional<std::uint64_t> SameBytes(int a, int b, std::uint64_t offset, std::uint64_t length, bool fromEnd,
                                       std::string& error) {
  std::vector<unsigned char> left(blockSize), right(blockSize);
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, length - done));
    const off_t at = static_cast<off_t>(fromEnd ? offset + length - done - piece : offset + done);
    if (ReadExactly(a, left.data(), piece, at, error) != TvkOk || ReadExactly(b, right.data(), piece, at, error) != TvkOk)
      return std::nullopt;
    for (std::size_t i = 0; i < piece; ++i) {
      const std::size_t byte = fromEnd ? piece - 1 - i : i;
      if (left[byte] != right[byte]) return done + i;
    }
    done += piece;
  }
  return length;
}

// The ranges in which `content` differs from `original`, found where `edit` says
// it changed anything; from the first splice that changes its length on, the rest
// of the file is one range.
std::optional<std::vector<Range>> ChangedRanges(const FileEdit& edit, int original, int content, std::string& error) {
  std::vector<Range> ranges;
  const std::uint64_t oldSize = edit.OriginalSize(), newSize = edit.NewSize();
  for (const Splice& splice : edit.Splices()) {
    if (splice.Length != splice.Bytes.size()) {
      const auto same =
          SameBytes(original, content, splice.Offset, std::min(oldSize, newSize) - splice.Offset, false, error);
      if (!same) return std::nullopt;
      const std::uint64_t start = splice.Offset + *same;
      ranges.push_back({start, oldSize - start, newSize - start});
      return ranges;
    }
    if (splice.Length == 0) continue;
    const auto head = SameBytes(original, content, splice.Offset, splice.Length, false, error);
    if (!head) return std::nullopt;
    if (*head == splice.Length) continue;
    const auto tail = SameBytes(original, content, splice.Offset + *head, splice.Length - *head, true, error);
    if (!tail) return std::nullopt;
    const std::uint64_t length = splice.Length - *head - *tail;
    ranges.push_back({splice.Offset + *head, length, length});
  }
  return ranges;
}

std::int32_t WriteJournal(TempFile& file, const Journal& journal, int original, int content, std::string& error) {
  const std::vector<unsigned char> header = HeaderBytes(journal);
  if (const auto result = WriteBytes(file.Fd(), header.data(), header.size(), error); result != TvkOk) return result;
  for (const Range& range : journal.Ranges) {
    const auto offset = static_cast<off_t>(range.Offset);
    if (const auto result = CopyRange(original, offset, range.OldLength, file.Fd(), error); result != TvkOk)
      return result;
    if (const auto result = CopyRange(content, offset, range.NewLength, file.Fd(), error); result != TvkOk)
      return result;
  }
  return WriteBytes(file.Fd(), trailer, trailerSize, error);
}

// Whether every byte of the journal's ranges in `file` holds its old or its new
// value, and the file's length lies between the old and the new one: what an
// interrupted application of this journal leaves, and nothing else does.
bool Consistent(const Journal& journal, int journalFd, int file, std::string& error) {
  struct stat status {};
  if (::fstat(file, &status) != 0) return false;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size < std::min(journal.OldSize, journal.NewSize) || size > std::max(journal.OldSize, journal.NewSize))
    return false;
  std::vector<unsigned char> now(blockSize), old(blockSize), fresh(blockSize);
  std::uint64_t data = journal.DataOffset;
  for (const Range& range : journal.Ranges) {
    const std::uint64_t length = std::max(range.OldLength, range.NewLength);
    for (std::uint64_t done = 0; done < length;) {
      if (range.Offset + done >= size) break;
      const std::size_t piece = static_cast<std::size_t>(
          std::min<std::uint64_t>({blockSize, length - done, size - range.Offset - done}));
      if (ReadExactly(file, now.data(), piece, static_cast<off_t>(range.Offset + done), error) != TvkOk) return false;
      const std::size_t oldPiece =
          done < range.OldLength ? static_cast<std::size_t>(std::min<std::uint64_t>(piece, range.OldLength - done)) : 0;
      const std::size_t newPiece =
          done < range.NewLength ? static_cast<std::size_t>(std::min<std::uint64_t>(piece, range.NewLength - done)) : 0;
      if (ReadExactly(journalFd, old.data(), oldPiece, static_cast<off_t>(data + done), error) != TvkOk ||
          ReadExactly(journalFd, fresh.data(), newPiece, static_cast<off_t>(data + range.OldLength + done), error) !=
              TvkOk)
        return false;
      for (std::size_t i = 0; i < piece; ++i)
        if (!(i < oldPiece && now[i] == old[i]) && !(i < newPiece && now[i] == fresh[i])) return false;
      done += piece;
    }
    data += range.OldLength + range.NewLength;
  }
  return true;
}

// Puts the new (or, to undo, the old) bytes of every range into `file`, sets its
// length and mode, and flushes it.
std::int32_t Apply(const Journal& journal, int journalFd, int file, bool undo, std::string& error) {
  std::uint64_t data = journal.DataOffset;
  for (const Range& range : journal.Ranges) {
    const std::uint64_t from = undo ? data : data + range.OldLength;
    const std::uint64_t length = undo ? range.OldLength : range.NewLength;
    if (const auto result = CopyRangeTo(journalFd, static_cast<off_t>(from), length, file,
                                        static_cast<off_t>(range.Offset), error);
        result != TvkOk)
      return result;
    AtStep(SaveStep::RangeWritten, file);
    data += range.OldLength + range.NewLength;
  }
  const std::uint64_t size = undo ? journal.OldSize : journal.NewSize;
  struct stat status {};
  if (::fstat(file, &status) != 0 || (static_cast<std::uint64_t>(status.st_size) != size &&
                                      ::ftruncate(file, static_cast<off_t>(size)) != 0)) {
    error = SystemError("cannot set the length of", journal.Name);
    return ErrnoResult(errno);
  }
  if ((status.st_mode & 07777) != journal.Mode) (void)::fchmod(file, journal.Mode);
  if (::fsync(file) != 0) {
    error = SystemError("cannot flush", journal.Name);
    return ErrnoResult(errno);
  }
  AtStep(SaveStep::PhotoFlushed, file);
  return TvkOk;
}

// Opens `original` for writing, after giving up its lease. A write-protected file
// of ours may be opened under a momentary widening of its mode to `mode` plus the
// owner's write bit, when `widen`; the mode is set back on the new descriptor at once.
std::int32_t OpenForWriting(OriginalFile& original, bool widen, mode_t mode, Descriptor& opened, std::string& error) {
  original.ReleaseLease();
  const int folder = original.Dir().Fd();
  const char* name = original.Name().c_str();
  opened.Reset(::openat(folder, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (opened.Fd() < 0 && errno == EACCES && widen && original.Status().st_uid == ::geteuid() &&
      ::fchmod(original.Fd(), mode | S_IWUSR) == 0) {
    AtStep(SaveStep::ModeWidened, original.Fd());
    opened.Reset(::openat(folder, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    const int saved = errno;
    (void)::fchmod(opened.Fd() >= 0 ? opened.Fd() : original.Fd(), mode);
    errno = saved;
  }
  if (opened.Fd() < 0) {
    error = SystemError("cannot open for writing", original.Dir().Path() + "/" + original.Name());
    return ErrnoResult(errno);
  }
  struct stat status {};
  if (::fstat(opened.Fd(), &status) != 0 || status.st_dev != original.Status().st_dev ||
      status.st_ino != original.Status().st_ino) {
    error = "it changed during the save (its name now names another file)";
    return TvkChanged;
  }
  return TvkOk;
}

// Completes the journal open as `fd`; `why` says why not.
bool RecoverJournal(const std::shared_ptr<Folder>& folder, int fd, std::string& name, std::string& why) {
  const auto journal = ReadJournal(fd);
  if (!journal) {
    why = "it is not a journal this version can read";
    return false;
  }
  name = journal->Name;
  OriginalFile original;
  if (original.Open(folder, journal->Name, why) != TvkOk) {
    why = journal->Name + " cannot be opened: " + why;
    return false;
  }
  if (original.Status().st_dev != journal->Device || original.Status().st_ino != journal->Inode) {
    why = journal->Name + " is another file now";
    return false;
  }
  if (original.Unchanged(why) == TvkInUse) {
    why = journal->Name + ": " + why;
    return false;
  }
  if (!Consistent(*journal, fd, original.Fd(), why)) {
    why = journal->Name + " changed after its save was interrupted, and was left as it is";
    return false;
  }
  Descriptor file;
  if (OpenForWriting(original, true, journal->Mode, file, why) != TvkOk ||
      Apply(*journal, fd, file.Fd(), false, why) != TvkOk) {
    why = journal->Name + ": " + why;
    return false;
  }
  return true;
}

// Whether the file `name`, opened as `fd`, may be touched: ours, and no process
// holds its lock. `why` says why not.
bool Stale(int folder, const std::string& name, int fd, std::string& why) {
  struct stat status {}, named {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    why = "it is not a regular file";
    return false;
  }
  if (status.st_uid != ::geteuid()) {
    why = "it belongs to another user";
    return false;
  }
  // A save holds a write lock on its files for as long as it has them open.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    why = errno == EAGAIN || errno == EACCES ? "a save in progress holds it"
                                              : "this file system cannot tell whether a save holds it";
    return false;
  }
  // Still the file the name holds.
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == status.st_dev &&
         named.st_ino == status.st_ino;
}

}  // namespace

std::int32_t WriteInPlace(OriginalFile& original, int content, const FileEdit& edit, bool writeProtected,
                          std::string& error) {
  const auto ranges = ChangedRanges(edit, original.Fd(), content, error);
  if (!ranges) return TvkFailed;
  if (ranges->empty()) return TvkOk;
  const struct stat& status = original.Status();
  Journal journal;
  journal.Device = status.st_dev;
  journal.Inode = status.st_ino;
  journal.Mode = status.st_mode & 07777;
  journal.OldSize = edit.OriginalSize();
  journal.NewSize = edit.NewSize();
  journal.Name = original.Name();
  journal.Ranges = *ranges;
  journal.DataOffset = HeaderBytes(journal).size();

  TempFile file;
  if (const auto result = file.Create(original.SharedFolder(), original.Name(), 0600, error); result != TvkOk)
    return result;
  if (const auto result = WriteJournal(file, journal, original.Fd(), content, error); result != TvkOk) return result;
  if (const auto result = file.Flush(error); result != TvkOk) return result;
  if (const auto result = file.Publish("journal", error); result != TvkOk) return result;
  AtStep(SaveStep::JournalPublished, file.Fd());
  if (const auto result = original.Dir().Flush(error); result != TvkOk) return result;
  AtStep(SaveStep::FolderFlushed, -1);

  if (const auto result = original.Unchanged(error); result != TvkOk) return result;
  Descriptor photo;
  if (const auto result = OpenForWriting(original, writeProtected, journal.Mode, photo, error); result != TvkOk)
    return result;
  AtStep(SaveStep::Writable, photo.Fd());
  // Our own change of the mode moved the change time; the size and the
  // modification time still tell another program's write.
  struct stat now {};
  if (::fstat(photo.Fd(), &now) != 0 || now.st_size != status.st_size || now.st_mtim.tv_sec != status.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != status.st_mtim.tv_nsec) {
    error = "it changed during the save (its size or times changed)";
    return TvkChanged;
  }
  // From the first byte on, the journal stays until the file is whole again.
  file.Placed();
  if (const auto result = Apply(journal, file.Fd(), photo.Fd(), false, error); result != TvkOk) {
    std::string undoError;
    if (Apply(journal, file.Fd(), photo.Fd(), true, undoError) == TvkOk) file.Unpublish();
    return result;
  }
  file.Unpublish();
  AtStep(SaveStep::JournalRemoved, -1);
  original.Restat();
  return TvkOk;
}

FolderRecovery RecoverFolder(const std::string& path) {
  FolderRecovery report;
  auto folder = std::make_shared<Folder>();
  std::string error;
  if (folder->Open(path, error) != TvkOk) return report;
  std::vector<std::string> names;
  {
    const int listing = ::openat(folder->Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
      if (listing >= 0) ::close(listing);
      return report;
    }
    while (const dirent* entry = ::readdir(entries))
      if (IsMarkedName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(entries);
  }
  // Journals first: an interrupted save's files all go in one run.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return IsJournalName(a) && !IsJournalName(b); });
  for (const std::string& name : names) {
    // Read-only: a temporary file of a write-protected photo already has its mode.
    const Descriptor file(::openat(folder->Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string why;
    if (file.Fd() < 0) {
      if (errno != ENOENT) report.Left.push_back(name + ": " + SystemError("cannot open", name));
      continue;
    }
    if (!Stale(folder->Fd(), name, file.Fd(), why)) {
      if (!why.empty()) report.Left.push_back(name + ": " + why);
      continue;
    }
    if (IsJournalName(name)) {
      std::string photo = name;
      if (!RecoverJournal(folder, file.Fd(), photo, why)) {
        report.Left.push_back(name + ": " + why);
        continue;
      }
      report.Completed.push_back(photo);
    } else {
      report.Removed.push_back(name);
    }
    ::unlinkat(folder->Fd(), name.c_str(), 0);
  }
  return report;
}

}  // namespace tvkmd
