// Update signatures and versions. The key pairs and signatures are made here
// with Debian's minisign, so no private key lives in the repository.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

void run(const std::string& cmd) {
  ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
}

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
    for (std::size_t i = 0; i < kArtefact.size(); i += 333) v.update(kArtefact.data() + i, std::min<std::size_t>(333, kArtefact.size() - i));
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
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.48-beta", "1.0.48", "1.0.49-beta",
                           "1.0.49", "1.1.0", "2.0.0"};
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
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-beta..1", "1.0.0-01", "1.0.0 beta"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// The update archive holds the new program alone; anything else is refused
// and leaves nothing behind.
TEST(UpdateArchive, TakesOutTheSingleProgram) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("tarnel_unpack_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "src/sub");
  write_file(dir / "src/sub/tarnel", "#!/bin/sh\necho new\n");
  write_file(dir / "src/other", "x");
  fs::create_symlink("/bin/sh", dir / "src/link");
  const std::string d = dir.string();
  run("tar -C '" + d + "/src' -czf '" + d + "/good.tar.gz' sub");
  run("tar -C '" + d + "/src' -czf '" + d + "/two.tar.gz' sub other");
  run("tar -C '" + d + "/src' -czf '" + d + "/link.tar.gz' link");
  write_file(dir / "cut.tar.gz", read_file(dir / "good.tar.gz").substr(0, 40));

  EXPECT_EQ(unpack_single_executable(d + "/good.tar.gz", d + "/out", 1 << 20), "");
  EXPECT_EQ(read_file(dir / "out"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::status(dir / "out").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  for (const char* bad : {"two", "link", "cut"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(unpack_single_executable(d + "/" + bad + ".tar.gz", d + "/bad", 1 << 20), "");
    EXPECT_FALSE(fs::exists(dir / "bad"));
  }
  EXPECT_NE(unpack_single_executable(d + "/good.tar.gz", d + "/small", 4), "") << "over the size limit";
  fs::remove_all(dir);
}

TEST(UpdateManifest, ReadsThisTargetsBuild) {
  std::string error;
  const std::string sig = "untrusted comment: x\nRUQ=\ntrusted comment: t\nAA==\n";
  const json m = {{"version", "1.0.49"}, {"notes", "Fixes"}, {"pub_date", "2026-01-02T03:04:05Z"},
                  {"platforms", {{"linux-x86_64", {{"url", "https://u.example/t.tar.gz"}, {"signature", base64(sig)}}}}}};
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
