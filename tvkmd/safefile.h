// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Saving a file in a live file system: the original is held open from the moment
// it is read, other programs' writes are noticed, and a new content goes into an
// unnamed temporary file in the original's folder, is read back, flushed, and
// replaces the original by a rename when the new file can carry the original's
// owner, group, mode, extended attributes and links; otherwise it is written into
// the original through a journal (journal.h). Everything goes through the
// folder's descriptor, so a renamed folder keeps its files and a removed one gets
// none back. Results are TvkResult codes; `error` says why, in words a user reads.
namespace tvkmd {

class FileEdit;

// A folder held open.
class Folder {
 public:
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  std::int32_t Open(const std::string& path, std::string& error);
  int Fd() const { return fd_; }
  // The path it was opened by, for messages.
  const std::string& Path() const { return path_; }
  // Flushes the folder's entries to disk; file systems that cannot do that pass.
  std::int32_t Flush(std::string& error) const;

 private:
  int fd_ = -1;
  std::string path_;
};

// Folder and name of a path; the folder of a bare name is ".".
std::pair<std::string, std::string> SplitPath(const std::string& path);

// The file a path names after following every symbolic link; empty on failure.
std::string ResolveTarget(const std::string& path, std::string& error);

// An empty regular file that holds the name a new file is to take: the one thing that may
// give way to it, since it holds nothing.
struct EmptyFile {
  dev_t Device;
  ino_t Inode;
};

// The original of a save: the file a path names after following every symbolic
// link, opened for reading in its own folder. A read lease is taken where the file
// system gives one: it is refused while another program has the file open for
// writing, and another program's later open for writing ends it. Where there is no
// lease, a file changed less than 2 s before it was opened counts as in use.
class OriginalFile {
 public:
  OriginalFile() = default;
  OriginalFile(const OriginalFile&) = delete;
  OriginalFile& operator=(const OriginalFile&) = delete;
  ~OriginalFile();

  std::int32_t Open(const std::string& path, std::string& error);
  // Opens `name` in `folder`, which the new original shares. `savedByUs`: our own save just
  // wrote it, so a recent change is not taken for another program's.
  std::int32_t Open(std::shared_ptr<Folder> folder, const std::string& name, std::string& error,
                    bool savedByUs = false);
  int Fd() const { return fd_; }
  Folder& Dir() const { return *folder_; }
  const std::shared_ptr<Folder>& SharedFolder() const { return folder_; }
  const std::string& Name() const { return name_; }
  // A path that reads this very file: through /proc where it is mounted.
  std::string ReadablePath() const;
  const struct stat& Status() const { return status_; }
  std::size_t Size() const { return static_cast<std::size_t>(status_.st_size); }
  // Bytes [0, length) into `data` (length bytes, not initialised before).
  std::int32_t ReadPrefix(std::size_t length, std::unique_ptr<unsigned char[]>& data, std::string& error) const;

  // TvkOk while no other program can have written the file since it was opened:
  // TvkInUse when it was in use when opened or another program opened it for
  // writing since, TvkChanged when its size or times changed or its name no
  // longer names it. The size and times compared are those after our own changes.
  std::int32_t Unchanged(std::string& error) const;
  // Gives the lease up, before this process opens the file for writing itself.
  void ReleaseLease();
  // Takes the size and times anew after a change of our own.
  void Restat();

 private:
  void TakeLease(bool savedByUs);

  std::shared_ptr<Folder> folder_;
  std::string name_;
  int fd_ = -1;
  struct stat status_ {};
  bool lease_ = false;
  std::string inUse_;  // why it counted as in use when opened; empty when it did not
};

// Reads the written file (`fd`, open for reading) back before it replaces the
// original; TvkOk when it holds what it should.
using ContentCheck = std::function<std::int32_t(int fd, std::string& error)>;

// A temporary file in a folder, owned by this process: unnamed where the file
// system allows, else named `.NAME.lumivale-XXXXXXXX.tmp` from the start, and
// under an open-file-description lock for as long as it is open, so that the next
// run can tell a stale one from one in use. Removed on destruction unless placed.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // A file for a content that will take the name `forName` in `folder`, or
  // replace the file of that name; `mode` as for open, the umask applies.
  std::int32_t Create(const std::shared_ptr<Folder>& folder, const std::string& forName, mode_t mode,
                      std::string& error);
  int Fd() const { return fd_; }
  bool Named() const { return !name_.empty(); }
  // Its name in the folder; empty while it has none.
  const std::string& Name() const { return name_; }
  std::int32_t Flush(std::string& error);
  // Gives the file the marked name with `suffix` ("tmp", "journal"), which no
  // other file holds: linked when it had no name, else renamed.
  std::int32_t Publish(const char* suffix, std::string& error);
  // Gives the file the name `target`, which must be free or still hold `empty`;
  // TvkExists when taken.
  std::int32_t TakeFreeName(const std::string& target, const std::optional<EmptyFile>& empty, std::string& error);
  // Renames the named file over `target`.
  std::int32_t Replace(const std::string& target, std::string& error);
  // Removes the name it has, if any; the file stays open.
  void Unpublish();
  // Kept where it is on destruction.
  void Placed() { placed_ = true; }

 private:
  std::int32_t CreateNamed(std::string& error);
  std::int32_t LinkTo(const std::string& name, std::string& error);
  std::int32_t TakeThePlaceOf(const std::string& target, const EmptyFile& empty, std::string& error);

  std::shared_ptr<Folder> folder_;
  std::string stem_;
  int fd_ = -1;
  std::string name_;
  bool placed_ = false;
};

// Whether a folder entry's name is one of our temporary or journal files.
bool IsMarkedName(const std::string& name);
// Whether it is one of our journals.
bool IsJournalName(const std::string& name);

std::int32_t WriteBytes(int fd, const void* data, std::size_t size, std::string& error);
// Copies [offset, offset + length) of `from` to the end of `to`, inside the kernel where it can.
std::int32_t CopyRange(int from, off_t offset, std::size_t length, int to, std::string& error);
// The same, to `toOffset` of `to`.
std::int32_t CopyRangeTo(int from, off_t offset, std::size_t length, int to, off_t toOffset, std::string& error);
// Reads exactly `length` bytes at `offset`.
std::int32_t ReadExactly(int fd, void* data, std::size_t length, off_t offset, std::string& error);

// A replacement whose new file is written, read back and on its way to the disk,
// and waits to be flushed and put in place; dropped, with nothing replaced, when
// it is destroyed before that.
class PendingReplace {
 public:
  PendingReplace();
  PendingReplace(PendingReplace&&) noexcept;
  PendingReplace& operator=(PendingReplace&&) noexcept;
  ~PendingReplace();

  bool Waiting() const { return temp_ != nullptr || failure_ != 0; }
  // Waits for the new file to be on disk. A failed flush drops the new file: it is
  // never flushed again, and Complete fails for the same reason.
  std::int32_t Flush(std::string& error);
  // Flushes the new file unless Flush did, then renames it over `original` if that
  // is still as it was.
  std::int32_t Complete(OriginalFile& original, std::string& error);

 private:
  friend std::int32_t ReplaceFile(OriginalFile&, const FileEdit&, const ContentCheck&, bool, std::string&,
                                  PendingReplace*);
  std::unique_ptr<TempFile> temp_;
  bool flushed_ = false;
  std::int32_t failure_ = 0;
  std::string failureText_;
};

// Asks the kernel to start writing a file's dirty pages now, without waiting, so
// that the flush that follows finds less to do.
void StartWriteBack(int fd);

// TvkOk when this process may write `original`: its permission bits allow it, or
// it is write-protected and ours and `writeProtected` allows writing it anyway.
std::int32_t MayWrite(const OriginalFile& original, bool writeProtected, std::string& error);

// Replaces `original` with the original edited by `edit` once `check` accepts
// what was written. The new file replaces the original by a rename when it
// carries the original's identity, else it is written into the original through
// a journal. `writeProtected` allows a save into a write-protected file of ours,
// which is never left writable: the rename path leaves the original untouched, the
// in-place path widens its mode for the moment it is opened. After success
// `original` is to be opened again before another save. With `deferred`, a rename
// waits there for its Complete; the in-place path is done at once.
std::int32_t ReplaceFile(OriginalFile& original, const FileEdit& edit, const ContentCheck& check,
                         bool writeProtected, std::string& error, PendingReplace* deferred = nullptr);

// The empty regular file (not a link) that `name` names in `folder`; nullopt for anything else.
std::optional<EmptyFile> FindEmptyFile(const Folder& folder, const std::string& name);

// Creates `name` in `folder` with `data` once `check` accepts what was written;
// fails with TvkExists when anything has that name, unless it is still `emptyFile`,
// the same file and still empty, at the moment the new file takes the name.
std::int32_t PublishNewFile(const std::shared_ptr<Folder>& folder, const std::string& name, const void* data,
                            std::size_t size, const ContentCheck& check, std::string& error,
                            const std::optional<EmptyFile>& emptyFile = std::nullopt);

// For tests: the steps of a save, in order, and a hook called at each with the
// file concerned (-1 when none), to act between them: spoil a written file,
// change the original, kill the process.
enum class SaveStep {
  Created,           // the temporary file exists, empty
  Written,           // the new content is in the temporary file, not yet read back
  Checked,           // it was read back and accepted
  Flushed,           // it is on disk, under no name yet where it has none
  Reserved,          // a new file's name is held by an empty placeholder
  Named,             // it has its marked name beside the original
  Replaced,          // it was renamed over the original
  JournalPublished,  // the journal is on disk under its name
  FolderFlushed,     // and so is the folder
  ModeWidened,       // a write-protected original may be written for a moment
  Writable,          // the original is open for writing, its mode as it was
  RangeWritten,      // one changed range is in the original
  PhotoFlushed,      // every range is, on disk
  JournalRemoved,    // the journal is gone
};
using SaveStepHook = void (*)(SaveStep step, int fd);
void SetSaveStepHook(SaveStepHook hook);
void AtStep(SaveStep step, int fd);

// For tests: system calls that a file system may lack, made to fail with the
// errno the fault function returns (0 lets the call through).
enum class SystemCall { UnnamedFile, RenameNoReplace, Link, Lease, Flush };
using SystemCallFault = int (*)(SystemCall call);
void SetSystemCallFault(SystemCallFault fault);
// The errno to fail `call` with, 0 for none.
int InjectedFault(SystemCall call);

// The TvkResult an errno of a failed write or create stands for.
std::int32_t ErrnoResult(int error);
// "what path: strerror(errno)".
std::string SystemError(const char* what, const std::string& path);

}  // namespace tvkmd
