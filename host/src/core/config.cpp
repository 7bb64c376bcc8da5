/*
 * Holds the settings fixed at build time and the small rules applied to them. build_config fills
 * in the whole configuration, including the allow-list and a sync URL that is kept only if
 * url_origin accepts it. content_security_policy uses the same url_origin, so both agree on which
 * relay counts. The store check and the window fitting stand apart and depend on the running
 * system.
 */
#include "core/config.hpp"

#include <algorithm>

#include <unistd.h>
#include <cstdlib>

#ifndef TARNEL_UPDATE_HOST
// The guards let the build define its own value; these defaults apply only when it does not.
#define TARNEL_UPDATE_HOST "https://updates.tarnel.brumhollow.ch"
#endif
#ifndef TARNEL_UPDATE_PUBKEY
#define TARNEL_UPDATE_PUBKEY ""
#endif
#ifndef TARNEL_STORE_BUILD
#define TARNEL_STORE_BUILD 0
#endif

#ifndef TARNEL_VERSION
#error "TARNEL_VERSION must be defined by the build"
#endif

namespace tarnel {

const char* app_version() { return TARNEL_VERSION; }

// The build flag decides first; without it one sign of a sandbox is enough. A variable that is set
// but empty counts too, since only its presence is tested.
bool is_store_build() {
  if (TARNEL_STORE_BUILD) return true;
  // Inside a Snap or Flatpak sandbox the store updates the program.
  return std::getenv("SNAP") != nullptr || std::getenv("FLATPAK_ID") != nullptr ||
         ::access("/.flatpak-info", F_OK) == 0;
}

// Each axis is handled alone, so an unknown width still lets the height be cut. With 1320 by 860
// and minimum 880 by 600, an area of 800 by 700 gives 800 by 700 and a minimum of 800 by 600.
WindowConfig fit_to_work_area(WindowConfig window, WorkArea area) {
  if (area.width > 0) {
    window.width = std::min(window.width, area.width);
    window.min_width = std::min(window.min_width, area.width);
  }
  if (area.height > 0) {
    window.height = std::min(window.height, area.height);
    window.min_height = std::min(window.min_height, area.height);
  }
  return window;
}

AppConfig build_config() {
  AppConfig c;
  c.product_name = "Tarnel";
  c.version = TARNEL_VERSION;
  c.identifier = "com.brumhollow.tarnel";
  c.description = "Tarnel — Swiss QR-Bill invoicing by Brumhollow";
  c.authors = "Brumhollow";

  WindowConfig& w = c.main_window;
  w.label = "main";
  w.url = "tarnel://localhost/index.html";
  w.title = "Tarnel — by Brumhollow";
  w.width = 1320;
  w.height = 860;
  w.min_width = 880;
  w.min_height = 600;

  // The placeholders stay in the text as they are; nothing here fills them in.
  c.updater.endpoint = std::string(TARNEL_UPDATE_HOST) + "/{{target}}/{{arch}}/{{current_version}}";
  c.updater.pubkey = TARNEL_UPDATE_PUBKEY;

  c.allow_list = resolve_allow_list(default_capabilities());
#ifdef TARNEL_SYNC_URL
  // A URL without a valid origin becomes empty, which turns the sync off.
  c.sync_url = url_origin(TARNEL_SYNC_URL).empty() ? "" : TARNEL_SYNC_URL;
#endif
  return c;
}

std::string url_origin(const std::string& url) {
  std::string scheme;
  if (url.rfind("https://", 0) == 0) {
    scheme = "https";
  } else if (url.rfind("http://", 0) == 0) {
    scheme = "http";
  } else {
    return "";
  }
  // Skips the scheme and "://": 5 + 3 = 8 for https, 7 for http.
  const std::size_t start = scheme.size() + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  const std::string authority = url.substr(start, end - start);
  if (authority.empty()) return "";
  // Host names, IPv4 and bracketed IPv6 addresses, an optional port; no
  // user info and nothing that could end the policy's source list.
  for (char ch : authority) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                    ch == '-' || ch == ':' || ch == '[' || ch == ']';
    if (!ok) return "";
  }
  // Host names ignore case, so "Relay:8443" and "relay:8443" must give one origin. A port is kept
  // as written.
  std::string lower = authority;
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return scheme + "://" + lower;
}

std::string content_security_policy(const std::string& sync_url) {
  std::string policy = "connect-src 'self' data: blob:";
  // Only the origin is added, so a path in the base URL never reaches the policy. With no origin,
  // connections stay limited to 'self', data: and blob:.
  const std::string origin = url_origin(sync_url);
  if (!origin.empty()) policy += " " + origin;
  return policy;
}

}  // namespace tarnel
