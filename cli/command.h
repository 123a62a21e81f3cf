// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <csignal>
#include <string>
#include <string_view>

#include "cli/arguments.h"
#include "cli/output.h"

enum TExitStatus {
  ExitSuccess = 0,      // nothing failed
  ExitPhotoFailed = 1,  // a photo could not be read or saved (or the report not written)
  ExitUsage = 2,        // a usage error, or a track that cannot serve
  ExitInterrupted = 3,  // a signal, or a closed output, stopped the run
};

// The signal that asked the run to stop after the photo in hand; 0 while none did. Set by
// the program's signal handlers.
extern volatile std::sig_atomic_t StopSignal;

// The command the arguments describe, from the tracks to the summary: errors on `errors`,
// the summary and the -v lines on `output` (on `errors` when the report takes `output`), the
// progress line on `errors` when `errorsIsTerminal`. The exit status.
int RunCommandLine(const TCommandLine& line, int output, int errors, bool errorsIsTerminal);

// A path as one line of a terminal shows it: its bytes, but for control characters, which
// show as '?'.
std::string PrintablePath(std::string_view path);
