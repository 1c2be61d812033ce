#pragma once
// Diagnostics are whole lines on stdout (or stderr where asked); one line is never torn by another thread.
#include <string_view>

namespace tandrel::log {
void out(std::string_view line);
void err(std::string_view line);
}  // namespace tandrel::log
