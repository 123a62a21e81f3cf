// The order in which a save reaches the disk, read from the system calls that
// strace records of a save in another process: every temporary file and journal
// is flushed before it gets a name or is applied, the folder is flushed after the
// journal is named and before the first byte goes into the photo, and the photo
// is flushed before its journal goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "photofixtures.h"
#include "tvkmd/safefile.h"

using namespace fixtures;

namespace {

// One system call: its name, its arguments as written, and its result.
struct Call {
  std::string Name;
  std::vector<std::string> Arguments;
  long Result = -1;
};

// Splits "4, \"a, b\", [0], NULL" at the commas outside quotes and brackets.
std::vector<std::string> Arguments(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      part += c;
      if (c == '\\' && i + 1 < text.size()) part += text[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(part);
      part.clear();
      while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    part += c;
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Lines as strace writes them: "name(arguments) = result", perhaps with an errno after.
std::vector<Call> ReadTrace(const std::string& path) {
  std::vector<Call> calls;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    const auto open = text.find('(');
    const auto equals = text.rfind(" = ");
    const auto close = equals == std::string::npos ? equals : text.rfind(')', equals);
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    Call call;
    call.Name = text.substr(0, open);
    call.Arguments = Arguments(text.substr(open + 1, close - open - 1));
    call.Result = std::strtol(text.c_str() + equals + 3, nullptr, 10);
    calls.push_back(std::move(call));
  }
  return calls;
}

std::string Unquoted(const std::string& text) {
  return text.size() >= 2 && text.front() == '"' ? text.substr(1, text.size() - 2) : text;
}

// A file the save had open: its name in the folder (empty while it has none).
struct File {
  std::string Name;
  bool Unflushed = false;  // written since its last flush
  bool Flushed = false;    // flushed at least once
  bool Photo = false;      // the photo, opened for writing
};

// What the trace shows, judged call by call.
struct Judgement {
  std::vector<std::string> Faults;
  int Published = 0;       // files given a name
  int JournalsNamed = 0;
  int PhotoWrites = 0;
  int JournalsRemoved = 0;
};

Judgement Judge(const std::vector<Call>& calls, const std::string& folderPath) {
  Judgement judgement;
  std::map<long, File> files;     // by descriptor
  std::map<std::string, long> named;  // our file's name → descriptor
  std::set<long> folders;
  bool journalNamed = false, folderFlushedSince = false, photoWritten = false;
  const auto fault = [&](const std::string& what) { judgement.Faults.push_back(what); };
  const auto published = [&](long fd, const std::string& name) {
    File& file = files[fd];
    if (!file.Flushed || file.Unflushed) fault(name + " named before it was flushed");
    file.Name = name;
    named[name] = fd;
    ++judgement.Published;
    if (tvkmd::IsJournalName(name)) {
      ++judgement.JournalsNamed;
      journalNamed = true;
      folderFlushedSince = false;
    }
  };
  const auto written = [&](long fd) {
    const auto file = files.find(fd);
    if (file == files.end()) return;
    file->second.Unflushed = true;
    if (!file->second.Photo) return;
    ++judgement.PhotoWrites;
    if (!photoWritten && (!journalNamed || !folderFlushedSince))
      fault("a byte went into the photo before its journal and the folder were flushed");
    photoWritten = true;
  };
  for (const Call& call : calls) {
    if (call.Result < 0) continue;
    const auto& a = call.Arguments;
    if (call.Name == "openat" && a.size() >= 3) {
      const std::string path = Unquoted(a[1]);
      if (a[0] == "AT_FDCWD" && path == folderPath && a[2].find("O_DIRECTORY") != std::string::npos) {
        folders.insert(call.Result);
        continue;
      }
      if (a[0] == "AT_FDCWD" || !folders.count(std::stol(a[0]))) continue;
      File file;
      const bool tmp = a[2].find("O_TMPFILE") != std::string::npos;
      const bool writing = a[2].find("O_RDWR") != std::string::npos || a[2].find("O_WRONLY") != std::string::npos;
      if (!tmp && !tvkmd::IsMarkedName(path)) {
        if (!writing || a[2].find("O_CREAT") != std::string::npos) continue;
        file.Photo = true;
      }
      if (!tmp) file.Name = path;
      files[call.Result] = file;
      if (!file.Photo && !tmp) named[path] = call.Result;
    } else if (call.Name == "close" && !a.empty()) {
      files.erase(std::stol(a[0]));
      folders.erase(std::stol(a[0]));
    } else if ((call.Name == "write" || call.Name == "pwrite64") && !a.empty()) {
      written(std::stol(a[0]));
    } else if (call.Name == "copy_file_range" && a.size() >= 3) {
      written(std::stol(a[2]));
    } else if ((call.Name == "fsync" || call.Name == "fdatasync") && !a.empty()) {
      const long fd = std::stol(a[0]);
      if (folders.count(fd) && journalNamed) folderFlushedSince = true;
      const auto file = files.find(fd);
      if (file != files.end()) {
        file->second.Unflushed = false;
        file->second.Flushed = true;
      }
    } else if (call.Name == "linkat" && a.size() >= 4) {
      const std::string from = Unquoted(a[1]), to = Unquoted(a[3]);
      if (from.rfind("/proc/self/fd/", 0) == 0) published(std::stol(from.substr(14)), to);
      else if (named.count(from)) published(named[from], to);
    } else if ((call.Name == "renameat" || call.Name == "renameat2") && a.size() >= 4) {
      const std::string from = Unquoted(a[1]), to = Unquoted(a[3]);
      if (named.count(from)) published(named[from], to);
    } else if (call.Name == "unlinkat" && a.size() >= 2 && tvkmd::IsJournalName(Unquoted(a[1]))) {
      ++judgement.JournalsRemoved;
      for (const auto& [fd, file] : files)
        if (file.Photo && (file.Unflushed || !file.Flushed)) fault("the journal went before the photo was flushed");
    }
  }
  return judgement;
}

// Runs one save under strace and judges it.
std::optional<Judgement> TracedSave(const TempFolder& folder, const std::string& arguments) {
  const std::string trace = folder.File("strace.log");
  int status = 0;
  // The leak checker cannot run under ptrace.
  RunCommand("ASAN_OPTIONS=detect_leaks=0 strace -qq -o " + Quoted(trace) +
                 " -e trace=openat,close,write,pwrite64,copy_file_range,fsync,fdatasync,linkat,renameat,renameat2,"
                 "unlinkat " +
                 Quoted(LUMIVALE_SAVE_ONCE) + " " + arguments + " 2>&1",
             &status);
  const auto calls = ReadTrace(trace);
  ::unlink(trace.c_str());
  if (status != 0) {
    ADD_FAILURE() << "the traced save failed: " << arguments;
    return std::nullopt;
  }
  return Judge(calls, folder.Path());
}

}  // namespace

TEST(Durability, EveryNewFileIsFlushedBeforeItIsNamedOrApplied) {
  int status = 0;
  RunCommand("strace -V >/dev/null 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "strace is missing";
  struct Case {
    const char* Name;
    const char* Options;
    bool Linked;   // in place, through a journal
    bool Sidecar;  // a new sidecar
  };
  const Case cases[] = {{"renamed", "", false, false},
                        {"renamed from a named temporary file", "--lacking", false, false},
                        {"in place", "", true, false},
                        {"in place, journal renamed into place", "--lacking", true, false},
                        {"new sidecar", "", false, true},
                        {"new sidecar over a placeholder", "--lacking", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const std::string photo = folder.File("photo.jpg");
    WriteBytes(photo, LargeJpeg(300000));
    if (c.Linked) {
      ASSERT_EQ(::link(photo.c_str(), folder.File("link.jpg").c_str()), 0);
    }
    const std::string arguments = std::string(c.Options) + (c.Sidecar ? " sidecar " : " photo ") + Quoted(photo) +
                                  (c.Sidecar ? " " + Quoted(folder.File("photo.xmp")) : "");
    const auto judgement = TracedSave(folder, arguments);
    ASSERT_TRUE(judgement);
    EXPECT_EQ(judgement->Faults, std::vector<std::string>{});
    EXPECT_GE(judgement->Published, 1) << "no file was named";
    EXPECT_EQ(judgement->JournalsNamed, c.Linked ? 1 : 0);
    EXPECT_EQ(judgement->JournalsRemoved, c.Linked ? 1 : 0);
    EXPECT_EQ(judgement->PhotoWrites > 0, c.Linked);
    ExpectPosition(ExiftoolPosition(c.Sidecar ? folder.File("photo.xmp") : photo), 48.25, 11.5);
  }
}
