/*
 * Checks the table of embedded page files and the code that answers page addresses from it. The
 * list of expected keys and types is held against the embedded index and against the manifest of
 * the page build. The manifest leads from each key to its source file, whose bytes the served body
 * must equal. So the manifest and the sources have to be readable where the tests run, not just
 * where the program was built. The other tests cover odd addresses, the total stored size and
 * lookups by exact key.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/assets.hpp"

namespace tarnel {
namespace {

// Every file the page is made of, with the type it must be served as.
const std::map<std::string, std::string> kExpected = {
    {"/index.html", "text/html; charset=utf-8"},
    {"/verifier.html", "text/html; charset=utf-8"},
    {"/tailwind.css", "text/css; charset=utf-8"},
    {"/tailwind.input.css", "text/css; charset=utf-8"},
    {"/vendor/fonts.css", "text/css; charset=utf-8"},
    {"/vendor/fonts/geist-sans-300.woff2", "font/woff2"},
    {"/vendor/fonts/geist-sans-400.woff2", "font/woff2"},
    {"/vendor/fonts/geist-sans-500.woff2", "font/woff2"},
    {"/vendor/fonts/geist-sans-600.woff2", "font/woff2"},
    {"/vendor/fonts/geist-sans-700.woff2", "font/woff2"},
    {"/vendor/fonts/geist-mono-400.woff2", "font/woff2"},
    {"/vendor/fonts/geist-mono-500.woff2", "font/woff2"},
    {"/vendor/fonts/instrument-serif-400.woff2", "font/woff2"},
    {"/vendor/fonts/instrument-serif-400i.woff2", "font/woff2"},
    {"/vendor/qrcode.js", "text/javascript; charset=utf-8"},
    {"/vendor/html2pdf.js", "text/javascript; charset=utf-8"},
    {"/device-identity.js", "text/javascript; charset=utf-8"},
    {"/postal-layout.js", "text/javascript; charset=utf-8"},
    {"/services.js", "text/javascript; charset=utf-8"},
    {"/banks-ch.js", "text/javascript; charset=utf-8"},
    {"/camt053.js", "text/javascript; charset=utf-8"},
    {"/updater.js", "text/javascript; charset=utf-8"},
    {"/qrbill-validator.js", "text/javascript; charset=utf-8"},
    {"/backup.js", "text/javascript; charset=utf-8"},
    {"/accounting.js", "text/javascript; charset=utf-8"},
    {"/banana.js", "text/javascript; charset=utf-8"},
    {"/bexio.js", "text/javascript; charset=utf-8"},
    {"/mca2.js", "text/javascript; charset=utf-8"},
    {"/mca2-piano.js", "text/javascript; charset=utf-8"},
    {"/sync.js", "text/javascript; charset=utf-8"},
    {"/sync-engine.js", "text/javascript; charset=utf-8"},
    {"/merge.js", "text/javascript; charset=utf-8"},
};

// A file that cannot be opened comes back as an empty string, not as an error, so a caller that
// needs the content has to check for emptiness itself.
std::string read_file(const std::string& path) {
  // Binary mode keeps the bytes as they are on disk; the fonts are compared byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// key -> source file, from the manifest the page build wrote.
std::map<std::string, std::string> manifest() {
  std::map<std::string, std::string> out;
  std::istringstream in(read_file(TARNEL_PAGE_MANIFEST));
  for (std::string line; std::getline(in, line);) {
    auto t1 = line.find('\t');
    // With "/a.js", a tab, "src/a.js" and another tab, t1 is 5 and t2 is 14, so the path is the 14
    // - 5 - 1 = 8 characters from position 6. If there is no second tab, t2 is npos, the length
    // becomes huge and substr stops at the end of the line.
    auto t2 = line.find('\t', t1 + 1);
    out[line.substr(0, t1)] = line.substr(t1 + 1, t2 - t1 - 1);
  }
  return out;
}

TEST(EmbeddedAssets, HoldExactlyThePagesFiles) {
  const auto& index = embedded_assets();
  // Equal counts together with the loop below rule out extra files. That each expected key can
  // really be found is shown by the next test, which requests them one by one.
  ASSERT_EQ(index.count, kExpected.size());
  for (std::size_t i = 0; i < index.count; ++i) {
    EXPECT_TRUE(kExpected.count(index.records[i].key)) << "unexpected asset " << index.records[i].key;
  }
  EXPECT_EQ(manifest().size(), kExpected.size());
}

TEST(EmbeddedAssets, EveryKeyServesTheSourceBytesWithItsType) {
  const auto files = manifest();
  for (const auto& [key, type] : kExpected) {
    SCOPED_TRACE(key);
    // Stops here for a key the manifest lacks, since files.at() would throw on it.
    ASSERT_TRUE(files.count(key));
    const std::string original = read_file(files.at(key));
    // An unreadable source reads as empty and would match an empty body, so the comparison below
    // means something only once this holds.
    ASSERT_FALSE(original.empty());
    const AssetResponse r = serve_asset(embedded_assets(), "tarnel://localhost" + key);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, type);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), original);
  }
}

// Compares the totals, not each record: files that are already compressed, such as the woff2
// fonts, may hardly shrink or even grow a little.
TEST(EmbeddedAssets, AreStoredCompressed) {
  const auto& index = embedded_assets();
  std::size_t compressed = 0, original = 0;
  for (std::size_t i = 0; i < index.count; ++i) {
    compressed += index.records[i].compressed_size;
    original += index.records[i].original_size;
  }
  EXPECT_LT(compressed, original);
}

TEST(ServeAsset, QueryAndFragmentDoNotReachTheLookup) {
  const auto plain = serve_asset(embedded_assets(), "tarnel://localhost/index.html");
  for (const char* uri : {"tarnel://localhost/index.html#print-preview/invoice/abc",
                          "tarnel://localhost/index.html?x=1", "tarnel://localhost/index.html?x=1#frag"}) {
    SCOPED_TRACE(uri);
    const auto r = serve_asset(embedded_assets(), uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, plain.body);
  }
}

TEST(ServeAsset, AnswersNotFoundOutsideTheTable) {
  // Nothing is normalised on the way to the table: the bare root does not stand for index.html,
  // case counts, and a doubled or trailing slash makes another key. Scheme and host must match in
  // full, so a longer host name, a port or https is not found either.
  for (const char* uri :
       {"tarnel://localhost/", "tarnel://localhost/missing.js", "tarnel://localhost/INDEX.HTML",
        "tarnel://localhost//index.html", "tarnel://localhost/index.html/", "tarnel://localhost.evil/index.html",
        "tarnel://localhost:8080/index.html", "tarnel://other/index.html", "https://localhost/index.html", ""}) {
    SCOPED_TRACE(uri);
    const auto r = serve_asset(embedded_assets(), uri);
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.body.empty());
  }
}

TEST(AssetIndex, FindsOnlyExactKeys) {
  const auto& index = embedded_assets();
  for (const auto& [key, type] : kExpected) {
    const AssetRecord* r = index.find(key);
    ASSERT_NE(r, nullptr) << key;
    // A find that returned a neighbouring record would pass the null check, so the key it found is
    // compared too.
    EXPECT_EQ(std::string(r->key), key);
  }
  // Near misses: a key cut short by one letter, one without its leading slash, and the empty key.
  EXPECT_EQ(index.find("/index.htm"), nullptr);
  EXPECT_EQ(index.find("index.html"), nullptr);
  EXPECT_EQ(index.find(""), nullptr);
}

}  // namespace
}  // namespace tarnel
