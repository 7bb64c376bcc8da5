/*
 * Finds, downloads and installs new versions of the program over HTTPS. A check fetches the
 * manifest, verifies that the signature names the offered version, and files the release under a
 * number, the rid. Later calls give that rid back: download stores and verifies the archive beside
 * the program, and install unpacks it and renames the result over the executable. This work runs
 * on workers that share one State, whose mutex guards the pending releases and whose flag admits
 * one download or install at a time. Temporary files are locked while they are written, so that
 * the clean-up of leftovers can tell them from abandoned ones.
 */
#include "services/updater_service.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "services/updater_verify.hpp"
#include "services/worker.hpp"

namespace tarnel {

namespace {

// Run from the constructor, before a worker can use curl. Otherwise curl_easy_init would do the
// global set-up itself, on whichever thread came first.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The search goes on behind the inserted text, so a value that itself contains `from` is not
// expanded again. `from` must not be empty, or the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// A missing field and one that is not text both read as "", so callers have only emptiness to
// test.
std::string text_field(const json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

// Spaces and line breaks are skipped; any other foreign character gives nullopt.
std::optional<std::string> base64_text(const std::string& text) {
  // Room for the largest result: 10 characters get 10 / 4 * 3 + 3 = 9 bytes. The true length is
  // set after decoding.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Transport failures are worded so that the page counts them as network
// errors ("network error: ...").
std::string transport_error(CURLcode rc, const char* errbuf) {
  std::string text = std::string("network error: ") + curl_easy_strerror(rc);
  if (errbuf && errbuf[0]) text += std::string(" (") + errbuf + ")";
  return text;
}

// Keeps the handle and its error buffer together, since curl writes into the buffer for as long as
// the handle lives. `h` is null when curl cannot make a handle; cleaning up a null handle does
// nothing.
struct Curl {
  CURL* h = curl_easy_init();
  char errbuf[CURL_ERROR_SIZE] = {0};
  ~Curl() { curl_easy_cleanup(h); }
};

// Settings shared by the check and the download. Callers add their own afterwards, and a later
// setting of the same option wins.
void common_options(Curl& c, const UpdaterOptions& o, const std::string& url) {
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, c.errbuf);
  // Keeps curl from using signals for its time-outs, which do not suit transfers that run on
  // worker threads.
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.h, CURLOPT_MAXREDIRS, 5L);
  // Only HTTPS, also after a redirect.
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  // A stalled transfer (under 1 byte/s for 30 s) ends as a time-out.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, 30L);
  // The temporary string may end with this statement, because curl copies string options. The
  // error buffer above is not copied.
  curl_easy_setopt(c.h, CURLOPT_USERAGENT, ("Tarnel/" + o.current_version).c_str());
  if (!o.ca_file.empty()) curl_easy_setopt(c.h, CURLOPT_CAINFO, o.ca_file.c_str());
}

std::string dir_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// Replacing the program by a rename needs write permission on its folder, not on the file. On
// failure errno is left for read_only_error.
bool folder_writable(const std::string& dir) { return ::access(dir.c_str(), W_OK) == 0; }

std::string read_only_error(const std::string& dir, int err) {
  return "the program's folder " + dir + " is read-only for this user (" + std::strerror(err) +
         "); install the latest version from the download page";
}

}  // namespace

// Fills the placeholders one after another. With target "linux" and arch "x86_64",
// "{{target}}/{{arch}}" becomes "linux/x86_64"; an endpoint without placeholders stays as it is.
std::string fill_update_endpoint(const UpdaterOptions& o) {
  std::string url = replace_all(o.endpoint, "{{target}}", o.target);
  url = replace_all(url, "{{arch}}", o.arch);
  return replace_all(url, "{{current_version}}", o.current_version);
}

// Turns the manifest into a release for one platform, or sets `error` and returns nullopt. It
// checks form only: whether the signature is valid and the version newer is for check_now to find
// out.
std::optional<UpdateRelease> parse_update_manifest(const std::string& text, const std::string& platform_key,
                                                   std::string& error) {
  // With `false` as the third argument malformed JSON gives a discarded value instead of an
  // exception.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "the update server's answer is not a release manifest";
    return std::nullopt;
  }
  UpdateRelease r;
  r.version = text_field(j, "version");
  r.notes = text_field(j, "notes");
  r.date = text_field(j, "pub_date");
  // check_now and signed_release_check dereference the parsed version without testing it, and rely
  // on this check.
  if (!parse_semver(r.version)) {
    error = "the update server names no valid version";
    return std::nullopt;
  }
  const json* entry = nullptr;
  if (j.contains("platforms") && j["platforms"].is_object() && j["platforms"].contains(platform_key)) {
    entry = &j["platforms"][platform_key];
  }
  if (!entry || !entry->is_object()) {
    error = "the update server offers no build for " + platform_key;
    return std::nullopt;
  }
  r.url = text_field(*entry, "url");
  std::string sig = text_field(*entry, "signature");
  // The signature may come as plain minisign text, which starts with these words, or as Base64 of
  // that text. A failed decoding leaves "", which the check below refuses.
  if (sig.rfind("untrusted comment:", 0) != 0) {
    auto decoded = base64_text(sig);
    sig = decoded ? *decoded : std::string();
  }
  r.signature = sig;
  if (r.url.rfind("https://", 0) != 0 || r.signature.empty()) {
    error = "the update server's build for " + platform_key + " lacks an https address or a signature";
    return std::nullopt;
  }
  return r;
}

namespace {

// Reads exactly `n` bytes, false at the end or on an error.
bool gz_read(gzFile f, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    // gzread takes an unsigned count and returns an int, so each request is held to 1 MiB, well
    // within both. It may also give less than asked, hence the loop.
    const int got = gzread(f, p, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 20)));
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads a tar number: leading spaces, then octal digits up to the first other character.
// "00000001750" gives 1000. False when there is no digit, as with sizes in tar's binary form.
// Twelve digits need 36 bits, so the size field cannot overflow `out`.
bool octal_field(const char* field, std::size_t len, std::uint64_t& out) {
  out = 0;
  std::size_t i = 0;
  while (i < len && field[i] == ' ') ++i;
  bool any = false;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
    out = out * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  return any;
}

}  // namespace

namespace {

// The name a ustar header gives (its prefix field, then its name field).
std::string header_name(const char* block) {
  // A field that fills its whole width has no closing NUL, so strnlen bounds the read.
  auto field = [](const char* p, std::size_t n) { return std::string(p, ::strnlen(p, n)); };
  std::string name = field(block, 100);
  // The NUL is part of the comparison: GNU tar writes a space there and uses the bytes at 345 for
  // other things than a prefix.
  if (std::string_view(block + 257, 6) == std::string_view("ustar\0", 6)) {
    const std::string prefix = field(block + 345, 155);
    if (!prefix.empty()) name = prefix + "/" + name;
  }
  return name;
}

// The "path" record of a pax extended header, or "" when it has none.
std::string pax_path(const std::string& records) {
  std::size_t at = 0;
  while (at < records.size()) {
    // A record is "length key=value" and a newline, and its length counts itself. "15 path=tarnel"
    // with the newline is 15 bytes: the space is at 2, so 15 - 2 - 2 = 11 characters are taken,
    // "path=tarnel".
    const auto space = records.find(' ', at);
    if (space == std::string::npos) break;
    std::size_t len = 0;
    for (std::size_t i = at; i < space; ++i) {
      if (records[i] < '0' || records[i] > '9') return "";
      len = len * 10 + static_cast<std::size_t>(records[i] - '0');
    }
    if (len == 0 || at + len > records.size()) break;
    const std::string record = records.substr(space + 1, at + len - space - 2);  // without the newline
    if (record.rfind("path=", 0) == 0) return record.substr(5);
    at += len;
  }
  return "";
}

// tar records the second form when a folder is packed as ".".
bool is_program_name(const std::string& name) { return name == "tarnel" || name == "./tarnel"; }

}  // namespace

// Walks the tar blocks, a 512-byte header and then the padded data, and writes the one program
// entry to `out_path`, which must not exist yet. Returns "" on success. On an error the text is
// returned and a file created here is removed.
std::string unpack_single_executable(const std::string& archive_path, const std::string& out_path,
                                     std::size_t max_bytes) {
  gzFile f = gzopen(archive_path.c_str(), "rb");
  if (!f) return "the update archive cannot be opened";
  std::string error;
  bool found = false;
  int out = -1;
  char block[512];
  // The name the next entry has, given by a pax or GNU header before it.
  std::string next_name;
  for (;;) {
    if (!gz_read(f, block, sizeof block)) {
      error = "the update archive is cut short";
      break;
    }
    bool zero = true;
    for (char c : block) zero = zero && c == 0;
    if (zero) break;  // the end of the archive
    std::uint64_t size = 0;
    // Tested before any buffer is sized from it, so a forged header cannot demand more memory than
    // the limit.
    if (!octal_field(block + 124, 12, size) || size > max_bytes) {
      error = "the update archive holds an entry of unreadable or excessive size";
      break;
    }
    const char type = block[156];
    // Data fills whole blocks: 1 byte takes 512, 513 bytes take 1024, and none takes nothing. The
    // padding must be read too, or the next header would start in the wrong place.
    const std::uint64_t padded = (size + 511) / 512 * 512;
    // '0' and NUL both mark an ordinary file, and '7' a contiguous one, which is treated the same.
    const bool regular = type == '0' || type == '\0' || type == '7';
    if (!regular) {
      // Only the extended headers of pax or GNU tar, which describe the
      // program's entry; folders, links and devices have no place in an
      // update.
      if (type != 'x' && type != 'g' && type != 'L') {
        error = "the update archive holds something other than the program";
        break;
      }
      // Names are short, so these headers get a limit of their own, far below that for the
      // program.
      if (size > 64 * 1024) {
        error = "the update archive holds an entry of unreadable or excessive size";
        break;
      }
      std::string data(static_cast<std::size_t>(padded), '\0');
      if (padded && !gz_read(f, data.data(), data.size())) {
        error = "the update archive is cut short";
        break;
      }
      data.resize(static_cast<std::size_t>(size));
      // GNU's long name ends with a NUL, and going through c_str() drops it.
      if (type == 'L') next_name = std::string(data.c_str());
      if (type == 'x') {
        if (std::string path = pax_path(data); !path.empty()) next_name = path;
      }
      // Back to the next header with next_name kept. A 'g' header is read past and has no effect.
      continue;
    }
    // A name from an extended header goes before the one in the block, which may be cut off. It
    // holds for one entry, so it is cleared at once.
    const std::string name = next_name.empty() ? header_name(block) : next_name;
    next_name.clear();
    // The loop goes on after the program has been written, so that a second file makes the whole
    // archive fail.
    if (found) {
      error = "the update archive holds more than the program";
      break;
    }
    // The program by its name: a signed archive of anything else is no
    // update of Tarnel.
    if (!is_program_name(name)) {
      error = "the update archive holds a file other than the program tarnel";
      break;
    }
    found = true;
    // O_EXCL refuses a file or link that already has this name. Until the contents are complete
    // the file is open to its owner alone.
    out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (out < 0) {
      error = std::string("cannot write the new program: ") + std::strerror(errno);
      break;
    }
    ::flock(out, LOCK_EX | LOCK_NB);  // see remove_update_leftovers
    std::string data(static_cast<std::size_t>(padded), '\0');
    if (padded && !gz_read(f, data.data(), data.size())) {
      error = "the update archive is cut short";
      break;
    }
    const char* p = data.data();
    std::size_t left = static_cast<std::size_t>(size);
    while (left > 0) {
      const ssize_t w = ::write(out, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    // The data must be on the disk before install_staged renames the file, or a power cut could
    // leave an incomplete program under the installed name.
    if (left != 0 || ::fsync(out) != 0) {
      error = std::string("cannot write the new program: ") + std::strerror(errno);
      break;
    }
  }
  gzclose(f);
  if (out >= 0) {
    // fchmod is not narrowed by the umask, unlike the mode given to open.
    if (error.empty() && ::fchmod(out, 0755) != 0)
      error = std::string("cannot make the new program executable: ") + std::strerror(errno);
    ::close(out);
  }
  if (error.empty() && !found) error = "the update archive holds no program";
  // Removes only what this call created: when O_EXCL found an existing file, `out` is -1 and that
  // file stays.
  if (!error.empty() && out >= 0) ::unlink(out_path.c_str());
  return error;
}

// Deletes unlocked regular files with the download or unpack prefix and returns how many went.
// `keep` is compared as text, so its paths must begin with `dir` spelled the same way. A folder
// that cannot be opened gives 0.
std::size_t remove_update_leftovers(const std::string& dir, const std::vector<std::string>& keep) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kDownloadPrefix, 0) != 0 && name.rfind(kUnpackPrefix, 0) != 0) continue;
    const std::string path = entry.path().string();
    if (std::find(keep.begin(), keep.end(), path) != keep.end()) continue;
    // A file a download or an unpack is writing is locked by it; one that
    // nobody holds is left from a run that ended before it was done.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A symbolic link also ends here, because O_NOFOLLOW makes open fail on it.
    if (fd < 0) continue;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // flock belongs to the opened file, not to the process, so this also fails for a file that
    // another worker of this program is writing.
    const bool unheld = regular && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (unheld && ::unlink(path.c_str()) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

// Owned jointly by the service and its running workers, so it outlives the service while one is at
// work. `mu` guards next_rid and pending; options and deliver are set in the constructor and then
// only read.
struct UpdaterService::State {
  UpdaterOptions options;
  EventService::Deliver deliver;
  std::mutex mu;
  long long next_rid = 1;
  struct Pending {
    // The window that made the check. A call from another window with the same rid is refused.
    std::string window;
    UpdateRelease release;
    std::string staged;  // the verified archive once downloaded
  };
  std::map<long long, Pending> pending;
  std::atomic<bool> installing{false};

  // Archives that were downloaded but not installed go with the last owner.
  ~State() {
    for (auto& [rid, p] : pending) {
      if (!p.staged.empty()) ::unlink(p.staged.c_str());
    }
  }
};

namespace {

using State = UpdaterService::State;

// "" when the release's signature, by the built-in key, names the version
// the manifest offers and that version is newer than the running one.
std::string signed_release_check(const UpdaterOptions& o, const UpdateRelease& release, const SemVer& running) {
  std::string error;
  auto key = parse_minisign_pubkey(o.pubkey, error);
  if (!key) return "updates are off in this build: " + error;
  auto sig = parse_minisig(release.signature, error);
  if (!sig) return error;
  auto version = signed_version(*key, *sig, error);
  if (!version) return error;
  // Compared as text, so even two spellings of equal rank do not pass.
  if (*version != release.version) {
    return "the update is signed as version " + *version + ", not as the offered " + release.version;
  }
  // The dereference holds because *version equals release.version here, which the manifest parser
  // has already accepted as a version.
  if (compare_semver(*parse_semver(*version), running) <= 0) {
    return "the update's signed version " + *version + " is not newer than " + o.current_version;
  }
  return "";
}

// The check itself: null when there is no newer version.
// What a crash left of an earlier download goes before a new one can come.
void tidy_program_folder(State& s) {
  if (s.options.executable.empty()) return;
  std::vector<std::string> keep;
  {
    // The paths are copied under the lock, and the folder is then cleaned without it, so slow disk
    // work does not hold up other calls.
    std::lock_guard lock(s.mu);
    for (const auto& [rid, p] : s.pending) {
      if (!p.staged.empty()) keep.push_back(p.staged);
    }
  }
  remove_update_leftovers(dir_of(s.options.executable), keep);
}

// Asks the server and answers null for "nothing newer", a failure, or the release with a new rid.
// The key and the running version are checked first, so a build that cannot update sends no
// request.
BridgeReply check_now(State& s, const std::string& window) {
  const UpdaterOptions& o = s.options;
  tidy_program_folder(s);
  std::string error;
  if (!parse_minisign_pubkey(o.pubkey, error)) {
    return BridgeReply::failure("updates are off in this build: " + error);
  }
  const auto running = parse_semver(o.current_version);
  if (!running) return BridgeReply::failure("the running version " + o.current_version + " is no semantic version");
  Curl c;
  if (!c.h) return BridgeReply::failure("the update check could not start");
  common_options(c, o, fill_update_endpoint(o));
  // Limits the whole request, connecting included.
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.check_timeout.count()));
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, nullptr);
  std::string body;
  // The + turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
  // needs. Returning less than was given makes curl stop with a write error, and so an answer over
  // 1 MiB ends the check.
  curl_easy_setopt(
      c.h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t sz, size_t n, void* u) -> size_t {
        auto* b = static_cast<std::string*>(u);
        if (b->size() + sz * n > (1u << 20)) return 0;
        b->append(d, sz * n);
        return sz * n;
      });
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) return BridgeReply::failure(transport_error(rc, c.errbuf));
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  // 204 is the server's way to say that there is no update, and has no body to parse.
  if (status == 204) return BridgeReply::success(nullptr);
  if (status != 200) return BridgeReply::failure("the update server answered HTTP " + std::to_string(status));
  auto release = parse_update_manifest(body, o.target + "-" + o.arch, error);
  if (!release) return BridgeReply::failure(error);
  // An older or the same version is never offered, whatever the server says.
  if (compare_semver(*parse_semver(release->version), *running) <= 0) return BridgeReply::success(nullptr);
  // Nor is one whose signature names another version: the manifest is not
  // signed, so an older release could be served under a newer number.
  error = signed_release_check(o, *release, *running);
  if (!error.empty()) return BridgeReply::failure(error);

  long long rid;
  {
    std::lock_guard lock(s.mu);
    // Rids start at 1 and are not reused within this State, so an old one cannot come to mean a
    // newer release.
    rid = s.next_rid++;
    s.pending[rid] = State::Pending{window, *release, {}};
  }
  return BridgeReply::success({{"available", true},
                               {"rid", rid},
                               {"version", release->version},
                               {"currentVersion", o.current_version},
                               {"body", release->notes},
                               {"date", release->date}});
}

// What on_download needs, passed through curl's user pointer. The pointers are borrowed from
// download_verified, which also closes `fd`.
struct Download {
  State* state = nullptr;
  std::string window;
  long long channel = -1;
  int fd = -1;
  MinisignVerifier* verifier = nullptr;
  std::size_t received = 0;
  bool started = false;
  bool too_large = false;
  bool write_failed = false;
  CURL* curl = nullptr;

  void send(json message) const {
    // Without a channel (-1) or a receiver the download runs the same, just without reports.
    if (channel < 0 || !state->deliver) return;
    state->deliver({window, {{"channel", channel}, {"message", std::move(message)}}});
  }
};

// Takes one piece of the body: writes it to the file, feeds it to the verifier and reports
// progress. Returning 0 stops the transfer, and the flags tell download_verified why.
size_t on_download(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  const size_t len = size * n;
  if (!d->started) {
    d->started = true;
    long status = 0;
    curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &status);
    // The status is known by the first piece, so the body of an error page never reaches the file.
    if (status != 200) return 0;
    curl_off_t total = -1;
    curl_easy_getinfo(d->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    // curl gives -1 when the server names no length, and the page then gets null.
    d->send({{"event", "Started"}, {"data", {{"contentLength", total > 0 ? json(total) : json(nullptr)}}}});
  }
  // Checked before writing, so the file never exceeds the limit: with a limit of 100 and 90
  // received, a piece of 20 is refused. This also holds when the server named no length.
  if (d->received + len > d->state->options.max_download_bytes) {
    d->too_large = true;
    return 0;
  }
  const char* p = data;
  size_t left = len;
  while (left > 0) {
    const ssize_t w = ::write(d->fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      d->write_failed = true;
      return 0;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // The verifier sees the same bytes in the same order as the file, so the archive need not be
  // read again.
  d->verifier->update(data, len);
  d->received += len;
  d->send({{"event", "Progress"}, {"data", {{"chunkLength", len}}}});
  return len;
}

long long channel_of(const json& args) {
  if (args.contains("onEvent") && args["onEvent"].is_object() && args["onEvent"].contains("__channel") &&
      args["onEvent"]["__channel"].is_number_integer()) {
    return args["onEvent"]["__channel"].get<long long>();
  }
  return -1;
}

// Downloads the release beside the installed program and checks its
// signature; "" and the staged path on success.
std::string download_verified(State& s, const std::string& window, const UpdateRelease& release, long long channel,
                              std::string& staged) {
  const UpdaterOptions& o = s.options;
  std::string error;
  auto key = parse_minisign_pubkey(o.pubkey, error);
  if (!key) return "updates are off in this build: " + error;
  auto sig = parse_minisig(release.signature, error);
  if (!sig) return error;
  const std::string dir = dir_of(o.executable);
  // A folder that cannot be written is reported before anything is fetched.
  if (!folder_writable(dir)) return read_only_error(dir, errno);

  if (const auto running = parse_semver(o.current_version)) {
    error = signed_release_check(o, release, *running);
    if (!error.empty()) return error;
  }

  // mkostemp needs the six X at the end and replaces them in place, so `path` then holds the real
  // name. The prefix is what remove_update_leftovers looks for.
  std::string path = dir + "/" + std::string(kDownloadPrefix) + "XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);  // mode 0600: never runnable
  if (fd < 0)
    return errno == EROFS || errno == EACCES || errno == EPERM
               ? read_only_error(dir, errno)
               : std::string("cannot store the download: ") + std::strerror(errno);
  // Held while the download is written: a leftover that nobody holds is one
  // a crash left behind (remove_update_leftovers).
  ::flock(fd, LOCK_EX | LOCK_NB);
  MinisignVerifier verifier(*key, *sig);
  Download d;
  d.state = &s;
  d.window = window;
  d.channel = channel;
  d.fd = fd;
  d.verifier = &verifier;
  Curl c;
  d.curl = c.h;
  common_options(c, o, release.url);
  // A download that trickles ends at its deadline, and with it the install.
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.download_timeout.count()));
  // Replaces the 1 byte/s from common_options; the window of 30 seconds set there stays.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(o.min_download_rate));
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, on_download);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &d);
  const CURLcode rc = curl_easy_perform(c.h);
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (rc == CURLE_OK && status == 200 && synced) {
    // Says that the transfer is over, not that the update is good: the signature is judged on the
    // next line.
    d.send({{"event", "Finished"}});
    error = verifier.finish();
    if (error.empty()) {
      // The one way out that keeps the file. All later ways fall through to the unlink.
      staged = path;
      return "";
    }
  } else if (status != 0 && status != 200) {
    // Comes before the other causes because on_download's stop reaches curl as a write error,
    // which would hide the real status.
    error = "the update server answered HTTP " + std::to_string(status) + " for the download";
  } else if (d.too_large) {
    error = "the update download is larger than its limit";
  } else if (d.write_failed || !synced) {
    error = std::string("cannot store the download: ") + std::strerror(errno);
  } else {
    error = transport_error(rc, c.errbuf);
  }
  ::unlink(path.c_str());
  return error;
}

// Puts the program of a verified archive in place of the installed one, in
// one rename.
std::string install_staged(State& s, const std::string& staged) {
  // The new file is made in the program's own folder, since a rename replaces its target in one
  // step only within one file system. `staged` is left for the caller to remove.
  const std::string& exe = s.options.executable;
  const std::string dir = dir_of(exe);
  std::string fresh = dir + "/" + std::string(kUnpackPrefix) + "XXXXXX";
  {
    // mkostemp serves only to find a free name. The file is removed again because the unpacking
    // insists on creating it.
    const int fd = ::mkostemp(fresh.data(), O_CLOEXEC);
    if (fd < 0)
      return errno == EROFS || errno == EACCES || errno == EPERM
                 ? read_only_error(dir, errno)
                 : std::string("cannot unpack the update: ") + std::strerror(errno);
    ::close(fd);
    ::unlink(fresh.c_str());
  }
  std::string error = unpack_single_executable(staged, fresh, s.options.max_download_bytes);
  if (!error.empty()) return error;
  // A process still running the old program keeps that file until it ends, so the new version
  // takes effect at the next start.
  if (::rename(fresh.c_str(), exe.c_str()) != 0) {
    // Saved because the unlink may change errno.
    const int err = errno;
    ::unlink(fresh.c_str());
    if (err == EROFS || err == EACCES || err == EPERM) return read_only_error(dir, err);
    return std::string("cannot put the new program in place: ") + std::strerror(err);
  }
  return "";
}

}  // namespace

UpdaterService::UpdaterService(UpdaterOptions options, EventService::Deliver deliver)
    : state_(std::make_shared<State>()) {
  init_curl_once();
  state_->options = std::move(options);
  state_->deliver = std::move(deliver);
  // A store build never downloads, so it leaves the folder alone.
  if (!state_->options.store_build) tidy_program_folder(*state_);
}

UpdaterService::~UpdaterService() = default;

// Refuses what it can at once and gives the rest to a worker. The three install operations share
// one path, and `op` decides there which halves of it run.
void UpdaterService::call(const CallContext& ctx, std::string_view op, const json& args, Respond respond) {
  if (state_->options.store_build) {
    return respond(BridgeReply::failure("this build is updated by its store"));
  }
  if (op == "check") {
    // The lambda holds its own share of the state, so the service may be destroyed while the check
    // runs.
    run_on_worker([state = state_, window = ctx.window_label, respond = std::move(respond)] {
      BridgeReply reply;
      try {
        reply = check_now(*state, window);
      } catch (const std::exception& e) {
        reply = BridgeReply::failure(std::string("update check failed: ") + e.what());
      }
      respond(std::move(reply));
    });
    return;
  }
  if (op != "download" && op != "install" && op != "download_and_install") {
    return respond(BridgeReply::failure("unknown updater operation: " + std::string(op)));
  }
  if (!args.contains("rid") || !args["rid"].is_number_integer()) {
    return respond(BridgeReply::failure("rid must be the whole number a check answered"));
  }
  const long long rid = args["rid"].get<long long>();
  State::Pending pending;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->pending.find(rid);
    // An unknown rid and one of another window get the same answer.
    if (it == state_->pending.end() || it->second.window != ctx.window_label) {
      return respond(BridgeReply::failure("no such update: check again"));
    }
    // Copied so that the worker can use the release for minutes without holding the lock.
    pending = it->second;
  }
  if (op == "install" && pending.staged.empty()) {
    return respond(BridgeReply::failure("the update has not been downloaded"));
  }
  // One installation at a time: a second click waits for nothing and is
  // refused.
  if (state_->installing.exchange(true)) {
    return respond(BridgeReply::failure("an update is already being installed"));
  }
  const long long channel = channel_of(args);
  run_on_worker([state = state_, window = ctx.window_label, rid, pending, channel, op = std::string(op),
                 respond = std::move(respond)] {
    std::string error;
    std::string staged = pending.staged;
    try {
      // "install" starts from the archive already staged. The other two fetch afresh and first
      // remove an archive left by an earlier download.
      if (op != "install") {
        if (!staged.empty()) ::unlink(staged.c_str());
        staged.clear();
        error = download_verified(*state, window, pending.release, channel, staged);
      }
      if (error.empty() && op != "download") {
        // The archive is removed whether or not the install worked, so another try must download
        // it again.
        error = install_staged(*state, staged);
        ::unlink(staged.c_str());
        staged.clear();
      }
    } catch (const std::exception& e) {
      error = std::string("update failed: ") + e.what();
    }
    {
      std::lock_guard lock(state->mu);
      // Holds the path after a plain download and "" after a failure or an install, so "install"
      // then answers that nothing has been downloaded.
      if (auto it = state->pending.find(rid); it != state->pending.end()) it->second.staged = staged;
    }
    // Cleared before the reply, so a page that answers a finished download with "install" is not
    // refused as busy.
    state->installing.store(false);
    respond(error.empty() ? BridgeReply::success(nullptr) : BridgeReply::failure(error));
  });
}

}  // namespace tarnel
