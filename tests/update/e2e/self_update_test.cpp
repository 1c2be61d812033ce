// The real executable updates itself: checked, downloaded and verified from the test update
// server, put in place of its AppImage (a copy in a scratch folder), and started anew from there.
// It runs through WebKitWebDriver in a private mount namespace with its own /tmp.
#include <gtest/gtest.h>

#include <fstream>

#include "driver_test.h"
#include "layout_check.h"
#include "update_server.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using tandrel::test::UpdateServer;

class SelfUpdate : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    if (!display_ready()) return;
    server_ = std::make_unique<UpdateServer>();
    fs::create_directories(sandbox_.root() / "apps");
    target_ = sandbox_.root() / "apps" / "Tandrel.AppImage";
    fs::copy_file(tandrel_exe(), target_);
  }

  // The application ends and starts itself anew outside the session, so there is none to end.
  void TearDown() override {
    stop_driver();
    report_output_if_failed();
  }

  // The driver (and through it the application) with the sandbox's environment plus `extra`.
  void launch(const std::vector<std::string>& extra) {
    DriverOptions options;
    options.env = extra;
    ASSERT_NO_FATAL_FAILURE(start_driver(options));
    ASSERT_NO_FATAL_FAILURE(start_app());
  }

  void configure() {
    for (auto [key, value] : {std::pair<std::string, std::string>{"update_host", server_->host()},
                              {"update_owner", UpdateServer::kOwner},
                              {"update_token", UpdateServer::kToken},
                              {"update_ca_file", private_tmp_path(server_->ca_file().string())}})
      ASSERT_EQ(driver_->invoke("set_setting", {{"key", key}, {"value", value}}).count("ok"), 1u) << key;
  }

  std::unique_ptr<UpdateServer> server_;
  fs::path target_;
};

TEST_F(SelfUpdate, ReplacesItsAppImageAndRestartsFromIt) {
  // The new build: the real executable once more, served with its hash.
  std::string payload = tandrel::test::read_file(tandrel_exe());
  server_->put("Tandrel-new.AppImage", payload);
  server_->put("update.json", Json({{"version", "20991231-2359"},
                                    {"filename", "Tandrel-new.AppImage"},
                                    {"sha256", tandrel::test::sha256_hex(payload)}})
                                  .dump());

  ASSERT_NO_FATAL_FAILURE(launch({"APPIMAGE=" + target_.string()}));
  configure();

  Json check = driver_->invoke("check_for_update");
  ASSERT_TRUE(check.contains("ok")) << check;
  ASSERT_EQ(check["ok"]["available"], true) << check;
  Json path = driver_->invoke("download_update", {{"downloadUrl", check["ok"]["download_url"]},
                                                  {"expectedSha256", check["ok"]["sha256"]}});
  ASSERT_TRUE(path.contains("ok")) << path;
  EXPECT_EQ(path["ok"], (sandbox_.cache_home() / "de.quellnor.tandrel" / "update.AppImage").string());
  EXPECT_FALSE(driver_process_->runs(target_.string()));

  // apply_update never answers: the process ends and starts anew.
  driver_->execute("window.__TANDREL_IPC__.invoke('apply_update', {updatePath: arguments[0]}); return true;",
                   Json::array({path["ok"]}));
  ASSERT_TRUE(eventually([&] { return driver_process_->runs(target_.string()); }, kStartTimeout)) << app_output();
  EXPECT_EQ(tandrel::test::read_file(target_), payload);
  EXPECT_FALSE(fs::exists(target_.string() + ".backup"));
  const std::string out = driver_process_->out();
  EXPECT_NE(out.find("✅ Update installiert (AppImage), starte neu..."), std::string::npos) << out;
  EXPECT_NE(out.find("🔒 Lock-Datei aufgeräumt, App beendet."), std::string::npos) << out;
}

}  // namespace

namespace {

// What the update dialog shows: its title, error box and buttons; null while it is closed.
const char* kDialogScript = R"JS(
  var box = document.querySelector('[data-update-dialog]');
  if (!box) return null;
  var title = box.querySelector('#update-dialog-title');
  var error = box.querySelector('[role=alert]');
  var buttons = [];
  box.querySelectorAll('.buttons button').forEach(function (b) { buttons.push({text: b.textContent.trim(), disabled: b.disabled}); });
  return {title: title ? title.textContent.trim() : '', error: error ? error.textContent : null,
          text: box.textContent, buttons: buttons};
)JS";

const char* kClickScript = R"JS(
  var box = document.querySelector('[data-update-dialog]');
  if (!box) return false;
  var all = box.querySelectorAll('button');
  for (var i = 0; i < all.length; i++) if (all[i].textContent.trim() === arguments[0]) { all[i].click(); return true; }
  return false;
)JS";

}  // namespace

class UpdateDialogE2e : public SelfUpdate {
 protected:
  Json dialog() { return driver_->execute(kDialogScript); }
  bool click_button(const std::string& text) { return driver_->execute(kClickScript, Json::array({text})) == true; }
  bool dialog_titled(const std::string& title) {
    return eventually(
        [&] {
          Json d = dialog();
          return d.is_object() && d["title"] == title;
        },
        kStepTimeout);
  }
  // The settings are read at every check: set them, then start the application anew so that
  // its own check three seconds after the start already reaches the test server.
  void start_configured() {
    ASSERT_NO_FATAL_FAILURE(launch({}));
    configure();
    driver_->end_session();
    server_->clear_requests();
    ASSERT_NO_FATAL_FAILURE(start_app());
  }
  bool manifest_asked() {
    for (const auto& r : server_->requests())
      if (r["path"].get<std::string>().ends_with("/update.json")) return true;
    return false;
  }
};

TEST_F(UpdateDialogE2e, FindsTheUpdateDownloadsWithProgressAndShowsARefusedInstallation) {
  std::string payload = tandrel::test::read_file("/bin/true");
  server_->put("held-Tandrel.AppImage", payload);
  server_->put("update.json", Json({{"version", "20991231-2359"},
                                    {"filename", "held-Tandrel.AppImage"},
                                    {"sha256", tandrel::test::sha256_hex(payload)},
                                    {"notes", "Erste Zeile\n<b>Zweite</b> Zeile"}})
                                  .dump());
  ASSERT_NO_FATAL_FAILURE(start_configured());
  ASSERT_TRUE(eventually([&] { return manifest_asked(); }, kStepTimeout))
      << "the update dialog asked the test server for no manifest";

  ASSERT_TRUE(dialog_titled("Update verfuegbar")) << dialog();
  Json d = dialog();
  EXPECT_NE(d["text"].get<std::string>().find("v20260421-1620 → v20991231-2359"), std::string::npos) << d;
  EXPECT_NE(d["text"].get<std::string>().find("<b>Zweite</b> Zeile"), std::string::npos) << d;  // not interpreted
  ASSERT_TRUE(click_button("Jetzt aktualisieren"));

  // Half of the file has arrived, without a length: the running size, the one disabled button.
  ASSERT_TRUE(eventually(
      [&] {
        Json d = dialog();
        return d.is_object() && d["text"].get<std::string>().find(" geladen...") != std::string::npos;
      },
      kStepTimeout))
      << dialog();
  d = dialog();
  EXPECT_EQ(d["buttons"], Json::parse(R"([{"text":"Wird heruntergeladen...","disabled":true}])")) << d;
  std::ofstream(server_->root() / "held-Tandrel.AppImage.release") << "";

  ASSERT_TRUE(dialog_titled("Update bereit")) << dialog();
  EXPECT_NE(dialog()["text"].get<std::string>().find("Update wurde heruntergeladen und verifiziert."),
            std::string::npos);
  // Not an AppImage or Nix-wrapper build: refused, the available state again with the reason.
  ASSERT_TRUE(click_button("Jetzt installieren"));
  ASSERT_TRUE(eventually(
      [&] {
        Json d = dialog();
        return d.is_object() && d["error"].is_string();
      },
      kStepTimeout))
      << dialog();
  d = dialog();
  EXPECT_EQ(d["title"], "Update verfuegbar");
  EXPECT_TRUE(d["error"].get<std::string>().starts_with("Update nur für AppImage- oder Nix-Wrapper-Builds verfügbar."))
      << d;
  EXPECT_EQ(d["buttons"],
            Json::parse(R"([{"text":"Spaeter","disabled":false},{"text":"Jetzt aktualisieren","disabled":false}])"));
}

// Each of the dialog's views reads whole at the window's default size and at 1920 × 1080; with
// TANDREL_SCREENSHOTS set, each is saved under "layout/<width>x<height>/".
TEST_F(UpdateDialogE2e, EachViewReadsWholeAtBothWindowSizes) {
  std::string payload = tandrel::test::read_file("/bin/true");
  server_->put("held-Tandrel.AppImage", payload);
  server_->put(
      "update.json",
      Json({{"version", "20991231-2359"},
            {"filename", "held-Tandrel.AppImage"},
            {"sha256", tandrel::test::sha256_hex(payload)},
            {"notes",
             "Neu: Tabellen in Antworten behalten ganze Wörter und ihre Ausrichtung.\n"
             "Behoben: Die Sitzungsliste kürzt lange Titel nicht mehr.\n"
             "Alle Änderungen: https://git.becker-soehne.example/tandrel/releases/tag/20991231-2359-zahlungsarten"}})
          .dump());
  ASSERT_NO_FATAL_FAILURE(start_configured());
  ASSERT_TRUE(eventually([&] { return manifest_asked(); }, kStepTimeout))
      << "the update dialog asked the test server for no manifest";
  ASSERT_TRUE(dialog_titled("Update verfuegbar")) << dialog();

  auto expect_readable = [&](const std::string& name) {
    for (auto [width, height] : {std::pair{1400, 900}, {1920, 1080}}) {
      ASSERT_TRUE(resize_window(*driver_, width, height));
      const std::string size = std::to_string(width) + "x" + std::to_string(height);
      std::string faults = layout_report(*driver_, {"[data-update-dialog] [role=dialog]", ""});
      EXPECT_TRUE(faults.empty()) << size << " " << name << ":" << faults;
      screenshot(name, "layout/" + size);
    }
  };
  expect_readable("update-01-available");
  ASSERT_TRUE(click_button("Jetzt aktualisieren"));
  ASSERT_TRUE(eventually(
      [&] {
        Json d = dialog();
        return d.is_object() && d["text"].get<std::string>().find(" geladen...") != std::string::npos;
      },
      kStepTimeout))
      << dialog();
  expect_readable("update-02-downloading");
  std::ofstream(server_->root() / "held-Tandrel.AppImage.release") << "";
  ASSERT_TRUE(dialog_titled("Update bereit")) << dialog();
  expect_readable("update-03-ready");
  // Not an AppImage build: the refusal shows in the dialog.
  ASSERT_TRUE(click_button("Jetzt installieren"));
  ASSERT_TRUE(eventually(
      [&] {
        Json d = dialog();
        return d.is_object() && d["error"].is_string();
      },
      kStepTimeout))
      << dialog();
  expect_readable("update-04-refused");
}

TEST_F(UpdateDialogE2e, AFailedManualCheckShowsTheFailure) {
  server_->put("update.json", "<html><body>Anmelden</body></html>");
  ASSERT_NO_FATAL_FAILURE(start_configured());
  ASSERT_TRUE(eventually([&] { return manifest_asked(); }, kStepTimeout))
      << "the update dialog asked the test server for no manifest";
  // The automatic check failed quietly.
  EXPECT_TRUE(dialog().is_null());
  // The button lives in the settings panel's "Über" part; the panel is loaded when its tab opens.
  driver_->execute("var t = document.querySelector('[role=tab][data-tab=settings]'); if (t) t.click();");
  bool clicked = eventually(
      [&] {
        return driver_->execute(R"JS(
      var all = document.querySelectorAll('button');
      for (var i = 0; i < all.length; i++) if (all[i].textContent.trim() === '🔄 Nach Updates suchen') { all[i].click(); return true; }
      var cats = document.querySelectorAll('.cat');
      for (var i = 0; i < cats.length; i++) if (cats[i].textContent.indexOf('Über') >= 0) cats[i].click();
      return false;
    )JS") == true;
      },
      kStepTimeout);
  ASSERT_TRUE(clicked) << "no settings panel with the update button on the page";
  ASSERT_TRUE(dialog_titled("Update-Check fehlgeschlagen")) << dialog();
  Json d = dialog();
  EXPECT_TRUE(d["error"].get<std::string>().starts_with("Manifest-JSON-Fehler: ")) << d;
  EXPECT_EQ(d["buttons"], Json::parse(R"([{"text":"Schliessen","disabled":false}])"));

  // An unreachable server is a failure too, never "Aktuell".
  ASSERT_TRUE(click_button("Schliessen"));
  ASSERT_EQ(driver_->invoke("set_setting", {{"key", "update_host"}, {"value", "127.0.0.1:1"}}).count("ok"), 1u);
  driver_->execute(R"JS(
    var all = document.querySelectorAll('button');
    for (var i = 0; i < all.length; i++) if (all[i].textContent.trim() === '🔄 Nach Updates suchen') all[i].click();
  )JS");
  ASSERT_TRUE(dialog_titled("Update-Check fehlgeschlagen")) << dialog();
  EXPECT_TRUE(dialog()["error"].get<std::string>().starts_with("Update-Check fehlgeschlagen (Netzwerk): ")) << dialog();
}
