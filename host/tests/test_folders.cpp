#include <gtest/gtest.h>

#include <map>

#include "core/folders.hpp"

namespace tarnel {
namespace {

GetEnv env(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

TEST(AppFolders, FollowXdgWithStandardDefaults) {
  auto f = resolve_app_folders(env({{"HOME", "/home/u"}}), "com.brumhollow.tarnel");
  EXPECT_EQ(f.data, "/home/u/.local/share/com.brumhollow.tarnel");
  EXPECT_EQ(f.local, "/home/u/.local/state/com.brumhollow.tarnel");
  EXPECT_EQ(f.config, "/home/u/.config/com.brumhollow.tarnel");
  EXPECT_EQ(f.cache, "/home/u/.cache/com.brumhollow.tarnel");

  f = resolve_app_folders(env({{"HOME", "/home/u"},
                               {"XDG_DATA_HOME", "/x/data"},
                               {"XDG_STATE_HOME", "/x/state"},
                               {"XDG_CACHE_HOME", "relative/ignored"}}),
                          "com.brumhollow.tarnel");
  EXPECT_EQ(f.data, "/x/data/com.brumhollow.tarnel");
  EXPECT_EQ(f.local, "/x/state/com.brumhollow.tarnel");
  EXPECT_EQ(f.cache, "/home/u/.cache/com.brumhollow.tarnel");
}

TEST(AppFolders, StayEmptyWithoutAHome) {
  auto f = resolve_app_folders(env({}), "com.brumhollow.tarnel");
  EXPECT_TRUE(f.data.empty());
  EXPECT_TRUE(f.local.empty());
  EXPECT_EQ(scope_vars(f).folders.at("APPDATA"), "");
}

}  // namespace
}  // namespace tarnel
