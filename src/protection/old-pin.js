// The screen lock with a PIN that earlier versions offered. It never
// encrypted anything, and this version has no such lock; but a vault whose
// profile still has it switched on was locked by its user, and the lock must
// not fall away without a word. Such a vault opens on this screen: the old
// PIN once, then a password (which encrypts the data and locks the program)
// or, said plainly, going on without protection. Only then are the old
// fields dropped. A vault that is encrypted already is locked by its
// password, and the old fields are left as they are.

import { attr, escapeHtml } from '../core/helpers.js';
import { _pageRender, _pageT, _pageToast } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { lucide, tarnelWordmark } from '../shell/brand.js';
import { t } from '../shell/i18n.js';
import { registerShellScreen } from '../shell/render.js';
import { _fieldValue, _newPasswordProblem, _pwField, turnProtectionOn } from './password.js';
import { _lockMarkInvalid } from './lock.js';

// The digests an earlier version may have kept of the PIN, with the length
// of each in bytes.
const _OLD_PIN_DIGESTS = Object.freeze([
  ['SHA-256', 32],
  ['SHA-1', 20],
  ['SHA-512', 64],
]);

// True when the profile of a plain vault still has the old lock on.
function oldPinLockOn(config) {
  return Boolean(config && config.lockEnabled === true && typeof config.lockPinHash === 'string' && config.lockPinHash.trim() !== '');
}

// The bytes of a stored digest written in hexadecimal or Base64 (either
// alphabet), or null.
function _oldPinBytes(text) {
  if (/^[0-9a-f]+$/i.test(text) && text.length % 2 === 0) {
    return Uint8Array.from(text.match(/../g), (h) => parseInt(h, 16));
  }
  if (/^[A-Za-z0-9+/_-]+={0,2}$/.test(text)) {
    try {
      const bin = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
      return Uint8Array.from(bin, (c) => c.charCodeAt(0));
    } catch (_) {
      return null;
    }
  }
  return null;
}

// How the stored PIN can be checked: { digests, bytes, salt } for a digest
// (an optional name of the digest in front, an optional salt before it), or
// { plain } for a PIN kept as it was typed; null for a form this version
// cannot check.
function _oldPinForm(stored) {
  const text = String(stored || '').trim();
  if (/^\d{4,12}$/.test(text)) return { plain: text };
  let rest = text;
  let names = _OLD_PIN_DIGESTS.map(([name]) => name);
  const named = /^sha-?(1|256|512)[:$]/i.exec(rest);
  if (named) {
    names = ['SHA-' + named[1]];
    rest = rest.slice(named[0].length);
  }
  const parts = rest.split(/[:$]/);
  if (parts.length > 2 || parts.some((p) => p === '')) return null;
  const bytes = _oldPinBytes(parts[parts.length - 1]);
  if (!bytes) return null;
  const digests = _OLD_PIN_DIGESTS.filter(([name, size]) => names.includes(name) && size === bytes.length).map(([name]) => name);
  if (!digests.length) return null;
  return { digests, bytes, salt: parts.length === 2 ? parts[0] : null };
}

function _oldPinSame(a, b) {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a[i] ^ b[i];
  return diff === 0;
}

// Whether `pin` is the PIN the stored text was made from: true or false,
// or null when the stored form is one this version cannot check.
export async function oldPinMatches(pin, stored) {
  const form = _oldPinForm(stored);
  if (!form) return null;
  if (form.plain !== undefined) return String(pin) === form.plain;
  const texts = form.salt === null ? [String(pin)] : [form.salt + pin, pin + form.salt];
  const enc = new TextEncoder();
  for (const name of form.digests) {
    for (const text of texts) {
      const got = new Uint8Array(await crypto.subtle.digest(name, enc.encode(text)));
      if (_oldPinSame(got, form.bytes)) return true;
    }
  }
  return false;
}

// At the start: a plain vault whose old lock is on opens on this screen,
// at the step for the PIN, or straight at the choice when the stored PIN
// is of a form that cannot be checked (the screen says so).
export function holdForOldPin() {
  state._oldPinLock = null;
  state._oldPinUnchecked = false;
  if (state.locked || state.isEncrypted || state._corruptDataDetected || !oldPinLockOn(state.config)) return false;
  const checkable = _oldPinForm(state.config.lockPinHash) !== null;
  state._oldPinLock = checkable ? 'pin' : 'choose';
  state._oldPinUnchecked = !checkable;
  return true;
}

let _oldPinBusy = false;

export async function onOldPinSubmit(ev) {
  if (ev) ev.preventDefault();
  const input = document.getElementById('old-pin');
  const pin = input ? input.value : '';
  if (!pin || _oldPinBusy || state._oldPinLock !== 'pin') return;
  _oldPinBusy = true;
  let ok = false;
  try {
    ok = (await oldPinMatches(pin, state.config && state.config.lockPinHash)) === true;
  } catch (e) {
    console.error('[old pin] the check failed', e);
  } finally {
    _oldPinBusy = false;
  }
  if (!ok) {
    _lockMarkInvalid(input);
    _pageToast(_pageT('oldpin.wrong'), 'err');
    return;
  }
  state._oldPinLock = 'choose';
  _pageRender();
}

// The old fields go, the choice made; they come back when it could not be
// carried out.
function _oldPinDrop() {
  const cfg = state.config;
  const before = { lockEnabled: cfg.lockEnabled, lockPinHash: cfg.lockPinHash };
  cfg.lockEnabled = false;
  cfg.lockPinHash = '';
  return () => Object.assign(cfg, before);
}

function _oldPinDone() {
  state._oldPinLock = null;
  state._oldPinUnchecked = false;
  _pageRender();
}

export async function onOldPinSetPassword(ev) {
  if (ev) ev.preventDefault();
  if (state._oldPinLock !== 'choose' || _oldPinBusy || !state.config) return;
  const pw = _fieldValue('oldpin-pw-new');
  const problem = _newPasswordProblem(pw, _fieldValue('oldpin-pw-confirm'));
  if (problem) {
    _pageToast(_pageT(problem), 'err');
    return;
  }
  _oldPinBusy = true;
  const restore = _oldPinDrop();
  let ok = false;
  try {
    ok = await turnProtectionOn(pw);
  } catch (e) {
    console.error('[old pin] protection failed', e);
  } finally {
    _oldPinBusy = false;
  }
  if (!ok) {
    restore();
    _pageToast(_pageT('common.save_failed'), 'err');
    return;
  }
  _oldPinDone();
  _pageToast(_pageT('sec.password_set'), 'ok');
}

export async function oldPinGoOnUnprotected() {
  if (state._oldPinLock !== 'choose' || _oldPinBusy || !state.config) return;
  _oldPinBusy = true;
  const restore = _oldPinDrop();
  let ok = false;
  try {
    ok = await saveState();
  } finally {
    _oldPinBusy = false;
  }
  if (!ok) {
    restore();
    _pageToast(_pageT('common.save_failed'), 'err');
    return;
  }
  _oldPinDone();
  _pageToast(_pageT('settings.data_unencrypted_warn'), 'warn');
}

function _oldPinStepPin() {
  return `<h1 id="lock-dialog-title" class="lock-title font-serif">${escapeHtml(t('oldpin.title'))}</h1>
<p class="lock-hint">${escapeHtml(t('oldpin.hint'))}</p>
<form id="oldpin-form" class="lock-form" onsubmit="onOldPinSubmit(event)" autocomplete="off">
<input id="old-pin" class="lock-input lock-masked" type="text" inputmode="numeric" placeholder="••••" autocomplete="off" autocapitalize="off" autocorrect="off" spellcheck="false" aria-label="${attr(t('oldpin.title'))}" autofocus>
<button type="submit" class="btn btn-ink lock-submit">${escapeHtml(t('oldpin.continue'))} →</button>
</form>`;
}

function _oldPinStepChoose() {
  const unchecked = state._oldPinUnchecked
    ? `<div class="prot-notice prot-notice-amber">${lucide('alertTriangle', 14)}<span>${escapeHtml(t('oldpin.unchecked'))}</span></div>`
    : '';
  return `<h1 id="lock-dialog-title" class="lock-title font-serif">${escapeHtml(t('oldpin.choose_title'))}</h1>
${unchecked}
<p class="lock-hint">${escapeHtml(t('oldpin.choose_body'))}</p>
<form id="oldpin-pw-form" class="oldpin-form" onsubmit="onOldPinSetPassword(event)" autocomplete="off">
${_pwField('oldpin-pw-new', 'sec.password_new', { meter: true, autofocus: true })}
${_pwField('oldpin-pw-confirm', 'sec.password_confirm')}
<button type="submit" class="btn btn-ink lock-submit">${escapeHtml(t('oldpin.set_password'))}</button>
</form>
<div class="oldpin-unprotected">
<p class="lock-note">${escapeHtml(t('oldpin.unprotected_warn'))}</p>
<button type="button" id="oldpin-unprotected" class="btn btn-ghost" onclick="oldPinGoOnUnprotected()">${escapeHtml(t('oldpin.go_unprotected'))}</button>
</div>`;
}

function renderOldPinScreen() {
  const step = state._oldPinLock === 'choose' ? 'choose' : 'pin';
  return `<div class="lock-screen">
<div class="lock-card oldpin-card" data-oldpin-step="${step}">
<div class="lock-brand">${tarnelWordmark(40)}</div>
<div class="lock-icon" aria-hidden="true">${lucide('lock', 18)}</div>
${step === 'choose' ? _oldPinStepChoose() : _oldPinStepPin()}
</div>
</div>`;
}

registerShellScreen('oldPin', { render: () => renderOldPinScreen() });
