// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/command.h"
#include "run/geotagrun.h"
#include "run/startup.h"

namespace {

// Whether the first stop signal is announced on standard error (a terminal, and not --quiet).
volatile std::sig_atomic_t AnnounceStop = 0;

void WriteError(const char* text) {
  const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// The first signal asks the run to stop after the photo in hand, which is never left half
// saved; a second Ctrl-C ends the program at once, which the save's guarantees make safe
// (a write-protected photo is never made writable but for a moment the next run undoes).
void OnStopSignal(int signal) {
  if (StopSignal != 0 && signal == SIGINT) {
    WriteError("\n");
    ::_exit(ExitInterrupted);
  }
  if (StopSignal == 0 && AnnounceStop)
    WriteError("\r\x1b[Klumivale: stopping after the photo in hand (Ctrl-C again stops at once)\n");
  StopSignal = signal;
}

void HandleSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  // A reader that goes away (lumivale --report - | head) shows as EPIPE, and the run ends quietly.
  ::signal(SIGPIPE, SIG_IGN);
}

void Print(std::string_view text) { TOutput(STDOUT_FILENO).Write(text); }

}  // namespace

int main(int argc, char* argv[]) {
  HandleSignals();
  InitializeProgram();
  TCommandLine line;
  std::string error;
  if (!ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), line, error)) {
    std::fprintf(stderr, "lumivale: %s\nTry 'lumivale --help' for more information.\n", error.c_str());
    return ExitUsage;
  }
  if (line.Help) {
    Print(HelpText);
    return ExitSuccess;
  }
  if (line.Version) {
    Print("lumivale " LUMIVALE_VERSION "\n");
    return ExitSuccess;
  }
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  AnnounceStop = terminal && !line.Quiet;
  try {
    return RunCommandLine(line, STDOUT_FILENO, STDERR_FILENO, terminal);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "lumivale: not enough memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumivale: %s\n", e.what());
  }
  return ExitPhotoFailed;
}
