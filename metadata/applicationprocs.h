// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

// Extension lists: lower-case, leading dot, in their fixed order.
using TExtensionList = std::vector<std::string>;
extern TExtensionList BaseExtensions;
extern TExtensionList WritableExtensions;
extern TExtensionList SupportedExtensions;

// Builds the three lists; runs once at start-up.
void BuildExtensionLists();
// Index of the first entry equal to `key` ignoring case, -1 when none.
int IndexOfExtension(const TExtensionList& list, std::string_view key);

// From the last dot of the file name to its end, lower-cased; empty when there is none.
std::string ExtensionKey(std::string_view fileName);

// The file a path names, every link followed; empty, errno set, when there is none.
std::string RealPath(const std::string& path);

// The photos of a run, gathered from folders and from files named one by one, in the order
// they were added. A photo reached through a symbolic link is the link's target, which the
// run writes in its own folder, leaving the link as it is; a link to a photo that the list
// holds already, under its own name or through an earlier link, is left out, so that no
// photo is done twice. A link that leads nowhere stays, for the run to say so.
class TPhotoCollector {
 public:
  explicit TPhotoCollector(const TExtensionList& extensions) : FExtensions(extensions) {}

  // The folder's entries whose ExtensionKey is in the extensions, by file name; with
  // `recursive`, then each sub-folder's in the same way, by folder name. A link to a folder
  // is followed only into a folder inside the tree, and no folder is gone through twice, so
  // a link loop ends. False, with the system's reason, when the folder itself cannot be
  // listed; a sub-folder that cannot be is added to Problems and passed over.
  bool AddFolder(const std::string& folder, bool recursive, std::string& reason);
  // A file named by itself, whatever its extension.
  void AddFile(const std::string& path);
  // Each photo once, as the rule above says, in the order added.
  std::vector<std::string> Photos() const;

  struct TProblem {
    std::string Folder, Reason;
  };
  std::vector<TProblem> Problems;

 private:
  struct TEntry {
    std::string Path;
    bool Link = false;
    bool Found = false;  // the file, or the link's target, exists
    dev_t Device = 0;
    ino_t Inode = 0;
  };
  bool Walk(const std::string& folder, const std::string& treeRoot, bool recursive, std::string& reason);
  // `status`: the file's, through a link its target's; null when there is none.
  void AddEntry(std::string path, bool link, const struct stat* status);

  const TExtensionList& FExtensions;
  std::vector<TEntry> FEntries;
  std::set<std::pair<dev_t, ino_t>> FFolders;  // the folders gone through
};

// Fills `files` with the full paths of the folder's entries (sub-folders passed
// over) whose ExtensionKey is in `extensions`, ordered by file name, each photo once as
// TPhotoCollector says.
void ScanFolder(const std::string& folder, std::vector<std::string>& files,
                const TExtensionList& extensions);
