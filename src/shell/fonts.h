// The font families this machine has, for the pages' font lists.
#pragma once

#include <string>
#include <vector>

namespace tandrel::shell {

// Every family name of every scalable font fontconfig knows here, in ASCII lower case, sorted,
// each once, and "system-ui" when the web view can draw that family here. Read at the first call;
// a font installed later counts from the next start.
const std::vector<std::string>& installed_font_families();

}  // namespace tandrel::shell
