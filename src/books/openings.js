// The opening balances: the lenient amount helpers, the draft edited in the
// chart tab (state._opDraft {date, balances as typed}) and its save into
// state.openings {date, balances debit-positive, in cents, never 0}.
//
// Typing into the openings card never redraws it: the handlers change the
// draft and patch the chips, the buttons and the unsaved marker in place,
// so that the input keeps its focus.

import { daysInMonth, isCalendarDate } from '../base/primitives.js';
import { _coreAmountDigits, _corePad, attr, escapeHtml, fmtMoney, fmtMoneySigned } from '../core/helpers.js';
import { _pageRender, _pageToast } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { t } from '../shell/i18n.js';
import { confirmDialog } from '../shell/modals.js';
import { _accIsObject, _accNumberText, _accWriteField, accEngine } from './accounts.js';
import { _accLockConfirm, accPeriodLocked } from './journal.js';

// ---- amounts as typed

// A number read leniently from what a user types: apostrophes and blanks
// group digits, whichever of point and comma comes last is the decimal
// separator, and the minus sign the program prints (U+2212) is a minus;
// 0 when unreadable.
export function _parseAmount(v) {
  let s = v === undefined || v === null ? '' : String(v);
  s = s.replace(/['\u2019\s\u00a0\u2007\u202f]/g, '').replace(/\u2212/g, '-');
  const hasPoint = s.includes('.');
  const hasComma = s.includes(',');
  if (hasPoint && hasComma) {
    if (s.lastIndexOf(',') > s.lastIndexOf('.')) s = s.replace(/\./g, '').replace(',', '.');
    else s = s.replace(/,/g, '');
  } else if (hasComma) {
    const parts = s.split(',');
    if (parts.length >= 2 && parts[0] !== '' && parts.slice(1).every((p) => p.length === 3)) s = parts.join('');
    else if (parts.length === 2) s = parts[0] + '.' + parts[1];
    else s = parts.join('');
  } else if (hasPoint) {
    const parts = s.split('.');
    if (parts.length >= 3 && parts.slice(1).every((p) => p.length === 3)) s = parts.join('');
  }
  const n = Number(s);
  return Number.isFinite(n) ? n : 0;
}

// An amount as an input shows it: "1'000'000.00", "-250.00"; empty for an
// empty or unreadable value; "0.00" only for a typed "0".
export function _fmtAmountInput(v) {
  if (v === undefined || v === null) return '';
  const text = String(v);
  if (text.trim() === '') return '';
  const n = _parseAmount(text);
  if (n === 0) return text === '0' ? '0.00' : '';
  const a = _coreAmountDigits(n);
  if (a.zero) return '0.00';
  return (n < 0 ? '-' : '') + a.text.replace(/\u2019/g, "'");
}

// ---- the draft

function _accJan1() {
  return new Date().getFullYear() + '-01-01';
}

// The draft of a state-like object, created from the stored openings on
// the first change.
function _accOpDraftOf(st) {
  if (_accIsObject(st._opDraft)) return st._opDraft;
  const op = _accIsObject(st.openings) ? st.openings : {};
  const balances = {};
  if (_accIsObject(op.balances)) {
    for (const [a, v] of Object.entries(op.balances)) {
      if (v !== undefined && v !== null) balances[a] = String(v);
    }
  }
  st._opDraft = { date: typeof op.date === 'string' && op.date !== '' ? op.date : _accJan1(), balances };
  return st._opDraft;
}

// The balances the card shows: the draft's texts, else the stored amounts.
export function _accOpShownBalances(st) {
  if (_accIsObject(st._opDraft)) return st._opDraft.balances || {};
  const op = st.openings;
  return _accIsObject(op) && _accIsObject(op.balances) ? op.balances : {};
}

// The date the card shows: the draft's, the stored one, else 1 January.
export function _accOpShownDate(st) {
  if (_accIsObject(st._opDraft) && st._opDraft.date) return st._opDraft.date;
  const op = st.openings;
  if (_accIsObject(op) && typeof op.date === 'string' && op.date !== '') return op.date;
  return _accJan1();
}

function _accDraftOpeningData(st, number, value) {
  const d = _accOpDraftOf(st);
  const key = _accNumberText(number);
  const text = value === undefined || value === null ? '' : String(value);
  if (text.trim() === '') delete d.balances[key];
  else d.balances[key] = text;
}

// Whether the draft differs from the stored openings: another date, or an
// amount that reads differently from the stored one.
export function _accOpeningsUnsaved(st) {
  const d = st._opDraft;
  if (!_accIsObject(d)) return false;
  const op = _accIsObject(st.openings) ? st.openings : {};
  const savedDate = typeof op.date === 'string' && op.date !== '' ? op.date : _accJan1();
  if ((d.date || _accJan1()) !== savedDate) return true;
  const saved = _accIsObject(op.balances) ? op.balances : {};
  const typed = _accIsObject(d.balances) ? d.balances : {};
  const cents = (v) => Math.round(_parseAmount(v) * 100);
  const accounts = new Set([...Object.keys(saved), ...Object.keys(typed)]);
  return [...accounts].some((a) => cents(typed[a]) !== cents(saved[a]));
}

// Sets the draft date from the three selects' values, the day clamped to
// the month; returns the date.
export function _accDraftOpeningDateData(st, y, m, d) {
  const year = parseInt(y, 10);
  const month = Math.min(12, Math.max(1, parseInt(m, 10) || 1));
  const last = daysInMonth(year, month);
  const day = Math.min(last, Math.max(1, parseInt(d, 10) || 1));
  const iso = _corePad(year, 4) + '-' + _corePad(month, 2) + '-' + _corePad(day, 2);
  _accOpDraftOf(st).date = iso;
  return iso;
}

// { assets, liabilities, diff } of a set of balances: readable, non-zero
// amounts on accounts with a balance-sheet position, assets positive and
// liabilities and equity negative.
export function _accOpeningSums(balances, eng) {
  let assets = 0;
  let liabilities = 0;
  for (const [a, v] of Object.entries(balances || {})) {
    const n = _parseAmount(v);
    if (n === 0 || !eng.bilancioPosition(a)) continue;
    if (n > 0) assets += n;
    else liabilities += n;
  }
  assets = eng.round2(assets);
  liabilities = eng.round2(liabilities);
  return { assets, liabilities, diff: eng.round2(assets + liabilities) };
}

// The equity account that takes the difference, or null.
export function _accEquityAccount(st) {
  const numbers = (Array.isArray(st.accounts) ? st.accounts : []).filter(Boolean).map((a) => _accNumberText(a.number));
  const present = new Set(numbers);
  const patriziato = !!(st.config && st.config.accountingMode === 'patriziato');
  for (const n of patriziato ? ['2990', '2999'] : ['2800', '2970', '2900']) if (present.has(n)) return n;
  return numbers.find((n) => /^2[89]\d\d$/.test(n)) || null;
}

// Posts the draft's difference to the equity account. Returns the account,
// or null when nothing was to be done.
function _accBalanceOpeningsData(st, eng) {
  const equity = _accEquityAccount(st);
  if (!equity) return null;
  const sums = _accOpeningSums(_accOpShownBalances(st), eng);
  if (sums.diff === 0) return null;
  const d = _accOpDraftOf(st);
  d.balances[equity] = String(eng.round2(_parseAmount(d.balances[equity]) - sums.diff));
  return equity;
}

// The balances to store from the draft: { balances, dropped } with the
// accounts without a balance-sheet position that were left out.
function _accCleanOpenings(st, eng) {
  const d = _accIsObject(st._opDraft) ? st._opDraft : { balances: {} };
  const chart = new Set((Array.isArray(st.accounts) ? st.accounts : []).filter(Boolean).map((a) => _accNumberText(a.number)));
  const balances = {};
  const dropped = [];
  for (const [a, v] of Object.entries(d.balances || {})) {
    if (!chart.has(a)) continue;
    if (v === undefined || v === null || String(v).trim() === '') continue;
    const n = _parseAmount(v);
    if (n === 0) continue;
    if (!eng.bilancioPosition(a)) {
      dropped.push(a);
      continue;
    }
    balances[a] = eng.round2(n);
  }
  dropped.sort();
  return { balances, dropped };
}

// Stores the openings with fresh field clocks and drops the draft.
function _accCommitOpeningsData(st, date, balances) {
  const op = _accIsObject(st.openings) ? st.openings : {};
  st.openings = op;
  _accWriteField(st, 'openings', op, 'date', date);
  _accWriteField(st, 'openings', op, 'balances', balances);
  st._opDraft = null;
}

// ---- handlers

export function accDraftOpening(number, value) {
  _accDraftOpeningData(state, number, value);
  _accPatchOpeningsCard();
}

export function accDraftOpeningDateParts() {
  const get = (id) => document.getElementById(id);
  const day = get('acc-op-day');
  const month = get('acc-op-month');
  const year = get('acc-op-year');
  if (!day || !month || !year) return;
  const iso = _accDraftOpeningDateData(state, year.value, month.value, day.value);
  day.value = String(Number(iso.slice(8, 10)));
  _accPatchOpeningsCard();
}

export function accBalanceOpenings() {
  const eng = accEngine();
  if (!eng) return;
  const account = _accBalanceOpeningsData(state, eng);
  if (!account) return;
  _pageRender();
  _pageToast(t('acc.openings_balanced', { acc: account }), 'ok');
}

export function accSaveOpenings(opts) {
  const eng = accEngine();
  if (!eng || !_accIsObject(state._opDraft)) return;
  const o = opts || {};
  const date = state._opDraft.date || _accJan1();
  if (!isCalendarDate(date)) {
    _pageToast(t('acc.err_date_invalid'), 'err');
    return;
  }
  const { balances, dropped } = _accCleanOpenings(state, eng);
  if (dropped.length && !o.droppedShown) _pageToast(t('acc.openings_result_dropped', { accs: dropped.join(', ') }), 'info');
  const again = (more) => accSaveOpenings({ ...o, droppedShown: true, ...more });
  if (!o.lockConfirmed && accPeriodLocked(date)) {
    _accLockConfirm(() => again({ lockConfirmed: true }));
    return;
  }
  const diff = _accOpeningSums(balances, eng).diff;
  if (!o.unbalancedConfirmed && Object.keys(balances).length > 0 && diff !== 0) {
    confirmDialog(
      t('acc.openings_save_anyway', { diff: fmtMoney(diff) }) + ' ' + t('acc.openings_reminder'),
      () => again({ lockConfirmed: true, unbalancedConfirmed: true }),
      { danger: false },
    );
    return;
  }
  _accCommitOpeningsData(state, date, balances);
  saveState();
  _pageToast(t('acc.openings_saved'), 'ok');
  _pageRender();
}

export function accCancelOpenings() {
  state._opDraft = null;
  _pageRender();
}

// Reformats an opening input when the user leaves it.
export function _accOpeningBlur(inp) {
  inp.value = _fmtAmountInput(inp.value);
}

// ---- the card's figures

// The chips: assets, liabilities and equity, the difference and, when the
// difference is not 0 and an equity account exists, the balance button.
export function _accOpeningChipsHtml(st, eng) {
  const sums = _accOpeningSums(_accOpShownBalances(st), eng);
  const equity = _accEquityAccount(st);
  const chip = (label, value, cls) =>
    `<span class="acc-chip${cls ? ' ' + cls : ''}"><span class="acc-chip-label">` +
    `${escapeHtml(label)}</span> <span class="tabular">${escapeHtml(value)}</span></span>`;
  let out =
    chip(t('acc.bs_attivo'), fmtMoney(sums.assets), '') +
    chip(t('acc.bs_passivo'), fmtMoney(-sums.liabilities), '') +
    chip(t('acc.openings_diff'), fmtMoneySigned(sums.diff), sums.diff === 0 ? 'acc-chip-ok' : 'acc-chip-bad');
  if (sums.diff !== 0 && equity) {
    out +=
      `<button type="button" class="btn btn-ghost btn-sm" onclick="accBalanceOpenings()"` +
      ` title="${attr(t('acc.openings_balance_help', { acc: equity }))}">${escapeHtml(t('acc.openings_balance_btn'))}</button>`;
  }
  return out;
}

// Brings the chips, the marker and the buttons of the card up to date.
function _accPatchOpeningsCard() {
  const eng = accEngine();
  const chips = document.getElementById('acc-op-chips');
  if (eng && chips) chips.innerHTML = _accOpeningChipsHtml(state, eng);
  const dirty = _accIsObject(state._opDraft);
  const marker = document.getElementById('acc-op-dirty');
  if (marker) marker.hidden = !dirty;
  for (const id of ['acc-op-cancel', 'acc-op-save']) {
    const b = document.getElementById(id);
    if (b) b.disabled = !dirty;
  }
}
