/*
 * Keeps generations and devices in SQLite over one shared connection. Public methods hold the
 * mutex from start to end, because a transaction belongs to the connection and another thread's
 * statements would otherwise fall inside it. The mutex is not recursive, so these methods must not
 * call one another. Changes of more than one step run in a transaction that rolls back when an
 * exception or early return leaves it uncommitted. SQL errors surface as std::runtime_error, and a
 * missing row as an empty optional or list.
 */
#include "store.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace relay {

namespace {

// One prepared statement, finalised on every way out.
class Stmt {
 public:
  // If preparing fails, SQLite leaves the statement null, so nothing is left to finalise although
  // the destructor does not run.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
    }
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameter numbers start at 1. SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may
  // be passed.
  Stmt& bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Text that outlives the statement's step: bound without a copy (a blob
  // may be as large as the body limit).
  Stmt& bind_kept(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    return *this;
  }
  Stmt& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // True while a row is there.
  bool step() {
    // An INSERT, UPDATE or DELETE here does all its work in one step and returns false; false does
    // not mean that it failed.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
  }
  std::string text(int col) {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    // The length is asked for after the text, as the conversion can change it. NULL comes back as
    // an empty string, so callers that must tell them apart use is_null.
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  bool is_null(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::int64_t int64(int col) { return sqlite3_column_int64(stmt_, col); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A transaction rolled back unless committed.
class Tx {
 public:
  // IMMEDIATE takes the write lock before the first read, so no other connection can write between
  // a method's check and its update.
  explicit Tx(sqlite3* db) : db_(db) { run("BEGIN IMMEDIATE"); }
  ~Tx() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    // If COMMIT throws, done_ stays false and the destructor rolls back.
    run("COMMIT");
    done_ = true;
  }

 private:
  void run(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
    }
  }
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace

Store::Store(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails. The message is copied before the
    // close, which invalidates it.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open " + path + ": " + msg);
  }
  // Waits up to five seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA journal_mode=WAL");
  // With WAL, FULL syncs the log at each commit, so an accepted push is meant to survive a power
  // loss.
  exec("PRAGMA synchronous=FULL");
  exec("PRAGMA foreign_keys=ON");
  // The primary key allows one generation per account. An existing table is left as it is, so a
  // column added here does not reach older database files.
  exec(
      "CREATE TABLE IF NOT EXISTS generations ("
      " account TEXT PRIMARY KEY,"
      " group_id TEXT NOT NULL UNIQUE,"
      " version INTEGER NOT NULL DEFAULT 0,"
      " blob TEXT)");
  // The three-column key is what makes the INSERT OR IGNORE in init skip a device that is already
  // registered.
  exec(
      "CREATE TABLE IF NOT EXISTS devices ("
      " account TEXT NOT NULL,"
      " group_id TEXT NOT NULL,"
      " device_id TEXT NOT NULL,"
      " is_primary INTEGER NOT NULL DEFAULT 0,"
      " PRIMARY KEY (account, group_id, device_id))");
}

// Closing needs all statements finalised, which holds because each Stmt is local to a method.
Store::~Store() { sqlite3_close(db_); }

void Store::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "error";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg);
  }
}

std::optional<Generation> Store::generation(const std::string& account) {
  std::lock_guard lock(mutex_);
  // Tests the blob for NULL instead of fetching it, which keeps this frequent lookup small.
  Stmt q(db_, "SELECT group_id, version, blob IS NOT NULL FROM generations WHERE account = ?1");
  q.bind(1, account);
  if (!q.step()) return std::nullopt;
  Generation g;
  g.group_id = q.text(0);
  g.version = q.int64(1);
  g.has_blob = q.int64(2) != 0;
  return g;
}

std::optional<Latest> Store::latest(const std::string& account, const std::string& group_id, std::int64_t have) {
  std::lock_guard lock(mutex_);
  Stmt q(db_,
         "SELECT version, CASE WHEN version > ?3 THEN blob END FROM generations WHERE account = ?1 AND group_id = ?2");
  q.bind(1, account).bind(2, group_id).bind(3, have);
  if (!q.step()) return std::nullopt;
  Latest l;
  l.version = q.int64(0);
  // The CASE has no ELSE, so a version not above `have` gives NULL, as does a generation without a
  // push. Both leave the blob unset rather than empty.
  if (!q.is_null(1)) l.blob = q.text(1);
  return l;
}

std::optional<bool> Store::device_role(const std::string& account, const std::string& group_id,
                                       const std::string& device_id) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT is_primary FROM devices WHERE account = ?1 AND group_id = ?2 AND device_id = ?3");
  q.bind(1, account).bind(2, group_id).bind(3, device_id);
  // Nothing means not registered and false means registered but not primary, so test the optional
  // before its value.
  if (!q.step()) return std::nullopt;
  return q.int64(0) != 0;
}

std::vector<Device> Store::devices(const std::string& account, const std::string& group_id) {
  std::lock_guard lock(mutex_);
  Stmt q(db_, "SELECT device_id, is_primary FROM devices WHERE account = ?1 AND group_id = ?2 ORDER BY device_id");
  q.bind(1, account).bind(2, group_id);
  std::vector<Device> out;
  while (q.step()) out.push_back({q.text(0), q.int64(1) != 0});
  return out;
}

Generation Store::init(const std::string& account, const std::string& device_id, const std::string& new_group_id,
                       bool& created) {
  std::lock_guard lock(mutex_);
  Tx tx(db_);
  Generation g;
  created = false;
  {
    // The block finalises this query, which may still stand on a row, before the writes begin.
    Stmt q(db_, "SELECT group_id, version, blob IS NOT NULL FROM generations WHERE account = ?1");
    q.bind(1, account);
    if (q.step()) {
      g.group_id = q.text(0);
      g.version = q.int64(1);
      g.has_blob = q.int64(2) != 0;
    } else {
      created = true;
      g.group_id = new_group_id;
    }
  }
  if (created) {
    Stmt ins(db_, "INSERT INTO generations (account, group_id, version, blob) VALUES (?1, ?2, 0, NULL)");
    ins.bind(1, account).bind(2, g.group_id);
    ins.step();
  }
  // A device already registered keeps its role; the creator is the primary.
  Stmt dev(db_, "INSERT OR IGNORE INTO devices (account, group_id, device_id, is_primary) VALUES (?1, ?2, ?3, ?4)");
  // The first device is stored with 1 and later ones with 0. If the first calls again, its row is
  // kept and it stays primary.
  dev.bind(1, account).bind(2, g.group_id).bind(3, device_id).bind(4, std::int64_t(created ? 1 : 0));
  dev.step();
  tx.commit();
  return g;
}

PushResult Store::push(const std::string& account, const std::string& group_id, std::int64_t base,
                       const std::string& blob, std::int64_t& current) {
  std::lock_guard lock(mutex_);
  Tx tx(db_);
  {
    Stmt q(db_, "SELECT version FROM generations WHERE account = ?1 AND group_id = ?2");
    q.bind(1, account).bind(2, group_id);
    current = q.step() ? q.int64(0) : 0;
  }
  // Leaving here rolls back and reports the stored version. If two devices push on base 4, the
  // first makes version 5 and the second gets a conflict with `current` 5.
  if (current != base) return PushResult::conflict;
  Stmt up(db_, "UPDATE generations SET version = ?3, blob = ?4 WHERE account = ?1 AND group_id = ?2");
  up.bind(1, account).bind(2, group_id).bind(3, base + 1).bind_kept(4, blob);
  up.step();
  tx.commit();
  current = base + 1;
  return PushResult::accepted;
}

void Store::set_primary(const std::string& account, const std::string& group_id, const std::string& device_id) {
  std::lock_guard lock(mutex_);
  Tx tx(db_);
  // One UPDATE gives the target 1 and the others 0, so there is no moment with two primaries.
  Stmt up(db_, "UPDATE devices SET is_primary = (device_id = ?3) WHERE account = ?1 AND group_id = ?2");
  up.bind(1, account).bind(2, group_id).bind(3, device_id);
  up.step();
  tx.commit();
}

void Store::forget(const std::string& account, const std::string& group_id, const std::string& device_id) {
  std::lock_guard lock(mutex_);
  // A single statement is atomic by itself and needs no Tx. A missing row is no error, and the
  // role is not looked at: handle refuses the primary beforehand.
  Stmt del(db_, "DELETE FROM devices WHERE account = ?1 AND group_id = ?2 AND device_id = ?3");
  del.bind(1, account).bind(2, group_id).bind(3, device_id);
  del.step();
}

void Store::terminate(const std::string& account, const std::string& group_id) {
  std::lock_guard lock(mutex_);
  // The tables are not linked by a foreign key, so both deletes are made here, in one transaction.
  // The next init then starts a new generation at version 0.
  Tx tx(db_);
  {
    Stmt del(db_, "DELETE FROM devices WHERE account = ?1 AND group_id = ?2");
    del.bind(1, account).bind(2, group_id);
    del.step();
  }
  {
    Stmt del(db_, "DELETE FROM generations WHERE account = ?1 AND group_id = ?2");
    del.bind(1, account).bind(2, group_id);
    del.step();
  }
  tx.commit();
}

}  // namespace relay
