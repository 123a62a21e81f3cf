// SPDX-License-Identifier: GPL-3.0-or-later
#include "run/startup.h"

#include <csignal>

#include "metadata/applicationprocs.h"
#include "track/timeshift.h"

void InitializeProgram() {
  // A write beyond the file size limit (ulimit -f) must fail with EFBIG as on a full disk,
  // so that the photo is skipped and left as it was; by default the signal ends the program.
  std::signal(SIGXFSZ, SIG_IGN);
  BuildExtensionLists();
  CaptureSystemZone();
}
