// Per-installation device identity, published as window.DeviceIdentity:
//   getDeviceId()             the installation's device id (32 lower-case hex), resolved once
//   getDeviceIdFull()         the id once resolved, else null
//   ensureDeviceWrapSecret()  the device wrap secret {wrapId, secret} from .devkey, made on first use
//   readDeviceWrapSecret()    the wrap secret once loaded, else null
//
// In the host the id lives in .deviceid in the data folder; in a plain browser
// in local storage. The wrap secret opens the vault on this installation
// without the password, so it is only ever written protected by the host's
// secret service (the desktop keyring); without that service there is none.
(function () {
  'use strict';

  const ID_FILE = '.deviceid';
  const ID_STORAGE_KEY = 'tarnel-v2:deviceId';
  const WRAP_FILE = '.devkey';
  const ID_PATTERN = /^[0-9a-f]{32}$/i;
  const WRAP_ID_PATTERN = /^[0-9a-f]{32}$/;
  // Standard Base64 of exactly 32 bytes.
  const SECRET_PATTERN = /^[A-Za-z0-9+/]{43}=$/;

  let deviceId = null;
  let deviceIdPending = null;
  let wrapSecret = null;
  let wrapSecretPending = null;

  // The host's file service when it offers every operation named, else null.
  function fileService(ops) {
    const shell = window.__SHELL__;
    const fs = shell && shell.fs;
    if (!fs || !fs.BaseDirectory || fs.BaseDirectory.AppData === undefined) return null;
    for (const op of ops) {
      if (typeof fs[op] !== 'function') return null;
    }
    return fs;
  }

  function secretService() {
    const shell = window.__SHELL__;
    const secret = shell && shell.secret;
    if (!secret || typeof secret.protect !== 'function' || typeof secret.unprotect !== 'function') return null;
    return secret;
  }

  function randomBytes(n) {
    return window.crypto.getRandomValues(new Uint8Array(n));
  }

  function randomHex(n) {
    let hex = '';
    for (const b of randomBytes(n)) hex += b.toString(16).padStart(2, '0');
    return hex;
  }

  function randomBase64(n) {
    let bin = '';
    for (const b of randomBytes(n)) bin += String.fromCharCode(b);
    return window.btoa(bin);
  }

  // ---- device id

  async function deviceIdFromFile(fs) {
    const baseDir = fs.BaseDirectory.AppData;
    if (await fs.exists(ID_FILE, { baseDir })) {
      // A file that is there but cannot be read is not replaced: that would
      // change the id of this installation. The caller may try again.
      const text = await fs.readTextFile(ID_FILE, { baseDir });
      if (typeof text === 'string' && ID_PATTERN.test(text)) return text.toLowerCase();
    }
    const id = randomHex(16);
    try {
      await fs.mkdir('', { baseDir, recursive: true });
      await fs.writeTextFile(ID_FILE, id, { baseDir });
    } catch (e) {
      // The id still serves this page; the next start makes another.
      console.warn('[device-identity] could not keep the device id:', e);
    }
    return id;
  }

  function deviceIdFromStorage() {
    let stored = null;
    try {
      stored = window.localStorage.getItem(ID_STORAGE_KEY);
    } catch (_) {
      // Storage blocked: the id lasts for this page only.
    }
    if (typeof stored === 'string' && ID_PATTERN.test(stored)) return stored.toLowerCase();
    const id = randomHex(16);
    try {
      window.localStorage.setItem(ID_STORAGE_KEY, id);
    } catch (_) {
      // As above.
    }
    return id;
  }

  function getDeviceId() {
    if (deviceId) return Promise.resolve(deviceId);
    if (!deviceIdPending) {
      const fs = fileService(['exists', 'readTextFile', 'writeTextFile', 'mkdir']);
      deviceIdPending = (async () => (fs ? deviceIdFromFile(fs) : deviceIdFromStorage()))().then(
        (id) => {
          deviceId = id;
          deviceIdPending = null;
          return id;
        },
        (e) => {
          deviceIdPending = null;
          throw e;
        },
      );
    }
    return deviceIdPending;
  }

  function getDeviceIdFull() {
    return deviceId;
  }

  // ---- device wrap secret

  function secretUnavailable(cause) {
    const err = new Error('device wrap secret unavailable: the desktop keyring cannot be used');
    err.code = 'device_secret_unavailable';
    if (cause !== undefined) err.cause = cause;
    return err;
  }

  // The pair held in JSON text, or null when the text is not a valid pair.
  function parsePair(text) {
    if (typeof text !== 'string') return null;
    let value;
    try {
      value = JSON.parse(text);
    } catch (_) {
      return null;
    }
    if (!value || typeof value !== 'object') return null;
    const { wrapId, secret } = value;
    if (typeof wrapId !== 'string' || !WRAP_ID_PATTERN.test(wrapId)) return null;
    if (typeof secret !== 'string' || !SECRET_PATTERN.test(secret)) return null;
    return Object.freeze({ wrapId, secret });
  }

  // Writes the pair protected. A failing protect means the keyring cannot be
  // used right now; then nothing is written.
  async function storePair(fs, secretSvc, pair) {
    let sealed;
    try {
      sealed = await secretSvc.protect(JSON.stringify({ wrapId: pair.wrapId, secret: pair.secret }));
    } catch (e) {
      throw secretUnavailable(e);
    }
    if (typeof sealed !== 'string' || sealed === '') throw secretUnavailable();
    const baseDir = fs.BaseDirectory.AppData;
    await fs.mkdir('', { baseDir, recursive: true });
    await fs.writeTextFile(WRAP_FILE, sealed, { baseDir });
  }

  async function loadWrapSecret() {
    const fs = fileService(['exists', 'readTextFile', 'writeTextFile', 'mkdir']);
    const secretSvc = secretService();
    if (!fs || !secretSvc) throw secretUnavailable();
    const baseDir = fs.BaseDirectory.AppData;
    if (await fs.exists(WRAP_FILE, { baseDir })) {
      const text = await fs.readTextFile(WRAP_FILE, { baseDir });
      const plain = parsePair(text);
      if (plain) {
        // Left in the clear (by hand or an older copy): protect it now.
        await storePair(fs, secretSvc, plain);
        return plain;
      }
      let opened = null;
      try {
        opened = await secretSvc.unprotect(text);
      } catch (_) {
        // Either the keyring is out of reach or it no longer holds the key.
        // The new pair below tells them apart: protecting it fails in the
        // first case, and the file is left alone.
      }
      const pair = parsePair(opened);
      if (pair) return pair;
    }
    // No pair, or one that can never be opened again: make a new one. The
    // vault then opens with the password and gets a wrap for the new pair.
    const pair = Object.freeze({ wrapId: randomHex(16), secret: randomBase64(32) });
    await storePair(fs, secretSvc, pair);
    return pair;
  }

  function ensureDeviceWrapSecret() {
    if (wrapSecret) return Promise.resolve(wrapSecret);
    if (!wrapSecretPending) {
      wrapSecretPending = loadWrapSecret().then(
        (pair) => {
          wrapSecret = pair;
          wrapSecretPending = null;
          return pair;
        },
        (e) => {
          wrapSecretPending = null;
          throw e;
        },
      );
    }
    return wrapSecretPending;
  }

  function readDeviceWrapSecret() {
    return wrapSecret;
  }

  window.DeviceIdentity = {
    getDeviceId,
    getDeviceIdFull,
    ensureDeviceWrapSecret,
    readDeviceWrapSecret,
  };

  // Resolve the id now, so that it is there before the first record is made.
  getDeviceId().catch((e) => {
    console.warn('[device-identity] device id not resolved:', e);
  });
})();
