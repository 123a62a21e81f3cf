// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writing a new content into the original file itself, for files whose owner,
// attributes or links a new file cannot carry. The changed byte ranges, with their
// old and new bytes, the file's old and new lengths, its device, inode and mode go
// into a journal beside it (`.NAME.lumivale-XXXXXXXX.journal`), which is flushed,
// named, and the folder flushed, before the first byte goes into the file; the
// file is flushed before the journal goes. A journal left by a crash is completed
// by RecoverFolder when the next run starts over that folder.
namespace tvkmd {

class FileEdit;
class OriginalFile;

// Writes `content` (a file holding the original edited by `edit`, already read
// back) into `original`. `writeProtected` as for ReplaceFile: a write-protected
// original is opened for writing under a momentary change of its mode, which is
// set back on the open descriptor at once, and restored by recovery after a crash.
std::int32_t WriteInPlace(OriginalFile& original, int content, const FileEdit& edit, bool writeProtected,
                          std::string& error);

// What RecoverFolder did. Names are file names in the folder.
struct FolderRecovery {
  // Files whose interrupted save it completed.
  std::vector<std::string> Completed;
  // Stale temporary files of ours it removed.
  std::vector<std::string> Removed;
  // Files of ours it left, each with why: "NAME: reason".
  std::vector<std::string> Left;
};

// Completes the journals and removes the stale temporary files that saves of this
// user left in `folder`. A journal is applied only to the file of the same device
// and inode, and only while each of its ranges holds old or new bytes; anything
// else is left and reported. A file of ours is touched only while no process holds
// its lock, on a file system whose locks work. Running it twice changes nothing more.
FolderRecovery RecoverFolder(const std::string& folder);

}  // namespace tvkmd
