// Small helpers that every screen and record writer uses: record ids that
// never collide between a user's devices, the deletion record the sync
// repeats on the other devices, the local wipe for leaving sync, and the
// one format for money, dates and text in markup. Cent rounding, clocks and
// the calendar check are shared primitives (src/base/primitives.js).
//
// None of them throws on bad input: ids always come back, the formatters
// return empty text or a zero amount, the date helpers fall back to today.

import { daysInMonth, isCalendarDate, nextHlc } from '../base/primitives.js';
import { _STATE_COLLECTIONS } from '../base/vault-schema.js';
import { _pageT, _pageText } from './page-calls.js';
import { state } from './state.js';

// The application state, or null while it does not exist (a window that
// loads these helpers without the state).
export function _coreState() {
  try {
    return state || null;
  } catch (_) {
    return null;
  }
}

// ---- ids

// Up to n random base-36 characters (fewer when the fraction has fewer).
function _coreRandom36(n) {
  return Math.random()
    .toString(36)
    .slice(2, 2 + n);
}

// A short random id: up to 8 random base-36 characters and the last 4 of
// the current time in base 36.
export function uid() {
  return _coreRandom36(8) + Date.now().toString(36).slice(-4);
}

// This installation's device id (32 lower-case hex digits), or empty text
// while it is not known.
export function _deviceIdPrefix() {
  try {
    const di = window.DeviceIdentity;
    if (!di || typeof di.getDeviceIdFull !== 'function') return '';
    const id = di.getDeviceIdFull();
    return typeof id === 'string' && /^[0-9a-f]{32}$/.test(id) ? id : '';
  } catch (_) {
    return '';
  }
}

// The id of a new record of any collection: the device id, a hyphen and
// uid(), so that ids made on two devices never collide.
export function uid2() {
  const dev = _deviceIdPrefix();
  return dev ? dev + '-' + uid() : uid();
}

// The id of a new stored journal entry. Stored entries are recognised by
// the leading "je-".
export function jeId() {
  const dev = _deviceIdPrefix();
  return 'je-' + (dev ? dev + '-' : '') + Date.now().toString(36) + '-' + _coreRandom36(5).padEnd(5, '0');
}

// ---- deletion record

// Records the deletion of a record while sync is on, so that the other
// devices delete it too. Call it before the record leaves its collection:
// its last clock is read from it. Without sync a deletion is purely local
// and nothing is recorded. Never throws; the deletion goes on regardless.
export function _recordTombstone(id, coll) {
  try {
    if (id === null || id === undefined || String(id) === '' || !coll) return;
    if (!_STATE_COLLECTIONS.includes(coll)) return;
    const st = _coreState();
    if (!st) return;
    const sync = st.config && st.config.sync;
    if (!sync || sync.enabled !== true) return;

    const key = String(id);
    const now = Date.now();
    const list = Array.isArray(st[coll]) ? st[coll] : [];
    const rec = list.find((r) => r && typeof r === 'object' && String(r.id) === key);
    const stamped = rec && rec._sync && rec._sync.rev;
    const prevRev = stamped ? String(rec._sync.rev) : now - 1 + '.0';

    // The deletion clock is strictly later than the record's last change,
    // even when that change carries a clock ahead of ours.
    const deleted = nextHlc(prevRev, now);

    if (!Array.isArray(st._tombstones)) st._tombstones = [];
    st._tombstones.push({
      id: key,
      coll,
      _sync: { rev: prevRev, by: _deviceIdPrefix() || 'local', deleted },
    });
  } catch (e) {
    console.warn('[sync] tombstone not recorded', e);
  }
}

// ---- money
// Cents are rounded by round2 (primitives).

// The amount to show: a number, or a text that is a plain decimal number;
// everything else (and NaN, infinities, -0) is 0.
export function _coreAmountValue(n) {
  let v = NaN;
  if (typeof n === 'number') v = n;
  else if (typeof n === 'string' && /^\s*[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?\s*$/i.test(n)) v = Number(n);
  return Number.isFinite(v) ? v : 0;
}

// |v| with exactly two decimals, rounded half away from zero on the
// shortest decimal form of v (what String(v) writes), integer digits
// grouped in threes by U+2019. Returns { text, zero }.
export function _coreAmountDigits(v) {
  const m = /^(\d+)(?:\.(\d+))?(?:e([+-]\d+))?$/.exec(String(Math.abs(v)));
  if (!m) return { text: '0.00', zero: true };
  const digits = m[1] + (m[2] || '');
  const point = m[1].length + (m[3] ? Number(m[3]) : 0);
  let intPart;
  let frac;
  if (point <= 0) {
    intPart = '0';
    frac = '0'.repeat(-point) + digits;
  } else if (point >= digits.length) {
    intPart = digits + '0'.repeat(point - digits.length);
    frac = '';
  } else {
    intPart = digits.slice(0, point);
    frac = digits.slice(point);
  }
  frac = frac.padEnd(3, '0');
  let cents = intPart + frac.slice(0, 2);
  if (frac.charCodeAt(2) >= 53 /* '5' */) cents = _coreIncrementDigits(cents);
  cents = cents.replace(/^0+(?=\d{3})/, '');
  const whole = cents.slice(0, -2);
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, '\u2019');
  return { text: grouped + '.' + cents.slice(-2), zero: /^0+$/.test(cents) };
}

// A decimal digit string plus one.
function _coreIncrementDigits(s) {
  const d = s.split('');
  let i = d.length - 1;
  while (i >= 0 && d[i] === '9') {
    d[i] = '0';
    i -= 1;
  }
  if (i < 0) d.unshift('1');
  else d[i] = String(Number(d[i]) + 1);
  return d.join('');
}

// The currency to show: the one given, else the configuration's, else CHF.
function _coreCurrency(cur) {
  if (typeof cur === 'string' && cur !== '') return cur;
  const st = _coreState();
  const c = st && st.config && st.config.currency;
  return typeof c === 'string' && c !== '' ? c : 'CHF';
}

// "CHF 1’081.00", "CHF -12.00". An amount that rounds to zero has no sign.
export function fmtMoney(n, cur) {
  try {
    const v = _coreAmountValue(n);
    const a = _coreAmountDigits(v);
    return _coreCurrency(cur) + ' ' + (v < 0 && !a.zero ? '-' : '') + a.text;
  } catch (_) {
    return 'CHF 0.00';
  }
}

// As fmtMoney, with a negative amount's minus sign (U+2212) before the
// currency: "−CHF 1’081.00". A document passes its own currency.
export function fmtMoneySigned(v, cur) {
  try {
    const x = _coreAmountValue(v);
    if (x < 0) {
      const a = _coreAmountDigits(x);
      if (!a.zero) return '\u2212' + _coreCurrency(cur) + ' ' + a.text;
    }
    return fmtMoney(x, cur);
  } catch (_) {
    return 'CHF 0.00';
  }
}

// ---- dates
// Records keep dates as "YYYY-MM-DD" text, local calendar dates compared as
// text. Arithmetic is on the calendar alone, so no daylight-saving change
// moves a date.

const _CORE_MONTHS_IT = ['gen', 'feb', 'mar', 'apr', 'mag', 'giu', 'lug', 'ago', 'set', 'ott', 'nov', 'dic'];

// { y, m, d } of a date text, or of a timestamp text by its local date;
// null when unreadable.
export function _coreDateParts(iso) {
  if (typeof iso !== 'string') return null;
  const s = iso.trim();
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:([T ])(\d{2}:\d{2}.*))?$/.exec(s);
  if (!m) return null;
  if (!isCalendarDate(s.slice(0, 10))) return null;
  const y = Number(m[1]);
  const mo = Number(m[2]);
  const d = Number(m[3]);
  if (!m[4]) return { y, m: mo, d };
  const t = Date.parse(m[1] + '-' + m[2] + '-' + m[3] + 'T' + m[5]);
  if (!Number.isFinite(t)) return null;
  const local = new Date(t);
  return { y: local.getFullYear(), m: local.getMonth() + 1, d: local.getDate() };
}

export function _corePad(n, width) {
  return String(n).padStart(width, '0');
}

function _coreIsoOf(y, m, d) {
  return _corePad(y, 4) + '-' + _corePad(m, 2) + '-' + _corePad(d, 2);
}

// The abbreviated name of month m (1 to 12) in the interface language.
function _coreMonthName(m) {
  const names = _pageText('months');
  if (Array.isArray(names) && typeof names[m - 1] === 'string') return names[m - 1];
  return _CORE_MONTHS_IT[m - 1];
}

// "05 mar 2026"; empty text for an empty or unreadable input.
export function fmtDate(iso) {
  const p = _coreDateParts(iso);
  if (!p) return '';
  return _corePad(p.d, 2) + ' ' + _coreMonthName(p.m) + ' ' + _corePad(p.y, 4);
}

// "05.03.2026"; empty text for an empty or unreadable input.
export function fmtDateNumeric(iso) {
  const p = _coreDateParts(iso);
  if (!p) return '';
  return _corePad(p.d, 2) + '.' + _corePad(p.m, 2) + '.' + _corePad(p.y, 4);
}

// Today's local calendar date.
export function todayISO() {
  const now = new Date();
  return _coreIsoOf(now.getFullYear(), now.getMonth() + 1, now.getDate());
}

// A day count as an integer; anything unreadable is 0.
function _coreCount(n) {
  const v = Number(n);
  return Number.isFinite(v) ? Math.trunc(v) : 0;
}

// The date `days` days after iso (before it for negative days).
export function addDays(iso, days) {
  const p = _coreDateParts(iso);
  if (!p) return todayISO();
  // Calendar arithmetic on a UTC date: UTC has no daylight saving.
  const dt = new Date(0);
  dt.setUTCFullYear(p.y, p.m - 1, p.d + _coreCount(days));
  return _coreIsoOf(dt.getUTCFullYear(), dt.getUTCMonth() + 1, dt.getUTCDate());
}

// The same day `months` months later, clamped to the end of the target
// month (31 January plus one month is the last day of February).
export function addMonths(iso, months) {
  const p = _coreDateParts(iso);
  if (!p) return todayISO();
  const total = p.y * 12 + (p.m - 1) + _coreCount(months);
  const y = Math.floor(total / 12);
  const m = total - y * 12 + 1;
  return _coreIsoOf(y, m, Math.min(p.d, daysInMonth(y, m)));
}

// ---- text for markup

const _CORE_HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Text safe inside markup. null and undefined give empty text.
export function escapeHtml(s) {
  if (s === null || s === undefined) return '';
  let text;
  try {
    text = String(s);
  } catch (_) {
    return '';
  }
  return text.replace(/[&<>"']/g, (c) => _CORE_HTML_ESCAPES[c]);
}

// escapeHtml, with every amount as fmtMoney writes it (CHF 1’030.00), every
// date as fmtDate writes it (16 dic 2026) and every word that holds a
// hyphen and a digit (a document number such as F-2026-0005 inside a
// description) kept whole on its line.
export function escapeKeepingNumbers(s) {
  return escapeHtml(s).replace(
    /[A-Z]{3} [\u2212-]?\d{1,3}(?:\u2019\d{3})*\.\d{2}|\b\d{1,2}\.? \p{L}{3,9}\.? \d{4}\b|\S*(?:\d\S*-|-\S*\d)\S*/gu,
    (w) => `<span class="num-whole">${w}</span>`,
  );
}

// Text safe inside a markup attribute value: escapeHtml and the backtick.
export function attr(s) {
  return escapeHtml(s).replace(/`/g, '&#96;');
}

// ---- saving a generated file

// What a save that the user cancelled throws; callers end without a word.
export class DownloadCancelled extends Error {
  constructor() {
    super('cancelled by user');
    this.name = 'DownloadCancelled';
  }
}

// The host's save dialog and binary write, or null in a plain browser.
function _hostFileSaver() {
  const shell = window.__SHELL__;
  const ok = shell && shell.dialog && typeof shell.dialog.save === 'function' && shell.fs && typeof shell.fs.writeFile === 'function';
  return ok ? shell : null;
}

const _DOWNLOAD_LINK_MS = 1000;

// Saves `blob` under a name the user chooses; true when done. Inside the host
// through its save dialog (one filter for the name's extension) and a binary
// write, whose failure reaches the caller; a dialog left without a path
// throws DownloadCancelled. In a plain browser the blob downloads under
// `filename`, where a cancellation cannot be seen. With `ownerOnly` (a file
// that holds a key or the books) the host makes the file the user's alone.
export async function downloadBlob(blob, filename, { ownerOnly = false } = {}) {
  const name = String(filename);
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  const shell = _hostFileSaver();
  if (shell) {
    const path = await shell.dialog.save({
      title: _pageT('common.save_as', 'Save as'),
      defaultPath: name,
      filters: ext ? [{ name: ext.toUpperCase(), extensions: [ext] }] : [],
    });
    if (!path) throw new DownloadCancelled();
    await shell.fs.writeFile(path, new Uint8Array(await blob.arrayBuffer()), { ownerOnly });
    return true;
  }
  browserDownload(blob, name);
  return true;
}

// The plain browser's download of `blob` under `name`: a hidden link to it,
// clicked, and released a moment later.
export function browserDownload(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  setTimeout(() => {
    a.remove();
    URL.revokeObjectURL(url);
  }, _DOWNLOAD_LINK_MS);
}

// ---- fields and the clipboard

// Gives the field `id` the focus with the caret at the end of its text, so
// that a box drawn anew goes on being typed into.
export function focusAtEnd(id) {
  const el = document.getElementById(id);
  if (!el) return;
  el.focus();
  const end = el.value.length;
  try {
    el.setSelectionRange(end, end);
  } catch (_) {
    // A field without a caret keeps the focus alone.
  }
}

// Copies `text` to the clipboard; true when it was taken. Where the clipboard
// interface is missing or refuses, a hidden text area and the copy command,
// the area emptied again at once (the text may be a secret).
export async function copyText(text) {
  const clip = navigator.clipboard;
  if (clip && typeof clip.writeText === 'function') {
    try {
      await clip.writeText(text);
      return true;
    } catch (_) {
      // The text area below.
    }
  }
  const ta = document.createElement('textarea');
  ta.value = text;
  ta.setAttribute('readonly', '');
  ta.style.position = 'fixed';
  ta.style.left = '-9999px';
  ta.style.opacity = '0';
  document.body.appendChild(ta);
  try {
    ta.select();
    return typeof document.execCommand === 'function' && document.execCommand('copy') === true;
  } catch (_) {
    return false;
  } finally {
    ta.value = '';
    ta.remove();
  }
}
