#include "shell/fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

namespace tandrel::shell {

namespace {

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetFree {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FontSetFree {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

std::string lower_ascii(const char* name) {
  std::string s(name);
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return s;
}

// WebKit draws `system-ui` only with one of the families fontconfig's configuration prefers for
// that name (Cantarell, Noto Sans UI, ...): with none of them installed it turns down whatever
// fontconfig matches instead, at every size and weight, and takes the list's next family. Whether
// one is installed (`installed` sorted): the families substitution puts before the name itself.
bool system_ui_drawn(const std::vector<std::string>& installed) {
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("system-ui")) ||
      !FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern))
    return false;
  FcChar8* name = nullptr;
  for (int n = 0; FcPatternGetString(pattern.get(), FC_FAMILY, n, &name) == FcResultMatch; ++n) {
    std::string family = lower_ascii(reinterpret_cast<const char*>(name));
    if (family == "system-ui") break;
    if (std::binary_search(installed.begin(), installed.end(), family)) return true;
  }
  return false;
}

std::vector<std::string> list_families() {
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, ObjectSetFree> families(FcObjectSetBuild(FC_FAMILY, nullptr));
  if (!pattern || !families) return {};
  // The web view never draws with a font that does not scale.
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  std::unique_ptr<FcFontSet, FontSetFree> fonts(FcFontList(nullptr, pattern.get(), families.get()));
  std::vector<std::string> out;
  if (!fonts) return out;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* name = nullptr;
    // A font may have several names (its family in other languages, a style family).
    for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n) {
      out.push_back(lower_ascii(reinterpret_cast<const char*>(name)));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  auto at = std::lower_bound(out.begin(), out.end(), "system-ui");
  if ((at == out.end() || *at != "system-ui") && system_ui_drawn(out)) out.insert(at, "system-ui");
  return out;
}

}  // namespace

const std::vector<std::string>& installed_font_families() {
  static const std::vector<std::string> families = list_families();
  return families;
}

}  // namespace tandrel::shell
