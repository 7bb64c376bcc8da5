/*
 * Checks the built-in settings, the window size derived from them, and the policy derived from the
 * relay URL. Most tests start from build_config() and share no state, so they may run in any
 * order. The window test passes the configured main window through fit_to_work_area, while the
 * policy tests pass URLs straight to url_origin and content_security_policy. The version test
 * reads from disk instead: a manifest leads it to the bundled page, whose text must hold the
 * version that app_version() returns.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/config.hpp"

namespace tarnel {
namespace {

TEST(AppConfig, MainWindowAndIdentity) {
  const AppConfig c = build_config();
  EXPECT_EQ(c.product_name, "Tarnel");
  EXPECT_EQ(c.version, "1.0.48-beta");
  EXPECT_EQ(c.identifier, "com.brumhollow.tarnel");
  // The windows carry this id; the desktop matches them to the menu entry
  // and the icon by it.
  EXPECT_EQ(c.identifier, TARNEL_DESKTOP_ID);
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.url, "tarnel://localhost/index.html");
  EXPECT_EQ(c.main_window.title, "Tarnel — by Brumhollow");
  EXPECT_EQ(c.main_window.width, 1320);
  EXPECT_EQ(c.main_window.height, 860);
  EXPECT_EQ(c.main_window.min_width, 880);
  EXPECT_EQ(c.main_window.min_height, 600);
  EXPECT_TRUE(c.main_window.centered);
  EXPECT_FALSE(c.private_browsing);
  // The placeholders must still be in the endpoint as literal text, braces included; the rest of
  // the URL is not checked here.
  EXPECT_NE(c.updater.endpoint.find("/{{target}}/{{arch}}/{{current_version}}"), std::string::npos);
}

// The main window on screens of several sizes: never larger than the work
// area, its minimum kept unless the work area itself is smaller.
TEST(AppConfig, MainWindowFitsTheWorkArea) {
  struct Row {
    WorkArea area;
    int width, height, min_width, min_height;
  };
  // Each axis is cut on its own: at 1366x738 the width stays 1320 and the height drops from 860 to
  // 738. At 800x560 the minimum shrinks too, since 880x600 would no longer fit. A 0x0 area sets no
  // limit, so the configured size stands.
  const std::vector<Row> rows = {
      {{1920, 1080}, 1320, 860, 880, 600}, {{1320, 860}, 1320, 860, 880, 600}, {{1280, 720}, 1280, 720, 880, 600},
      {{1280, 692}, 1280, 692, 880, 600},  {{1366, 738}, 1320, 738, 880, 600}, {{800, 560}, 800, 560, 800, 560},
      {{0, 0}, 1320, 860, 880, 600},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.area.width) + "x" + std::to_string(r.area.height));
    const WindowConfig w = fit_to_work_area(build_config().main_window, r.area);
    EXPECT_EQ(w.width, r.width);
    EXPECT_EQ(w.height, r.height);
    EXPECT_EQ(w.min_width, r.min_width);
    EXPECT_EQ(w.min_height, r.min_height);
    EXPECT_TRUE(w.centered);
  }
}

TEST(AppConfig, PageCarriesTheSameVersion) {
  std::ifstream in(TARNEL_PAGE_MANIFEST);
  std::string line, index_file;
  while (std::getline(in, line)) {
    // The prefix is 12 characters with its tab, so the second field starts at 12 and runs to the
    // next tab. With no further tab the count becomes huge and substr stops at the end of the
    // line.
    if (line.rfind("/index.html\t", 0) == 0) index_file = line.substr(12, line.find('\t', 12) - 12);
  }
  // A manifest that cannot be opened yields no lines and ends here too, before an empty path is
  // opened as the page.
  ASSERT_FALSE(index_file.empty());
  std::ifstream html(index_file);
  std::stringstream ss;
  ss << html.rdbuf();
  // The bundled main script writes the constant with either quote.
  const std::string page = ss.str();
  const std::string v = app_version();
  EXPECT_TRUE(page.find("APP_VERSION = '" + v + "';") != std::string::npos ||
              page.find("APP_VERSION = \"" + v + "\";") != std::string::npos);
}

TEST(AppConfig, SyncRelayOffByDefault) {
  EXPECT_EQ(build_config().sync_url, "");
  EXPECT_EQ(content_security_policy(""), "connect-src 'self' data: blob:");
}

TEST(AppConfig, PolicyAdmitsExactlyTheRelayOrigin) {
  struct Case {
    const char* url;
    const char* origin;
  };
  // An accepted URL is reduced to scheme, host in lower case and port. A refused one gives an
  // empty origin as a whole: in the row with "; script-src *" the semicolon would otherwise end
  // connect-src and start another directive.
  const Case cases[] = {
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"https://Relay.Example.ch/base/path?x", "https://relay.example.ch"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"ftp://relay.example.ch", ""},
      {"https://", ""},
      {"https://user@relay.example.ch", ""},
      {"https://relay.example.ch; script-src *", ""},
      {"relay.example.ch", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
    // The space belongs to the origin, so a refused URL must give exactly the policy of an empty
    // one, with no trailing blank.
    const std::string want =
        std::string("connect-src 'self' data: blob:") + (*c.origin ? std::string(" ") + c.origin : "");
    EXPECT_EQ(content_security_policy(c.url), want) << c.url;
  }
}

}  // namespace
}  // namespace tarnel
