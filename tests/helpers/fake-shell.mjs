// An in-memory stand-in for the host bridge (window.__SHELL__) for page tests:
// the file service over a Map of files in the data folder, the secret service
// over a fake keyring, and an opener that records what it was asked to open.
//
//   const shell = createFakeShell({ files: { '.deviceid': '...' } });
//   shell.install(window);          // window.__SHELL__ = shell.bridge
//   shell.files                     // Map path -> text (data-folder paths as given, absolute paths as given)
//   shell.calls                     // [{ op, path, append? }] of every file operation, in call order
//   shell.failNext(n, { op, match, message })
//                                   // the next n file operations (of op, and for which
//                                   // match(call) holds, when given) reject
//   shell.hold('readTextFile')      // calls of that operation wait; returns release()
//   shell.hold('rename', match)     // only those for which match(call) holds
//   shell.dropFolder('backups')     // the folder and its files go, as removed outside the program
//   shell.keyring.available = false // protect and unprotect reject
//   shell.keyring.dropKey()         // data protected so far can no longer be unprotected
//   shell.opened                    // URLs passed to opener.openUrl
//   shell.openerError = 'text'      // openUrl rejects with that text
//   shell.mtimes                    // Map path -> modification time in ms, set by the test
//                                   // or, with a clock, by every write; fs.stat reports it
//                                   // (null when there is none)
//   createFakeShell({ clock })      // clock() -> ms: writes stamp their files with it
//   createFakeShell({ largeWrites: true })
//                                   // fs.writeLargeTextFile too, the host's direct write
//                                   // for large texts (recorded as its own operation)
//
// Every operation returns a promise and rejects with an Error carrying a
// host-like text, as the real bridge does.

const APP_DATA = 'AppData';
const PROTECTED_PREFIX = 'fake-protected:';

export function createFakeShell({
  files = {},
  dataFolder = true,
  services = ['fs', 'secret', 'opener'],
  clock = null,
  mtimes = {},
  largeWrites = false,
} = {}) {
  const state = {
    files: new Map(Object.entries(files)),
    folders: new Set(dataFolder ? [''] : []),
    calls: [],
    failures: [],
    holds: new Map(),
    opened: [],
    openerError: null,
    mtimes: new Map(Object.entries(mtimes)),
  };
  const stamp = (k) => {
    if (clock) state.mtimes.set(k, clock());
  };
  // Moves or copies a file's modification time with its content.
  const carry = (from, to, move) => {
    if (state.mtimes.has(from)) state.mtimes.set(to, state.mtimes.get(from));
    else state.mtimes.delete(to);
    if (move && from !== to) state.mtimes.delete(from);
  };

  let keyId = 1;
  const keyring = {
    available: true,
    dropKey() {
      keyId += 1;
    },
    // The protected form the fake keyring gives for text, for building fixtures.
    protectNow(text) {
      return `${PROTECTED_PREFIX}${keyId}:${Buffer.from(text, 'utf8').toString('base64')}`;
    },
  };

  function key(path, baseDir) {
    if (typeof path !== 'string') throw new Error('path must be a string');
    if (baseDir === APP_DATA) return path;
    if (baseDir !== undefined) throw new Error(`unknown base directory: ${baseDir}`);
    if (!path.startsWith('/')) throw new Error(`relative path without a base directory: ${path}`);
    return path;
  }

  function parentExists(k) {
    const slash = k.lastIndexOf('/');
    return state.folders.has(slash < 0 ? '' : k.slice(0, slash)) || k.startsWith('/');
  }

  // Runs one file operation: recorded, then possibly held or failed.
  async function fileOp(op, path, body, extra) {
    const call = { op, path, ...extra };
    state.calls.push(call);
    const hold = state.holds.get(op);
    if (hold && (!hold.match || hold.match(call))) await hold.promise;
    const i = state.failures.findIndex((f) => (!f.op || f.op === op) && (!f.match || f.match(call)));
    if (i >= 0) {
      const f = state.failures[i];
      f.left -= 1;
      if (f.left <= 0) state.failures.splice(i, 1);
      throw new Error(f.message);
    }
    return body();
  }

  const fs = {
    BaseDirectory: Object.freeze({ AppData: APP_DATA }),
    exists: (path, { baseDir } = {}) => fileOp('exists', path, () => {
      const k = key(path, baseDir);
      return state.files.has(k) || state.folders.has(k);
    }),
    mkdir: (path, { baseDir, recursive } = {}) => fileOp('mkdir', path, () => {
      const k = key(path, baseDir);
      if (state.folders.has(k)) {
        if (!recursive) throw new Error(`folder exists: ${path}`);
        return;
      }
      if (k !== '' && !parentExists(k) && !recursive) throw new Error(`no such folder: ${path}`);
      state.folders.add('');
      const parts = k.split('/');
      for (let n = 1; n <= parts.length; n++) state.folders.add(parts.slice(0, n).join('/'));
    }),
    readTextFile: (path, { baseDir } = {}) => fileOp('readTextFile', path, () => {
      const k = key(path, baseDir);
      if (!state.files.has(k)) throw new Error(`No such file or directory: ${path}`);
      return state.files.get(k);
    }),
    writeTextFile: (path, text, { baseDir, append, ownerOnly } = {}) => fileOp('writeTextFile', path, () => {
      const k = key(path, baseDir);
      if (typeof text !== 'string') throw new Error('text must be a string');
      if (!parentExists(k)) throw new Error(`No such file or directory: ${path}`);
      state.files.set(k, append && state.files.has(k) ? state.files.get(k) + text : text);
      stamp(k);
    }, { append: Boolean(append), ...(ownerOnly ? { ownerOnly: true } : {}) }),
    // Bytes, kept as they were written.
    writeFile: (path, bytes, { baseDir, ownerOnly } = {}) => fileOp('writeFile', path, () => {
      const k = key(path, baseDir);
      if (!ArrayBuffer.isView(bytes)) throw new Error('bytes must be a typed array');
      if (!parentExists(k)) throw new Error(`No such file or directory: ${path}`);
      state.files.set(k, Uint8Array.from(bytes));
      stamp(k);
    }, ownerOnly ? { ownerOnly: true } : {}),
    remove: (path, { baseDir } = {}) => fileOp('remove', path, () => {
      const k = key(path, baseDir);
      if (!state.files.delete(k)) throw new Error(`No such file or directory: ${path}`);
      state.mtimes.delete(k);
    }),
    rename: (oldPath, newPath, { oldPathBaseDir, newPathBaseDir } = {}) => fileOp('rename', oldPath, () => {
      const from = key(oldPath, oldPathBaseDir);
      const to = key(newPath, newPathBaseDir);
      if (!state.files.has(from)) throw new Error(`No such file or directory: ${oldPath}`);
      if (!parentExists(to)) throw new Error(`No such file or directory: ${newPath}`);
      state.files.set(to, state.files.get(from));
      carry(from, to, true);
      if (from !== to) state.files.delete(from);
    }),
    // A second name for a file, replacing the target; as on disk, both names
    // keep the content the file had (writers here always replace whole files).
    link: (oldPath, newPath, { oldPathBaseDir, newPathBaseDir } = {}) => fileOp('link', oldPath, () => {
      const from = key(oldPath, oldPathBaseDir);
      const to = key(newPath, newPathBaseDir);
      if (!state.files.has(from)) throw new Error(`No such file or directory: ${oldPath}`);
      if (!parentExists(to)) throw new Error(`No such file or directory: ${newPath}`);
      state.files.set(to, state.files.get(from));
      carry(from, to, false);
    }, { to: newPath }),
    readDir: (path, { baseDir } = {}) => fileOp('readDir', path, () => {
      const k = key(path, baseDir);
      if (!state.folders.has(k)) throw new Error(`No such file or directory: ${path}`);
      const prefix = k === '' ? '' : k + '/';
      const out = [];
      for (const f of state.files.keys()) {
        if (f.startsWith(prefix) && !f.slice(prefix.length).includes('/') && !f.startsWith('/')) {
          out.push({ name: f.slice(prefix.length), isFile: true, isDirectory: false });
        }
      }
      for (const d of state.folders) {
        if (d !== k && d.startsWith(prefix) && !d.slice(prefix.length).includes('/')) {
          out.push({ name: d.slice(prefix.length), isFile: false, isDirectory: true });
        }
      }
      return out;
    }),
    stat: (path, { baseDir } = {}) => fileOp('stat', path, () => {
      const k = key(path, baseDir);
      const isFile = state.files.has(k);
      if (!isFile && !state.folders.has(k)) throw new Error(`No such file or directory: ${path}`);
      const ms = state.mtimes.get(k);
      return {
        size: isFile ? Buffer.byteLength(state.files.get(k), 'utf8') : 0,
        mtime: ms === undefined ? null : new Date(ms),
        isFile,
        isDirectory: !isFile,
      };
    }),
  };

  if (largeWrites) {
    fs.writeLargeTextFile = (path, text, { baseDir, ownerOnly } = {}) => fileOp('writeLargeTextFile', path, () => {
      const k = key(path, baseDir);
      if (typeof text !== 'string') throw new Error('text must be a string');
      if (!parentExists(k)) throw new Error(`No such file or directory: ${path}`);
      state.files.set(k, text);
      stamp(k);
    }, ownerOnly ? { ownerOnly: true } : {});
  }

  const secret = {
    protect: async (text) => {
      if (!keyring.available) throw new Error('the desktop keyring is not available');
      if (typeof text !== 'string') throw new Error('text must be a string');
      return keyring.protectNow(text);
    },
    unprotect: async (data) => {
      if (!keyring.available) throw new Error('the desktop keyring is not available');
      const m = typeof data === 'string' && /^fake-protected:(\d+):([A-Za-z0-9+/=]*)$/.exec(data);
      if (!m) throw new Error('not protected data');
      if (Number(m[1]) !== keyId) throw new Error('the key is not in the keyring');
      return Buffer.from(m[2], 'base64').toString('utf8');
    },
  };

  const opener = {
    openUrl: async (url) => {
      state.opened.push(url);
      if (state.openerError) throw new Error(state.openerError);
    },
  };

  const all = { fs, secret, opener };
  const bridge = {};
  for (const name of services) bridge[name] = all[name];

  return {
    bridge,
    keyring,
    get files() { return state.files; },
    get calls() { return state.calls; },
    get opened() { return state.opened; },
    get mtimes() { return state.mtimes; },
    get openerError() { return state.openerError; },
    set openerError(text) { state.openerError = text; },
    install(window) {
      window.__SHELL__ = bridge;
      return this;
    },
    failNext(n, { op, match, message = 'Input/output error (os error 5)' } = {}) {
      state.failures.push({ op, match, left: n, message });
    },
    hold(op, match = null) {
      let release;
      const promise = new Promise((r) => { release = r; });
      state.holds.set(op, { promise, match });
      return () => {
        state.holds.delete(op);
        release();
      };
    },
    // Removes a folder of the data folder and the files in it, as a user
    // would outside the program.
    dropFolder(path) {
      for (const k of [...state.files.keys()]) if (k.startsWith(path + '/')) state.files.delete(k);
      for (const d of [...state.folders]) if (d === path || d.startsWith(path + '/')) state.folders.delete(d);
    },
    // The file operations of one kind on one path, e.g. count('writeTextFile', '.devkey').
    count(op, path) {
      return state.calls.filter((c) => c.op === op && (path === undefined || c.path === path)).length;
    },
  };
}
