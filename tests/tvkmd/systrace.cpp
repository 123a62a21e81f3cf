// SPDX-License-Identifier: GPL-3.0-or-later
#include "systrace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>

#include "photofixtures.h"
#include "tvkmd/safefile.h"

namespace fixtures {

namespace {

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

// Lines as strace writes them: "[pid] name(arguments) = result", perhaps with an
// errno after; a call cut by another thread's is "name(arguments <unfinished ...>",
// then "<... name resumed>rest) = result".
bool ParseCall(const std::string& text, Call& call) {
  const auto open = text.find('(');
  const auto equals = text.rfind(" = ");
  const auto close = equals == std::string::npos ? equals : text.rfind(')', equals);
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  call.Name = text.substr(0, open);
  call.Arguments = Arguments(text.substr(open + 1, close - open - 1));
  call.Result = std::strtol(text.c_str() + equals + 3, nullptr, 10);
  return true;
}

bool IsFlush(const std::string& name) { return name == "fsync" || name == "fdatasync"; }

}  // namespace

std::vector<Call> ReadTrace(const std::string& path) {
  std::vector<Call> calls;
  std::map<long, std::pair<std::string, std::optional<std::size_t>>> cut;  // by thread: the start, where it was placed
  std::ifstream in(path);
  std::string text;
  static const std::string unfinished = " <unfinished ...>";
  while (std::getline(in, text)) {
    long thread = 0;
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
      std::size_t used = 0;
      thread = std::stol(text, &used);
      text.erase(0, text.find_first_not_of(' ', used));
    }
    if (text.size() > unfinished.size() && text.compare(text.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
      const std::string start = text.substr(0, text.size() - unfinished.size());
      std::optional<std::size_t> placed;
      // A flush counts once it returned; an open's descriptor exists only from its return,
      // and may be a number another thread's close freed meanwhile. Other calls count
      // from their start.
      const std::string name = start.substr(0, start.find('('));
      if (!IsFlush(name) && name != "openat") {
        placed = calls.size();
        calls.push_back({thread, name, {}, -1});
      }
      cut[thread] = {start, placed};
      continue;
    }
    if (text.rfind("<... ", 0) == 0) {
      const auto found = cut.find(thread);
      const auto resumed = text.find("resumed>");
      if (found == cut.end() || resumed == std::string::npos) continue;
      Call call;
      call.Thread = thread;
      if (ParseCall(found->second.first + text.substr(resumed + 8), call)) {
        if (found->second.second) calls[*found->second.second] = std::move(call);
        else calls.push_back(std::move(call));
      }
      cut.erase(found);
      continue;
    }
    Call call;
    call.Thread = thread;
    if (ParseCall(text, call)) calls.push_back(std::move(call));
  }
  return calls;
}

namespace {

std::string Unquoted(const std::string& text) {
  return text.size() >= 2 && text.front() == '"' ? text.substr(1, text.size() - 2) : text;
}

// A file the save had open: its name in the folder (empty while it has none).
struct File {
  std::string Name;
  bool Unflushed = false;  // written since its last flush
  bool Flushed = false;    // flushed at least once
  bool Photo = false;      // the photo, opened for writing
  long Writer = 0;         // the thread that wrote it last
};

}  // namespace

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
  const auto written = [&](long fd, long thread) {
    const auto file = files.find(fd);
    if (file == files.end()) return;
    file->second.Unflushed = true;
    file->second.Writer = thread;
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
      written(std::stol(a[0]), call.Thread);
    } else if (call.Name == "copy_file_range" && a.size() >= 3) {
      written(std::stol(a[2]), call.Thread);
    } else if ((call.Name == "fsync" || call.Name == "fdatasync") && !a.empty()) {
      const long fd = std::stol(a[0]);
      if (folders.count(fd) && journalNamed) folderFlushedSince = true;
      const auto file = files.find(fd);
      if (file != files.end()) {
        if (!file->second.Photo && file->second.Unflushed) {
          ++judgement.NewFilesFlushed;
          if (file->second.Writer != call.Thread) ++judgement.FlushedElsewhere;
        }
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

std::optional<Judgement> Traced(const std::string& folderPath, const std::string& command) {
  const std::string trace = folderPath + "/strace.log";
  int status = 0;
  // The leak checker cannot run under ptrace.
  RunCommand("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + Quoted(trace) +
                 " -e trace=openat,close,write,pwrite64,copy_file_range,fsync,fdatasync,linkat,renameat,renameat2,"
                 "unlinkat " +
                 command + " 2>&1",
             &status);
  const auto calls = ReadTrace(trace);
  ::unlink(trace.c_str());
  if (status != 0) {
    ADD_FAILURE() << "the traced command failed: " << command;
    return std::nullopt;
  }
  return Judge(calls, folderPath);
}

bool HaveStrace() {
  int status = 0;
  RunCommand("strace -V >/dev/null 2>&1", &status);
  return status == 0;
}

}  // namespace fixtures
