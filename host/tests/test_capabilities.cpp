/*
 * Pins down which window may call which command, and on which paths and addresses. Each allow list
 * test resolves the default capabilities into a list; most then run a table of calls through
 * check_call, with folder paths for the scope variables and, where writing matters, the paths
 * picked in a dialog. Reading is allowed across a wider area than changing files, and the tables
 * keep the two apart. The last tests cover trimming the list to the commands on offer, and the
 * glob matchers for labels and paths.
 */
#include <gtest/gtest.h>

#include "core/capabilities.hpp"
#include "core/glob.hpp"
#include "core/picked_paths.hpp"

namespace tarnel {
namespace {

// The program's two folders lie inside HOME, so a path in them is also in the home folder, but not
// the other way round. DESKTOP is empty, as for a folder the system does not have.
ScopeVars test_vars() {
  ScopeVars v;
  v.folders = {{"APPDATA", "/home/u/.local/share/com.brumhollow.tarnel"},
               {"APPLOCALDATA", "/home/u/.local/state/com.brumhollow.tarnel"},
               {"HOME", "/home/u"},
               {"DESKTOP", ""}};
  return v;
}

struct Call {
  const char* command;
  const char* label;
  // Just the arguments that are checked against a scope, in order: one path for a write, source
  // and target for a rename, none for a command without a scope.
  std::vector<std::string> args;
  bool allowed;
};

TEST(AllowList, GrantsEachCommandToItsWindowsOnly) {
  const AllowList list = resolve_allow_list(default_capabilities());
  const auto vars = test_vars();
  // The labels probe the edges of the window patterns. "print-preview-*" needs the dash, so
  // "print-preview" passes for app.version only because it is granted in its own right, while
  // "print-previewX" and "main2" match nothing.
  const std::vector<Call> calls = {
      {"process.relaunch", "main", {}, true},
      {"process.relaunch", "print-preview-1734250000000-1", {}, false},
      {"process.exit", "print-preview-batch", {}, false},
      {"is_store_build", "main", {}, true},
      {"is_store_build", "print-preview-1734250000000-2", {}, true},
      {"is_store_build", "print-preview-batch", {}, true},
      {"is_store_build", "stranger", {}, false},
      // The updater is the main window's alone.
      {"updater.check", "main", {}, true},
      {"updater.download_and_install", "main", {}, true},
      {"updater.check", "print-preview-1734250000000-1", {}, false},
      {"updater.download_and_install", "print-preview-batch", {}, false},
      {"updater.install", "print-preview", {}, false},
      {"app.version", "main", {}, true},
      {"app.version", "print-preview-batch", {}, true},
      {"app.version", "print-preview", {}, true},
      {"app.version", "print-preview-", {}, true},
      {"app.version", "print-previewX", {}, false},
      {"app.version", "main2", {}, false},
      {"app.version", "", {}, false},
      {"dialog.save", "print-preview-9-9", {}, true},
      {"dialog.ask", "main", {}, false},
      {"dialog.confirm", "main", {}, false},
      {"event.emit_to", "print-preview-batch", {}, true},
      {"window.create", "print-preview-batch", {}, true},
      {"no.such", "main", {}, false},
      {"", "main", {}, false},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.label);
    const auto r = check_call(list, c.command, c.label, c.args, vars);
    EXPECT_EQ(r.allowed, c.allowed) << r.error;
    if (!c.allowed) {
      // A refusal has to say something, because this text is what the caller gets to see.
      EXPECT_FALSE(r.error.empty());
    }
  }
}

TEST(AllowList, ChecksScopedArgumentsAgainstGrantAndServiceScopes) {
  const AllowList list = resolve_allow_list(default_capabilities());
  const auto vars = test_vars();
  const std::string data = "/home/u/.local/share/com.brumhollow.tarnel";
  // All scoped arguments must pass: the rename onto /etc/passwd is refused although its source is
  // fine. "/home/uv/x.csv" begins with the same letters as "/home/u" but is not inside it. A
  // folder itself is in scope, not just what it holds, as mkdir on the data folder shows. For
  // addresses the scheme counts, so http is refused on a host where https is allowed.
  const std::vector<Call> calls = {
      {"fs.write_text_file", "main", {data + "/vault.json"}, true},
      {"fs.write_text_file", "print-preview-1-1", {data + "/backups/tarnel-20261215-0900.tbk"}, true},
      {"fs.mkdir", "main", {data}, true},
      {"fs.rename", "main", {data + "/vault.json.tmp-1", data + "/vault.json"}, true},
      {"fs.rename", "main", {data + "/vault.json", "/etc/passwd"}, false},
      {"fs.remove", "main", {"/usr/lib/tarnel"}, false},
      {"fs.read_text_file", "main", {"/home/u/Documents/x.csv"}, true},
      {"fs.read_text_file", "main", {"/home/uv/x.csv"}, false},
      {"opener.open_url", "main", {"https://example.org/a"}, true},
      {"opener.open_url", "print-preview-1-1", {"mailto:a@b.ch"}, true},
      {"opener.open_url", "main", {"tel:+41000000000"}, true},
      {"opener.open_url", "main", {"file:///home/u"}, false},
      {"opener.open_url", "main", {"javascript:alert(1)"}, false},
      {"opener.open_path", "main", {"/home/u/Documents"}, true},
      {"opener.open_path", "main", {"/etc"}, false},
      {"http.fetch", "main", {"https://api.bexio.com/3.0/contacts"}, true},
      {"http.fetch", "main", {"http://api.bexio.com/3.0/contacts"}, false},
      {"http.fetch", "main", {"https://example.org/"}, false},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.args.empty() ? "" : c.args.back()));
    const auto r = check_call(list, c.command, c.label, c.args, vars);
    EXPECT_EQ(r.allowed, c.allowed) << r.error;
  }
}

TEST(AllowList, TheBatchWindowWritesBytesOnlyWhereTheUserPicked) {
  const AllowList list = resolve_allow_list(default_capabilities());
  const auto vars = test_vars();
  PickedPaths picked;
  // A picked folder covers the files directly in it; the row with "sub" shows that it does not
  // reach further down.
  picked.add_folder("/home/u/Fatture 2026");
  // Lies outside the home folder: a pick can open a place that the scopes alone would refuse.
  picked.add_folder("/media/usb/pdf");
  const std::string data = "/home/u/.local/share/com.brumhollow.tarnel";
  const std::vector<Call> calls = {
      {"fs.write_file", "print-preview-batch", {"/home/u/Fatture 2026/Fattura F-1.pdf"}, true},
      {"fs.write_file", "print-preview-batch", {"/media/usb/pdf/Fattura F-1.pdf"}, true},
      {"fs.write_file", "print-preview-batch", {data + "/x.bin"}, true},
      // Inside the file scope, but not picked: refused for this window.
      {"fs.write_file", "print-preview-batch", {"/home/u/Documents/Fattura F-1.pdf"}, false},
      {"fs.write_file", "print-preview-batch", {"/home/u/Fatture 2026/sub/Fattura F-1.pdf"}, false},
      {"fs.write_file", "print-preview-batch", {"/home/u/.bashrc"}, false},
      // Text too: the same window may not write a start-up file of the shell.
      {"fs.write_text_file", "print-preview-batch", {"/home/u/.bashrc"}, false},
      {"fs.write_text_file", "print-preview-batch", {"/home/u/Documents/x.txt"}, false},
      // Reading keeps the file scope; the program's folders stay writable.
      {"fs.read_text_file", "print-preview-batch", {data + "/vault.json"}, true},
      {"fs.read_text_file", "print-preview-batch", {"/home/u/Documents/x.csv"}, true},
      {"fs.write_text_file", "print-preview-batch", {data + "/vault.json"}, true},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.label + " " + c.args.back());
    // The picks are passed as an optional pointer; leaving it out, as the last check of this test
    // does, counts as nothing picked.
    const auto r = check_call(list, c.command, c.label, c.args, vars, &picked);
    EXPECT_EQ(r.allowed, c.allowed) << r.error;
  }
  // Without any picked folder, nothing outside the program's folders.
  EXPECT_FALSE(check_call(list, "fs.write_file", "print-preview-batch", {"/home/u/Fatture 2026/a.pdf"}, vars).allowed);
}

// Writes of every window reach the program's own folders and the paths
// picked in a dialog only; the rest of the home folder is read, never changed.
TEST(AllowList, EveryWindowChangesFilesOnlyInTheProgramsFoldersAndWhereTheUserPicked) {
  const AllowList list = resolve_allow_list(default_capabilities());
  const auto vars = test_vars();
  PickedPaths picked;
  // A picked file opens that one path and not its folder, so "other.pdf" beside it stays refused.
  picked.add_file("/home/u/Documents/Fattura F-1.pdf");
  picked.add_folder("/media/usb/pdf");
  const std::string data = "/home/u/.local/share/com.brumhollow.tarnel";
  // The second of the program's own folders, which must be writable just like the data folder.
  const std::string local = "/home/u/.local/state/com.brumhollow.tarnel";
  // A pick lets a window write content and nothing else, so remove, rename and link on the same
  // picked paths are refused. A rename changes its source too, which is why moving .bashrc into
  // the data folder is refused although the target is allowed.
  const std::vector<Call> calls = {
      {"fs.write_text_file", "main", {data + "/vault.json.tmp-abcdefgh"}, true},
      {"fs.write_text_file", "main", {local + "/x.txt"}, true},
      {"fs.mkdir", "main", {data}, true},
      {"fs.mkdir", "main", {data + "/backups"}, true},
      {"fs.rename", "main", {data + "/vault.json.tmp-1", data + "/vault.json"}, true},
      {"fs.link", "main", {data + "/vault.json", data + "/vault.json.bak"}, true},
      {"fs.remove", "print-preview-1-1", {data + "/backups/old.tbk"}, true},
      // Picked in a dialog: written, never removed, renamed or linked over.
      {"fs.write_file", "main", {"/home/u/Documents/Fattura F-1.pdf"}, true},
      {"fs.write_text_file", "print-preview-1-1", {"/media/usb/pdf/clients.csv"}, true},
      {"fs.remove", "main", {"/home/u/Documents/Fattura F-1.pdf"}, false},
      {"fs.rename", "main", {data + "/vault.json", "/home/u/Documents/Fattura F-1.pdf"}, false},
      {"fs.link", "main", {data + "/vault.json", "/media/usb/pdf/v.json"}, false},
      // Inside the home folder but not the program's and not picked.
      {"fs.write_text_file", "main", {"/home/u/.bashrc"}, false},
      {"fs.write_text_file", "print-preview-1-1", {"/home/u/.profile"}, false},
      {"fs.write_file", "main", {"/home/u/.config/autostart/x.desktop"}, false},
      {"fs.write_text_file", "main", {"/home/u/Documents/other.pdf"}, false},
      {"fs.mkdir", "main", {"/home/u/.config/autostart"}, false},
      {"fs.remove", "main", {"/home/u/Documents/x.csv"}, false},
      {"fs.rename", "main", {"/home/u/.bashrc", data + "/x"}, false},
      // Reading and looking keep the file scope.
      {"fs.read_text_file", "main", {"/home/u/Documents/x.csv"}, true},
      {"fs.exists", "print-preview-1-1", {"/home/u/Documents/x.csv"}, true},
      {"fs.read_dir", "main", {"/home/u/Documents"}, true},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.label + " " + c.args.back());
    const auto r = check_call(list, c.command, c.label, c.args, vars, &picked);
    EXPECT_EQ(r.allowed, c.allowed) << r.error;
  }
}

TEST(AllowList, AFolderWithoutAPathAllowsNothing) {
  const AllowList list = resolve_allow_list(default_capabilities());
  ScopeVars vars;
  vars.folders = {{"DESKTOP", ""}};
  EXPECT_FALSE(check_call(list, "fs.exists", "main", {"/anything"}, vars).allowed);
  EXPECT_FALSE(check_call(list, "fs.exists", "main", {"/"}, vars).allowed);
}

TEST(AllowList, ResolvesTheGrantedCommands) {
  const AllowList list = resolve_allow_list(default_capabilities());
  // Counts the commands with no window pattern that fits an ordinary preview window. Granting one
  // more command to the main window alone changes this number, so widening or narrowing the
  // capabilities has to be matched here on purpose.
  std::size_t main_only = 0;
  for (const auto& [cmd, grants] : list.commands) {
    bool preview = false;
    for (const auto& g : grants) {
      // Tries each pattern on a sample label; one match in one grant is enough to take the command
      // out of the count.
      for (const auto& w : g.windows) preview = preview || glob_match(w, "print-preview-1-1");
    }
    if (!preview) ++main_only;
  }
  EXPECT_EQ(main_only, 7u);  // process exit and relaunch, the four updater commands, clearing the local storage
}

TEST(AllowList, KeepsOnlyOfferedCommands) {
  AllowList list = resolve_allow_list(default_capabilities());
  // The main window already holds a grant for this command, so it now has two, and dropping the
  // command must remove both.
  list.commands["updater.check"].push_back(ResolvedGrant{{"main"}, ScopeKind::none, {}});
  keep_offered_commands(list, {"is_store_build", "fs.write_file", "app.version"});
  std::vector<std::string> left;
  for (const auto& [cmd, grants] : list.commands) left.push_back(cmd);
  EXPECT_EQ(left, (std::vector<std::string>{"app.version", "fs.write_file", "is_store_build"}));
  // The list of commands that may write to picked paths is trimmed along with the grants, so it
  // names no command that is no longer offered.
  EXPECT_EQ(list.picked_writes, std::vector<std::string>{"fs.write_file"});
  // The first test allows this same call, so the refusal here comes from the trimming.
  EXPECT_FALSE(check_call(list, "updater.check", "main", {}, test_vars()).allowed);
}

TEST(Glob, MatchesLabelsAndPaths) {
  // In glob_match the star stands for any run of characters, including none and including slashes,
  // and the pattern must cover the whole text: "main " with its trailing space does not match
  // "main".
  EXPECT_TRUE(glob_match("print-preview-*", "print-preview-batch"));
  EXPECT_TRUE(glob_match("print-preview-*", "print-preview-"));
  EXPECT_FALSE(glob_match("print-preview-*", "print-preview"));
  EXPECT_TRUE(glob_match("https://*", "https://a/b/c"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_FALSE(glob_match("main", "main "));

  EXPECT_TRUE(path_glob_match("/d/**", "/d/a"));
  EXPECT_TRUE(path_glob_match("/d/**", "/d/a/b"));
  EXPECT_FALSE(path_glob_match("/d/**", "/d"));
  EXPECT_FALSE(path_glob_match("/d/**", "/dx/a"));
  EXPECT_TRUE(path_glob_match("/d/*", "/d/a"));
  EXPECT_FALSE(path_glob_match("/d/*", "/d/a/b"));
  EXPECT_TRUE(path_glob_match("/d/*.pdf", "/d/x.pdf"));
}

}  // namespace
}  // namespace tarnel
