// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <optional>
#include <string>
#include <string_view>

// File names on this system are bytes, Qt's texts are Unicode: these convert between the
// two without ever turning one name into another.

// The part after the last '/'.
std::string_view FileNamePart(std::string_view path);
// The text shown for a name: bytes that are not UTF-8 show as U+FFFD.
QString DisplayName(std::string_view bytes);
// The name as a text that gives back the same bytes; empty when there is none (the bytes
// are not UTF-8), so that a dialog opens nowhere rather than at another path.
QString ExactText(std::string_view bytes);
// The bytes of a path a Qt dialog handed back. Qt shows each byte that is not UTF-8 as
// U+FFFD, so a name holding U+FFFD is looked up among the entries of its folder: nullopt
// unless exactly one of them shows as that text.
std::optional<std::string> PathBytes(const QString& text);
