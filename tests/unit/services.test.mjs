// The services catalogue: validation and its messages, identity and clashes,
// ids, create/update/delete, the list filters and the usage count, and the
// module's string bundle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import * as Services from '../../src/services/engine/services.js';
import { ROOT } from '../helpers/page.mjs';

const S = Services;
const draft = (over = {}) => ({ name: 'Consulenza', unitPrice: 120, ...over });

test('validateService: limits, messages and defaults, field by field', () => {
  const long = (n) => 'x'.repeat(n);
  const cases = [
    // [label, draft, expected errors or null for valid]
    ['19.99', draft({ unitPrice: 19.99 }), null],
    ['1.15 (inexact times 100)', draft({ unitPrice: 1.15 }), null],
    ['0.29 (inexact times 100)', draft({ unitPrice: 0.29 }), null],
    ['0', draft({ unitPrice: 0 }), null],
    ['a numeric text', draft({ unitPrice: '16.75', vat: '2.6' }), null],
    ['1,000,000', draft({ unitPrice: 1000000 }), null],
    ['19.999', draft({ unitPrice: 19.999 }), { unitPrice: 'max 2 decimals' }],
    ['1.005', draft({ unitPrice: 1.005 }), { unitPrice: 'max 2 decimals' }],
    ['1,000,000.01', draft({ unitPrice: 1000000.01 }), { unitPrice: 'max 1000000' }],
    ['negative', draft({ unitPrice: -0.01 }), { unitPrice: 'must be >= 0' }],
    ['missing price', { name: 'x' }, { unitPrice: 'not a number' }],
    ['blank price', draft({ unitPrice: '  ' }), { unitPrice: 'not a number' }],
    ['price Infinity', draft({ unitPrice: Infinity }), { unitPrice: 'not a number' }],
    ['price text', draft({ unitPrice: 'abc' }), { unitPrice: 'not a number' }],
    ['blank name', draft({ name: '   ' }), { name: 'required' }],
    ['name of 120', draft({ name: long(120) }), null],
    ['name of 121', draft({ name: long(121) }), { name: 'max 120 chars' }],
    ['tab in the name', draft({ name: 'Tubo\trame' }), { name: 'control chars not allowed' }],
    ['DEL in the name', draft({ name: 'Tubo\u007F' }), { name: 'control chars not allowed' }],
    ['line feed in the description', draft({ description: 'Riga 1\nRiga 2' }), null],
    ['description of 501', draft({ description: long(501) }), { description: 'max 500 chars' }],
    ['bad unit', draft({ unit: 'Std' }), { unit: 'invalid unit' }],
    ['bad rate 7.7', draft({ vat: 7.7 }), { vat: 'invalid VAT rate' }],
    ['blank rate', draft({ vat: '' }), { vat: 'invalid VAT rate' }],
    ['bad currency', draft({ currency: 'USD' }), { currency: 'must be CHF or EUR' }],
    ['lower-case currency', draft({ currency: 'chf' }), { currency: 'must be CHF or EUR' }],
    ['category of 41', draft({ category: long(41) }), { category: 'max 40 chars' }],
    ['control char in the category', draft({ category: 'a\u0001b' }), { category: 'control chars not allowed' }],
    ['code of 41', draft({ code: long(41) }), { code: 'max 40 chars' }],
    ['line feed in the code', draft({ code: 'A\n1' }), { code: 'control chars not allowed' }],
  ];
  for (const [label, d, errors] of cases) {
    const r = S.validateService(d);
    if (errors === null) assert.equal(r.ok, true, `${label}: ${JSON.stringify(r.errors)}`);
    else assert.deepEqual(r, { ok: false, errors }, label);
  }

  // Every field is checked, each with its first failure.
  const all = S.validateService({ name: '', description: long(600), unitPrice: -1, unit: 'x', vat: 5, currency: 'GBP',
    category: long(50), code: 'a\tb' });
  assert.deepEqual(Object.keys(all.errors).sort(),
    ['category', 'code', 'currency', 'description', 'name', 'unit', 'unitPrice', 'vat']);

  // The value: nine fields in order, texts trimmed, defaults applied.
  const ok = S.validateService({ name: '  Tubo ', unitPrice: '5', code: ' A-1 ', category: ' Idraulica ', extra: 1, archived: 1 });
  assert.deepEqual(ok, { ok: true, value: { name: 'Tubo', description: '', unitPrice: 5, unit: 'h', vat: 8.1,
    currency: 'CHF', category: 'Idraulica', code: 'A-1', archived: true } });
  assert.deepEqual(Object.keys(ok.value), ['name', 'description', 'unitPrice', 'unit', 'vat', 'currency', 'category', 'code', 'archived']);

  for (const bad of [null, undefined, 42, 'text', []]) {
    assert.deepEqual(S.validateService(bad).errors, { name: 'required', unitPrice: 'not a number' }, String(bad));
  }
});

test('the constants', () => {
  assert.deepEqual([...S.UNITS], ['h', 'pz', 'gg', 'mese', 'forfait', 'km', 'm', 'kg', 'l', '%']);
  assert.deepEqual([...S.VAT_RATES], [0, 2.6, 3.8, 8.1]);
  assert.deepEqual([S.MAX_NAME, S.MAX_DESC, S.MAX_PRICE, S.MAX_CATEGORY, S.MAX_CODE, S.PICKER_MAX_ROWS], [120, 500, 1000000, 40, 40, 60]);
});

test('identity: the code decides when present, else the name, ignoring case', () => {
  assert.equal(S.serviceKey({ name: ' Pipe ', code: ' A-1 ' }), 'c:a-1');
  assert.equal(S.serviceKey({ name: ' Pipe ', code: '  ' }), 'n:pipe');
  assert.equal(S.serviceKey(null), 'n:');

  const state = {};
  const a = S.createService(state, draft({ name: 'Pipe', code: 'A-1' }));
  const b = S.createService(state, draft({ name: 'Pipe', code: 'A-2' }));
  assert.ok(a.ok && b.ok, 'same name, different codes: two services');
  assert.deepEqual(S.createService(state, draft({ name: 'Other', code: 'a-1' })), { ok: false, errors: { code: 'already exists' } });

  const c = S.createService(state, draft({ name: 'Pipe' }));
  assert.ok(c.ok, 'no code: the name alone, and no coded service clashes with it');
  assert.deepEqual(S.createService(state, draft({ name: ' pipe ' })), { ok: false, errors: { name: 'already exists' } });
  assert.equal(state.services.length, 3, 'refused creates add nothing');

  assert.equal(S.findServiceByKey(state, 'c:a-2'), state.services[1]);
  assert.equal(S.findServiceByKey(state, 'n:pipe'), state.services[2]);
  assert.equal(S.findServiceByKey(state, 'n:nope'), null);
  assert.equal(S.getService(state, c.value.id), c.value);
  assert.equal(S.getService(state, 'svc_missing'), null);
  assert.equal(S.getService({}, 'x'), null);
});

test('createService builds the record in field order and passes the key set on', () => {
  const state = { services: [{ id: 'svc_old', name: 'Esistente', unitPrice: 1 }] };
  const keys = new Set(['n:esistente']);
  const r = S.createService(state, draft({ name: 'Nuovo', vat: 2.6 }), keys);
  assert.equal(r.ok, true);
  assert.deepEqual(Object.keys(r.value),
    ['id', 'createdAt', 'name', 'description', 'unitPrice', 'unit', 'vat', 'currency', 'category', 'code', 'archived']);
  assert.match(r.value.id, /^svc_[0-9a-z]+$/);
  assert.ok(!Number.isNaN(Date.parse(r.value.createdAt)));
  assert.ok(keys.has('n:nuovo'), 'the new key joins the set');
  assert.deepEqual(S.createService(state, draft({ name: 'esistente' }), keys).errors, { name: 'already exists' });
  // With a set only the set is asked.
  assert.equal(S.createService(state, draft({ name: 'Esistente' }), new Set()).ok, true);
  assert.equal(S.createService(state, { name: '' }, keys).ok, false);
  assert.equal(keys.size, 2, 'a refused draft adds no key');

  const fresh = {};
  assert.equal(S.createService(fresh, draft()).ok, true);
  assert.equal(fresh.services.length, 1, 'the list is created when missing');
});

test('5,000 creates with one key set give 5,000 distinct ids', () => {
  const state = { services: [] };
  const keys = new Set();
  for (let i = 0; i < 5000; i++) assert.equal(S.createService(state, draft({ name: `Servizio ${i}`, code: `C${i}` }), keys).ok, true);
  assert.equal(state.services.length, 5000);
  assert.equal(new Set(state.services.map((s) => s.id)).size, 5000);
  assert.equal(keys.size, 5000);
});

test('ids: time, counter and four random characters in base 36; the counter wraps at 1,000,000', () => {
  const { now } = Date;
  const { random } = Math;
  const randoms = [0.5, 0.123456789];
  const parts = (id) => {
    assert.match(id, /^svc_1000[0-9a-z]+$/);
    return { counter: parseInt(id.slice(8, -4), 36), random: id.slice(-4) };
  };
  try {
    Date.now = () => 36 ** 3; // "1000" in base 36
    Math.random = () => randoms.shift() ?? 0.987654321;
    const first = parts(S._nextServiceId());
    assert.equal(first.random, 'i000', 'a short random fraction ("0.i") is padded');
    const second = parts(S._nextServiceId());
    assert.equal(second.random, (0.123456789).toString(36).slice(2, 6));
    assert.equal(second.counter, (first.counter + 1) % 1000000);
    // Run the counter up to 999,998 (it may already be there after a wrap).
    for (let c = second.counter; c !== 999998; c = (c + 1) % 1000000) S._nextServiceId();
    assert.deepEqual([0, 1, 2].map(() => parts(S._nextServiceId()).counter), [999999, 0, 1]);
  } finally {
    Date.now = now;
    Math.random = random;
  }
});

test('updateService: overlays the checked fields, keeps identity fields, refuses clashes', () => {
  const state = {};
  const pipe = S.createService(state, draft({ name: 'Pipe', description: 'Rame' })).value;
  const valve = S.createService(state, draft({ name: 'Valve' })).value;
  pipe._sync = { rev: 3, dev: 'abc' };
  const { id, createdAt } = pipe;

  assert.deepEqual(S.updateService(state, valve.id, draft({ name: 'pipe' })), { ok: false, errors: { name: 'already exists' } });
  assert.equal(valve.name, 'Valve', 'a refused update changes nothing');
  assert.deepEqual(S.updateService(state, 'svc_none', draft()), { ok: false, errors: { _: 'not found' } });
  assert.deepEqual(S.updateService(state, pipe.id, draft({ unitPrice: 1.005 })), { ok: false, errors: { unitPrice: 'max 2 decimals' } });
  assert.equal(pipe.unitPrice, 120);

  const renamed = S.updateService(state, pipe.id, draft({ name: 'PIPE', unitPrice: 9.5 }));
  assert.equal(renamed.ok, true, 'its own key in other letter case');
  assert.equal(renamed.value, pipe, 'updated in place');
  assert.equal(state.services[0], pipe);
  assert.deepEqual({ id: pipe.id, createdAt: pipe.createdAt, _sync: pipe._sync, name: pipe.name, unitPrice: pipe.unitPrice, description: pipe.description },
    { id, createdAt, _sync: { rev: 3, dev: 'abc' }, name: 'PIPE', unitPrice: 9.5, description: '' });
  assert.ok(!Number.isNaN(Date.parse(pipe.updatedAt)));

  // A code takes the clash test to the codes.
  assert.equal(S.updateService(state, valve.id, draft({ name: 'Pipe', code: 'V-1' })).ok, true);
  assert.deepEqual(S.updateService(state, pipe.id, draft({ name: 'X', code: 'v-1' })).errors, { code: 'already exists' });

  // An edit without `archived` never un-archives; an explicit value is taken.
  assert.equal(S.updateService(state, pipe.id, { ...pipe, archived: true }).value.archived, true);
  const form = { name: 'Pipe', unitPrice: 10, unit: 'm', vat: 8.1, currency: 'CHF', category: '', code: '', description: '' };
  assert.equal(S.updateService(state, pipe.id, form).value.archived, true);
  assert.equal(S.updateService(state, pipe.id, { ...form, archived: false }).value.archived, false);
  assert.equal(S.updateService(state, pipe.id, form).value.archived, false);
});

test('deleteService removes every record with the id', () => {
  const state = { services: [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }, { id: 'a', name: 'A2' }] };
  assert.deepEqual(S.deleteService(state, 'a'), { ok: true });
  assert.deepEqual(state.services.map((s) => s.id), ['b']);
  assert.deepEqual(S.deleteService(state, 'a'), { ok: false });
  assert.deepEqual(S.deleteService({}, 'a'), { ok: false });
});

const CATALOGUE = [
  { id: '1', name: 'Zanzariera', category: 'Montaggio', unitPrice: 80, code: 'M-9', createdAt: '2024-03-01T10:00:00.000Z' },
  { id: '2', name: 'árbol', category: '', unitPrice: 5, description: 'Piantagione', createdAt: '2024-05-01T10:00:00.000Z' },
  { id: '3', name: 'Consulenza', category: 'consulenza', unitPrice: 120, createdAt: '2024-01-01T10:00:00.000Z' },
  { id: '4', name: 'Bullone', category: 'Édilizia', unitPrice: 0.5, archived: true, createdAt: '2024-06-01T10:00:00.000Z' },
  { id: '5', name: 'Ancora', unitPrice: 12, createdAt: '2024-02-01T10:00:00.000Z' },
  { id: '6', name: 'Malta', category: ' Édilizia ', unitPrice: 30, createdAt: '2024-04-01T10:00:00.000Z' },
];

test('filterServices: archived, category, query and the five sorts', () => {
  const ids = (filter) => S.filterServices(CATALOGUE, filter).map((s) => s.id);
  const cases = [
    [{}, ['5', '2', '3', '6', '1']],
    [{ includeArchived: true }, ['5', '2', '4', '3', '6', '1']],
    [{ category: 'all', sortBy: 'name' }, ['5', '2', '3', '6', '1']],
    [{ category: '__uncat__' }, ['5', '2']],
    [{ category: 'Édilizia', includeArchived: true }, ['4', '6']],
    [{ category: 'edilizia' }, []],
    [{ query: '  M-9 ' }, ['1']],
    [{ query: 'pianta' }, ['2']],
    [{ query: 'CONSUL' }, ['3']],
    [{ query: 'edil' }, [], 'the query ignores case, not accents'],
    [{ sortBy: 'price-asc' }, ['2', '5', '6', '1', '3']],
    [{ sortBy: 'price-desc' }, ['3', '1', '6', '5', '2']],
    [{ sortBy: 'recent', includeArchived: true }, ['4', '2', '6', '1', '5', '3']],
    [{ sortBy: 'category', includeArchived: true }, ['3', '4', '6', '1', '5', '2']],
    [{ sortBy: 'unknown' }, ['5', '2', '3', '6', '1']],
  ];
  for (const [filter, expected, label] of cases) assert.deepEqual(ids(filter), expected, label || JSON.stringify(filter));
  const copy = CATALOGUE.slice();
  assert.notEqual(S.filterServices(copy, {}), copy);
  assert.deepEqual(copy, CATALOGUE, 'the given list is left as it was');
  assert.deepEqual(S.filterServices(null, null), []);
});

test('listCategories: distinct trimmed categories sorted ignoring case and accents', () => {
  const state = { services: [...CATALOGUE, { id: '7', name: 'X', category: 'arredo' }, { id: '8', name: 'Y', category: 'Montaggio' }] };
  assert.deepEqual(S.listCategories(state), ['arredo', 'consulenza', 'Édilizia', 'Montaggio']);
  assert.deepEqual(S.listCategories({}), []);
});

test('serviceUsageCount counts documents with a line of the name alone or the name, " — " and more', () => {
  const line = (description) => ({ description, qty: 1, price: 10 });
  const state = {
    invoices: [
      { id: 'i1', items: [line('Consulenza'), line('Consulenza')] },
      { id: 'i2', kind: 'credit_note', items: [line('Consulenza — marzo 2024')] },
      { id: 'i3', isTemplate: true, items: [line('Altro'), line('Consulenza — ')] },
      { id: 'i4', items: [line('Consulenza extra'), line('Consulenza—x'), line('consulenza'), line(' Consulenza')] },
      { id: 'i5' },
      { id: 'i6', items: [null, { qty: 2 }] },
    ],
  };
  assert.equal(S.serviceUsageCount(state, { name: 'Consulenza' }), 3);
  assert.equal(S.serviceUsageCount(state, { name: '' }), 0);
  assert.equal(S.serviceUsageCount(state, {}), 0);
  assert.equal(S.serviceUsageCount({}, { name: 'Consulenza' }), 0);
});

test('the string bundle: the same keys and placeholders in five languages, all known to the program', () => {
  const known = new Set(readFileSync(join(ROOT, 'tests/fixtures/string-keys.txt'), 'utf8').split('\n').filter(Boolean));
  const langs = Object.keys(S.I18N);
  assert.deepEqual(langs, ['it', 'en', 'de', 'fr', 'es']);
  const keys = Object.keys(S.I18N.it).sort();
  // Every catalogue text the screens name, the invoice form's button aside.
  const missing = [...known].filter((k) => k.startsWith('svc.') && k !== 'svc.from_catalog' && !keys.includes(k));
  assert.deepEqual(missing, []);
  assert.deepEqual(keys.filter((k) => !k.startsWith('svc.')), ['common.cancel', 'common.close', 'common.delete', 'common.edit', 'common.save', 'nav.services']);
  const holes = (v) => (v.match(/\{[a-z]+\}/g) || []).sort().join();
  for (const lang of langs) {
    assert.deepEqual(Object.keys(S.I18N[lang]).sort(), keys, lang);
    for (const k of keys) {
      const v = S.I18N[lang][k];
      assert.ok(typeof v === 'string' && v.trim() !== '', `${lang} ${k}`);
      assert.equal(holes(v), holes(S.I18N.it[k]), `${lang} ${k} placeholders`);
      assert.ok(known.has(k) || k === 'svc.import_vat_replaced_warn', k);
    }
    assert.ok(!Object.values(S.I18N[lang]).some((v) => v.includes('ß')), 'Swiss German spelling');
  }
  assert.equal(S.I18N.en['svc.confirm_delete'], 'Delete this service? This cannot be undone.');
  assert.equal(S.I18N.en['svc.invalid'], 'Invalid input');
  assert.equal(S.I18N.en['svc.currency_mismatch'],
    'The service is in {svc}, the invoice in {inv}: the price is inserted without conversion. Check the amount.');
  // The bundle is merged over the tables once the module loads, so each of
  // its texts that the table also holds must carry the table's words.
  for (const lang of langs) {
    const base = JSON.parse(readFileSync(join(ROOT, 'src/i18n', `${lang}.json`), 'utf8'));
    for (const k of ['nav.services', 'common.cancel', 'common.save', 'common.edit', 'common.delete', 'common.close']) {
      assert.ok(Object.hasOwn(base, k), `${lang} ${k}`);
    }
    for (const k of keys.filter((key) => Object.hasOwn(base, key))) {
      assert.equal(S.I18N[lang][k], base[k], `${lang} ${k}`);
    }
  }
});
