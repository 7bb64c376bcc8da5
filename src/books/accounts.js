// The books on the page: the engine, the accounting mode, the chart of
// accounts and the operations that load, switch, disable and edit it.
//
// Each operation has a data core, `_acc...Data(st, ...)`, that changes a
// state-like object from plain values and reports what it did; the public
// handler adds the confirmation, the save, the toast and the render. The
// arithmetic lives in the accounting engine (window.Tarnel.Accounting),
// which may still be loading: every caller tolerates its absence.

import { cmpHlc, nextHlc } from '../base/primitives.js';
import { _deviceIdPrefix, _recordTombstone } from '../core/helpers.js';
import { _pageRender, _pageToast } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { pluralCount, t } from '../shell/i18n.js';
import { confirmDialog } from '../shell/modals.js';

// The accounting engine, or null while its module has not loaded.
export function accEngine() {
  const reg = window.Tarnel;
  return (reg && reg.Accounting) || null;
}

// True when the books are MCA2 books of a patriziato.
export function isPatriziatoMode() {
  return !!(state.config && state.config.accountingMode === 'patriziato');
}

export function _accIsObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The chart and the journal of a state-like object as lists, created when
// missing.
export function _accLists(st) {
  if (!Array.isArray(st.accounts)) st.accounts = [];
  if (!Array.isArray(st.journal)) st.journal = [];
}

export function _accNumberText(v) {
  return v === undefined || v === null ? '' : String(v);
}

// ---- merge clocks
// Removals and cleared settings must win over the copies on other devices:
// removed records leave a tombstone, cleared keys are written as null with
// a fresh field clock, and a record re-created under a tombstoned id is
// stamped after the tombstone. Clocks are the hybrid clocks of the
// primitives (cmpHlc, nextHlc).

// Writes `value` under `key` of a block (config, openings, budget) with a
// fresh field clock, and raises the block's clock to it.
export function _accWriteField(st, blockName, block, key, value) {
  block[key] = value;
  if (!_accIsObject(st._rev)) st._rev = {};
  if (!_accIsObject(block._fieldRev)) block._fieldRev = {};
  const clock = nextHlc(block._fieldRev[key] || st._rev[blockName], Date.now());
  block._fieldRev[key] = clock;
  if (cmpHlc(clock, st._rev[blockName]) > 0) st._rev[blockName] = clock;
}

// Gives a record created under an id that carries a tombstone a stamp
// later than the deletion, so that the merge keeps it alive.
export function _accStampAfterTombstone(st, rec, coll) {
  if (!Array.isArray(st._tombstones) || !rec || rec.id === undefined) return;
  let latest = null;
  for (const tb of st._tombstones) {
    if (!tb || String(tb.id) !== String(rec.id) || (tb.coll && tb.coll !== coll)) continue;
    const del = (tb._sync && tb._sync.deleted) || tb.deleted;
    if (cmpHlc(del, latest) > 0) latest = del;
  }
  if (latest === null) return;
  const by = _deviceIdPrefix() || 'local';
  rec._sync = { rev: nextHlc(latest, Date.now()), by, deleted: null };
}

// Removes the element at `index` of a collection, recording its tombstone
// first.
export function _accRemoveAt(st, coll, index) {
  const rec = st[coll][index];
  if (rec && rec.id !== undefined && rec.id !== null) _recordTombstone(rec.id, coll);
  st[coll].splice(index, 1);
}

// ---- accounts in use

// The set of account numbers (texts) in use: every line of every stored
// entry, every account with a non-zero opening balance, the posting map
// when one is set, and every account with a non-zero budget amount.
// Entries derived from invoices do not count.
export function _accUsedAccountsOf(st) {
  const used = new Set();
  if (Array.isArray(st.journal)) {
    for (const e of st.journal) {
      if (!e || !Array.isArray(e.lines)) continue;
      for (const l of e.lines) {
        if (l && l.account !== undefined && l.account !== null && String(l.account) !== '') used.add(String(l.account));
      }
    }
  }
  const op = st.openings;
  if (_accIsObject(op) && _accIsObject(op.balances)) {
    for (const [a, v] of Object.entries(op.balances)) {
      if (Number(v) !== 0 && Number.isFinite(Number(v))) used.add(String(a));
    }
  }
  const acc = st.config && st.config.accounting;
  if (_accIsObject(acc) && _accIsObject(acc.accounts)) {
    for (const v of Object.values(acc.accounts)) {
      if (v !== undefined && v !== null && String(v) !== '') used.add(String(v));
    }
  }
  if (_accIsObject(st.budget)) {
    for (const [year, amounts] of Object.entries(st.budget)) {
      if (year === '_fieldRev' || !_accIsObject(amounts)) continue;
      for (const [a, v] of Object.entries(amounts)) {
        if (Number(v) !== 0 && Number.isFinite(Number(v))) used.add(String(a));
      }
    }
  }
  return used;
}

export function accUsedAccounts() {
  return _accUsedAccountsOf(state);
}

// ---- the SME chart

// The postable account numbers of the MCA2 chart, or an empty set while
// its module has not loaded.
export function _accMca2Numbers() {
  try {
    const piano = window.Tarnel && window.Tarnel.Mca2Piano;
    if (piano) {
      return new Set(piano.mca2Accounts().map((a) => String(a.number)));
    }
  } catch (e) {
    console.warn('[acc] MCA2 chart unavailable', e);
  }
  return new Set();
}

// Switches a state-like object to "pmi" books on the SME chart.
//   rows: the chart rows { number, name } in the interface language;
//   mca2Numbers: the postable MCA2 numbers.
// The mca2 flag is the one the MCA2 chart load gave its rows: an account
// keeps the flag it carries and no account gains it for its number alone,
// so that an account made by hand or kept from the SME chart keeps its SME
// classification. MCA2 rows not in use leave the chart; the missing SME
// rows are appended.
// Returns { removed, added } as lists of numbers.
export function _accLoadDefaultChartData(st, rows, mca2Numbers) {
  _accLists(st);
  const cfg = st.config;
  if (_accIsObject(cfg)) {
    cfg.accountingMode = 'pmi';
    // Reset before the removals: the MCA2 posting accounts are no longer in use.
    if (_accIsObject(cfg.accounting)) {
      cfg.accounting.enabled = true;
      cfg.accounting.accounts = null;
    }
  }
  const mca2 = mca2Numbers || new Set();

  const used = _accUsedAccountsOf(st);
  const removed = [];
  for (let i = st.accounts.length - 1; i >= 0; i--) {
    const a = st.accounts[i];
    if (!a || a.mca2 !== true) continue;
    const n = _accNumberText(a.number);
    if ((mca2.size === 0 || mca2.has(n)) && !used.has(n)) {
      _accRemoveAt(st, 'accounts', i);
      removed.unshift(n);
    }
  }

  const present = new Set(st.accounts.filter(Boolean).map((a) => _accNumberText(a.number)));
  const added = [];
  for (const r of rows) {
    const n = String(r.number);
    if (present.has(n)) continue;
    const rec = { number: n, name: r.name, id: 'acct-' + n };
    _accStampAfterTombstone(st, rec, 'accounts');
    st.accounts.push(rec);
    present.add(n);
    added.push(n);
  }
  return { removed, added };
}

export function accLoadDefaultChart(opts) {
  const eng = accEngine();
  if (!eng) return;
  _accLists(state);
  const o = opts || {};
  if ((state.accounts.length > 0 || state.journal.length > 0) && isPatriziatoMode() && !o.confirmed) {
    confirmDialog(t('acc.mode_switch_confirm'), () => accLoadDefaultChart({ ...o, confirmed: true }));
    return;
  }
  _accLoadDefaultChartData(state, eng.defaultChart(state.lang || 'it'), _accMca2Numbers());
  state.accTab = 'piano';
  saveState();
  _pageToast(t('acc.piano_loaded'), 'ok');
  _pageRender();
}

// ---- disabling

// True when the books hold data worth a warning: stored entries, opening
// balances or a budget year (merge clocks and cleared keys do not count).
function _accHasBooksData(st) {
  if (Array.isArray(st.journal) && st.journal.some(Boolean)) return true;
  const filled = (obj) => _accIsObject(obj) && Object.keys(obj).some((k) => k !== '_fieldRev' && obj[k] !== null && obj[k] !== undefined);
  return filled(st.openings) || filled(st.budget);
}

// Wipes the books of a state-like object; invoices stay. Removed accounts
// and entries leave tombstones, and the mode, the lock, the openings and
// the budget years are written as null with fresh clocks, so that a sync
// clears them on every device instead of bringing them back.
function _accDisableData(st) {
  _accLists(st);
  // From the front: the tombstone helper finds each record at once.
  while (st.accounts.length > 0) _accRemoveAt(st, 'accounts', 0);
  while (st.journal.length > 0) _accRemoveAt(st, 'journal', 0);
  st.accounts = [];
  st.journal = [];

  const op = _accIsObject(st.openings) ? st.openings : { date: null, balances: null };
  st.openings = op;
  for (const k of Object.keys(op)) if (k !== '_fieldRev') _accWriteField(st, 'openings', op, k, null);
  for (const k of ['date', 'balances']) if (op[k] !== null) _accWriteField(st, 'openings', op, k, null);

  const budget = _accIsObject(st.budget) ? st.budget : {};
  st.budget = budget;
  for (const k of Object.keys(budget)) if (k !== '_fieldRev') _accWriteField(st, 'budget', budget, k, null);

  st.journalMeta = { seq: 0, reg: {} };

  const cfg = st.config;
  if (_accIsObject(cfg)) {
    _accWriteField(st, 'config', cfg, 'accountingMode', null);
    _accWriteField(st, 'config', cfg, 'accLockedUntil', null);
    _accWriteField(st, 'config', cfg, 'accounting', {
      enabled: false,
      accounts: { bank: '1020', receivables: '1100', revenue: '3400', vatDue: '2200' },
    });
  }
}

export function accDisableAccounting(opts) {
  _accLists(state);
  const o = opts || {};
  if (!o.confirmed) {
    const n = state.journal.filter(Boolean).length;
    const msg = _accHasBooksData(state) ? pluralCount(n, 'acc.disable_confirm_data') : t('acc.disable_confirm');
    confirmDialog(msg, () => accDisableAccounting({ ...o, confirmed: true }));
    return;
  }
  _accDisableData(state);
  state.accTab = 'piano';
  saveState();
  _pageToast(t('acc.disabled_toast'), 'ok');
  _pageRender();
}

// ---- editing the chart

// Adds one account typed by hand. Returns null, or the message key of the
// refusal.
function _accAddAccountData(st, number, name) {
  _accLists(st);
  const n = _accNumberText(number).trim();
  const label = _accNumberText(name).trim();
  if (!/^[1-9][0-9]{3}$/.test(n)) return 'acc.account_number_invalid';
  if (label === '') return 'acc.account_name_required';
  if (st.accounts.some((a) => a && _accNumberText(a.number) === n)) return 'acc.account_exists';
  const rec = { number: n, name: label, id: 'acct-' + n };
  _accStampAfterTombstone(st, rec, 'accounts');
  st.accounts.push(rec);
  return null;
}

// The chart tab's add row hands over the typed number and name.
export function accAddAccount(number, name) {
  const err = _accAddAccountData(state, number, name);
  if (err) {
    _pageToast(t(err), 'err');
    return false;
  }
  saveState();
  _pageRender();
  return true;
}

// Renames one account; an empty name keeps the old one. True when changed.
function _accRenameAccountData(st, number, name) {
  _accLists(st);
  const label = _accNumberText(name).trim();
  if (label === '') return false;
  const a = st.accounts.find((x) => x && _accNumberText(x.number) === _accNumberText(number));
  if (!a || a.name === label) return false;
  a.name = label;
  return true;
}

export function accRenameAccount(number, name) {
  if (_accRenameAccountData(state, number, name)) saveState();
}

// Deletes one account that is not in use. Returns 'deleted', 'in_use' or
// 'missing'.
function _accDeleteAccountData(st, number) {
  _accLists(st);
  const n = _accNumberText(number);
  if (_accUsedAccountsOf(st).has(n)) return 'in_use';
  const i = st.accounts.findIndex((a) => a && _accNumberText(a.number) === n);
  if (i < 0) return 'missing';
  if (st.accounts[i].id === undefined || st.accounts[i].id === null) st.accounts[i].id = 'acct-' + n;
  _accRemoveAt(st, 'accounts', i);
  return 'deleted';
}

export function accDeleteAccount(number) {
  const r = _accDeleteAccountData(state, number);
  if (r === 'in_use') {
    _pageToast(t('acc.account_in_use'), 'err');
    return;
  }
  if (r !== 'deleted') return;
  saveState();
  _pageRender();
}
