#include "core/config.hpp"

#include <algorithm>

#ifndef TARNEL_VERSION
#error "TARNEL_VERSION must be defined by the build"
#endif

namespace tarnel {

const char* app_version() { return TARNEL_VERSION; }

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

  c.updater.endpoint = "https://updates.tarnel.brumhollow.ch/{{target}}/{{arch}}/{{current_version}}";
  c.updater.pubkey =
      "Xq7Lm2PzHs4Vn9RkTb3Wc8JfYd6Ge1UaKo5Qi0NhZr2Sx7MvEw9Fj4CtBp8Dl3AyGu1Io6OkLh5Nm0PqRs2Tv7UwXy3Za8BcDe4Fg9HiJk0Lm5N"
      "oPq1Rs6TuVw2Xy7ZaBc3De8FgHi4Jk9LmNo5Pq0R=";

  c.allow_list = resolve_allow_list(default_capabilities());
  return c;
}

}  // namespace tarnel
