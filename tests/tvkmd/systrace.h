// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// System calls of a save or a run in another process, recorded by strace, and the
// order in which they reach the disk, judged call by call: every temporary file and
// journal is flushed before it gets a name or is applied, the folder is flushed after
// the journal is named and before the first byte goes into the photo, and the photo
// is flushed before its journal goes.
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fixtures {

// One system call: the thread that made it, its name, its arguments as written, and its result.
struct Call {
  long Thread = 0;
  std::string Name;
  std::vector<std::string> Arguments;
  long Result = -1;
};

// A trace as strace writes it, with or without thread ids ("-f"). A call another
// thread interrupted is placed where it began, a flush or an open where it returned:
// what follows a flush came after its result, and an open's descriptor may be one that
// another thread's close freed while the open was under way.
std::vector<Call> ReadTrace(const std::string& path);

struct Judgement {
  std::vector<std::string> Faults;
  int Published = 0;  // files given a name
  int JournalsNamed = 0;
  int PhotoWrites = 0;
  int JournalsRemoved = 0;
  int NewFilesFlushed = 0;
  int FlushedElsewhere = 0;  // new files flushed on another thread than the one that wrote them
};

Judgement Judge(const std::vector<Call>& calls, const std::string& folderPath);

// Runs `command` under strace (threads followed) and judges what it did in
// `folderPath`; nullopt, with a test failure, when the command failed.
std::optional<Judgement> Traced(const std::string& folderPath, const std::string& command);

// Whether strace can be run here.
bool HaveStrace();

}  // namespace fixtures
