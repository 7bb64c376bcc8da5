// Core helpers: ids, deletion records, the local wipe and the formats of
// money, dates and markup text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../helpers/page.mjs';
import { cmpHlc } from '../../src/base/primitives.js';

const DEVICE = '0123456789abcdef0123456789abcdef';
const MINUS = '\u2212';
const GROUP = '\u2019';

// A page with the state and the helpers. `device` is what DeviceIdentity
// reports as resolved (null: not yet); `now` fixes the clock (ms).
function load({ device = null, now, globals = {} } = {}) {
  const identity = { id: device };
  // The load and the save stand in through `globals` where a test needs them.
  const { window, logs } = loadScripts(['core/helpers.js', 'base/vault-schema.js', 'core/state.js', 'core/local-wipe.js'], {
    without: ['core/vault-load.js', 'core/vault-save.js'],
    before(w) {
      Object.defineProperty(w, 'crypto', { value: globalThis.crypto });
      w.DeviceIdentity = { getDeviceIdFull: () => identity.id };
      Object.assign(w, globals);
      if (now !== undefined) {
        const RealDate = w.Date;
        class FixedDate extends RealDate {
          constructor(...args) {
            if (args.length === 0) super(now);
            else super(...args);
          }
          static now() {
            return now;
          }
        }
        w.Date = FixedDate;
      }
    },
  });
  return { window, logs, identity, state: window.eval('state') };
}

const plain = (v) => JSON.parse(JSON.stringify(v));

// ---- money

test('fmtMoney groups with U+2019 and rounds half away from zero on the shortest decimal form', () => {
  const { window, state } = load();
  const cases = [
    [1234567.891, `CHF 1${GROUP}234${GROUP}567.89`],
    [1081, `CHF 1${GROUP}081.00`],
    [999.995, `CHF 1${GROUP}000.00`],
    [999999.999, `CHF 1${GROUP}000${GROUP}000.00`],
    [100, 'CHF 100.00'],
    [0.995, 'CHF 1.00'],
    [1.005, 'CHF 1.01'],
    [2.675, 'CHF 2.68'],
    // Unlike the cent rounding of totals.
    [10.075, 'CHF 10.08'],
    [-2.675, 'CHF -2.68'],
    [-0.005, 'CHF -0.01'],
    [-12, 'CHF -12.00'],
    [-1234.5, `CHF -1${GROUP}234.50`],
    // An amount that rounds to zero carries no sign.
    [-0.001, 'CHF 0.00'],
    [-0, 'CHF 0.00'],
    [0, 'CHF 0.00'],
    // Exponent forms of the shortest decimal.
    [1e21, `CHF 1${GROUP}000${GROUP}000${GROUP}000${GROUP}000${GROUP}000${GROUP}000${GROUP}000.00`],
    [1.5e-7, 'CHF 0.00'],
    [5e-3, 'CHF 0.01'],
    // A text that is a number is shown as that number; anything else is 0.
    ['12', 'CHF 12.00'],
    ['abc', 'CHF 0.00'],
    ['12abc', 'CHF 0.00'],
    ['', 'CHF 0.00'],
    [NaN, 'CHF 0.00'],
    [Infinity, 'CHF 0.00'],
    [null, 'CHF 0.00'],
    [undefined, 'CHF 0.00'],
    [{}, 'CHF 0.00'],
  ];
  for (const [n, want] of cases) assert.equal(window.fmtMoney(n), want, `fmtMoney(${String(n)})`);

  // The currency: the one given, else the configuration's, else CHF.
  assert.equal(window.fmtMoney(5, 'EUR'), 'EUR 5.00');
  state.config = { currency: 'EUR' };
  assert.equal(window.fmtMoney(5), 'EUR 5.00');
  assert.equal(window.fmtMoney(5, 'CHF'), 'CHF 5.00');
  state.config = { currency: '' };
  assert.equal(window.fmtMoney(5), 'CHF 5.00');
});

test('fmtMoneySigned puts U+2212 before the currency of the document or of the configuration', () => {
  const { window, state } = load();
  const cases = [
    [[-0.5], `${MINUS}CHF 0.50`],
    [[-1081], `${MINUS}CHF 1${GROUP}081.00`],
    [[-1081, 'EUR'], `${MINUS}EUR 1${GROUP}081.00`],
    [[1081, 'EUR'], `EUR 1${GROUP}081.00`],
    [[0], 'CHF 0.00'],
    [[-0.001], 'CHF 0.00'],
    [['abc'], 'CHF 0.00'],
  ];
  for (const [args, want] of cases) {
    const got = window.fmtMoneySigned(...args);
    assert.equal(got, want, `fmtMoneySigned(${args.join(', ')})`);
    assert.ok(!got.includes('-'), 'never a hyphen-minus');
  }
  state.config = { currency: 'EUR' };
  assert.equal(window.fmtMoneySigned(-2), `${MINUS}EUR 2.00`);
  assert.equal(window.fmtMoneySigned(-2, 'CHF'), `${MINUS}CHF 2.00`);
});

// ---- dates

// Runs fn under each of these time zones (far east, far west, with daylight
// saving on both sides of the equator).
const ZONES = ['Europe/Zurich', 'America/New_York', 'Pacific/Kiritimati', 'Pacific/Pago_Pago', 'Australia/Sydney'];
function inZones(fn) {
  const saved = process.env.TZ;
  try {
    for (const zone of ZONES) {
      process.env.TZ = zone;
      fn(zone);
    }
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
}

test('date formats show the calendar date of a date text in every time zone', () => {
  inZones((zone) => {
    const { window } = load();
    const cases = [
      ['2026-03-05', '05 mar 2026', '05.03.2026'],
      ['2024-02-29', '29 feb 2024', '29.02.2024'],
      ['2026-12-31', '31 dic 2026', '31.12.2026'],
      ['2026-01-01', '01 gen 2026', '01.01.2026'],
      ['', '', ''],
      ['abc', '', ''],
      ['2026-13-01', '', ''],
      ['2025-02-29', '', ''],
      ['05.03.2026', '', ''],
      [null, '', ''],
      [undefined, '', ''],
      [20260305, '', ''],
    ];
    for (const [iso, long, numeric] of cases) {
      assert.equal(window.fmtDate(iso), long, `${zone}: fmtDate(${iso})`);
      assert.equal(window.fmtDateNumeric(iso), numeric, `${zone}: fmtDateNumeric(${iso})`);
    }
  });
});

test('a full timestamp is shown by its local date', () => {
  process.env.TZ = 'Europe/Zurich';
  try {
    const { window } = load();
    assert.equal(window.fmtDate('2026-03-04T23:30:00Z'), '05 mar 2026');
    assert.equal(window.fmtDateNumeric('2026-03-04T23:30:00.000Z'), '05.03.2026');
    // Without an offset a timestamp is already local.
    assert.equal(window.fmtDateNumeric('2026-03-04T23:30:00'), '04.03.2026');
    assert.equal(window.fmtDate('2026-03-04Tnonsense'), '');
  } finally {
    delete process.env.TZ;
  }
});

test('fmtDate takes the month names from the translation, else the Italian ones', () => {
  const en = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const withList = load({ globals: { t: (key) => (key === 'months' ? en : key) } });
  assert.equal(withList.window.fmtDate('2026-03-05'), '05 Mar 2026');
  // A translation without the key hands the key back: the Italian names stay.
  const withoutKey = load({ globals: { t: (key) => key } });
  assert.equal(withoutKey.window.fmtDate('2026-08-15'), '15 ago 2026');
  const failing = load({ globals: { t: () => { throw new Error('no tables'); } } });
  assert.equal(failing.window.fmtDate('2026-08-15'), '15 ago 2026');
});

test('the core reaches the shell only through what the shell handed over when it loaded', () => {
  // Without the shell: the fallback, and toasts and renders that do nothing.
  const bare = loadScripts(['core/page-calls.js']).window;
  assert.equal(bare.eval("_pageT('nav.invoices', 'Invoices')"), 'Invoices');
  assert.equal(bare.eval("_pageT('nav.invoices')"), 'nav.invoices');
  assert.doesNotThrow(() => bare.eval("_pageToast('x', 'ok'); _pageRender()"));
  // With the shell's own translation and toast.
  const { window } = loadScripts(['core/page-calls.js', 'shell/i18n.js', 'shell/modals.js']);
  assert.equal(window.eval("_pageT('nav.invoices', 'Invoices')"), 'Fatture');
  assert.equal(window.eval("_pageT('no.such.key', 'Fallback')"), 'Fallback');
  window.eval("_pageToast('Salvato', 'ok')");
  assert.equal(window.document.getElementById('toast').textContent, 'Salvato');
});

test('date arithmetic is calendar arithmetic in every time zone', () => {
  inZones((zone) => {
    const { window } = load();
    const days = [
      // Across the spring change in Europe and North America.
      ['2026-03-20', 10, '2026-03-30'],
      ['2026-03-28', 2, '2026-03-30'],
      ['2026-03-08', 1, '2026-03-09'],
      // Across the autumn change.
      ['2026-10-24', 2, '2026-10-26'],
      ['2026-03-30', -10, '2026-03-20'],
      ['2024-02-28', 1, '2024-02-29'],
      ['2025-02-28', 1, '2025-03-01'],
      ['2025-12-31', 1, '2026-01-01'],
      ['2026-01-01', -1, '2025-12-31'],
      ['2026-01-01', 365, '2027-01-01'],
      ['2026-01-01', 0, '2026-01-01'],
    ];
    for (const [iso, n, want] of days) assert.equal(window.addDays(iso, n), want, `${zone}: addDays(${iso}, ${n})`);

    const months = [
      ['2025-01-31', 1, '2025-02-28'],
      ['2024-01-31', 1, '2024-02-29'],
      ['2026-03-31', 1, '2026-04-30'],
      ['2026-01-15', 12, '2027-01-15'],
      ['2026-11-30', 3, '2027-02-28'],
      ['2026-03-31', -1, '2026-02-28'],
      ['2026-01-15', -1, '2025-12-15'],
      ['2026-01-15', -13, '2024-12-15'],
    ];
    for (const [iso, n, want] of months) {
      assert.equal(window.addMonths(iso, n), want, `${zone}: addMonths(${iso}, ${n})`);
    }
  });
});

test('today is the local date, already the new day after local midnight', () => {
  // 23:30 UTC on 4 March is 00:30 on 5 March in Zurich, still 4 March in New York.
  const instant = Date.UTC(2026, 2, 4, 23, 30);
  const expected = { 'Europe/Zurich': '2026-03-05', 'America/New_York': '2026-03-04' };
  const saved = process.env.TZ;
  try {
    for (const [zone, want] of Object.entries(expected)) {
      process.env.TZ = zone;
      const { window } = load({ now: instant });
      assert.equal(window.todayISO(), want, zone);
      // An unreadable date falls back to today.
      assert.equal(window.addDays('nonsense', 3), want, zone);
      assert.equal(window.addMonths(undefined, 1), want, zone);
    }
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
});

// ---- ids

test('ids start with the device id once it is known', () => {
  const { window, identity } = load();
  const before = window.uid2();
  assert.match(before, /^[0-9a-z]{12}$/);
  assert.equal(window._deviceIdPrefix(), '');
  assert.match(window.jeId(), /^je-[0-9a-z]+-[0-9a-z]{5}$/);

  identity.id = DEVICE;
  assert.equal(window._deviceIdPrefix(), DEVICE);
  const ids = new Set();
  for (let i = 0; i < 200; i++) {
    const id = window.uid2();
    assert.match(id, new RegExp(`^${DEVICE}-[0-9a-z]{1,12}$`));
    ids.add(id);
  }
  assert.equal(ids.size, 200);
  const je = window.jeId();
  assert.match(je, new RegExp(`^je-${DEVICE}-([0-9a-z]+)-[0-9a-z]{5}$`));
  // The middle part is the current time in base 36.
  const t = parseInt(je.split('-')[2], 36);
  assert.ok(Math.abs(Date.now() - t) < 60000);
});

test('a device id that is not 32 lower-case hex digits is not used', () => {
  const cases = [DEVICE.toUpperCase(), DEVICE.slice(1), `${DEVICE}0`, '', 42, undefined];
  for (const id of cases) {
    const { window } = load({ device: id });
    assert.equal(window._deviceIdPrefix(), '', String(id));
    assert.match(window.uid2(), /^[0-9a-z]{12}$/);
  }
  // A DeviceIdentity that throws, or none at all.
  const throwing = load();
  throwing.window.DeviceIdentity = { getDeviceIdFull() { throw new Error('not ready'); } };
  assert.equal(throwing.window._deviceIdPrefix(), '');
  delete throwing.window.DeviceIdentity;
  assert.equal(throwing.window._deviceIdPrefix(), '');
  assert.match(throwing.window.uid2(), /^[0-9a-z]{12}$/);
});

test('uid is up to 8 random characters and the last 4 of the time in base 36', () => {
  const now = 1767225600000; // 2026-01-01T00:00:00Z
  const { window } = load({ now });
  const id = window.uid();
  assert.match(id, /^[0-9a-z]{1,8}[0-9a-z]{4}$/);
  assert.equal(id.slice(-4), now.toString(36).slice(-4));
});

// ---- deletion records

function syncedState(state, { enabled = true } = {}) {
  state.config = { sync: { enabled } };
  state.invoices = [
    { id: 'inv-a', _sync: { rev: '1700000000000.2', by: DEVICE, deleted: null } },
    { id: 'inv-future', _sync: { rev: '9999999999999.3', by: 'f'.repeat(32), deleted: null } },
    { id: 'inv-bare' },
    { id: 42, _sync: { rev: 'x.y', by: DEVICE, deleted: null } },
  ];
}

test('without sync a deletion leaves no tombstone', () => {
  for (const config of [null, {}, { sync: { enabled: false } }, { sync: { enabled: 'true' } }]) {
    const { window, state } = load({ device: DEVICE });
    syncedState(state);
    state.config = config;
    state._tombstones = [{ id: 'old', coll: 'clients', _sync: { rev: '1.0', by: 'local', deleted: '2.0' } }];
    window._recordTombstone('inv-a', 'invoices');
    assert.deepEqual(plain(state._tombstones),
      [{ id: 'old', coll: 'clients', _sync: { rev: '1.0', by: 'local', deleted: '2.0' } }], JSON.stringify(config));
  }
});

test('a tombstone is strictly later than the record\'s last change', () => {
  const now = 1767225600000;
  const { window, state } = load({ device: DEVICE, now });
  syncedState(state);
  delete state._tombstones;
  window._recordTombstone('inv-a', 'invoices');
  // Another device's clock ahead of ours: same millis, next counter.
  window._recordTombstone('inv-future', 'invoices');
  // Changed in this very millisecond: the next counter too.
  state.invoices.push({ id: 'inv-now', _sync: { rev: `${now}.2`, by: DEVICE, deleted: null } });
  window._recordTombstone('inv-now', 'invoices');
  // No stamp: its last change counts as one millisecond ago.
  window._recordTombstone('inv-bare', 'invoices');
  // Not in the collection at all.
  window._recordTombstone('gone', 'invoices');
  // Ids compare as text; an unreadable clock reads as 0.
  window._recordTombstone('42', 'invoices');
  assert.deepEqual(plain(state._tombstones), [
    { id: 'inv-a', coll: 'invoices', _sync: { rev: '1700000000000.2', by: DEVICE, deleted: `${now}.0` } },
    { id: 'inv-future', coll: 'invoices', _sync: { rev: '9999999999999.3', by: DEVICE, deleted: '9999999999999.4' } },
    { id: 'inv-now', coll: 'invoices', _sync: { rev: `${now}.2`, by: DEVICE, deleted: `${now}.3` } },
    { id: 'inv-bare', coll: 'invoices', _sync: { rev: `${now - 1}.0`, by: DEVICE, deleted: `${now}.0` } },
    { id: 'gone', coll: 'invoices', _sync: { rev: `${now - 1}.0`, by: DEVICE, deleted: `${now}.0` } },
    { id: '42', coll: 'invoices', _sync: { rev: 'x.y', by: DEVICE, deleted: `${now}.0` } },
  ]);
  // The record itself is left for the caller to remove.
  assert.equal(state.invoices.length, 5);
});

test('a tombstone is later than an oddly written last clock, in the order the merge compares them', () => {
  const now = 1767225600000;
  const { window, state } = load({ device: DEVICE, now });
  syncedState(state);
  // [last clock, deletion clock]
  const cases = [
    ['9e15.0', '9000000000000000.1'],
    ['9999999999999.4.1', '9999999999999.5'],
    [' 9999999999999.2', '9999999999999.3'],
  ];
  for (const [rev, deleted] of cases) {
    state.invoices = [{ id: 'odd', _sync: { rev, by: DEVICE, deleted: null } }];
    state._tombstones = [];
    window._recordTombstone('odd', 'invoices');
    assert.equal(state._tombstones[0]._sync.deleted, deleted, rev);
    assert.equal(cmpHlc(deleted, rev), 1, rev);
  }
});

test('a tombstone made before the device id is known is by "local"; bad calls record nothing', () => {
  const { window, state } = load({ device: null, now: 5000 });
  syncedState(state);
  state.clients = [{ id: 'c1', _sync: { rev: '4000.0', by: 'migrated', deleted: null } }];
  window._recordTombstone('c1', 'clients');
  assert.deepEqual(plain(state._tombstones),
    [{ id: 'c1', coll: 'clients', _sync: { rev: '4000.0', by: 'local', deleted: '5000.0' } }]);
  for (const [id, coll] of [['', 'clients'], [null, 'clients'], [undefined, 'clients'], ['c1', ''], ['c1', 'config'], ['c1', '__proto__']]) {
    assert.doesNotThrow(() => window._recordTombstone(id, coll));
  }
  assert.equal(state._tombstones.length, 1);
  // A collection that is not a list does not stop the record.
  state.services = 'broken';
  window._recordTombstone('s1', 'services');
  assert.equal(state._tombstones.length, 2);
});

// ---- local wipe

test('the local wipe empties the data and protection, then normalises, saves and draws', async () => {
  const calls = [];
  const { window, state, logs } = load({
    globals: {
      normalizeData: () => calls.push('normalize'),
      saveState: () => { calls.push('save'); return Promise.reject(new Error('disk full')); },
      render: () => calls.push('render'),
    },
  });
  Object.assign(state, {
    config: { name: 'ACME', currency: 'EUR', sync: { enabled: true, isPrimary: true } },
    clients: [{ id: 'c' }], invoices: [{ id: 'i' }], services: [{ id: 's' }], accounts: [{ id: 'a' }],
    journal: [{ id: 'j' }], _tombstones: [{ id: 't' }], openings: { date: '2026-01-01', balances: {} },
    budget: { 2026: { 3000: 1 } }, journalMeta: { seq: 9, reg: { x: 1 } }, _rev: { config: '5.0' },
    _syncSnap: { clients: {} }, isEncrypted: true, _dek: new Uint8Array(32), _wraps: {}, password: 'pw',
    _configDirty: true, draftInvoice: { id: 'd' }, editingClientId: 'c', _encSetup: 'change', view: 'settings',
    lang: 'de',
  });
  window._wipeLocalDataForDesync();
  await new Promise((r) => setTimeout(r, 0));

  const DEFAULT_CONFIG = window.eval('DEFAULT_CONFIG');
  assert.deepEqual(plain(state.config), plain(DEFAULT_CONFIG));
  assert.notEqual(state.config, DEFAULT_CONFIG);
  assert.notEqual(state.config.sync, DEFAULT_CONFIG.sync);
  state.config.sync.enabled = true; // an independent copy
  assert.deepEqual(plain({
    clients: state.clients, invoices: state.invoices, services: state.services, accounts: state.accounts,
    journal: state.journal, _tombstones: state._tombstones, openings: state.openings, budget: state.budget,
    journalMeta: state.journalMeta, _rev: state._rev, _syncSnap: state._syncSnap,
    isEncrypted: state.isEncrypted, _dek: state._dek, _wraps: state._wraps, password: state.password,
    _configDirty: state._configDirty, draftInvoice: state.draftInvoice, editingClientId: state.editingClientId,
    _encSetup: state._encSetup, view: state.view, lang: state.lang,
  }), {
    clients: [], invoices: [], services: [], accounts: [], journal: [], _tombstones: [], openings: null,
    // The register counter comes back with the normalisation, a stub here.
    budget: {}, journalMeta: null, _rev: {}, _syncSnap: null,
    isEncrypted: false, _dek: null, _wraps: null, password: null,
    _configDirty: false, draftInvoice: null, editingClientId: null, _encSetup: null, view: 'invoices', lang: 'de',
  });
  assert.deepEqual(calls.slice().sort(), ['normalize', 'render', 'save']);
  assert.equal(calls[0], 'normalize');
  // The failed save is logged, not thrown.
  assert.ok(logs.some((l) => l.level === 'error' && String(l.args[0]).includes('[sync] wipe local failed')));
});

test('the local wipe works without the other parts and never throws', () => {
  const { window, state } = load();
  state.clients = [{ id: 'c' }];
  assert.doesNotThrow(() => window._wipeLocalDataForDesync());
  assert.deepEqual(plain(state.clients), []);

  const failing = load({ globals: { normalizeData: () => { throw new Error('boom'); } } });
  assert.doesNotThrow(() => failing.window._wipeLocalDataForDesync());
  assert.ok(failing.logs.some((l) => l.level === 'error' && String(l.args[0]).includes('[sync] wipe local failed')));
});

// ---- markup text

test('escapeHtml and attr escape every markup character', () => {
  const { window } = load();
  const cases = [
    [`<a href="x" onclick='y'>&</a>`, '&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;&lt;/a&gt;'],
    ['&amp;', '&amp;amp;'],
    [0, '0'],
    [false, 'false'],
    [null, ''],
    [undefined, ''],
    ['`x`', '`x`'],
    [{ toString() { throw new Error('no'); } }, ''],
  ];
  for (const [s, want] of cases) assert.equal(window.escapeHtml(s), want, String(want));
  assert.equal(window.attr('a`b"c'), 'a&#96;b&quot;c');
  assert.equal(window.attr(null), '');
  assert.equal(window.attr(0), '0');
  // An escaped value stays one attribute value.
  const div = window.document.createElement('div');
  const evil = `x" onmouseover="alert(1)\` y='z' <b>`;
  div.innerHTML = `<span title="${window.attr(evil)}">${window.escapeHtml(evil)}</span>`;
  const span = div.firstElementChild;
  assert.deepEqual(span.getAttributeNames(), ['title']);
  assert.equal(span.getAttribute('title'), evil);
  assert.equal(span.textContent, evil);
});

test('escapeKeepingNumbers keeps amounts, dates and words with a hyphen and a digit whole and escapes everything', () => {
  const { window } = load();
  const whole = (w) => `<span class="num-whole">${w}</span>`;
  const cases = [
    ['Fattura F-2026-0005', 'Fattura ' + whole('F-2026-0005')],
    ['Incasso NC-2026-0001, F-2026-0002.', 'Incasso ' + whole('NC-2026-0001,') + ' ' + whole('F-2026-0002.')],
    ['Affitto 2025-26 di Sant-Antonio', 'Affitto ' + whole('2025-26') + ' di Sant-Antonio'],
    ['<b>F-1</b> & co', whole('&lt;b&gt;F-1&lt;/b&gt;') + ' &amp; co'],
    ['— 12 -', '— 12 -'],
    ['Totale CHF 1’030.00, tassa EUR 5.00', 'Totale ' + whole('CHF 1’030.00') + ', tassa ' + whole('EUR 5.00')],
    ['Saldo CHF −1’234’567.50.', 'Saldo ' + whole('CHF −1’234’567.50') + '.'],
    ['Scadenza 16 dic 2026 · 3. Mär. 2027', 'Scadenza ' + whole('16 dic 2026') + ' · ' + whole('3. Mär. 2027')],
    [null, ''],
  ];
  for (const [s, want] of cases) assert.equal(window.escapeKeepingNumbers(s), want, String(s));
});

// ---- saving a generated file

test('a generated file is saved through the host dialog, and a dialog left without a path is a cancellation', async () => {
  const calls = [];
  const answers = ['/home/u/tarnel-catalogo-2026-12-15.csv', null, '/home/u/readme', '/ro/x.csv', '/home/u/tarnel-bizkey.json'];
  const host = {
    dialog: { save: async (o) => { calls.push(['save', o]); return answers.shift(); } },
    fs: {
      writeFile: async (path, bytes, o) => {
        if (path.startsWith('/ro/')) throw new Error('read-only');
        calls.push(['write', path, Array.from(bytes), o.ownerOnly]);
      },
    },
  };
  const { window } = load({ globals: { __SHELL__: host, t: (k) => (k === 'common.save_as' ? 'Salva con nome' : k) } });
  const blob = new window.Blob(['\ufeffA;B\r\n'], { type: 'text/csv' });
  assert.equal(await window.downloadBlob(blob, 'tarnel-catalogo-2026-12-15.CSV'), true);
  assert.deepEqual(plain(calls.shift()), ['save', { title: 'Salva con nome', defaultPath: 'tarnel-catalogo-2026-12-15.CSV', filters: [{ name: 'CSV', extensions: ['csv'] }] }]);
  // An export keeps the modes the user's system gives new files.
  assert.deepEqual(calls.shift(), ['write', '/home/u/tarnel-catalogo-2026-12-15.csv', [0xef, 0xbb, 0xbf, 65, 59, 66, 13, 10], false]);

  await assert.rejects(window.downloadBlob(blob, 'a.csv'), (e) => e.name === 'DownloadCancelled' && e.message === 'cancelled by user'
    && e instanceof window.eval('DownloadCancelled'));
  assert.deepEqual(calls.map((c) => c[0]), ['save'], 'nothing is written after a cancel');
  calls.length = 0;

  await window.downloadBlob(blob, 'readme');
  assert.deepEqual(plain(calls[0][1].filters), [], 'a name without extension gets no filter');
  await assert.rejects(window.downloadBlob(blob, 'x.csv'), /read-only/, 'a failed write reaches the caller');
  // A file that holds a key asks the host to make it the user's alone.
  calls.length = 0;
  await window.downloadBlob(blob, 'tarnel-bizkey.json', { ownerOnly: true });
  assert.deepEqual(calls[1].slice(0, 2).concat(calls[1][3]), ['write', '/home/u/tarnel-bizkey.json', true]);
});

test('in a plain browser the file downloads under its name, and the link is gone a second later', async () => {
  const timers = [];
  const { window } = load({ globals: { setTimeout: (fn, ms) => timers.push([fn, ms]) } });
  const revoked = [];
  window.URL.createObjectURL = () => 'blob:tarnel/1';
  window.URL.revokeObjectURL = (u) => revoked.push(u);
  const clicked = [];
  window.HTMLAnchorElement.prototype.click = function click() { clicked.push([this.download, this.getAttribute('href')]); };
  assert.equal(await window.downloadBlob(new window.Blob(['x']), 'tarnel-iva-2026.csv'), true);
  assert.deepEqual(clicked, [['tarnel-iva-2026.csv', 'blob:tarnel/1']]);
  assert.equal(window.document.querySelectorAll('a[download]').length, 1);
  assert.deepEqual(timers.map((x) => x[1]), [1000]);
  timers[0][0]();
  assert.equal(window.document.querySelectorAll('a[download]').length, 0);
  assert.deepEqual(revoked, ['blob:tarnel/1']);
});
