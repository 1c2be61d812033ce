#pragma once
// The reading side of the application's gzip answers, as the page does it: one complete member.
#include <string>

namespace tandrel::test {

// The unpacked bytes; a test failure when the data is not exactly one complete gzip member.
std::string gunzip(const std::string& packed);

}  // namespace tandrel::test
