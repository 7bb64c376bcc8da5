// The chart of accounts: the SME chart, the classification of numbers in
// the balance sheet and the income statement, the accounts in use, and the
// page operations that load, switch, disable and edit the chart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import A from '../../src/books/engine/accounting.js';
import { cmpHlc } from '../../src/base/primitives.js';
import { loadBooks, plain } from '../fixtures/accounting/books-page.mjs';

test('the SME chart has 59 rows in five languages, and unknown languages read Italian', () => {
  assert.equal(A.DEFAULT_CHART.length, 59);
  const numbers = A.DEFAULT_CHART.map((r) => r.number);
  assert.equal(new Set(numbers).size, 59);
  assert.deepEqual([...numbers].sort(), numbers, 'chart order is ascending');
  for (const row of A.DEFAULT_CHART) {
    for (const l of ['it', 'de', 'fr', 'en', 'es']) assert.ok(row[l], `${row.number} ${l}`);
  }
  assert.deepEqual(A.defaultChart('de')[1], { number: '1020', name: 'Bank' });
  assert.deepEqual(A.defaultChart('fr').at(-1), { number: '8900', name: 'Impôts directs' });
  assert.deepEqual(A.defaultChart('rm'), A.defaultChart('it'));
  assert.equal(A.defaultChart()[0].name, 'Cassa');
  assert.deepEqual({ ...A.DEFAULT_POSTING_ACCOUNTS },
    { bank: '1020', receivables: '1100', revenue: '3400', vatDue: '2200', rounding: '6940' });
});

test('bilancioPosition at every range edge', () => {
  const cases = [
    ['999', null],
    ['1000', 'attivo/circolante/liquidita'], ['1099', 'attivo/circolante/liquidita'],
    ['1100', 'attivo/circolante/crediti_ll'], ['1129', 'attivo/circolante/crediti_ll'],
    ['1130', 'attivo/circolante/altri_crediti'], ['1199', 'attivo/circolante/altri_crediti'],
    ['1200', 'attivo/circolante/scorte'], ['1299', 'attivo/circolante/scorte'],
    ['1300', 'attivo/circolante/ratei_attivi'], ['1399', 'attivo/circolante/ratei_attivi'],
    ['1400', 'attivo/fisso/immob_finanziarie'], ['1479', 'attivo/fisso/immob_finanziarie'],
    ['1480', 'attivo/fisso/partecipazioni'], ['1489', 'attivo/fisso/partecipazioni'],
    ['1490', 'attivo/fisso/immob_finanziarie'], ['1499', 'attivo/fisso/immob_finanziarie'],
    ['1500', 'attivo/fisso/immob_materiali'], ['1699', 'attivo/fisso/immob_materiali'],
    ['1700', 'attivo/fisso/immob_immateriali'], ['1799', 'attivo/fisso/immob_immateriali'],
    ['1800', 'attivo/fisso/capitale_non_versato'], ['1899', 'attivo/fisso/capitale_non_versato'],
    ['1900', 'attivo/circolante/altri_crediti'], ['1999', 'attivo/circolante/altri_crediti'],
    ['2000', 'passivo/terzi_breve/debiti_ll'], ['2099', 'passivo/terzi_breve/debiti_ll'],
    ['2100', 'passivo/terzi_breve/debiti_onerosi_breve'], ['2199', 'passivo/terzi_breve/debiti_onerosi_breve'],
    ['2200', 'passivo/terzi_breve/altri_debiti_breve'], ['2299', 'passivo/terzi_breve/altri_debiti_breve'],
    ['2300', 'passivo/terzi_breve/ratei_passivi'], ['2399', 'passivo/terzi_breve/ratei_passivi'],
    ['2400', 'passivo/terzi_lungo/debiti_onerosi_lungo'], ['2499', 'passivo/terzi_lungo/debiti_onerosi_lungo'],
    ['2500', 'passivo/terzi_lungo/altri_debiti_lungo'], ['2599', 'passivo/terzi_lungo/altri_debiti_lungo'],
    ['2600', 'passivo/terzi_lungo/accantonamenti'], ['2699', 'passivo/terzi_lungo/accantonamenti'],
    ['2700', 'passivo/terzi_breve/altri_debiti_breve'], ['2799', 'passivo/terzi_breve/altri_debiti_breve'],
    ['2800', 'passivo/proprio/capitale_sociale'], ['2849', 'passivo/proprio/capitale_sociale'],
    ['2850', 'passivo/proprio/conto_privato'], ['2859', 'passivo/proprio/conto_privato'],
    ['2860', 'passivo/proprio/capitale_sociale'], ['2899', 'passivo/proprio/capitale_sociale'],
    ['2900', 'passivo/proprio/riserva_capitale'], ['2949', 'passivo/proprio/riserva_capitale'],
    ['2950', 'passivo/proprio/riserve_utili'], ['2969', 'passivo/proprio/riserve_utili'],
    ['2970', 'passivo/proprio/utile_riportato'], ['2999', 'passivo/proprio/utile_riportato'],
    ['3000', null], ['3400', null], ['8900', null], ['9100', null], ['10000', null],
    ['1020.5', 'attivo/circolante/liquidita'], [1020, 'attivo/circolante/liquidita'],
    ['abc', null], ['', null], [null, null], [undefined, null],
  ];
  for (const [n, want] of cases) {
    const p = A.bilancioPosition(n);
    assert.equal(p ? `${p.side}/${p.group}/${p.key}` : null, want, String(n));
  }
});

test('cePosition at every range edge, in both classifications', () => {
  const sme = [
    ['2999', null], ['3000', 'ricavi'], ['3799', 'ricavi'], ['3800', 'ricavi'], ['3805', 'ricavi'], ['3899', 'ricavi'],
    ['3900', 'variazione_scorte'], ['3999', 'variazione_scorte'], ['4000', 'costi_materiale'], ['4250', 'costi_materiale'],
    ['4999', 'costi_materiale'], ['5000', 'costi_personale'], ['5999', 'costi_personale'], ['6000', 'altri_costi'],
    ['6799', 'altri_costi'], ['6800', 'ammortamenti'], ['6899', 'ammortamenti'], ['6900', 'costi_finanziari'],
    ['6949', 'costi_finanziari'], ['6950', 'ricavi_finanziari'], ['6999', 'ricavi_finanziari'],
    ['7000', 'risultato_accessorio'], ['7999', 'risultato_accessorio'], ['8000', 'risultato_estraneo'],
    ['8499', 'risultato_estraneo'], ['8500', 'risultato_straordinario'], ['8899', 'risultato_straordinario'],
    ['8900', 'imposte'], ['8999', 'imposte'], ['9000', null], ['9100', null], ['1020', null], ['abc', null],
  ];
  for (const [n, want] of sme) assert.equal(A.cePosition(n, false), want, `pmi ${n}`);
  const mca2 = [
    ['2999', null], ['3000', 'costi_personale'], ['3099', 'costi_personale'], ['3100', 'altri_costi'],
    ['3299', 'altri_costi'], ['3300', 'ammortamenti'], ['3399', 'ammortamenti'], ['3400', 'altri_costi'],
    ['3999', 'altri_costi'], ['4000', 'ricavi'], ['4250', 'ricavi'], ['4999', 'ricavi'],
    ['5000', null], ['6000', null], ['9000', null], ['abc', null],
  ];
  for (const [n, want] of mca2) assert.equal(A.cePosition(n, true), want, `mca2 ${n}`);
  assert.equal(A.CE_LINE_ORDER.length, 12);
  assert.equal(A.CE_LINE_ORDER[0], 'ricavi');
  assert.equal(A.CE_LINE_ORDER[11], 'imposte');
});

test('the add row accepts four digits from 1000 and refuses the rest, in order of the checks', () => {
  const { window, state, calls } = loadBooks();
  state.accounts = [{ number: '1020', name: 'Banca', id: 'acct-1020' }];
  const cases = [
    ['6570', 'IT', null],
    [' 6571 ', ' Software ', null],
    ['0570', 'X', 'acc.account_number_invalid'],
    ['657', 'X', 'acc.account_number_invalid'],
    ['65700', 'X', 'acc.account_number_invalid'],
    ['65a0', 'X', 'acc.account_number_invalid'],
    ['6580', '   ', 'acc.account_name_required'],
    ['1020', 'Bank', 'acc.account_exists'],
    ['', '', 'acc.account_number_invalid'],
  ];
  for (const [n, name, err] of cases) {
    calls.toasts.length = 0;
    const ok = window.accAddAccount(n, name);
    assert.equal(ok, err === null, n);
    assert.deepEqual(calls.toasts, err ? [[err, 'err']] : [], n);
  }
  assert.deepEqual(plain(state.accounts.map((a) => [a.number, a.name, a.id])),
    [['1020', 'Banca', 'acct-1020'], ['6570', 'IT', 'acct-6570'], ['6571', 'Software', 'acct-6571']]);
});

test('renaming trims the name and keeps the old one for an empty name', () => {
  const { window, state, calls } = loadBooks();
  state.accounts = [{ number: '6000', name: 'Affitto locali' }];
  window.accRenameAccount('6000', '  Miete  ');
  window.accRenameAccount('6000', '   ');
  window.accRenameAccount(6000, 'Rent');
  assert.equal(state.accounts[0].name, 'Rent');
  assert.equal(calls.saves, 2);
  assert.equal(calls.renders, 0);
});

test('an account is refused for deletion while an entry, an opening, the posting map or the budget uses it', () => {
  const cases = [
    ['journal entry', (s) => { s.journal = [{ id: 'je-1', lines: [{ account: '6000', debit: 1, credit: 0 }, { account: '1020', debit: 0, credit: 1 }] }]; }],
    ['opening balance', (s) => { s.openings = { date: '2025-01-01', balances: { 6000: 12.5 } }; }],
    ['posting map only', (s) => { s.config.accounting = { enabled: true, accounts: { bank: '6000', receivables: '1100', revenue: '3400', vatDue: '2200' } }; }],
    ['budget only', (s) => { s.budget = { 2026: { 6000: 800 } }; }],
  ];
  for (const [label, arrange] of cases) {
    const { window, state, calls } = loadBooks();
    state.accounts = [{ number: '6000', name: 'Affitto', id: 'acct-6000' }];
    arrange(state);
    window.accDeleteAccount('6000');
    assert.equal(state.accounts.length, 1, label);
    assert.deepEqual(calls.toasts, [['acc.account_in_use', 'err']], label);
    assert.equal(calls.saves, 0, label);
  }
  // Zero amounts and entries derived from invoices use nothing.
  const { window, state } = loadBooks();
  state.accounts = [{ number: '6000', name: 'Affitto', id: 'acct-6000' }];
  state.openings = { date: '2025-01-01', balances: { 6000: 0 } };
  state.budget = { 2026: { 6000: 0 }, _fieldRev: { 2026: '5.0' } };
  state.invoices = [{ id: 'i1', date: '2025-01-01', items: [{ qty: 1, price: 100, vatRate: 0 }] }];
  assert.deepEqual([...window.accUsedAccounts()], []);
  window.accDeleteAccount('6000');
  assert.equal(state.accounts.length, 0);
});

test('after the SME load the posting map is null and 1020 can be deleted unless something else uses it', () => {
  const { window, state, calls } = loadBooks({
    config: { accounting: { enabled: false, accounts: { bank: '1020', receivables: '1100', revenue: '3400', vatDue: '2200' } } },
  });
  window.accDeleteAccount('1020');
  assert.deepEqual(calls.toasts.pop(), ['acc.account_in_use', 'err'], 'the normalised map uses 1020');
  window.accLoadDefaultChart();
  assert.equal(state.config.accounting.accounts, null);
  assert.equal(state.config.accounting.enabled, true);
  assert.equal(state.config.accountingMode, 'pmi');
  assert.equal(state.accounts.length, 59);
  assert.deepEqual(calls.toasts.pop(), ['acc.piano_loaded', 'ok']);
  window.accDeleteAccount('1020');
  assert.equal(state.accounts.some((a) => a.number === '1020'), false);
  // Loading again restores the deleted default row.
  window.accLoadDefaultChart();
  assert.equal(state.accounts.filter((a) => a.number === '1020').length, 1);
  assert.equal(state.accounts.length, 59);
});

test('without the engine the chart load does nothing', () => {
  const { window, state, calls } = loadBooks({ withEngine: false });
  window.accLoadDefaultChart();
  assert.deepEqual(plain(state.accounts), []);
  assert.equal(calls.saves, 0);
  assert.equal(window.accEngine(), null);
});

test('leaving MCA2 for the SME chart asks first, keeps MCA2 accounts in use and flags no account by its number', () => {
  // MCA2 books in which 6000 (also an SME number) came over from the SME
  // chart with entries, and 4250, 1002 and 3100 are MCA2 rows.
  const { window, state, calls, confirm } = loadBooks({ config: { accountingMode: 'patriziato' } });
  state.config.accounting = { enabled: true, accounts: { bank: '1002', receivables: '1010', revenue: '4250', vatDue: '2005', rounding: '3190' } };
  state.accounts = [
    { number: '6000', name: 'Affitto locali', id: 'acct-6000' },
    { number: '1002', name: 'Banca', mca2: true, id: 'acct-1002' },
    { number: '4250', name: 'Vendite', mca2: true, id: 'acct-4250' },
    { number: '3100', name: 'Materiale d’ufficio', mca2: true, id: 'acct-3100' },
    { number: '2005', name: 'Conti correnti interni', mca2: true, id: 'acct-2005' },
    { number: '1010', name: 'Crediti', id: 'acct-1010' },
    { number: '9999', name: 'Fatto a mano', id: 'acct-9999' },
  ];
  state.journal = [
    { id: 'je-1', date: '2025-02-01', lines: [{ account: '6000', debit: 500, credit: 0 }, { account: '1002', debit: 0, credit: 500 }] },
    { id: 'je-2', date: '2025-02-02', lines: [{ account: '1002', debit: 300, credit: 0 }, { account: '4250', debit: 0, credit: 300 }] },
  ];
  state.openings = { date: '2025-01-01', balances: { 1010: 1000, 2800: -1000 } };
  window.accLoadDefaultChart();
  assert.equal(calls.confirms.at(-1).msg, 'acc.mode_switch_confirm');
  assert.equal(state.config.accountingMode, 'patriziato', 'nothing before the confirmation');
  confirm();

  const byNumber = new Map(state.accounts.map((a) => [a.number, a]));
  assert.equal(byNumber.get('6000').mca2, undefined, 'an SME account in use keeps its SME classification');
  assert.equal(byNumber.get('1002').mca2, true);
  assert.equal(byNumber.get('4250').mca2, true);
  assert.equal(byNumber.get('1010').mca2, undefined, 'an account the MCA2 load did not bring keeps its classification');
  assert.equal(byNumber.has('3100'), false, 'an MCA2 row without use leaves');
  assert.equal(byNumber.has('2005'), false, 'the MCA2 posting map no longer holds it');
  assert.equal(byNumber.has('9999'), true, 'an account outside both charts stays');
  assert.equal(byNumber.get('1020').name, 'Banca');
  assert.equal(state.accTab, 'piano');

  // The income statement still sees the rent as a cost and the MCA2 sale as
  // revenue, and the balance sheet balances.
  const ce = A.buildContoEconomico(state, () => ({ total: 0, sub: 0 }), 2025);
  assert.deepEqual(plain(ce.current.lines.map((l) => [l.key, l.amount])), [['ricavi', 300], ['altri_costi', 500]]);
  assert.equal(ce.current.result, -200);
  const bs = A.buildBilancio(state, () => ({ total: 0, sub: 0 }), 2025);
  assert.equal(bs.current.utileEsercizio, -200);
  assert.equal(bs.current.attivo.total, 800);
  assert.equal(bs.current.passivo.total, 800);
  assert.equal(bs.current.balanced, true);
});

test('an account made by hand under a number that is also an MCA2 code survives switching to the SME chart', () => {
  // SME books with a hand-made 1002 and 4250 beside the chart, neither in
  // use: the number alone does not make them MCA2 rows to clear away.
  const { window, state } = loadBooks({ config: { accountingMode: 'pmi' } });
  window.accLoadDefaultChart();
  window.accAddAccount('1002', 'Cassa eventi');
  window.accAddAccount('4250', 'Merce in conto deposito');
  window.accLoadDefaultChart();
  const byNumber = new Map(state.accounts.map((a) => [a.number, a]));
  assert.equal(byNumber.get('1002').name, 'Cassa eventi');
  assert.equal(byNumber.get('1002').mca2, undefined);
  assert.equal(byNumber.get('4250').mca2, undefined, 'it stays an SME cost account');
  assert.equal(A.cePosition('4250', byNumber.get('4250').mca2 === true), 'costi_materiale');
});

// Clock order as the merge reads it: millis, then counter.
const clockAfter = (a, b) => {
  const [am, ac] = String(a).split('.').map(Number);
  const [bm, bc] = String(b).split('.').map(Number);
  return am > bm || (am === bm && ac > bc);
};

function syncedBooks() {
  const books = loadBooks({ config: { sync: { enabled: true }, accountingMode: 'pmi', accLockedUntil: '2024-12-31' } });
  const { state } = books;
  state.config.accounting = { enabled: true, accounts: null };
  state.config._fieldRev = { accountingMode: '9999999999999.4' };
  state._rev = { config: '1700000000000.0', openings: '1700000000000.0', budget: '1700000000000.0' };
  state.accounts = [
    { number: '1020', name: 'Banca', id: 'acct-1020', _sync: { rev: '1700000000000.0', by: 'a', deleted: null } },
    { number: '6000', name: 'Affitto', id: 'acct-6000' },
  ];
  state.journal = [
    { id: 'je-1', date: '2025-01-05', n: 1, lines: [{ account: '6000', debit: 10, credit: 0 }, { account: '1020', debit: 0, credit: 10 }] },
    { id: 'je-2', date: '2025-01-06', n: 2, lines: [{ account: '6000', debit: 5, credit: 0 }, { account: '1020', debit: 0, credit: 5 }] },
  ];
  state.openings = { date: '2025-01-01', balances: { 1020: 100, 2800: -100 } };
  state.budget = { 2025: { 6000: 1200 }, 2026: { 6000: 1300 } };
  return books;
}

test('disabling asks with the number of entries, then wipes the books so that a sync cannot bring them back', () => {
  const { window, state, calls, confirm } = syncedBooks();
  window.accDisableAccounting();
  assert.equal(confirm(), 'acc.disable_confirm_data {"n":2}');

  assert.deepEqual(plain(state.accounts), []);
  assert.deepEqual(plain(state.journal), []);
  assert.deepEqual(plain(state.journalMeta), { seq: 0, reg: {} });
  // Every removed record left a tombstone later than its last change.
  assert.deepEqual(plain(state._tombstones.map((tb) => [tb.coll, tb.id])).sort(),
    [['accounts', 'acct-1020'], ['accounts', 'acct-6000'], ['journal', 'je-1'], ['journal', 'je-2']]);
  const bank = state._tombstones.find((tb) => tb.id === 'acct-1020');
  assert.ok(clockAfter(bank._sync.deleted, '1700000000000.0'));

  // Cleared keys stay as null with a field clock newer than any before.
  const cfg = state.config;
  assert.ok('accountingMode' in cfg && cfg.accountingMode === null);
  assert.ok('accLockedUntil' in cfg && cfg.accLockedUntil === null);
  assert.ok(clockAfter(cfg._fieldRev.accountingMode, '9999999999999.4'), 'later even than a clock running ahead');
  assert.ok(clockAfter(cfg._fieldRev.accLockedUntil, '1700000000000.0'));
  assert.deepEqual(plain(cfg.accounting), { enabled: false, accounts: { bank: '1020', receivables: '1100', revenue: '3400', vatDue: '2200' } });
  assert.equal(state.openings.date, null);
  assert.equal(state.openings.balances, null);
  assert.ok(clockAfter(state.openings._fieldRev.balances, '1700000000000.0'));
  assert.deepEqual(Object.keys(state.budget).filter((k) => k !== '_fieldRev'), ['2025', '2026']);
  assert.equal(state.budget[2025], null);
  assert.equal(state.budget[2026], null);
  assert.ok(clockAfter(state.budget._fieldRev[2026], '1700000000000.0'));
  assert.ok(!clockAfter(cfg._fieldRev.accountingMode, state._rev.config), 'the block clock follows its fields');

  assert.equal(state.accTab, 'piano');
  assert.deepEqual(calls.toasts, [['acc.disabled_toast', 'ok']]);
  assert.equal(calls.saves, 1);

  // Disabled books count as empty: the next question is the short one.
  window.accDisableAccounting();
  assert.equal(calls.confirms.pop().msg, 'acc.disable_confirm');
});

test('without sync the wipe is the same but records no tombstones', () => {
  const { window, state, confirm } = syncedBooks();
  state.config.sync.enabled = false;
  window.accDisableAccounting();
  confirm();
  assert.deepEqual(plain(state._tombstones), []);
  assert.equal(state.config.accountingMode, null);
  assert.deepEqual(plain(state.accounts), []);
});

test('clocks that other devices wrote oddly are still overtaken, in the order the merge compares them', () => {
  // [stored clock, what it reads as]
  const odd = [['9e15.0', '9000000000000000.0'], ['9999999999999.4.1', '9999999999999.4'], [' 9999999999999.2', '9999999999999.2']];
  for (const [clock, reads] of odd) {
    const { window, state, confirm } = syncedBooks();
    state.config._fieldRev = { accountingMode: clock };
    window.accDisableAccounting();
    confirm();
    assert.equal(cmpHlc(state.config._fieldRev.accountingMode, reads), 1, `cleared setting after ${clock}`);

    state._tombstones = [{ id: 'acct-6570', coll: 'accounts', _sync: { rev: '1.0', by: 'b', deleted: clock } }];
    state.config.accountingMode = 'pmi';
    assert.equal(window.accAddAccount('6570', 'Software'), true);
    const again = state.accounts.find((a) => a.number === '6570');
    assert.equal(cmpHlc(again._sync.rev, reads), 1, `re-created account after ${clock}`);
  }
});

test('a chart switch tombstones what it removes, and an account re-created later outlives its tombstone', () => {
  const { window, state, confirm } = syncedBooks();
  state.config.accountingMode = 'patriziato';
  state.journal = [];
  state.openings = null;
  state.budget = {};
  state.accounts = [
    { number: '3100', name: 'Materiale', mca2: true, id: 'acct-3100', _sync: { rev: '1700000000000.0', by: 'a', deleted: null } },
  ];
  window.accLoadDefaultChart();
  confirm();
  assert.deepEqual(plain(state._tombstones.map((tb) => [tb.coll, tb.id])), [['accounts', 'acct-3100']]);

  // Delete an SME account, then create it again by hand and by a reload.
  window.accDeleteAccount('6570');
  const tomb = state._tombstones.find((tb) => tb.id === 'acct-6570');
  assert.ok(tomb, 'the deletion left a tombstone');
  assert.equal(window.accAddAccount('6570', 'Software'), true);
  const again = state.accounts.find((a) => a.number === '6570');
  assert.equal(again.id, 'acct-6570');
  assert.ok(again._sync && clockAfter(again._sync.rev, tomb._sync.deleted), 'stamped after the tombstone');
  assert.equal(again._sync.deleted, null);

  window.accDeleteAccount('6570');
  const tombs = state._tombstones.filter((tb) => tb.id === 'acct-6570');
  assert.equal(tombs.length, 2);
  assert.ok(clockAfter(tombs[1]._sync.deleted, again._sync.rev), 'the second deletion is later still');
  window.accLoadDefaultChart();
  const reloaded = state.accounts.find((a) => a.number === '6570');
  assert.ok(clockAfter(reloaded._sync.rev, tombs[1]._sync.deleted));
  // An account never deleted carries no stamp of ours.
  assert.equal(state.accounts.find((a) => a.number === '1000')._sync, undefined);
});
