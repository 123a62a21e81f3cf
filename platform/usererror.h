// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <stdexcept>

// An error whose text is a sentence written for the user, shown as it is. Any other error
// that reaches a handler is worded from what the handler was doing.
class TUserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
