#include <gtest/gtest.h>

#include "app/app_context.h"
#include "shell/assets.h"
#include "shell/capabilities.h"

namespace tandrel {
namespace {

TEST(GeneratedContext, DescribesTheApplicationAndItsMainWindow) {
  const ApplicationConfig c = generate_context();
  EXPECT_EQ(c.product_name, "Tandrel");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.package_name, "tandrel");
  EXPECT_EQ(c.identifier, "de.quellnor.tandrel");
  EXPECT_EQ(c.scheme, "tandrel");
  EXPECT_EQ(c.automation_window, "main");

  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url_path, "/");
  EXPECT_EQ(w.title, "Tandrel");
  EXPECT_EQ(w.width, 1400);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_TRUE(w.centered && w.resizable && w.visible && w.focused && w.decorations);
  EXPECT_FALSE(w.always_on_top);

  EXPECT_EQ(c.plugin_settings.at("shell"), R"({"open":true})");
  EXPECT_EQ(c.plugin_settings.size(), 1u);
  EXPECT_EQ(c.assets, &AssetTable::embedded());
  EXPECT_EQ(c.capabilities, &app_capabilities());
}

TEST(GeneratedContext, CarriesTheDecodedWindowIcon) {
  const ApplicationConfig c = generate_context();
  const Icon& icon = c.default_window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  ASSERT_EQ(icon.size, 4096u);
  ASSERT_NE(icon.rgba, nullptr);
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);     // a rounded corner
  EXPECT_EQ(alpha(16, 16), 255);  // the body of the icon
}

}  // namespace
}  // namespace tandrel
