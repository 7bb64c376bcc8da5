// The company's signing key pair (ECDSA P-256, kept as JWKs): making it,
// wrapping its private half under this installation's machine key, the
// takeover of older plain keys and of the key the sync shares, and the key
// backup file.
//
// The machine key is a random 256-bit secret of this installation. In the
// desktop host it rests in the data folder only as the host's secret
// service (the desktop keyring) protected it; in a plain browser, which has
// no such service, it lives in local storage. A vault or a backup that carries `bizKeyEnc` therefore
// opens nowhere else: on another computer, or after the secret is lost, the
// user is asked before a new pair takes the old one's place.

import { DownloadCancelled, downloadBlob } from '../core/helpers.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { t } from '../shell/i18n.js';
import { askConfirm, toast } from '../shell/modals.js';
import { render } from '../shell/render.js';
import { SEAL_ECDSA, SEAL_SIGN_ALG, _sealB64, _sealFromB64, _sealImportVerifier, _sealSubtle, _sealUtf8 } from './seal-codec.js';

const SEAL_MACHINE_FILE = '.sealkey';
const SEAL_MACHINE_STORAGE_KEY = 'tarnel-v2:sealKey';
// Standard Base64 of exactly 32 bytes.
const _SEAL_SECRET_PATTERN = /^[A-Za-z0-9+/]{43}=$/;
const SEAL_BACKUP_ITER = 600000;
const SEAL_BACKUP_NOTE = 'Anyone with this file can sign documents as the issuer. Keep it as safe as your password manager.';
const SEAL_PASSPHRASE_MIN = 8;

function _sealRandom(n) {
  return window.crypto.getRandomValues(new Uint8Array(n));
}

// ---- the machine key

function _sealShell() {
  return typeof window !== 'undefined' ? window.__SHELL__ || null : null;
}

function _sealMachineUnavailable(cause) {
  const err = new Error('machine key unavailable: the desktop keyring cannot be used');
  err.code = 'machine_key_unavailable';
  if (cause !== undefined) err.cause = cause;
  return err;
}

function _sealSecretOf(text) {
  return typeof text === 'string' && _SEAL_SECRET_PATTERN.test(text) ? text : null;
}

// The secret in the host: the protected file, made on first use. A file
// whose content the keyring no longer opens gives way to a new secret (the
// stored key then reads as from another computer); a keyring out of reach
// fails before anything is written.
async function _sealHostSecret(shell) {
  const fs = shell.fs;
  const secret = shell.secret;
  if (!fs || !fs.BaseDirectory || !secret || typeof secret.protect !== 'function' || typeof secret.unprotect !== 'function') {
    throw _sealMachineUnavailable();
  }
  const baseDir = fs.BaseDirectory.AppData;
  if (await fs.exists(SEAL_MACHINE_FILE, { baseDir })) {
    const stored = await fs.readTextFile(SEAL_MACHINE_FILE, { baseDir });
    let opened = null;
    try {
      opened = await secret.unprotect(stored);
    } catch (_) {
      // Locked out or the keyring lost its key: protecting the new secret
      // below tells the two apart.
    }
    const found = _sealSecretOf(opened);
    if (found) return found;
  }
  const fresh = _sealB64(_sealRandom(32));
  let sealed;
  try {
    sealed = await secret.protect(fresh);
  } catch (e) {
    throw _sealMachineUnavailable(e);
  }
  if (typeof sealed !== 'string' || sealed === '') throw _sealMachineUnavailable();
  await fs.mkdir('', { baseDir, recursive: true });
  await fs.writeTextFile(SEAL_MACHINE_FILE, sealed, { baseDir });
  return fresh;
}

function _sealBrowserSecret() {
  const found = _sealSecretOf(window.localStorage.getItem(SEAL_MACHINE_STORAGE_KEY));
  if (found) return found;
  const fresh = _sealB64(_sealRandom(32));
  window.localStorage.setItem(SEAL_MACHINE_STORAGE_KEY, fresh);
  return fresh;
}

let _sealMachinePending = null;

// The machine key, read once per page: concurrent seals share one read, so
// that two of them never make two different secrets.
export function _machineKey() {
  if (!_sealMachinePending) {
    _sealMachinePending = (async () => {
      // A page without the host's secret service (a plain browser) keeps the
      // secret in local storage; the host always offers the service.
      const shell = _sealShell();
      const secret = shell && shell.secret ? await _sealHostSecret(shell) : _sealBrowserSecret();
      return _sealSubtle().importKey('raw', _sealFromB64(secret), { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
    })();
    _sealMachinePending.catch(() => {
      _sealMachinePending = null;
    });
  }
  return _sealMachinePending;
}

export async function _encryptKey(privJwk) {
  const key = await _machineKey();
  const iv = _sealRandom(12);
  const ct = await _sealSubtle().encrypt({ name: 'AES-GCM', iv }, key, _sealUtf8(JSON.stringify(privJwk)));
  return 'v1:' + _sealB64(iv) + ':' + _sealB64(new Uint8Array(ct));
}

export async function _decryptKey(enc) {
  if (typeof enc !== 'string' || !enc.startsWith('v1:')) throw new Error('bizKeyEnc format mismatch');
  const parts = enc.slice(3).split(':');
  if (parts.length !== 2) throw new Error('bizKeyEnc format mismatch');
  const key = await _machineKey();
  const plain = await _sealSubtle().decrypt({ name: 'AES-GCM', iv: _sealFromB64(parts[0]) }, key, _sealFromB64(parts[1]));
  return JSON.parse(new TextDecoder().decode(plain));
}

// ---- the pair

export async function generateKey() {
  const subtle = _sealSubtle();
  const pair = await subtle.generateKey(SEAL_ECDSA, true, ['sign', 'verify']);
  return { priv: await subtle.exportKey('jwk', pair.privateKey), pub: await subtle.exportKey('jwk', pair.publicKey) };
}

function _sealImportSigner(privJwk) {
  const { kty, crv, x, y, d } = privJwk || {};
  return _sealSubtle().importKey('jwk', { kty, crv, x, y, d }, SEAL_ECDSA, false, ['sign']);
}

// Raw r‖s signature (64 bytes) over the UTF-8 bytes of `text` or over bytes.
export async function _sealSign(privJwk, data) {
  const key = await _sealImportSigner(privJwk);
  const bytes = typeof data === 'string' ? _sealUtf8(data) : data;
  return new Uint8Array(await _sealSubtle().sign(SEAL_SIGN_ALG, key, bytes));
}

// True when the public key verifies what the private key signs: a backup
// whose halves belong to different pairs would make every seal fail.
async function _sealPairMatches(privJwk, pubJwk) {
  const probe = _sealRandom(32);
  const sig = await _sealSign(privJwk, probe);
  const key = await _sealImportVerifier(pubJwk);
  return _sealSubtle().verify(SEAL_SIGN_ALG, key, sig, probe);
}

// The public key of a JWK (its curve point only), or null.
function _sealPublicJwk(jwk) {
  if (!jwk || typeof jwk !== 'object' || typeof jwk.x !== 'string' || typeof jwk.y !== 'string' || !jwk.x || !jwk.y) return null;
  return { kty: 'EC', crv: 'P-256', x: jwk.x, y: jwk.y };
}

// The company's earlier public keys: every key it signed with before the
// current one, oldest first, in config.bizPubKeysEarlier. The list only
// grows, so that a document sealed before a key change (a new computer, an
// imported key, the key the sync shares) is still known as the company's.
export function earlierKeys(config) {
  const list = config && Array.isArray(config.bizPubKeysEarlier) ? config.bizPubKeysEarlier : [];
  return list.map(_sealPublicJwk).filter(Boolean);
}

// Adds `pub` to the earlier keys unless it is the current key or listed.
function _sealKeepEarlierKey(config, pub) {
  const key = _sealPublicJwk(pub);
  if (!config || !key) return;
  const cur = _sealPublicJwk(config.bizPubKey);
  if (cur && cur.x === key.x && cur.y === key.y) return;
  const list = Array.isArray(config.bizPubKeysEarlier) ? config.bizPubKeysEarlier : [];
  if (list.some((k) => k && k.x === key.x && k.y === key.y)) return;
  config.bizPubKeysEarlier = [...list, key];
}

// Keeps what the configuration `before` knew of the company's keys (its
// earlier keys and the one it signed with) among the earlier keys of
// `config`, which replaces it.
export function keepEarlierKeys(config, before) {
  if (!config || !before) return;
  for (const k of [...earlierKeys(before), before.bizPubKey]) _sealKeepEarlierKey(config, k);
}

// Puts a new key pair in place, the key it replaces kept among the earlier
// ones.
function _sealSetPair(config, enc, pub) {
  const before = config.bizPubKey;
  config.bizKeyEnc = enc;
  config.bizPubKey = pub;
  delete config.bizKey;
  _sealKeepEarlierKey(config, before);
}

// Makes sure the configuration holds a key pair; the caller saves.
export async function ensureKey(config) {
  if (!config) return;
  const shared = config._syncSeal;
  if (shared && shared.priv && shared.pub) {
    // The company key that the sync shares wins on every device.
    if (!config.bizPubKey || JSON.stringify(config.bizPubKey) !== JSON.stringify(shared.pub)) {
      try {
        const enc = await _encryptKey(shared.priv);
        _sealSetPair(config, enc, shared.pub);
      } catch (e) {
        console.error('[seal] could not take over the shared company key', e);
      }
    }
    return;
  }
  if ((config.bizKey || config.bizKeyEnc) && config.bizPubKey) return;
  const pair = await generateKey();
  const enc = await _encryptKey(pair.priv);
  _sealSetPair(config, enc, pair.pub);
}

function _sealAskMachineChange() {
  return new Promise((resolve) => {
    askConfirm({
      title: t('docseal.machine_change_title'),
      message: t('docseal.machine_change_body'),
      confirmLabel: t('common.continue'),
      danger: true,
      onConfirm: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}

// The recovery after a machine change, one at a time: every seal that finds
// the key unreadable while the question is open, or while the new pair is
// being made, waits for the same answer and gets the same new key.
let _sealRecovery = null;

function _sealRecover(config) {
  if (!_sealRecovery) {
    _sealRecovery = (async () => {
      if (!(await _sealAskMachineChange())) throw new Error('User cancelled machine key recovery');
      const pair = await generateKey();
      const enc = await _encryptKey(pair.priv);
      _sealSetPair(config, enc, pair.pub);
      try {
        await saveState();
      } catch (_) {
        // The save's own failure handling has spoken; the key is in state.
      }
      return pair.priv;
    })().finally(() => {
      _sealRecovery = null;
    });
  }
  return _sealRecovery;
}

export async function _getBizKey(config) {
  if (config && config.bizKeyEnc) {
    const enc = config.bizKeyEnc;
    try {
      return await _decryptKey(enc);
    } catch (e) {
      // Without the keyring no answer could help: asking would only make a
      // pair that cannot be stored either.
      if (e && e.code === 'machine_key_unavailable') throw e;
      console.warn('[seal] the signing key cannot be unwrapped on this computer', e);
    }
    // Another seal replaced the key while this one tried the old wrap.
    if (config.bizKeyEnc !== enc) return _getBizKey(config);
    return _sealRecover(config);
  }
  if (config && config.bizKey) {
    try {
      config.bizKeyEnc = await _encryptKey(config.bizKey);
      delete config.bizKey;
      saveState();
    } catch (e) {
      console.error('[seal] could not wrap the older plain signing key', e);
    }
    return config.bizKey ? config.bizKey : _decryptKey(config.bizKeyEnc);
  }
  throw new Error('No bizKey on config');
}

// ---- the key backup file

async function _sealPassphraseKey(passphrase, salt, iterations, usage) {
  const subtle = _sealSubtle();
  const base = await subtle.importKey('raw', _sealUtf8(passphrase), 'PBKDF2', false, ['deriveKey']);
  return subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, base, { name: 'AES-GCM', length: 256 }, false, [usage]);
}

// The backup file's text for the private key under `passphrase`.
async function _sealBackupText(config, privJwk, passphrase, now) {
  const salt = _sealRandom(16);
  const iv = _sealRandom(12);
  const key = await _sealPassphraseKey(passphrase, salt, SEAL_BACKUP_ITER, 'encrypt');
  const ct = await _sealSubtle().encrypt({ name: 'AES-GCM', iv }, key, _sealUtf8(JSON.stringify(privJwk)));
  const file = {
    version: 1,
    type: 'tarnel-bizkey',
    generatedAt: (now || new Date()).toISOString(),
    issuer: { name: config.name || '', vatNumber: config.vatNumber || '', email: config.email || '' },
    pubKey: config.bizPubKey,
    privateKeyEnc: { s: _sealB64(salt), i: _sealB64(iv), k: _sealB64(new Uint8Array(ct)) },
    kdf: { iter: SEAL_BACKUP_ITER },
    note: SEAL_BACKUP_NOTE,
  };
  return JSON.stringify(file, null, 2);
}

// The private JWK of a parsed backup file; a wrong passphrase throws.
async function _sealBackupPrivate(file, passphrase) {
  if (file.privateKey) return file.privateKey;
  const enc = file.privateKeyEnc || {};
  const iter = file.kdf && Number.isInteger(file.kdf.iter) && file.kdf.iter > 0 ? file.kdf.iter : SEAL_BACKUP_ITER;
  const key = await _sealPassphraseKey(String(passphrase || ''), _sealFromB64(enc.s), iter, 'decrypt');
  let plain;
  try {
    plain = await _sealSubtle().decrypt({ name: 'AES-GCM', iv: _sealFromB64(enc.i) }, key, _sealFromB64(enc.k));
  } catch (_) {
    throw new Error(t('seal.bizkey_pass_wrong'));
  }
  return JSON.parse(new TextDecoder().decode(plain));
}

// A parsed backup file when it has the members an import needs, else null.
function _sealBackupFile(text) {
  let file;
  try {
    file = JSON.parse(text);
  } catch (_) {
    return null;
  }
  if (!file || typeof file !== 'object' || file.type !== 'tarnel-bizkey' || !file.pubKey) return null;
  if (!file.privateKey && !file.privateKeyEnc) return null;
  return file;
}

function _sealLocalDate(d) {
  const p = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
}

function _sealAskPassphrase(options) {
  return new Promise((resolve) => {
    askConfirm({
      ...options,
      input: { type: 'password', placeholder: t('seal.bizkey_pass_placeholder') },
      onConfirm: (value) => resolve(value),
      onCancel: () => resolve(null),
    });
  });
}

export async function exportBizKey() {
  const config = state.config;
  if (!config) return;
  try {
    const priv = await _getBizKey(config);
    const pass = await _sealAskPassphrase({ title: t('seal.bizkey_export'), message: t('seal.bizkey_pass_prompt') });
    if (pass === null) return;
    if (String(pass).length < SEAL_PASSPHRASE_MIN) {
      toast(t('seal.bizkey_pass_short'), 'err');
      return;
    }
    const now = new Date();
    const text = await _sealBackupText(config, priv, pass, now);
    await downloadBlob(new Blob([text], { type: 'application/json' }), 'tarnel-bizkey-' + _sealLocalDate(now) + '.json', {
      ownerOnly: true,
    });
    toast(t('seal.bizkey_exported'), 'ok');
  } catch (e) {
    if (e instanceof DownloadCancelled) return;
    toast(t('seal.bizkey_export_failed') + ': ' + (e && e.message ? e.message : String(e)), 'err');
  }
}

function _sealReadFile(file) {
  if (typeof file.text === 'function') return file.text();
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error || new Error('read failed'));
    r.readAsText(file);
  });
}

// Replaces the pair with the one of a key backup file. Resolves once done
// (true when the key was replaced).
export async function onBizKeyFilePicked(ev) {
  const input = ev && ev.target;
  const file = input && input.files && input.files[0];
  if (!file) return false;
  let text;
  try {
    text = await _sealReadFile(file);
  } catch (_) {
    text = null;
  }
  try {
    input.value = '';
  } catch (_) {
    /* a read-only stand-in */
  }
  const parsed = text === null ? null : _sealBackupFile(text);
  if (!parsed) {
    toast(t('seal.bizkey_invalid'), 'err');
    return false;
  }
  const ask = {
    title: t('seal.bizkey_import_title'),
    message: t('seal.bizkey_import_warn'),
    confirmLabel: t('seal.bizkey_import_confirm'),
    danger: true,
  };
  let pass = '';
  if (parsed.privateKey) {
    const yes = await new Promise((resolve) => askConfirm({ ...ask, onConfirm: () => resolve(true), onCancel: () => resolve(false) }));
    if (!yes) return false;
  } else {
    pass = await _sealAskPassphrase(ask);
    if (pass === null) return false;
  }
  const config = state.config;
  try {
    if (!config) throw new Error('No configuration');
    const priv = await _sealBackupPrivate(parsed, pass);
    if (!(await _sealPairMatches(priv, parsed.pubKey))) throw new Error(t('seal.bizkey_pair_mismatch'));
    const enc = await _encryptKey(priv);
    _sealSetPair(config, enc, parsed.pubKey);
  } catch (e) {
    toast(t('seal.bizkey_invalid') + ': ' + (e && e.message ? e.message : String(e)), 'err');
    return false;
  }
  await saveState();
  toast(t('seal.bizkey_imported'), 'ok');
  render();
  return true;
}
