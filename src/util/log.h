#pragma once
// Diagnostics are whole lines on stdout (or stderr where asked); one line is never torn by another thread.
#include <string_view>

namespace tandrel::log {
void out(std::string_view line);
void err(std::string_view line);
// For a catch block whose failure is deliberately ignored: the failure and `reason` go to stderr
// at debug level, that is only while TANDREL_DEBUG is set.
void ignored(std::string_view reason) noexcept;
}  // namespace tandrel::log
