// Switching the books to patriziato mode: the MCA2 chart replaces the
// unused accounts of the SME chart, and the invoices post to the MCA2
// accounts from then on. Accounts with entries, openings or budget stay,
// and so do all entries.

import { _pageRender, _pageToast } from '../core/page-calls.js';
import { state } from '../core/state.js';
import { saveState } from '../core/vault-save.js';
import { t } from '../shell/i18n.js';
import { confirmDialog } from '../shell/modals.js';
import {
  _accIsObject,
  _accLists,
  _accNumberText,
  _accRemoveAt,
  _accStampAfterTombstone,
  _accUsedAccountsOf,
  accEngine,
  isPatriziatoMode,
} from '../books/accounts.js';

// The posting map of patriziato books.
const _MCA2_POSTING_MAP = Object.freeze({
  bank: '1002',
  receivables: '1010',
  revenue: '4250',
  vatDue: '2005',
  rounding: '3190',
});

// The chart module, or null while it is not loaded.
function _mcaPianoModule() {
  const T = window.Tarnel;
  return (T && T.Mca2Piano) || null;
}

// Switches a state-like object to "patriziato" books on the MCA2 chart.
//   mca2Rows: the postable MCA2 rows { number, name } in chart order;
//   smeNumbers: the numbers of the SME chart.
// SME accounts not in use leave the chart (judged with the posting map as
// it stands before the switch) with a tombstone each; accounts created by
// hand or imported stay. The MCA2 accounts the chart lacks are appended,
// flagged mca2, and stamped after any tombstone of their id.
// Returns { removed, added } as lists of numbers.
function _accLoadMca2ChartData(st, mca2Rows, smeNumbers) {
  _accLists(st);
  const sme = smeNumbers instanceof Set ? smeNumbers : new Set(smeNumbers || []);
  const used = _accUsedAccountsOf(st);
  const removed = [];
  for (let i = st.accounts.length - 1; i >= 0; i--) {
    const a = st.accounts[i];
    if (!a) continue;
    const n = _accNumberText(a.number);
    if (sme.has(n) && !used.has(n)) {
      _accRemoveAt(st, 'accounts', i);
      removed.unshift(n);
    }
  }

  const present = new Set(st.accounts.filter(Boolean).map((a) => _accNumberText(a.number)));
  const added = [];
  for (const r of mca2Rows) {
    const n = String(r.number);
    if (present.has(n)) continue;
    const rec = { number: n, name: r.name, mca2: true, id: 'acct-' + n };
    _accStampAfterTombstone(st, rec, 'accounts');
    st.accounts.push(rec);
    present.add(n);
    added.push(n);
  }

  if (!_accIsObject(st.config)) st.config = {};
  st.config.accountingMode = 'patriziato';
  if (!_accIsObject(st.config.accounting)) st.config.accounting = {};
  st.config.accounting.enabled = true;
  st.config.accounting.accounts = { ..._MCA2_POSTING_MAP };
  return { removed, added };
}

// Loads the MCA2 chart and switches to patriziato mode, after a
// confirmation when the books already hold a chart or entries of the
// other mode. Nothing happens while the chart module or the accounting
// engine is missing.
export function accLoadMca2Chart(opts) {
  const piano = _mcaPianoModule();
  const eng = accEngine();
  if (!piano || !eng) return;
  _accLists(state);
  const o = opts || {};
  if ((state.accounts.length > 0 || state.journal.length > 0) && !isPatriziatoMode() && !o.confirmed) {
    confirmDialog(t('acc.mode_switch_confirm'), () => accLoadMca2Chart({ ...o, confirmed: true }));
    return;
  }
  const sme = new Set(eng.defaultChart('it').map((r) => String(r.number)));
  _accLoadMca2ChartData(state, piano.mca2Accounts(), sme);
  state.accTab = 'consuntivo';
  saveState();
  _pageToast(t('acc.piano_loaded_mca2'), 'ok');
  _pageRender();
}
