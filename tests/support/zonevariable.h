// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

// Sets TZ for the process while it lives; the zone a test captures after setting it is its
// "computer's zone".
class TZoneVariable {
 public:
  explicit TZoneVariable(const char* zone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TZoneVariable() {
    if (FOld) ::setenv("TZ", FOld->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  TZoneVariable(const TZoneVariable&) = delete;
  TZoneVariable& operator=(const TZoneVariable&) = delete;

 private:
  std::optional<std::string> FOld;
};
