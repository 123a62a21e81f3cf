// SPDX-License-Identifier: GPL-3.0-or-later
// One save through the metadata library, for tests that watch its system calls.
//   save_once [--lacking] photo PATH          positions the photo and saves it
//   save_once [--lacking] sidecar PHOTO XMP   saves a new sidecar for the photo
// --lacking: as on FUSE exFAT, no unnamed files, no renames that refuse to
// replace, no hard links. Exits 0 when the save worked.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "photofixtures.h"
#include "tvkmd/safefile.h"
#include "tvkmd/tvkmd.h"

namespace {

int Lacking(tvkmd::SystemCall call) {
  switch (call) {
    case tvkmd::SystemCall::UnnamedFile: return EOPNOTSUPP;
    case tvkmd::SystemCall::RenameNoReplace: return EINVAL;
    case tvkmd::SystemCall::Link: return EPERM;
    case tvkmd::SystemCall::Lease:
    case tvkmd::SystemCall::Flush: return 0;
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: save_once [--lacking] photo PATH | sidecar PHOTO XMP\n");
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  int at = 1;
  if (at < argc && std::strcmp(argv[at], "--lacking") == 0) {
    tvkmd::SetSystemCallFault(&Lacking);
    ++at;
  }
  if (argc - at < 2) return Usage();
  const std::string what = argv[at];
  fixtures::Handle photo(OpenFileImage(argv[at + 1], TvkOpenMode));
  if (photo == 0) {
    std::fprintf(stderr, "save_once: cannot open %s\n", argv[at + 1]);
    return 1;
  }
  std::int32_t result;
  if (what == "photo" && argc - at == 2) {
    fixtures::WritePosition(photo, 48.25, 11.5);
    result = SaveImage(photo);
  } else if (what == "sidecar" && argc - at == 3) {
    fixtures::Handle sidecar(CreateSidecar(photo, argv[at + 2]));
    fixtures::WritePosition(sidecar, 48.25, 11.5);
    result = SaveImage(sidecar);
  } else {
    return Usage();
  }
  if (result != TvkOk) std::fprintf(stderr, "save_once: %d %s\n", result, LastErrorMessage());
  return result == TvkOk ? 0 : 1;
}
