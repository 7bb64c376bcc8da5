// Update signatures and versions. The key pairs and signatures are made here
// with Debian's minisign, so no private key lives in the repository.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/config.hpp"
#include "services/updater_service.hpp"
#include "services/updater_verify.hpp"

namespace fs = std::filesystem;
using namespace tarnel;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

// A key pair made with minisign in a folder of its own.
struct KeyPair {
  fs::path dir;
  std::string config_value;  // what the build is configured with
};

KeyPair make_pair(const std::string& name) {
  KeyPair k;
  k.dir = fs::path(::testing::TempDir()) / ("tarnel_minisign_" + std::to_string(getpid()) + "_" + name);
  fs::remove_all(k.dir);
  fs::create_directories(k.dir);
  run("minisign -G -W -p '" + (k.dir / "key.pub").string() + "' -s '" + (k.dir / "key.sec").string() + "'");
  k.config_value = base64(read_file(k.dir / "key.pub"));
  return k;
}

// Signs `content` and answers the .minisig text.
std::string sign(const KeyPair& k, const std::string& content, bool legacy, const std::string& trusted) {
  const fs::path file = k.dir / "artefact";
  write_file(file, content);
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + (k.dir / "key.sec").string() + "' -m '" +
      file.string() + "' -x '" + (k.dir / "artefact.minisig").string() + "' -t '" + trusted + "'");
  return read_file(k.dir / "artefact.minisig");
}

std::string check(const std::string& config_value, const std::string& minisig, const std::string& content) {
  std::string error;
  auto key = parse_minisign_pubkey(config_value, error);
  if (!key) return error;
  auto sig = parse_minisig(minisig, error);
  if (!sig) return error;
  return minisign_verify(*key, *sig, content);
}

class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    ASSERT_EQ(std::system("command -v minisign >/dev/null 2>&1"), 0) << "minisign is needed (scripts/setup.sh)";
    signer_ = new KeyPair(make_pair("signer"));
    other_ = new KeyPair(make_pair("other"));
  }
  static void TearDownTestSuite() {
    fs::remove_all(signer_->dir);
    fs::remove_all(other_->dir);
    delete signer_;
    delete other_;
  }
  static KeyPair* signer_;
  static KeyPair* other_;
};
KeyPair* MinisignTest::signer_ = nullptr;
KeyPair* MinisignTest::other_ = nullptr;

const std::string kArtefact = std::string("tarnel 1.0.49\n") + std::string(5000, '\x7f') + "end";

}  // namespace

TEST_F(MinisignTest, PrehashedAndLegacySignaturesVerify) {
  for (bool legacy : {false, true}) {
    const std::string sig = sign(*signer_, kArtefact, legacy, "version:1.0.49");
    std::string error;
    auto parsed = parse_minisig(sig, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "version:1.0.49");
    EXPECT_EQ(check(signer_->config_value, sig, kArtefact), "") << (legacy ? "Ed" : "ED");

    // Fed in pieces, as while downloading.
    MinisignVerifier v(*parse_minisign_pubkey(signer_->config_value, error), *parsed);
    for (std::size_t i = 0; i < kArtefact.size(); i += 333)
      v.update(kArtefact.data() + i, std::min<std::size_t>(333, kArtefact.size() - i));
    EXPECT_EQ(v.finish(), "");
  }
}

TEST_F(MinisignTest, TamperingAndForeignKeysFail) {
  for (bool legacy : {false, true}) {
    const std::string sig = sign(*signer_, kArtefact, legacy, "version:1.0.49");

    std::string flipped = kArtefact;
    flipped[100] ^= 0x01;
    EXPECT_NE(check(signer_->config_value, sig, flipped), "") << "flipped byte";
    EXPECT_NE(check(signer_->config_value, sig, kArtefact + "x"), "") << "appended byte";

    const std::string foreign = check(other_->config_value, sig, kArtefact);
    EXPECT_NE(foreign.find("another key"), std::string::npos) << foreign;

    std::string comment = sig;
    comment.replace(comment.find("version:1.0.49"), 14, "version:9.9.99");
    EXPECT_NE(check(signer_->config_value, comment, kArtefact).find("trusted comment"), std::string::npos);
  }
  // The same key id with another key (a forged id) fails on the signature.
  std::string error;
  auto key = *parse_minisign_pubkey(other_->config_value, error);
  auto sig = *parse_minisig(sign(*signer_, kArtefact, false, "t"), error);
  key.id = sig.key_id;
  EXPECT_NE(minisign_verify(key, sig, kArtefact), "");
}

// The trusted comment names the release's version; only a comment signed
// with the key, of the form "tarnel <version>", names one.
TEST_F(MinisignTest, TheTrustedCommentNamesTheVersion) {
  std::string error;
  const auto key = *parse_minisign_pubkey(signer_->config_value, error);
  for (bool legacy : {false, true}) {
    auto sig = *parse_minisig(sign(*signer_, kArtefact, legacy, "tarnel 1.0.49"), error);
    EXPECT_EQ(signed_version(key, sig, error).value_or("none"), "1.0.49") << error;
    EXPECT_EQ(signed_version(key, *parse_minisig(sign(*signer_, kArtefact, legacy, "tarnel 1.0.49-beta.2"), error),
                             error)
                  .value_or("none"),
              "1.0.49-beta.2");

    // A comment made to name a newer version no longer verifies.
    sig.trusted_comment = "tarnel 9.9.9";
    EXPECT_FALSE(signed_version(key, sig, error));
    EXPECT_NE(error.find("altered"), std::string::npos) << error;
  }
  // Comments that name no version, signed all the same.
  for (const char* comment : {"version:1.0.49", "tarnel", "tarnel 1.0.49 linux", "Tarnel 1.0.49", "tarnel 1.0",
                              "timestamp:1700000000 file:tarnel.tar.gz hashed"}) {
    auto sig = *parse_minisig(sign(*signer_, kArtefact, false, comment), error);
    EXPECT_FALSE(signed_version(key, sig, error)) << comment;
    EXPECT_NE(error.find("names no version"), std::string::npos) << comment << ": " << error;
  }
  // Another key's signature names nothing for ours.
  auto foreign = *parse_minisig(sign(*other_, kArtefact, false, "tarnel 1.0.49"), error);
  EXPECT_FALSE(signed_version(key, foreign, error));
  EXPECT_NE(error.find("another key"), std::string::npos) << error;
}

TEST_F(MinisignTest, MalformedKeysAndSignaturesAreRefused) {
  std::string error;
  // The built-in placeholder is no key: a build without a real key refuses
  // every update.
  EXPECT_FALSE(parse_minisign_pubkey(build_config().updater.pubkey, error));
  EXPECT_NE(error.find("not a valid minisign public key"), std::string::npos);
  EXPECT_FALSE(parse_minisign_pubkey("", error));
  EXPECT_FALSE(parse_minisign_pubkey("not base64 at all!", error));
  // The key line alone is a key too.
  const std::string file = read_file(signer_->dir / "key.pub");
  const std::string line = file.substr(file.find('\n') + 1, 56);
  EXPECT_TRUE(parse_minisign_pubkey(line, error)) << error;
  // Raw key bytes may hold a newline byte; the line is still a key line.
  std::string raw = std::string("Ed") + std::string("\x01\n\x02\x03\x04\x05\x06\x07") + std::string(32, '\n');
  auto with_newlines = parse_minisign_pubkey(base64(raw), error);
  ASSERT_TRUE(with_newlines) << error;
  EXPECT_EQ(with_newlines->id[1], static_cast<unsigned char>('\n'));

  const std::string sig = sign(*signer_, kArtefact, false, "t");
  EXPECT_FALSE(parse_minisig(sig.substr(0, sig.rfind('\n', sig.size() - 2)), error)) << "three lines";
  std::string unknown = sig;
  const auto at = unknown.find('\n') + 1;
  unknown.replace(at, 2, "RX");  // "E?" with another algorithm letter
  EXPECT_FALSE(parse_minisig(unknown, error));
  EXPECT_FALSE(parse_minisig("", error));
}

TEST(SemVerTest, PrecedenceWithPreReleases) {
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.48-beta",  "1.0.48",        "1.0.49-beta",      "1.0.49",
                           "1.1.0",        "2.0.0"};
  const std::size_t n = sizeof ordered / sizeof *ordered;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      auto a = parse_semver(ordered[i]), b = parse_semver(ordered[j]);
      ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[j];
      const int c = compare_semver(*a, *b);
      EXPECT_EQ(c < 0, i < j) << ordered[i] << " vs " << ordered[j];
      EXPECT_EQ(c == 0, i == j) << ordered[i] << " vs " << ordered[j];
    }
  }
  EXPECT_EQ(compare_semver(*parse_semver("1.0.49+build.7"), *parse_semver("1.0.49")), 0);
  EXPECT_EQ(compare_semver(*parse_semver("v1.0.49"), *parse_semver("1.0.49")), 0);
  for (const char* bad :
       {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-beta..1", "1.0.0-01", "1.0.0 beta"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// A tar entry as an archive of our own making: a ustar header (name,
// type, size, optional prefix) and its data.
struct TarEntry {
  std::string name;
  char type = '0';
  std::string data;
  std::string prefix = {};
};

std::string tar_header(const TarEntry& e) {
  std::string h(512, '\0');
  h.replace(0, std::min<std::size_t>(e.name.size(), 100), e.name.substr(0, 100));
  std::snprintf(&h[100], 8, "%07o", 0755);
  std::snprintf(&h[108], 8, "%07o", 0);
  std::snprintf(&h[116], 8, "%07o", 0);
  std::snprintf(&h[124], 12, "%011o", static_cast<unsigned>(e.data.size()));
  std::snprintf(&h[136], 12, "%011o", 0);
  h[156] = e.type;
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  h.replace(345, std::min<std::size_t>(e.prefix.size(), 155), e.prefix.substr(0, 155));
  std::fill(h.begin() + 148, h.begin() + 156, ' ');
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(&h[148], 8, "%06o", sum);
  h[155] = ' ';
  return h;
}

void write_tar_gz(const fs::path& path, const std::vector<TarEntry>& entries) {
  std::string tar;
  for (const auto& e : entries) {
    tar += tar_header(e);
    tar += e.data;
    tar.append((512 - e.data.size() % 512) % 512, '\0');
  }
  tar.append(1024, '\0');
  gzFile f = gzopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  gzwrite(f, tar.data(), static_cast<unsigned>(tar.size()));
  gzclose(f);
}

std::string pax_record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  std::size_t len = body.size() + 1;
  while (std::to_string(len).size() + body.size() != len) ++len;
  return std::to_string(len) + body;
}

// The update archive holds the program alone, by its name; anything else
// is refused and leaves nothing behind.
TEST(UpdateArchive, TakesOutTheProgramByItsName) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("tarnel_unpack_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "src");
  write_file(dir / "src/tarnel", "#!/bin/sh\necho new\n");
  write_file(dir / "src/other", "x");
  fs::create_symlink("/bin/sh", dir / "src/link");
  const std::string d = dir.string();
  // As the release steps make it, with GNU tar.
  run("tar -C '" + d + "/src' -czf '" + d + "/good.tar.gz' tarnel");
  run("tar -C '" + d + "/src' -czf '" + d + "/two.tar.gz' tarnel other");
  run("tar -C '" + d + "/src' -czf '" + d + "/link.tar.gz' link");
  write_file(dir / "cut.tar.gz", read_file(dir / "good.tar.gz").substr(0, 40));
  const std::string program = "#!/bin/sh\necho new\n";
  write_tar_gz(dir / "dot.tar.gz", {{"./tarnel", '0', program}});
  write_tar_gz(dir / "long.tar.gz", {{"././@LongLink", 'L', std::string("tarnel") + '\0'}, {"tar", '0', program}});
  write_tar_gz(dir / "readme.tar.gz", {{"README.txt", '0', program}});
  write_tar_gz(dir / "up.tar.gz", {{"../x", '0', program}});
  write_tar_gz(dir / "up-named.tarnel.tar.gz", {{"../tarnel", '0', program}});
  write_tar_gz(dir / "sub.tar.gz", {{"sub/", '5', ""}, {"sub/tarnel", '0', program}});
  write_tar_gz(dir / "prefix.tar.gz", {{"tarnel", '0', program, "sub"}});
  write_tar_gz(dir / "folder.tar.gz", {{"./", '5', ""}, {"./tarnel", '0', program}});
  // A pax header that names the entry otherwise than its header does.
  write_tar_gz(dir / "pax.tar.gz", {{"PaxHeaders/tarnel", 'x', pax_record("path", "../x")}, {"tarnel", '0', program}});
  write_tar_gz(dir / "pax-ok.tar.gz", {{"PaxHeaders/t", 'x', pax_record("path", "tarnel")}, {"t", '0', program}});

  for (const char* good : {"good", "dot", "long", "pax-ok"}) {
    SCOPED_TRACE(good);
    fs::remove(dir / "out");
    EXPECT_EQ(unpack_single_executable(d + "/" + good + ".tar.gz", d + "/out", 1 << 20), "");
    EXPECT_EQ(read_file(dir / "out"), program);
    EXPECT_EQ(fs::status(dir / "out").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  }
  for (const char* bad : {"two", "link", "cut", "readme", "up", "up-named.tarnel", "sub", "prefix", "folder", "pax"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(unpack_single_executable(d + "/" + bad + ".tar.gz", d + "/bad", 1 << 20), "");
    EXPECT_FALSE(fs::exists(dir / "bad"));
  }
  EXPECT_NE(unpack_single_executable(d + "/readme.tar.gz", d + "/bad", 1 << 20).find("other than the program tarnel"),
            std::string::npos);
  EXPECT_NE(unpack_single_executable(d + "/good.tar.gz", d + "/small", 4), "") << "over the size limit";
  fs::remove_all(dir);
}

// What a crash left beside the program goes; what a running download or
// unpack holds, or a download waiting for its install, stays.
TEST(UpdateLeftovers, OnlyFilesNobodyHoldsAreRemoved) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("tarnel_leftovers_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : {"tarnel", ".tarnel-update-crash1", ".tarnel-new-crash2", ".tarnel-update-held",
                           ".tarnel-update-waiting", "notes.txt"}) {
    write_file(dir / name, "x");
  }
  fs::create_directories(dir / ".tarnel-new-folder");
  const int held = ::open((dir / ".tarnel-update-held").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(remove_update_leftovers(dir.string(), {(dir / ".tarnel-update-waiting").string()}), 2u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".tarnel-new-folder", ".tarnel-update-held", ".tarnel-update-waiting",
                                            "notes.txt", "tarnel"}));
  ::close(held);
  EXPECT_EQ(remove_update_leftovers(dir.string()), 2u);
  fs::remove_all(dir);
}

TEST(UpdateManifest, ReadsThisTargetsBuild) {
  std::string error;
  const std::string sig = "untrusted comment: x\nRUQ=\ntrusted comment: t\nAA==\n";
  const json m = {{"version", "1.0.49"},
                  {"notes", "Fixes"},
                  {"pub_date", "2026-01-02T03:04:05Z"},
                  {"platforms",
                   {{"linux-x86_64", {{"url", "https://u.example/t.tar.gz"}, {"signature", base64(sig)}}}}}};
  auto r = parse_update_manifest(m.dump(), "linux-x86_64", error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->version, "1.0.49");
  EXPECT_EQ(r->notes, "Fixes");
  EXPECT_EQ(r->signature, sig);
  EXPECT_FALSE(parse_update_manifest(m.dump(), "linux-aarch64", error));
  EXPECT_NE(error.find("no build for linux-aarch64"), std::string::npos);
  json plain = m;
  plain["platforms"]["linux-x86_64"]["url"] = "http://u.example/t.tar.gz";
  EXPECT_FALSE(parse_update_manifest(plain.dump(), "linux-x86_64", error)) << "no plain http";
  EXPECT_FALSE(parse_update_manifest("<html>", "linux-x86_64", error));

  UpdaterOptions o;
  o.endpoint = "https://up.example/{{target}}/{{arch}}/{{current_version}}";
  o.arch = "x86_64";
  o.current_version = "1.0.48-beta";
  EXPECT_EQ(fill_update_endpoint(o), "https://up.example/linux/x86_64/1.0.48-beta");
}
