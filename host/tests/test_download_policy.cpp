// A download's proposed file name and the host's own words about it.
#include <gtest/gtest.h>

#include "core/download_policy.hpp"

namespace tarnel {
namespace {

// The page proposes a name only; any folder in its suggestion is dropped.
TEST(DownloadPolicy, TheFileNameLeavesTheFolderOut) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Invoice 2024-001.pdf", "Invoice 2024-001.pdf"},
      {"/home/user/Invoice.pdf", "Invoice.pdf"},
      {"../../etc/passwd", "passwd"},
      {"folder/", ""},
      {"", ""},
  };
  for (const auto& [suggested, name] : rows) EXPECT_EQ(download_file_name(suggested), name) << suggested;
}

TEST(DownloadPolicy, TheMessagesFillTheirSlotsOnce) {
  struct Row {
    std::string key;
    json vars;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"host.download_saved", {{"path", "/home/u/a.pdf"}}, "File saved: /home/u/a.pdf"},
      {"host.download_failed",
       {{"name", "a.pdf"}, {"error", "disk full"}},
       "The file a.pdf could not be saved: disk full"},
      // A slot with no value stays as it is; a value for no slot is dropped.
      {"host.download_failed", {{"name", "a.pdf"}, {"other", "x"}}, "The file a.pdf could not be saved: {error}"},
      // A value that holds a slot's name is text, not a slot to fill again.
      {"host.download_saved", {{"path", "/tmp/{path}"}}, "File saved: /tmp/{path}"},
      {"host.download_failed",
       {{"name", "{error}"}, {"error", "bad {name}"}},
       "The file {error} could not be saved: bad {name}"},
  };
  for (const auto& row : rows) EXPECT_EQ(download_message(row.key, row.vars), row.text) << row.vars.dump();
}

}  // namespace
}  // namespace tarnel
