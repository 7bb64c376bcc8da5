// The journal on the page: the union of stored and derived entries, the
// registration numbers, the soft period lock, the typed-account resolver
// and the writers of stored entries (typed entries, expenses, reversals,
// edits and deletions).
//
// The forms' drafts are state._accEntry {date, doc, description, lines,
// _editId} and state._accSpesa {date, doc, desc, total, vat, account,
// paidBy}. A writer that finds a problem reports it by toast and on the
// form's error line (_accFormError(form, message, rows)), and leaves the
// draft as typed.

import { fmtDateNumeric, jeId, todayISO } from '../core/helpers.js';
import { _pageRender, _pageToast } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { t } from '../shell/i18n.js';
import { confirmDialog } from '../shell/modals.js';
import { rememberOpened } from '../shell/unsaved.js';
import { booksCalc, paymentBook } from '../money/settlement.js';
import { _accIsObject, _accLists, _accNumberText, _accRemoveAt, accEngine } from './accounts.js';

// The descriptions of derived entries in the interface language.
export function _drvLabels() {
  return { invoice: t('acc.drv_invoice'), creditNote: t('acc.drv_credit_note'), payment: t('acc.drv_payment') };
}

// The totals function of the books: the invoices' totals with their dated
// receipts, read against the invoices as they are now.
export function _accCalc() {
  return booksCalc(paymentBook(state.invoices, state.config));
}

// { entries, warnings }: every entry of the books in journal order, stored
// entries as copies. Empty while the engine has not loaded.
export function accAllEntries() {
  const eng = accEngine();
  if (!eng) return { entries: [], warnings: [] };
  return eng.allEntries(state, _accCalc(), _drvLabels());
}

// Debit-positive balances by account at the end of `asOf` (null: no
// limit), openings included; an empty map without the engine.
export function accAccountBalances(asOf) {
  const eng = accEngine();
  if (!eng) return {};
  return eng.accountBalances(accAllEntries().entries, state.openings, asOf === undefined ? null : asOf);
}

// ---- registration numbers

export function _accIsRegNumber(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

function _accMeta(st) {
  if (!_accIsObject(st.journalMeta)) st.journalMeta = { seq: 0, reg: {} };
  if (!_accIsObject(st.journalMeta.reg)) st.journalMeta.reg = {};
  if (!_accIsRegNumber(st.journalMeta.seq)) st.journalMeta.seq = 0;
  return st.journalMeta;
}

// The highest registration number ever issued: seq, every stored entry's
// number and every number of a derived entry.
function _accHighWater(st) {
  const meta = _accMeta(st);
  let top = meta.seq;
  if (Array.isArray(st.journal)) {
    for (const e of st.journal) if (e && _accIsRegNumber(e.n) && e.n > top) top = e.n;
  }
  for (const v of Object.values(meta.reg)) if (_accIsRegNumber(v) && v > top) top = v;
  return top;
}

// Issues the next registration number; numbers are never issued twice.
function _accNextRegNData(st) {
  const n = _accHighWater(st) + 1;
  _accMeta(st).seq = n;
  return n;
}

export function accNextRegN() {
  return _accNextRegNData(state);
}

// Numbers every entry of a chronological list (from accAllEntries) that has
// none yet, in list order; each entry gets its number in the display field
// _regN. Derived entries keep theirs in journalMeta.reg, stored entries in
// their own `n`. Returns true when a number was issued.
function _accAssignRegNumbersData(st, entries) {
  const meta = _accMeta(st);
  let stored = null;
  let next = null;
  for (const e of Array.isArray(entries) ? entries : []) {
    if (!e) continue;
    const id = e.id === undefined || e.id === null ? '' : String(e.id);
    const isDerived = id.startsWith('drv-');
    let n = !isDerived && _accIsRegNumber(e.n) ? e.n : null;
    if (n === null && Object.prototype.hasOwnProperty.call(meta.reg, id) && _accIsRegNumber(meta.reg[id])) n = meta.reg[id];
    if (n === null) {
      if (next === null) next = _accHighWater(st);
      next += 1;
      meta.seq = next;
      n = next;
      if (isDerived) {
        meta.reg[id] = n;
      } else {
        if (stored === null) stored = new Map((st.journal || []).filter(Boolean).map((x) => [String(x.id), x]));
        const rec = stored.get(id);
        if (rec) rec.n = n;
        e.n = n;
      }
    }
    e._regN = n;
  }
  return next !== null;
}

export function accAssignRegNumbers(entries) {
  if (_accAssignRegNumbersData(state, entries)) saveState();
  return entries;
}

// ---- period lock

// True when the date lies in the closed period (on or before accLockedUntil).
function _accPeriodLockedIn(config, date) {
  const lock = config && config.accLockedUntil;
  if (typeof lock !== 'string' || lock === '') return false;
  if (date === undefined || date === null || String(date) === '') return false;
  return String(date) <= lock;
}

export function accPeriodLocked(date) {
  return _accPeriodLockedIn(state.config, date);
}

// The closed-period question before a write: true when the write may go on
// now; otherwise the warning is shown and `rerun` runs after confirmation.
// The soft lock's question ("this period is closed, up to …"); the action
// runs only on confirmation.
export function _accLockConfirm(onConfirm) {
  const lock = state.config && state.config.accLockedUntil;
  confirmDialog(t('acc.period_locked_warn', { date: fmtDateNumeric(lock) || String(lock || '') }), onConfirm, { danger: false });
}

function _accConfirmUnlocked(date, rerun) {
  if (!accPeriodLocked(date)) return true;
  _accLockConfirm(rerun);
  return false;
}

export function accSetLock(date) {
  if (!state.config) return;
  const d = typeof date === 'string' && date !== '' ? date : null;
  state.config.accLockedUntil = d;
  saveState();
  _pageToast(d ? t('acc.period_lock_done', { date: fmtDateNumeric(d) || d }) : t('acc.period_unlock_done'), 'ok');
  _pageRender();
}

// ---- typed accounts

// The account number meant by what the user typed: the number itself, the
// number of a pasted suggestion ("1020 · Banca"), the one account whose
// name is the text or, failing that, starts with it (case ignored).
// Anything else comes back as typed, and validation reports it.
export function _accResolveAccount(typed, accounts) {
  const text = typed === undefined || typed === null ? '' : String(typed).trim();
  if (text === '') return '';
  const chart = (Array.isArray(accounts) ? accounts : state.accounts || []).filter(Boolean);
  const numbers = new Set(chart.map((a) => _accNumberText(a.number)));
  if (numbers.has(text)) return text;
  const pasted = /^(\d{3,5})\s*·/.exec(text);
  if (pasted && numbers.has(pasted[1])) return pasted[1];
  const lower = text.toLowerCase();
  const nameOf = (a) => _accNumberText(a.name).toLowerCase();
  const exact = chart.filter((a) => nameOf(a) === lower);
  if (exact.length === 1) return _accNumberText(exact[0].number);
  const prefix = chart.filter((a) => nameOf(a).startsWith(lower));
  if (prefix.length === 1) return _accNumberText(prefix[0].number);
  return text;
}

// ---- writing entries

export function _accNum(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

function _accHasAmount(v) {
  return _accNum(v) !== 0;
}

function _accNowIso() {
  return new Date().toISOString();
}

// The texts of the validation keys.
const _ACC_ERR_TEXT_KEYS = Object.freeze({
  entry_missing: 'acc.err_entry_missing',
  date_invalid: 'acc.err_date_invalid',
  lines_min_two: 'acc.err_lines_min_two',
  line_account_missing: 'acc.err_line_account_missing',
  line_account_unknown: 'acc.err_line_account_unknown',
  line_negative: 'acc.err_line_negative',
  line_both_sides: 'acc.err_line_both_sides',
  line_zero: 'acc.err_line_zero',
  unbalanced: 'acc.err_unbalanced',
});

export function _accErrorTexts(errors) {
  return errors.map((k) => t(_ACC_ERR_TEXT_KEYS[k] || k)).join(', ');
}

// The journal message of failed validation keys.
function _accInvalidMessage(errors) {
  let msg = t('acc.entry_invalid') + ': ' + _accErrorTexts(errors);
  if (errors.includes('line_account_unknown')) msg += ' — ' + t('acc.entry_account_fix');
  return msg;
}

// The error line of a form and the red marks of its rows, after a refused
// save; the next keystroke in a line clears them.
export function _accFormError(form, message, rows) {
  const line = document.getElementById('acc-' + form + '-error');
  if (line) line.textContent = String(message);
  for (const i of rows || []) {
    for (const part of ['account', 'debit', 'credit']) {
      const el = document.getElementById(`acc-line-${i}-${part}`);
      if (el) el.classList.add('field-invalid');
    }
  }
}

function _accReportError(form, message, rows) {
  _pageToast(message, 'err');
  _accFormError(form, message, rows || []);
}

// A manual entry of a form's draft (its date and document) with the given
// description and lines, checked against the chart:
//   { ok: true, entry } | { ok: false, errors: [validation keys] }
function _accManualEntry(d, description, lines, accounts, eng, nowIso) {
  const entry = {
    id: jeId(),
    date: d.date,
    doc: _accNumberText(d.doc).trim(),
    description,
    createdAt: nowIso,
    lines,
    source: 'manual',
  };
  const v = eng.validateEntry(entry, accounts);
  if (!v.ok) return { ok: false, errors: v.errors };
  return { ok: true, entry };
}

// The entry of the entry form's draft, or why there is none:
//   { ok: true, entry }
//   { ok: false, reason: 'description' | 'account_missing' | 'invalid',
//     errors (validation keys), rows (draft line indexes to mark) }
function _accEntryFromDraft(draft, accounts, eng, nowIso) {
  const d = draft || {};
  const description = _accNumberText(d.description).trim();
  if (description === '') return { ok: false, reason: 'description', errors: [], rows: [] };
  const typed = Array.isArray(d.lines) ? d.lines : [];
  const missing = [];
  typed.forEach((l, i) => {
    if (!l) return;
    if (_accNumberText(l.account).trim() === '' && (_accHasAmount(l.debit) || _accHasAmount(l.credit))) missing.push(i);
  });
  if (missing.length) return { ok: false, reason: 'account_missing', errors: ['line_account_missing'], rows: missing };

  const numbers = new Set((accounts || []).filter(Boolean).map((a) => _accNumberText(a.number)));
  const lines = [];
  const unknownRows = [];
  typed.forEach((l, i) => {
    if (!l || _accNumberText(l.account).trim() === '') return;
    if (!_accHasAmount(l.debit) && !_accHasAmount(l.credit)) return;
    const account = _accResolveAccount(l.account, accounts);
    if (!numbers.has(account)) unknownRows.push(i);
    lines.push({ account, debit: _accNum(l.debit), credit: _accNum(l.credit) });
  });
  const built = _accManualEntry(d, description, lines, accounts, eng, nowIso);
  if (!built.ok) return { ok: false, reason: 'invalid', errors: built.errors, rows: unknownRows };
  return built;
}

// Puts an entry into the journal. With `editId` of a stored entry the new
// entry takes its place and keeps its id, number, creation time, reversal
// link and merge stamp; otherwise it gets the next number and is appended.
function _accCommitEntryData(st, entry, editId, nowIso) {
  _accLists(st);
  const i = editId ? st.journal.findIndex((e) => e && String(e.id) === String(editId)) : -1;
  if (i >= 0) {
    const old = st.journal[i];
    const rec = { ...entry, id: old.id };
    if (old.n !== undefined) rec.n = old.n;
    rec.createdAt = old.createdAt || entry.createdAt;
    if (old.stornoOf) rec.stornoOf = old.stornoOf;
    rec.editedAt = nowIso;
    if (old._sync) rec._sync = old._sync;
    st.journal[i] = rec;
    return rec;
  }
  const rec = { ...entry, n: _accNextRegNData(st) };
  st.journal.push(rec);
  return rec;
}

export function accSaveEntry(opts) {
  const eng = accEngine();
  const draft = state._accEntry;
  if (!eng || !draft) return;
  _accLists(state);
  const built = _accEntryFromDraft(draft, state.accounts, eng, _accNowIso());
  if (!built.ok) {
    let msg;
    if (built.reason === 'description') {
      msg = t('acc.entry_description_required');
    } else if (built.reason === 'account_missing') {
      msg = t('acc.entry_invalid') + ': ' + t('acc.err_line_account_missing') + ' — ' + t('acc.entry_account_fix');
    } else {
      msg = _accInvalidMessage(built.errors);
    }
    _accReportError('entry', msg, built.rows);
    return;
  }
  const o = opts || {};
  if (!o.lockConfirmed && !_accConfirmUnlocked(built.entry.date, () => accSaveEntry({ ...o, lockConfirmed: true }))) return;
  _accCommitEntryData(state, built.entry, draft._editId, _accNowIso());
  state._accEntry = null;
  saveState();
  _pageToast(t('acc.entry_saved'), 'ok');
  _pageRender();
}

// The expense entry of the expense form's draft, or the list of message
// parts that refuse it:
//   { ok: true, entry } | { ok: false, messages: [...] } |
//   { ok: false, errors: [validation keys] }
function _accSpesaFromDraft(draft, accounts, eng, nowIso) {
  const d = draft || {};
  const gross = eng.round2(_accNum(d.total));
  const account = _accResolveAccount(d.account, accounts);
  const numbers = new Set((accounts || []).filter(Boolean).map((a) => _accNumberText(a.number)));
  const description = _accNumberText(d.desc).trim();
  const messages = [];
  if (description === '') messages.push(t('acc.entry_description_required'));
  if (!(gross > 0)) messages.push(t('acc.spesa_err_total'));
  if (account === '' || !numbers.has(account)) messages.push(t('acc.err_line_account_unknown') + ' — ' + t('acc.entry_account_fix'));
  if (messages.length) return { ok: false, messages };

  const rate = _accNum(d.vat);
  const lines = [];
  if (rate > 0 && numbers.has('1170')) {
    const net = eng.round2(gross / (1 + rate / 100));
    const vat = eng.round2(gross - net);
    lines.push({ account, debit: net, credit: 0 });
    if (vat > 0) lines.push({ account: '1170', debit: vat, credit: 0 });
  } else {
    lines.push({ account, debit: gross, credit: 0 });
  }
  lines.push({ account: _accNumberText(d.paidBy), debit: 0, credit: gross });
  return _accManualEntry(d, description, lines, accounts, eng, nowIso);
}

export function accSaveSpesa(opts) {
  const eng = accEngine();
  const draft = state._accSpesa;
  if (!eng || !draft) return;
  _accLists(state);
  const built = _accSpesaFromDraft(draft, state.accounts, eng, _accNowIso());
  if (!built.ok) {
    const msg = built.messages ? built.messages.join(' · ') : t('acc.entry_invalid') + ': ' + _accErrorTexts(built.errors);
    _accReportError('spesa', msg, []);
    return;
  }
  const o = opts || {};
  if (!o.lockConfirmed && !_accConfirmUnlocked(built.entry.date, () => accSaveSpesa({ ...o, lockConfirmed: true }))) return;
  _accCommitEntryData(state, built.entry, null, _accNowIso());
  state._accSpesa = null;
  saveState();
  _pageToast(t('acc.spesa_saved'), 'ok');
  _pageRender();
}

function _accStoredEntry(st, id) {
  if (!Array.isArray(st.journal) || id === undefined || id === null) return null;
  return st.journal.find((e) => e && String(e.id) === String(id)) || null;
}

// The draft lines of a stored entry: copies, a zero side left empty.
function _accDraftLines(entry) {
  return (Array.isArray(entry.lines) ? entry.lines : []).filter(Boolean).map((l) => ({
    account: _accNumberText(l.account),
    debit: _accNum(l.debit) !== 0 ? _accNum(l.debit) : '',
    credit: _accNum(l.credit) !== 0 ? _accNum(l.credit) : '',
  }));
}

// The counter-entry of a stored entry: same doc and accounts, sides swapped.
function _accReversalOf(entry, date, nowIso, description) {
  return {
    id: jeId(),
    date,
    doc: _accNumberText(entry.doc),
    description,
    createdAt: nowIso,
    stornoOf: entry.id,
    lines: (Array.isArray(entry.lines) ? entry.lines : []).filter(Boolean).map((l) => ({
      account: _accNumberText(l.account),
      debit: _accNum(l.credit),
      credit: _accNum(l.debit),
    })),
    source: 'manual',
  };
}

export function accStornoEntry(id, opts) {
  const e = _accStoredEntry(state, id);
  if (!e) return;
  const o = opts || {};
  const earlier = state.journal.find((x) => x && x.stornoOf !== undefined && String(x.stornoOf) === String(e.id));
  if (earlier && !o.againConfirmed) {
    confirmDialog(t('acc.storno_again_warn', { n: _accNumberText(earlier.n) }), () => accStornoEntry(id, { againConfirmed: true }));
    return;
  }
  if (!o.confirmed) {
    confirmDialog(t('acc.entry_storno_confirm', { n: _accNumberText(e.n) }), () => accStornoEntry(id, { ...o, confirmed: true }));
    return;
  }
  const desc = t('acc.entry_storno_desc', { n: _accNumberText(e.n), desc: _accNumberText(e.description) });
  _accCommitEntryData(state, _accReversalOf(e, todayISO(), _accNowIso(), desc), null, _accNowIso());
  saveState();
  _pageToast(t('acc.entry_storno_done'), 'ok');
  _pageRender();
}

// Opens the entry form on a copy of a stored entry dated today.
export function accDuplicateEntry(id) {
  const e = _accStoredEntry(state, id);
  if (!e) return;
  state._accEntry = {
    date: todayISO(),
    doc: '',
    description: _accNumberText(e.description),
    lines: _accDraftLines(e),
  };
  rememberOpened(state._accEntry);
  _pageRender();
}

// Opens the entry form on a stored entry for editing.
export function accEditEntry(id, opts) {
  const e = _accStoredEntry(state, id);
  if (!e) return;
  const o = opts || {};
  if (!o.lockConfirmed && !_accConfirmUnlocked(e.date, () => accEditEntry(id, { ...o, lockConfirmed: true }))) return;
  state._accEntry = {
    _editId: e.id,
    date: e.date,
    doc: _accNumberText(e.doc),
    description: _accNumberText(e.description),
    lines: _accDraftLines(e),
  };
  rememberOpened(state._accEntry);
  _pageRender();
}

// Removes one stored entry, recording its tombstone. Its number is never
// issued again. True when it was there.
function _accDeleteEntryData(st, id) {
  _accLists(st);
  const i = st.journal.findIndex((e) => e && String(e.id) === String(id));
  if (i < 0) return false;
  // The high-water mark keeps the number of the entry that goes.
  _accMeta(st).seq = _accHighWater(st);
  _accRemoveAt(st, 'journal', i);
  return true;
}

export function accDeleteEntry(id, opts) {
  const e = _accStoredEntry(state, id);
  if (!e) return;
  const o = opts || {};
  if (!o.lockConfirmed && !_accConfirmUnlocked(e.date, () => accDeleteEntry(id, { ...o, lockConfirmed: true }))) return;
  if (!o.confirmed) {
    confirmDialog(t('acc.entry_delete_confirm'), () => accDeleteEntry(id, { ...o, lockConfirmed: true, confirmed: true }));
    return;
  }
  if (!_accDeleteEntryData(state, id)) return;
  saveState();
  _pageRender();
}
