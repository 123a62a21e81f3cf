// SPDX-License-Identifier: GPL-3.0-or-later
#include "metadata/applicationprocs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tvkmd/safefile.h"

TExtensionList BaseExtensions;
TExtensionList WritableExtensions;
TExtensionList SupportedExtensions;

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32; }

// Refills `list` from a comma text: blanks (codes 1 to 32) around entries and
// commas are skipped; an entry ends at a comma or at a code of 32 or below.
void SetCommaText(TExtensionList& list, std::string_view text) {
  list.clear();
  text = text.substr(0, text.find('\0'));
  std::size_t at = 0;
  const auto skipBlanks = [&] {
    while (at < text.size() && IsBlank(text[at])) ++at;
  };
  skipBlanks();
  while (at < text.size()) {
    const std::size_t start = at;
    while (at < text.size() && text[at] != ',' && static_cast<unsigned char>(text[at]) > 32) ++at;
    list.emplace_back(text.substr(start, at - start));
    skipBlanks();
    if (at < text.size() && text[at] == ',') {
      ++at;
      skipBlanks();
    }
  }
}

// The entries joined by commas, without blanks.
std::string CommaText(const TExtensionList& list) {
  std::string text;
  for (const std::string& entry : list) {
    if (!text.empty()) text += ',';
    text += entry;
  }
  return text;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b))
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
  return FromUtf8(a).compare(FromUtf8(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

void BuildExtensionLists() {
  SetCommaText(BaseExtensions, ".jpg, .jpeg, .tif, .tiff");
  SetCommaText(WritableExtensions, CommaText(BaseExtensions) + ", .crw, .dng, .nef, .pef, .jp2, .psd, .orf");
  SetCommaText(SupportedExtensions, CommaText(WritableExtensions) +
                                        ", .cr2, .raw, .raf, .bay, .srf, .mrw, .dcr, .srw" +
                                        ", .kdc, .arw, .mef, .3fr, .k25, .erf, .sr2, .rw2, .rwl");
  SetCommaText(WritableExtensions, CommaText(WritableExtensions) + ", .thm");
  SetCommaText(SupportedExtensions, CommaText(SupportedExtensions) + ", .thm");
}

int IndexOfExtension(const TExtensionList& list, std::string_view key) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (SameIgnoringCase(list[i], key)) return static_cast<int>(i);
  return -1;
}

std::string ExtensionKey(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos || fileName.find('/', dot) != std::string_view::npos) return {};
  const std::string_view extension = fileName.substr(dot);
  if (!IsAscii(extension)) return FromUtf8(extension).toLower().toStdString();
  std::string key(extension);
  std::transform(key.begin(), key.end(), key.begin(), AsciiLower);
  return key;
}

std::string RealPath(const std::string& path) {
  std::string error;
  return tvkmd::ResolveTarget(path, error);
}

namespace {

// `path` lies below `root` (both without links, as realpath gives them).
bool Below(const std::string& path, const std::string& root) {
  if (root == "/") return path.size() > 1;
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// The names of a folder's entries, "." and ".." left out; false with errno set when it
// cannot be listed.
bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return false;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(listing);
  errno = error;
  return error == 0;
}

}  // namespace

void TPhotoCollector::AddEntry(std::string path, bool link, const struct stat* status) {
  TEntry entry;
  entry.Found = status != nullptr;
  if (status) {
    entry.Device = status->st_dev;
    entry.Inode = status->st_ino;
  }
  entry.Path = std::move(path);
  entry.Link = link;
  FEntries.push_back(std::move(entry));
}

void TPhotoCollector::AddFile(const std::string& path) {
  struct stat link {}, status {};
  const bool found = ::stat(path.c_str(), &status) == 0;
  AddEntry(path, ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode), found ? &status : nullptr);
}

bool TPhotoCollector::AddFolder(const std::string& folder, bool recursive, std::string& reason) {
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string root = RealPath(base);
  if (root.empty()) {
    reason = std::strerror(errno);
    return false;
  }
  return Walk(base, root, recursive, reason);
}

bool TPhotoCollector::Walk(const std::string& folder, const std::string& treeRoot, bool recursive,
                           std::string& reason) {
  struct stat self {};
  if (::stat(folder.c_str(), &self) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!FFolders.emplace(self.st_dev, self.st_ino).second) return true;

  std::vector<std::string> names;
  if (!ListFolder(folder, names)) {
    reason = std::strerror(errno);
    return false;
  }
  // A directory listing has no stable order; the run goes by file name.
  std::sort(names.begin(), names.end());
  const std::string prefix = folder == "/" ? folder : folder + "/";
  // Folders reached through links come after the folder's own, so that a folder is
  // listed under its own name when the tree holds both.
  std::vector<std::string> subFolders, linkedFolders;
  for (const std::string& name : names) {
    std::string path = prefix + name;
    struct stat entry {}, target {};
    if (::lstat(path.c_str(), &entry) != 0) continue;
    const bool link = S_ISLNK(entry.st_mode);
    const bool found = !link || ::stat(path.c_str(), &target) == 0;
    if (S_ISDIR(entry.st_mode) || (link && found && S_ISDIR(target.st_mode))) {
      // Sub-folders only when asked, and through a link only to a folder inside the tree.
      if (!recursive) continue;
      if (!link) subFolders.push_back(std::move(path));
      else if (Below(RealPath(path), treeRoot)) linkedFolders.push_back(std::move(path));
      continue;
    }
    // The identity the list compares: the file's own, or its target's through a link.
    if (IndexOfExtension(FExtensions, ExtensionKey(name)) >= 0)
      AddEntry(std::move(path), link, !found ? nullptr : link ? &target : &entry);
  }
  subFolders.insert(subFolders.end(), linkedFolders.begin(), linkedFolders.end());
  for (const std::string& subFolder : subFolders) {
    std::string problem;
    if (!Walk(subFolder, treeRoot, recursive, problem)) Problems.push_back({subFolder, problem});
  }
  return true;
}

std::vector<std::string> TPhotoCollector::Photos() const {
  std::set<std::pair<dev_t, ino_t>> own, linked;
  for (const TEntry& entry : FEntries)
    if (!entry.Link && entry.Found) own.emplace(entry.Device, entry.Inode);
  std::vector<std::string> photos;
  for (const TEntry& entry : FEntries) {
    if (entry.Link && entry.Found) {
      const std::pair<dev_t, ino_t> identity{entry.Device, entry.Inode};
      if (own.count(identity) || !linked.insert(identity).second) continue;
    }
    photos.push_back(entry.Path);
  }
  return photos;
}

void ScanFolder(const std::string& folder, std::vector<std::string>& files, const TExtensionList& extensions) {
  files.clear();
  if (folder.empty()) return;
  TPhotoCollector collector(extensions);
  std::string reason;
  if (collector.AddFolder(folder, false, reason)) files = collector.Photos();
}
