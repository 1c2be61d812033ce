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
      std::string family(reinterpret_cast<const char*>(name));
      std::transform(family.begin(), family.end(), family.begin(),
                     [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      out.push_back(std::move(family));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

const std::vector<std::string>& installed_font_families() {
  static const std::vector<std::string> families = list_families();
  return families;
}

}  // namespace tandrel::shell
