// SPDX-License-Identifier: GPL-3.0-or-later
#include "tvkmd/safefile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "tvkmd/fileedit.h"
#include "tvkmd/journal.h"
#include "tvkmd/tvkmd.h"

namespace tvkmd {
namespace {

std::atomic<SaveStepHook> stepHook{nullptr};
std::atomic<SystemCallFault> callFault{nullptr};

constexpr const char* marker = ".lumivale-";
constexpr std::size_t suffixLength = 8;
// A file changed this recently may still be being written, where no lease tells.
constexpr long settleSeconds = 2;

// At most `max` bytes of `name`, not ending inside a UTF-8 sequence.
std::string CutName(const std::string& name, std::size_t max) {
  if (name.size() <= max) return name;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string suffix(suffixLength, ' ');
  for (char& c : suffix) c = alphabet[pick(generator)];
  return suffix;
}

// "." + stem + marker + 8 characters + "." + suffix
std::string MarkedName(const std::string& stem, const char* suffix) {
  return "." + stem + marker + RandomSuffix() + "." + suffix;
}

// A broken lease is given up at once, so that the program that opens the file for
// writing is not held up; the save then finds the lease gone.
void ReleaseBrokenLease(int, siginfo_t* info, void*) {
  const int saved = errno;
  if (info && info->si_code == POLL_MSG) ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

// Whether lease breaks reach ReleaseBrokenLease; a program with a SIGIO handler of
// its own gets no leases from us.
bool LeaseBreaksHandled() {
  static const bool handled = [] {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) != 0) return false;
    if ((current.sa_flags & SA_SIGINFO) || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
      return false;
    struct sigaction action {};
    action.sa_sigaction = ReleaseBrokenLease;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGIO, &action, nullptr) == 0;
  }();
  return handled;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool Recent(const timespec& time) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const double difference = static_cast<double>(now.tv_sec - time.tv_sec) + (now.tv_nsec - time.tv_nsec) / 1e9;
  return difference < settleSeconds && difference > -settleSeconds;
}

bool ProcMounted() {
  static const bool mounted = ::access("/proc/self/fd", X_OK) == 0;
  return mounted;
}

// The /proc name of a descriptor, where /proc is there.
std::string ProcPath(int fd) { return ProcMounted() ? "/proc/self/fd/" + std::to_string(fd) : std::string(); }

int FaultOr(SystemCall call) {
  if (const int error = InjectedFault(call)) {
    errno = error;
    return -1;
  }
  return 0;
}

int RenameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (FaultOr(SystemCall::RenameNoReplace) != 0) return -1;
  return ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE);
}

int LinkAt(int fromFolder, const std::string& from, int flags, int toFolder, const std::string& to) {
  if (FaultOr(SystemCall::Link) != 0) return -1;
  return ::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), flags);
}

void LockInUse(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Without working locks the file is still ours; a later run leaves it then.
  (void)::fcntl(fd, F_OFD_SETLK, &lock);
}

// A file's extended attributes by name; nullopt when they cannot all be read.
using Attributes = std::map<std::string, std::vector<char>>;
constexpr const char* aclName = "system.posix_acl_access";

std::optional<Attributes> ReadAttributes(int fd) {
  Attributes attributes;
  std::vector<char> names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return attributes;
      return std::nullopt;
    }
    if (size == 0) return attributes;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE || attempt == 3) return std::nullopt;
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (name.empty()) continue;
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::vector<char> value(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(got));
    attributes.emplace(name, std::move(value));
  }
  return attributes;
}

void SetAttribute(int fd, const std::string& name, const std::vector<char>& value) {
  (void)::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
}

// Gives the new file the original's owner, group, attributes (the ACL last) and
// mode, and tells whether it now carries all of them: decided by comparing, since
// what may be set depends on the runner, the file system and its security module.
bool CarriesIdentity(int fd, const OriginalFile& original) {
  const struct stat& wanted = original.Status();
  if (wanted.st_nlink > 1) return false;
  struct stat made {};
  if (::fstat(fd, &made) != 0) return false;
  // Owner before mode: changing the owner clears set-id bits. Without the right to
  // give the file away, the group alone may still be possible.
  if (made.st_uid != wanted.st_uid || made.st_gid != wanted.st_gid) {
    if (::fchown(fd, wanted.st_uid, wanted.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), wanted.st_gid);
  }
  const auto attributes = ReadAttributes(original.Fd());
  if (!attributes) return false;
  for (const auto& [name, value] : *attributes)
    if (name != aclName) SetAttribute(fd, name, value);
  // What the new file got by itself (a folder's default ACL) goes, unless the original has it too.
  if (const auto inherited = ReadAttributes(fd)) {
    for (const auto& [name, value] : *inherited)
      if (!attributes->count(name)) (void)::fremovexattr(fd, name.c_str());
  }
  if (const auto acl = attributes->find(aclName); acl != attributes->end()) SetAttribute(fd, acl->first, acl->second);
  // A file system with one mode for all files refuses the change but may have the mode already.
  (void)::fchmod(fd, wanted.st_mode & 07777);
  if (::fstat(fd, &made) != 0 || made.st_uid != wanted.st_uid || made.st_gid != wanted.st_gid ||
      (made.st_mode & 07777) != (wanted.st_mode & 07777))
    return false;
  return ReadAttributes(fd) == attributes;
}

}  // namespace

void SetSaveStepHook(SaveStepHook hook) { stepHook.store(hook, std::memory_order_relaxed); }

void AtStep(SaveStep step, int fd) {
  if (const SaveStepHook hook = stepHook.load(std::memory_order_relaxed)) hook(step, fd);
}

void SetSystemCallFault(SystemCallFault fault) { callFault.store(fault, std::memory_order_relaxed); }

int InjectedFault(SystemCall call) {
  const SystemCallFault fault = callFault.load(std::memory_order_relaxed);
  return fault ? fault(call) : 0;
}

std::string SystemError(const char* what, const std::string& path) {
  const int saved = errno;
  std::string text = std::string(what) + " " + path + ": " + std::strerror(saved);
  errno = saved;
  return text;
}

std::int32_t ErrnoResult(int error) {
  return (error == EACCES || error == EPERM || error == EROFS) ? TvkNotWritable : TvkFailed;
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

bool IsMarkedName(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return false;
  const auto dot = name.rfind('.');
  const std::string suffix = name.substr(dot + 1);
  if (suffix != "tmp" && suffix != "journal") return false;
  const std::size_t markerLength = std::strlen(marker);
  if (dot < 1 + markerLength + suffixLength) return false;
  const std::size_t at = dot - suffixLength - markerLength;
  if (name.compare(at, markerLength, marker) != 0) return false;
  return std::all_of(name.begin() + static_cast<long>(dot - suffixLength), name.begin() + static_cast<long>(dot),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool IsJournalName(const std::string& name) {
  return IsMarkedName(name) && name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

std::int32_t Folder::Open(const std::string& path, std::string& error) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be passed but not listed is still a folder to save in.
  if (fd_ < 0 && errno == EACCES) fd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error = SystemError("cannot open the folder", path);
    return TvkFailed;
  }
  return TvkOk;
}

std::int32_t Folder::Flush(std::string& error) const {
  if (::fsync(fd_) == 0) return TvkOk;
  // Where the folder cannot be flushed at all, a rename is as durable as it gets.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EROFS) return TvkOk;
  error = SystemError("cannot flush the folder", path_);
  return TvkFailed;
}

OriginalFile::~OriginalFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ResolveTarget(const std::string& path, std::string& error) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) {
    error = SystemError("cannot open", path);
    return {};
  }
  std::string target(resolved);
  std::free(resolved);
  return target;
}

std::int32_t OriginalFile::Open(const std::string& path, std::string& error) {
  const std::string target = ResolveTarget(path, error);
  if (target.empty()) return TvkFailed;
  const auto [folderPath, name] = SplitPath(target);
  auto folder = std::make_shared<Folder>();
  if (const auto result = folder->Open(folderPath, error); result != TvkOk) return result;
  return Open(std::move(folder), name, error);
}

std::int32_t OriginalFile::Open(std::shared_ptr<Folder> folder, const std::string& name, std::string& error,
                                 bool savedByUs) {
  if (fd_ >= 0) ::close(fd_);
  folder_ = std::move(folder);
  name_ = name;
  lease_ = false;
  inUse_.clear();
  // Never blocks: not on a FIFO, nor on another program's write lease.
  fd_ = ::openat(folder_->Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    const bool held = errno == EWOULDBLOCK;
    error = held ? "it is in use by another program (it holds a lease on the file)"
                 : SystemError("cannot open", folder_->Path() + "/" + name);
    return held ? TvkInUse : TvkFailed;
  }
  if (::fstat(fd_, &status_) != 0) {
    error = SystemError("cannot query", folder_->Path() + "/" + name);
    return TvkFailed;
  }
  if (!S_ISREG(status_.st_mode)) {
    error = folder_->Path() + "/" + name + " is not a regular file";
    return TvkBadArgument;
  }
  TakeLease(savedByUs);
  return TvkOk;
}

void OriginalFile::TakeLease(bool savedByUs) {
  int result = FaultOr(SystemCall::Lease);
  if (result == 0 && !LeaseBreaksHandled()) {
    errno = ENOLCK;
    result = -1;
  }
  if (result == 0 && ::fcntl(fd_, F_SETSIG, SIGIO) != 0) result = -1;
  if (result == 0) result = ::fcntl(fd_, F_SETLEASE, F_RDLCK);
  if (result == 0) {
    lease_ = true;
  } else if (errno == EAGAIN) {
    inUse_ = "another program has it open for writing";
  }
  // The times the lease is judged against are those after it was taken.
  ::fstat(fd_, &status_);
  if (!lease_ && !savedByUs && inUse_.empty() && (Recent(status_.st_mtim) || Recent(status_.st_ctim)))
    inUse_ = "it changed moments ago and may still be being written";
}

void OriginalFile::ReleaseLease() {
  if (lease_) ::fcntl(fd_, F_SETLEASE, F_UNLCK);
  lease_ = false;
}

void OriginalFile::Restat() { ::fstat(fd_, &status_); }

std::string OriginalFile::ReadablePath() const {
  const std::string proc = ProcPath(fd_);
  return proc.empty() ? folder_->Path() + "/" + name_ : proc;
}

std::int32_t OriginalFile::ReadPrefix(std::size_t length, std::unique_ptr<unsigned char[]>& data,
                                      std::string& error) const {
  data.reset(new unsigned char[length ? length : 1]);
  return ReadExactly(fd_, data.get(), length, 0, error);
}

std::int32_t OriginalFile::Unchanged(std::string& error) const {
  if (!inUse_.empty()) {
    error = "it is in use by another program (" + inUse_ + ")";
    return TvkInUse;
  }
  if (lease_ && ::fcntl(fd_, F_GETLEASE) != F_RDLCK) {
    error = "it is in use by another program (another program opened it for writing)";
    return TvkInUse;
  }
  struct stat now {};
  if (::fstat(fd_, &now) != 0 || now.st_size != status_.st_size || !SameTime(now.st_mtim, status_.st_mtim) ||
      !SameTime(now.st_ctim, status_.st_ctim)) {
    error = "it changed during the save (its size or times changed)";
    return TvkChanged;
  }
  struct stat named {};
  if (::fstatat(folder_->Fd(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    error = "it changed during the save (it was moved or removed)";
    return TvkChanged;
  }
  if (named.st_dev != status_.st_dev || named.st_ino != status_.st_ino) {
    error = "it changed during the save (its name now names another file)";
    return TvkChanged;
  }
  return TvkOk;
}

TempFile::~TempFile() {
  if (!name_.empty() && !placed_) ::unlinkat(folder_->Fd(), name_.c_str(), 0);
  if (fd_ >= 0) ::close(fd_);
}

std::int32_t TempFile::Create(const std::shared_ptr<Folder>& folder, const std::string& forName, mode_t mode,
                              std::string& error) {
  folder_ = folder;
  // "." + stem + ".lumivale-" + 8 characters + ".journal" stays within NAME_MAX.
  stem_ = CutName(forName, 255 - 1 - std::strlen(marker) - suffixLength - 8);
  // Readable too: the content is read back before it is put in place. An unnamed
  // file is named through /proc, or by a privilege the runner seldom has.
  bool unnamed = ProcMounted() || ::geteuid() == 0;
  if (unnamed && FaultOr(SystemCall::UnnamedFile) == 0)
    fd_ = ::openat(folder_->Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd_ < 0) {
    if (unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      error = SystemError("cannot create a file in the folder", folder_->Path());
      return ErrnoResult(errno);
    }
    for (int attempt = 0; attempt < 32 && fd_ < 0; ++attempt) {
      std::string name = MarkedName(stem_, "tmp");
      fd_ = ::openat(folder_->Fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
      if (fd_ >= 0) name_ = std::move(name);
      else if (errno != EEXIST) {
        error = SystemError("cannot create a file in the folder", folder_->Path());
        return ErrnoResult(errno);
      }
    }
    if (fd_ < 0) {
      error = "no free temporary file name in " + folder_->Path();
      return TvkFailed;
    }
  }
  LockInUse(fd_);
  return TvkOk;
}

std::int32_t TempFile::Flush(std::string& error) {
  // The content and the size are what a new file needs on disk; its owner, mode and
  // attributes were set before and go with the rename that names it.
  if (FaultOr(SystemCall::Flush) == 0 && ::fdatasync(fd_) == 0) return TvkOk;
  error = SystemError("cannot flush a new file in", folder_->Path());
  return ErrnoResult(errno);
}

std::int32_t TempFile::LinkTo(const std::string& name, std::string& error) {
  int result = LinkAt(AT_FDCWD, ProcPath(fd_), AT_SYMLINK_FOLLOW, folder_->Fd(), name);
  if (result != 0 && errno == ENOENT && ProcPath(fd_).empty())
    result = LinkAt(fd_, "", AT_EMPTY_PATH, folder_->Fd(), name);
  if (result == 0) {
    name_ = name;
    return TvkOk;
  }
  error = SystemError("cannot name a new file in", folder_->Path());
  return errno == EEXIST ? TvkExists : ErrnoResult(errno);
}

std::int32_t TempFile::Publish(const char* suffix, std::string& error) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    const std::string target = MarkedName(stem_, suffix);
    std::int32_t result;
    if (name_.empty()) {
      result = LinkTo(target, error);
    } else if (RenameNoReplace(folder_->Fd(), name_, target) == 0) {
      name_ = target;
      result = TvkOk;
    } else if (errno == EINVAL || errno == ENOSYS) {
      // Without the flag: the random name is free unless something has it now.
      struct stat status {};
      if (::fstatat(folder_->Fd(), target.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (::renameat(folder_->Fd(), name_.c_str(), folder_->Fd(), target.c_str()) == 0) {
        name_ = target;
        return TvkOk;
      }
      error = SystemError("cannot name a new file in", folder_->Path());
      return ErrnoResult(errno);
    } else {
      error = SystemError("cannot name a new file in", folder_->Path());
      result = errno == EEXIST ? TvkExists : ErrnoResult(errno);
    }
    if (result != TvkExists) return result;
  }
  error = "no free temporary file name in " + folder_->Path();
  return TvkFailed;
}

std::int32_t TempFile::TakeFreeName(const std::string& target, const std::optional<EmptyFile>& empty,
                                    std::string& error) {
  const auto taken = [&]() -> std::int32_t {
    if (empty) return TakeThePlaceOf(target, *empty, error);
    error = folder_->Path() + "/" + target + " exists and is kept";
    return TvkExists;
  };
  if (name_.empty()) {
    const auto result = LinkTo(target, error);
    if (result == TvkOk) placed_ = true;
    return result == TvkExists ? taken() : result;
  }
  const int folder = folder_->Fd();
  const auto moved = [&]() -> std::int32_t {
    name_ = target;
    placed_ = true;
    return TvkOk;
  };
  if (RenameNoReplace(folder, name_, target) == 0) return moved();
  if (errno == EEXIST) return taken();
  if (errno != EINVAL && errno != ENOSYS) {
    error = SystemError("cannot create", folder_->Path() + "/" + target);
    return ErrnoResult(errno);
  }
  // A hard link fails just as surely on a taken name; the temporary name then goes.
  if (LinkAt(folder, name_, 0, folder, target) == 0) {
    ::unlinkat(folder, name_.c_str(), 0);
    return moved();
  }
  if (errno == EEXIST) return taken();
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) {
    error = SystemError("cannot create", folder_->Path() + "/" + target);
    return ErrnoResult(errno);
  }
  // Neither (FUSE exFAT, vfat): an empty placeholder takes the name first, and the
  // file is renamed over it only while the name still holds that empty file. A
  // crash in between leaves an empty file, which holds nothing.
  const int placeholder =
      ::openat(folder, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (placeholder < 0) {
    if (errno == EEXIST) return taken();
    error = SystemError("cannot create", folder_->Path() + "/" + target);
    return ErrnoResult(errno);
  }
  struct stat held {};
  const bool known = ::fstat(placeholder, &held) == 0;
  ::close(placeholder);
  AtStep(SaveStep::Reserved, -1);
  if (!known) {
    error = SystemError("cannot query", folder_->Path() + "/" + target);
    return TvkFailed;
  }
  return TakeThePlaceOf(target, EmptyFile{held.st_dev, held.st_ino}, error);
}

// Puts the named file in the place of `empty`, which holds the name `target`.
// Where the file system can, the two change places in one step and what came out
// is looked at then, when nothing can change it under the name any more; anything
// but the empty file goes back to its name. Elsewhere it is looked at right before
// the rename.
std::int32_t TempFile::TakeThePlaceOf(const std::string& target, const EmptyFile& empty, std::string& error) {
  const auto kept = [&]() -> std::int32_t {
    error = folder_->Path() + "/" + target + " exists and is kept";
    return TvkExists;
  };
  const auto isEmpty = [&](const std::string& name) {
    struct stat status {};
    return ::fstatat(folder_->Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
           status.st_dev == empty.Device && status.st_ino == empty.Inode && status.st_size == 0;
  };
  if (name_.empty())
    if (const auto result = Publish("tmp", error); result != TvkOk) return result;
  const int folder = folder_->Fd();
  if (::renameat2(folder, name_.c_str(), folder, target.c_str(), RENAME_EXCHANGE) == 0) {
    if (isEmpty(name_)) {
      ::unlinkat(folder, name_.c_str(), 0);
      name_ = target;
      placed_ = true;
      return TvkOk;
    }
    if (::renameat2(folder, name_.c_str(), folder, target.c_str(), RENAME_EXCHANGE) != 0) {
      error = SystemError("cannot put back what held the name of", folder_->Path() + "/" + target);
      return TvkFailed;
    }
    return kept();
  }
  if (errno != EINVAL && errno != ENOSYS) {
    error = SystemError("cannot replace", folder_->Path() + "/" + target);
    return ErrnoResult(errno);
  }
  if (!isEmpty(target)) return kept();
  return Replace(target, error);
}

std::int32_t TempFile::Replace(const std::string& target, std::string& error) {
  if (::renameat(folder_->Fd(), name_.c_str(), folder_->Fd(), target.c_str()) != 0) {
    error = SystemError("cannot rename over", folder_->Path() + "/" + target);
    return ErrnoResult(errno);
  }
  name_ = target;
  placed_ = true;
  return TvkOk;
}

void TempFile::Unpublish() {
  if (name_.empty()) return;
  ::unlinkat(folder_->Fd(), name_.c_str(), 0);
  name_.clear();
}

std::int32_t ReadExactly(int fd, void* data, std::size_t length, off_t offset, std::string& error) {
  auto bytes = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? SystemError("cannot read", "a file") : "a file became shorter while read";
      return TvkFailed;
    }
    done += static_cast<std::size_t>(got);
  }
  return TvkOk;
}

std::int32_t WriteBytes(int fd, const void* data, std::size_t size, std::string& error) {
  auto bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      error = SystemError("cannot write", "a new file");
      return ErrnoResult(errno);
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return TvkOk;
}

namespace {

// Copies to the end of `to` when `toOffset` is null, else at *toOffset. In the kernel
// where the bytes keep their place within a page; through a buffer where they shift (a
// segment grew before them), since the kernel's copy then writes every page of the new file
// in two pieces, which costs the disk more than the buffer costs the processor.
std::int32_t Copy(int from, off_t offset, std::size_t length, int to, off_t* toOffset, std::string& error) {
  constexpr off_t page = 4096;
  const off_t at = toOffset ? *toOffset : ::lseek(to, 0, SEEK_CUR);
  bool inKernel = at >= 0 && offset % page == at % page;
  constexpr std::size_t bufferSize = 1 << 20;
  // Kept for the thread's next copy: fresh memory costs a page fault a page.
  static thread_local std::unique_ptr<unsigned char[]> buffer;
  while (length > 0) {
    if (inKernel) {
      const ssize_t copied = ::copy_file_range(from, &offset, to, toOffset, length, 0);
      if (copied > 0) {
        length -= static_cast<std::size_t>(copied);
        continue;
      }
      if (copied < 0 && errno == EINTR) continue;
      if (copied == 0) {
        error = "a file became shorter while copied";
        return TvkFailed;
      }
      if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
        error = SystemError("cannot copy into", "a file");
        return ErrnoResult(errno);
      }
      inKernel = false;
    }
    if (!buffer) buffer.reset(new unsigned char[bufferSize]);
    const ssize_t got = ::pread(from, buffer.get(), std::min(length, bufferSize), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? SystemError("cannot read", "a file") : "a file became shorter while copied";
      return TvkFailed;
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t written = toOffset ? ::pwrite(to, buffer.get() + done, static_cast<std::size_t>(got) - done, *toOffset)
                                       : ::write(to, buffer.get() + done, static_cast<std::size_t>(got) - done);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        error = SystemError("cannot write", "a file");
        return ErrnoResult(errno);
      }
      done += static_cast<std::size_t>(written);
      if (toOffset) *toOffset += written;
    }
    offset += got;
    length -= static_cast<std::size_t>(got);
  }
  return TvkOk;
}

}  // namespace

std::int32_t CopyRange(int from, off_t offset, std::size_t length, int to, std::string& error) {
  return Copy(from, offset, length, to, nullptr, error);
}

std::int32_t CopyRangeTo(int from, off_t offset, std::size_t length, int to, off_t toOffset, std::string& error) {
  return Copy(from, offset, length, to, &toOffset, error);
}

std::int32_t MayWrite(const OriginalFile& original, bool writeProtected, std::string& error) {
  if (::faccessat(original.Dir().Fd(), original.Name().c_str(), W_OK, AT_EACCESS) == 0) return TvkOk;
  const int reason = errno;
  if (reason == EACCES && writeProtected && original.Status().st_uid == ::geteuid()) return TvkOk;
  if (reason == EROFS) {
    error = "the file system is read-only";
  } else if (reason == EACCES || reason == EPERM) {
    error = (original.Status().st_mode & S_IWUSR) == 0 && original.Status().st_uid == ::geteuid()
                ? "it is write-protected"
                : "no permission to write it";
  } else {
    errno = reason;
    error = SystemError("cannot tell whether it may be written:", original.Name());
  }
  return reason == EACCES || reason == EPERM || reason == EROFS ? TvkNotWritable : TvkFailed;
}

void StartWriteBack(int fd) {
  // Advice only: where the call is missing or refused, the flush does all the work.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

PendingReplace::PendingReplace() = default;
PendingReplace::PendingReplace(PendingReplace&&) noexcept = default;
PendingReplace& PendingReplace::operator=(PendingReplace&&) noexcept = default;
PendingReplace::~PendingReplace() = default;

std::int32_t PendingReplace::Flush(std::string& error) {
  if (failure_ != TvkOk) {
    error = failureText_;
    return failure_;
  }
  if (!temp_ || flushed_) return TvkOk;
  if (const auto result = temp_->Flush(error); result != TvkOk) {
    temp_.reset();
    failure_ = result;
    failureText_ = error;
    return result;
  }
  flushed_ = true;
  AtStep(SaveStep::Flushed, temp_->Fd());
  return TvkOk;
}

std::int32_t PendingReplace::Complete(OriginalFile& original, std::string& error) {
  if (const auto result = Flush(error); result != TvkOk) {
    failure_ = TvkOk;
    return result;
  }
  // Taken out first: whatever happens below, the new file is not there to be put in place again.
  const std::unique_ptr<TempFile> temp = std::move(temp_);
  flushed_ = false;
  if (!temp) return TvkOk;
  // Named only beside the original it will replace: never in a folder it left.
  if (const auto result = original.Unchanged(error); result != TvkOk) return result;
  if (!temp->Named())
    if (const auto result = temp->Publish("tmp", error); result != TvkOk) return result;
  AtStep(SaveStep::Named, temp->Fd());
  if (const auto result = original.Unchanged(error); result != TvkOk) return result;
  if (const auto result = temp->Replace(original.Name(), error); result != TvkOk) return result;
  AtStep(SaveStep::Replaced, temp->Fd());
  return TvkOk;
}

std::int32_t ReplaceFile(OriginalFile& original, const FileEdit& edit, const ContentCheck& check,
                         bool writeProtected, std::string& error, PendingReplace* deferred) {
  if (const auto result = MayWrite(original, writeProtected, error); result != TvkOk) return result;
  if (const auto result = original.Unchanged(error); result != TvkOk) return result;
  PendingReplace pending;
  pending.temp_ = std::make_unique<TempFile>();
  TempFile& temp = *pending.temp_;
  if (const auto result = temp.Create(original.SharedFolder(), original.Name(), 0600, error); result != TvkOk)
    return result;
  AtStep(SaveStep::Created, temp.Fd());
  if (const auto result = WriteEdited(original.Fd(), edit, temp.Fd(), error); result != TvkOk) return result;
  // The disk writes while the content is read back.
  StartWriteBack(temp.Fd());
  AtStep(SaveStep::Written, temp.Fd());
  if (const auto result = check(temp.Fd(), error); result != TvkOk) return result;
  AtStep(SaveStep::Checked, temp.Fd());
  if (!CarriesIdentity(temp.Fd(), original)) return WriteInPlace(original, temp.Fd(), edit, writeProtected, error);
  if (deferred) {
    *deferred = std::move(pending);
    return TvkOk;
  }
  return pending.Complete(original, error);
}

std::optional<EmptyFile> FindEmptyFile(const Folder& folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder.Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size != 0)
    return std::nullopt;
  return EmptyFile{status.st_dev, status.st_ino};
}

std::int32_t PublishNewFile(const std::shared_ptr<Folder>& folder, const std::string& name, const void* data,
                            std::size_t size, const ContentCheck& check, std::string& error,
                            const std::optional<EmptyFile>& emptyFile) {
  TempFile temp;
  if (const auto result = temp.Create(folder, name, 0666, error); result != TvkOk) return result;
  AtStep(SaveStep::Created, temp.Fd());
  if (const auto result = WriteBytes(temp.Fd(), data, size, error); result != TvkOk) return result;
  StartWriteBack(temp.Fd());
  AtStep(SaveStep::Written, temp.Fd());
  if (const auto result = check(temp.Fd(), error); result != TvkOk) return result;
  AtStep(SaveStep::Checked, temp.Fd());
  if (const auto result = temp.Flush(error); result != TvkOk) return result;
  AtStep(SaveStep::Flushed, temp.Fd());
  return temp.TakeFreeName(name, emptyFile, error);
}

}  // namespace tvkmd
