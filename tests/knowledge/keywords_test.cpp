// Keyword extraction and project detection: pure functions, no server needed.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "memory/keywords.h"
#include "test_app.h"

namespace tandrel {
namespace {

using Words = std::vector<std::string>;

// The list is built in three steps: the detected project, then known terms in a fixed order of
// their own, then the remaining words in message order. "Docker und MySQL auf NixOS" therefore
// starts with nixos although it is named last. Known terms match inside words as well, so "rapid"
// yields api. A name already in the list is not added again, whichever step finds it.
TEST(Keywords, ExtractsProjectTermsAndWordsInOrder) {
  struct Case {
    const char* message;
    Words expected;
  };
  // Word length counts in bytes after lower-casing: "öl" has three bytes and stays, "ab" has two
  // and goes. Words made of digits alone are dropped, among them "2024" and the superscript and
  // Arabic ones, while "12a" stays. Ten plain words without a project or term end after eight.
  const Case cases[] = {
      {"", {}},
      {"Docker und MySQL auf NixOS", {"nixos", "mysql", "docker"}},
      {"DOCKER UND MYSQL AUF NIXOS", {"nixos", "mysql", "docker"}},
      {"Die Rechnung kostet 2024 Euro.", {"rechnung", "kostet", "euro."}},
      {"a.b ... -- ab", {"a.b", "..."}},
      {"öl ab", {"öl"}},
      {"zavora-daraza startet nicht", {"zavora-daraza", "startet"}},
      {"ffmpeg konvertiert", {"morbeklin", "ffmpeg", "konvertiert"}},
      {"abnormen Werte", {"sarnet-vigro", "abnormen", "werte"}},
      // Nine terms after the project: the list is full, one word still comes in.
      {"Erklärung: mysql docker cmake nixos forgejo api cors jwt sse",
       {"nixos", "mysql", "docker", "cmake", "forgejo", "api", "cors", "jwt", "sse", "erklärung"}},
      // Full after the terms and the first candidate already present: no word at all.
      {"mysql docker svelte cmake forgejo api cors jwt",
       {"tandrel", "mysql", "docker", "svelte", "cmake", "forgejo", "api", "cors", "jwt"}},
      {"Server Server läuft server", {"server", "läuft"}},
      {"Projekte/Shop Neu/x", {"shop-neu", "projekte", "shop", "neu"}},
      {"²³ ٣٤٥ 12a", {"12a"}},
      {"ÄRGER mit Ümläuten", {"ärger", "ümläuten"}},
      {"eins zwei drei vier fünf sechs sieben acht neun zehn",
       {"eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht"}},
      {"foo,bar;baz!qux(quux)", {"foo", "bar", "baz", "qux", "quux"}},
      {"rapid prototyping", {"api", "rapid", "prototyping"}},
      {"c++ und cmake", {"c++", "cmake"}},
      {"Bitte erstelle das Feature für mich jetzt", {"mich"}},
      {"snake_case und kebab-case", {"snake_case", "kebab-case"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(extract_keywords(c.message), c.expected);
  }
}

// Markers win over the folder, and some markers win over others: "ffmpeg" gives way to "bridge"
// and to "Dolibarr" when both stand in one text. The folder name needs a closing slash and more
// than two characters, so "/projekte/shop" and "/projekte/ab/" give nothing. It is lower-cased and
// its spaces become hyphens, but a tab stays as it is.
TEST(Keywords, DetectsProjectByMarkersThenFolder) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"nichts Bekanntes hier", std::nullopt},
      {"Das Tandrel Fenster", "tandrel"},
      {"WebKitGTK rendert", "tandrel"},
      {"ein Svelte-Store", "tandrel"},
      {"ffmpeg über die bridge", "tandrel"},
      {"ffmpeg im Dolibarr", "dolibarr"},
      {"Custom Module anlegen", "dolibarr"},
      {"siehe ombrix.de", "dolibarr"},
      {"ombrix ohne Punkt", std::nullopt},
      {"mbk-Server", "morbeklin"},
      {"configuration.nix bearbeiten", "nixos"},
      {"Home Assistant und lovelace", "homeassistant"},
      {"das .storage/ Verzeichnis", "homeassistant"},
      {"Rezept speichern", "gelvorn"},
      {"EPLAN Export", "tormisque"},
      {"abnormen Messwerte", "sarnet-vigro"},
      {"/home/user/Projekte/Mein Shop/src", "mein-shop"},
      {"Projekte/Shop Neu/x", "shop-neu"},
      {"PROJEKTE/ABC/", "abc"},
      {"/projekte/ab/", std::nullopt},
      {"/projekte/shop", std::nullopt},
      {"projekte//", std::nullopt},
      // Lower-casing "İ" changes its length in bytes; the name after the folder is unaffected.
      {"İİİ ÄÖÜ projekte/Großes Ding/", "großes-ding"},
      {"projekte/a\tb/", "a\tb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detect_project(c.text), c.expected);
  }
}

TEST(Keywords, CommandAnswersTheKeywordList) {
  test::TestApp app({register_knowledge_commands}, false);
  EXPECT_EQ(app.call("extract_message_keywords", {{"message", "Docker und MySQL auf NixOS"}}),
            Json::array({"nixos", "mysql", "docker"}));
  EXPECT_EQ(app.call("extract_message_keywords", {{"message", ""}}), Json::array());
  // A missing argument and one of the wrong type both have to name the argument in the error,
  // whereas the empty message above is valid and gives an empty list.
  EXPECT_NE(app.call_error("extract_message_keywords", Json::object()).find("message"), std::string::npos);
  EXPECT_NE(app.call_error("extract_message_keywords", {{"message", 5}}).find("message"), std::string::npos);
}

}  // namespace
}  // namespace tandrel
