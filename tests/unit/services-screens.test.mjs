// The catalogue's screens as markup from the state: the picker's ranked
// search and its result list (the 60-row cap and the foot line), the line
// proposal of a pick, the list page (figures, filters, category headings,
// archived rows, escaping) and the service form.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import * as Records from '../../src/services/engine/services.js';
import {
  pickServiceForInvoiceLine,
  renderServiceForm,
  renderServicePicker,
  renderServicePickerBody,
  renderServicesView,
  searchServicesForPicker,
} from '../../src/services/engine/services-screens.js';
import * as Screens from '../../src/services/engine/services-screens.js';
import { readStringTables } from '../../scripts/page-tables.mjs';

const EN = Records.I18N.en;
const t = (key, vars) => (Object.hasOwn(EN, key) ? EN[key] : key)
  .replace(/\{(\w+)\}/g, (m, name) => (vars && Object.hasOwn(vars, name) ? String(vars[name]) : m));
const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const escapeHtml = (s) => String(s === null || s === undefined ? '' : s).replace(/[&<>"']/g, (c) => ESC[c]);
const ctx = (state) => ({ state, t, escapeHtml });
const dom = (html) => new JSDOM(`<!DOCTYPE html><body>${html}</body>`).window.document;

let seq = 0;
const svc = (name, extra = {}) => ({
  id: `s${++seq}`, createdAt: `2026-01-01T00:00:${String(seq % 60).padStart(2, '0')}.000Z`, name, description: '',
  unitPrice: 100, unit: 'h', vat: 8.1, currency: 'CHF', category: '', code: '', archived: false, ...extra,
});

test('the module exports the six screen operations', () => {
  for (const name of ['renderServicesView', 'renderServiceForm', 'renderServicePicker', 'renderServicePickerBody',
    'searchServicesForPicker', 'pickServiceForInvoiceLine']) {
    assert.equal(typeof Screens[name], 'function', name);
  }
});

describe('the picker: ranked search and its result list', () => {
  // 125 active services named "Service 001" … "Service 125", given out of
  // order, and 5 archived ones that never show.
  const many = [];
  for (let i = 125; i >= 1; i--) many.push(svc(`Service ${String(i).padStart(3, '0')}`, { id: `m${i}` }));
  for (let i = 1; i <= 5; i++) many.push(svc(`Archived ${i}`, { archived: true }));

  test('an empty query gives the first 60 by name of 125 active, with the foot line', () => {
    const { total, rows } = searchServicesForPicker(many, '');
    assert.equal(total, 125);
    assert.deepEqual(rows.map((s) => s.id), Array.from({ length: 60 }, (_, i) => `m${i + 1}`));
    const doc = dom(renderServicePickerBody(ctx({ services: many, _svcPickQuery: '' })));
    assert.equal(doc.querySelectorAll('.svc-pick-row[data-action="svc-pick"]').length, 60);
    assert.equal(doc.querySelector('.svc-pick-more').textContent, 'Showing 60 of 125 — refine your search');
  });

  test('the limit: zero or less means all, a positive one caps', () => {
    assert.equal(searchServicesForPicker(many, '', 0).rows.length, 125);
    assert.equal(searchServicesForPicker(many, '', -1).rows.length, 125);
    assert.deepEqual(searchServicesForPicker(many, 'service 12', 3).rows.map((s) => s.id), ['m120', 'm121', 'm122']);
  });

  test('a narrow search in a large catalogue keeps the foot line empty; a small catalogue keeps none', () => {
    const narrow = dom(renderServicePickerBody(ctx({ services: many, _svcPickQuery: 'service 01' })));
    assert.equal(narrow.querySelectorAll('.svc-pick-row').length, 10);
    assert.equal(narrow.querySelector('.svc-pick-more').textContent.trim(), '');
    const small = dom(renderServicePickerBody(ctx({ services: many.slice(0, 60), _svcPickQuery: '' })));
    assert.equal(small.querySelectorAll('.svc-pick-row').length, 60);
    assert.equal(small.querySelector('.svc-pick-more'), null);
  });

  // Names in the reverse order of the ranks, so that a rank that counts
  // for nothing shows.
  const catalogue = [
    svc('Zinco tubo', { id: 'tubo', code: 'TR-15' }),
    svc('Y raccordo', { id: 'code-prefix', code: 'TR-150' }),
    svc('TR-15 raccordo', { id: 'name-prefix', code: 'RAC-1' }),
    svc('Sella', { id: 'code-has', code: 'XTR-15B' }),
    svc('Kit con TR-15 dentro', { id: 'name-has' }),
    svc('Bullone', { id: 'by-desc', description: 'compatibile con tr-15, per raccordo' }),
    svc('Albero', { id: 'by-cat', category: 'TR-15 accessori' }),
    svc('Tubo vecchio', { id: 'old', code: 'TR-15-OLD', archived: true }),
    svc('Élan', { id: 'elan', code: 'E-1' }),
    svc('eco', { id: 'eco', code: 'E-2' }),
    svc('Energia', { id: 'energia', code: 'E-3' }),
  ];
  // query → ids in the order shown
  const cases = [
    ['the exact code first, even before names that begin with the query; then code prefix, name prefix, code contains, name contains, the rest by name',
      'tr-15', ['tubo', 'code-prefix', 'name-prefix', 'code-has', 'name-has', 'by-cat', 'by-desc']],
    ['the query is trimmed and its case ignored', ' TR-150 ', ['code-prefix']],
    ['a description-only match comes last', 'raccordo', ['name-prefix', 'code-prefix', 'by-desc']],
    ['ties ordered by name ignoring case and accents', 'e-', ['eco', 'elan', 'energia']],
    ['archived services are never candidates', 'old', []],
  ];
  for (const [what, query, ids] of cases) {
    test(what, () => {
      assert.deepEqual(searchServicesForPicker(catalogue, query).rows.map((s) => s.id), ids);
    });
  }

  test('a result row shows the code, name, description, price with its currency, unit and rate', () => {
    const s = svc('Notte <in> albergo', { id: 'n1', code: 'HOT-1', description: 'Colazione inclusa', unitPrice: 1250, currency: 'EUR', unit: 'gg', vat: 3.8 });
    const doc = dom(renderServicePickerBody(ctx({ services: [s], _svcPickQuery: '' })));
    const row = doc.querySelector('.svc-pick-row');
    assert.equal(row.getAttribute('data-id'), 'n1');
    assert.equal(row.querySelector('.svc-pick-code').textContent, 'HOT-1');
    assert.equal(row.querySelector('.svc-pick-name').textContent, 'Notte <in> albergo');
    assert.equal(row.querySelector('.svc-pick-desc').textContent, 'Colazione inclusa');
    assert.equal(row.querySelector('.svc-pick-price').textContent, 'EUR 1’250.00');
    assert.equal(row.querySelector('.svc-pick-meta').textContent, 'gg · 3.8%');
  });

  test('no active service, and no match, each say so', () => {
    const none = dom(renderServicePickerBody(ctx({ services: [svc('Gone', { archived: true })] })));
    assert.equal(none.querySelector('.svc-pick-empty').textContent, EN['svc.pick_empty']);
    const picker = dom(renderServicePicker(ctx({ services: [svc('Gone', { archived: true })] })));
    assert.equal(picker.querySelector('#svc-pick-search'), null, 'no search box without active services');
    const miss = dom(renderServicePickerBody(ctx({ services: catalogue, _svcPickQuery: 'zzz' })));
    assert.equal(miss.querySelector('.svc-pick-none').textContent, EN['svc.pick_no_results']);
  });

  test('the modal: its mark, the search box with the query, the list capped until measured, then fixed', () => {
    const open = dom(renderServicePicker(ctx({ services: catalogue, _svcPickQuery: 'a"b' })));
    const bg = open.querySelector('.modal-bg');
    assert.equal(bg.getAttribute('data-modal'), 'service-picker');
    assert.ok(bg.querySelector('[data-modal-content]'));
    assert.equal(open.getElementById('svc-pick-search').value, 'a"b');
    assert.equal(open.getElementById('svc-pick-list').getAttribute('style'), 'max-height:55vh');
    assert.equal(open.querySelector('[data-action="svc-picker-close"]').textContent, EN['common.close']);
    const measured = dom(renderServicePicker(ctx({ services: catalogue, _svcPickListH: 312.4 })));
    assert.equal(measured.getElementById('svc-pick-list').getAttribute('style'), 'height:min(312px, 55vh)');
  });
});

describe('pickServiceForInvoiceLine', () => {
  const state = {
    services: [
      svc('Consulenza', { id: 'a', description: '  Analisi del bilancio  ', code: ' CONS-1 ', unitPrice: 150, vat: 8.1 }),
      svc('Trasferta', { id: 'b', description: '   ', unit: 'km', unitPrice: 0.7, vat: 8.1, currency: undefined }),
    ],
  };

  test('name, " — " and the trimmed description; the trimmed code', () => {
    assert.deepEqual(pickServiceForInvoiceLine(ctx(state), 'a'),
      { description: 'Consulenza — Analisi del bilancio', qty: 1, unit: 'h', unitPrice: 150, vat: 8.1, currency: 'CHF', code: 'CONS-1' });
  });

  test('a blank description writes the name alone; no code, no code key; no currency, CHF', () => {
    const p = pickServiceForInvoiceLine(state, 'b');
    assert.equal(p.description, 'Trasferta');
    assert.equal(p.currency, 'CHF');
    assert.equal(Object.hasOwn(p, 'code'), false);
  });

  test('an unknown id gives null', () => {
    assert.equal(pickServiceForInvoiceLine(ctx(state), 'nope'), null);
    assert.equal(pickServiceForInvoiceLine(ctx({}), 'a'), null);
  });
});

describe('the list page', () => {
  const EVIL = '<img src=x onerror=alert(1)>';
  const services = [
    svc('Pulizia', { id: 'p', category: 'Manutenzione', unitPrice: 42.5 }),
    svc('Consulenza', { id: 'c', category: 'Consulenza', code: 'C-1', description: 'Ora di consulenza', unitPrice: 1500 }),
    svc(EVIL, { id: 'evil', category: EVIL, code: EVIL, description: EVIL }),
    svc('Diaria', { id: 'd', vat: 0, unitPrice: 60 }),
    svc('Archiviato', { id: 'old', category: 'Consulenza', archived: true }),
  ];
  const invoices = [
    { id: 'i1', items: [{ description: 'Consulenza — Ora di consulenza' }, { description: 'Consulenza' }] },
    { id: 'i2', items: [{ description: 'Consulenza' }] },
    { id: 't1', isTemplate: true, items: [{ description: 'Consulenza extra' }] },
  ];
  const view = (extra = {}) => dom(renderServicesView(ctx({ services, invoices, ...extra })));
  const names = (doc) => [...doc.querySelectorAll('.svc-row')].map((r) => r.getAttribute('data-id'));

  test('head: the hidden file input, Import, Export and New; the four figures', () => {
    const doc = view();
    const file = doc.getElementById('svc-import-file');
    assert.equal(file.getAttribute('accept'), '.xlsx,.csv,.tsv,.txt');
    assert.equal(file.hidden, true);
    assert.equal(file.getAttribute('onchange'), 'onServiceImportFile(this)');
    assert.equal(doc.querySelector('[data-action="service-import"]').getAttribute('title'), EN['svc.import_formats']);
    assert.ok(doc.querySelector('[data-action="service-export"]'));
    assert.equal(doc.querySelector('[data-action="service-new"]').textContent, '＋ ' + EN['svc.new']);
    // Active, categories in use, shown, archived.
    assert.deepEqual([...doc.querySelectorAll('.svc-stat .inv-stat-value')].map((e) => e.textContent), ['4', '3', '4', '1']);
  });

  test('an empty catalogue: the empty card, no figures, no filters, no Export', () => {
    const doc = dom(renderServicesView(ctx({ services: [] })));
    assert.equal(doc.querySelector('.empty-state-title').textContent, EN['svc.empty_title']);
    assert.equal(doc.querySelector('.empty-state-sub').textContent, EN['svc.empty_hint']);
    assert.equal(doc.querySelector('.svc-stats'), null);
    assert.equal(doc.getElementById('svc-search'), null);
    assert.equal(doc.querySelector('[data-action="service-export"]'), null);
    assert.ok(doc.querySelector('[data-action="service-import"]'));
  });

  test('filter bar: each control calls updateSvcFilter with its key; the categories in use are offered', () => {
    const doc = view({ _svcFilters: { query: 'x"y', category: 'Consulenza', includeArchived: true, sortBy: 'recent' } });
    assert.equal(doc.getElementById('svc-search').value, 'x"y');
    assert.equal(doc.getElementById('svc-search').getAttribute('oninput'), "Tarnel.updateSvcFilter('query', this.value)");
    const cat = doc.getElementById('svc-filter-category');
    assert.equal(cat.getAttribute('onchange'), "Tarnel.updateSvcFilter('category', this.value)");
    assert.deepEqual([...cat.options].map((o) => o.value), ['all', '__uncat__', EVIL, 'Consulenza', 'Manutenzione']);
    assert.equal(cat.value, 'Consulenza');
    assert.equal(doc.getElementById('svc-filter-sort').value, 'recent');
    assert.equal(doc.getElementById('svc-filter-sort').getAttribute('onchange'), "Tarnel.updateSvcFilter('sortBy', this.value)");
    assert.equal(doc.getElementById('svc-filter-archived').checked, true);
  });

  test('rows: archived hidden by default, shown dimmed and tagged when asked', () => {
    assert.deepEqual(names(view()), ['evil', 'c', 'd', 'p']);
    const doc = view({ _svcFilters: { includeArchived: true } });
    assert.deepEqual(names(doc), ['evil', 'old', 'c', 'd', 'p']);
    const old = doc.querySelector('.svc-row[data-id="old"]');
    assert.ok(old.classList.contains('svc-row-archived'));
    assert.equal(old.querySelector('.svc-archived-tag').textContent, EN['svc.archived_tag']);
    assert.equal(old.querySelector('[data-action="service-toggle-archive"]').textContent, EN['svc.unarchive']);
    assert.equal(doc.querySelector('.svc-row[data-id="c"] [data-action="service-toggle-archive"]').textContent, EN['svc.archive']);
  });

  test('a row: code and description under the name, the category chip or —, price, rate, usage', () => {
    const doc = view();
    const c = doc.querySelector('.svc-row[data-id="c"]');
    assert.equal(c.querySelector('.svc-code').textContent, 'C-1');
    assert.equal(c.querySelector('.svc-desc').textContent, 'Ora di consulenza');
    assert.equal(c.querySelector('.svc-chip').textContent, 'Consulenza');
    assert.equal(c.querySelector('.svc-c-price').textContent, 'CHF 1’500.00');
    assert.equal(c.querySelector('.svc-c-vat').textContent, '8.1%');
    assert.equal(c.querySelector('.svc-c-used').textContent, '2');
    const d = doc.querySelector('.svc-row[data-id="d"]');
    assert.equal(d.querySelector('.svc-c-cat').textContent, '—');
    assert.equal(d.querySelector('.svc-c-vat').textContent, '0.0%');
    assert.equal(d.querySelector('.svc-c-used').textContent, '—');
    assert.equal(d.querySelector('.svc-code'), null);
    for (const action of ['service-edit', 'service-toggle-archive', 'service-delete']) {
      assert.equal(d.querySelector(`[data-action="${action}"]`).getAttribute('data-id'), 'd', action);
    }
  });

  test('a name, code, category and description with markup are text, never elements', () => {
    const doc = view();
    assert.equal(doc.querySelector('img'), null);
    const row = doc.querySelector('.svc-row[data-id="evil"]');
    assert.equal(row.querySelector('.svc-name').textContent, EVIL);
    assert.equal(row.querySelector('.svc-code').textContent, EVIL);
    assert.equal(row.querySelector('.svc-chip').textContent, EVIL);
    assert.equal(row.querySelector('.svc-desc').textContent, EVIL);
  });

  test('sorted by category: a heading opens each category, those without one last', () => {
    const doc = view({ _svcFilters: { sortBy: 'category' } });
    const body = [...doc.querySelectorAll('.svc-table tbody tr')].map((tr) => (tr.classList.contains('svc-cat-row')
      ? '# ' + tr.textContent : tr.getAttribute('data-id')));
    assert.deepEqual(body, [`# ${EVIL}`, 'evil', '# Consulenza', 'c', '# Manutenzione', 'p', `# ${EN['svc.cat_uncat']}`, 'd']);
    assert.equal(view().querySelector('.svc-cat-row'), null, 'sorted by name there are no headings');
  });

  test('no match: the message and the reset button; the figures count what is shown', () => {
    const doc = view({ _svcFilters: { query: 'zzz' } });
    assert.equal(doc.querySelector('.svc-no-results p').textContent, EN['svc.no_results']);
    const reset = doc.querySelector('.svc-no-results button');
    assert.equal(reset.textContent, EN['svc.reset_filters']);
    assert.equal(reset.getAttribute('onclick'), 'Tarnel.resetSvcFilters()');
    assert.equal(doc.querySelectorAll('.svc-stat .inv-stat-value')[2].textContent, '0');
  });
});

describe('the service form', () => {
  const state = { services: [svc('A', { category: 'Zeta' }), svc('B', { category: 'alfa' })] };

  test('a new service: defaults h, 8.1 % and CHF, empty fields, the create label, no dates', () => {
    const doc = dom(renderServiceForm(ctx(state)));
    const form = doc.querySelector('form[data-form="service"]');
    assert.equal(form.hasAttribute('data-id'), false);
    assert.equal(doc.querySelector('.modal-bg').getAttribute('data-modal'), 'service-form');
    assert.equal(doc.getElementById('svc-form-title').textContent, EN['svc.new_title']);
    assert.equal(form.elements.namedItem('name').value, '');
    assert.equal(form.elements.namedItem('unitPrice').value, '');
    assert.equal(form.elements.namedItem('unit').value, 'h');
    assert.equal(form.elements.namedItem('vat').value, '8.1');
    assert.equal(form.elements.namedItem('currency').value, 'CHF');
    assert.deepEqual([...form.elements.namedItem('vat').options].map((o) => o.textContent), ['0%', '2.6%', '3.8%', '8.1%']);
    assert.equal(form.elements.namedItem('unit').options.length, 10);
    assert.deepEqual([...doc.querySelectorAll('#svc-category-list option')].map((o) => o.value), ['alfa', 'Zeta']);
    assert.equal(form.querySelector('button[type="submit"]').textContent, EN['svc.new']);
    assert.equal(doc.querySelector('.svc-form-dates'), null);
    // The browser's own constraints.
    const name = form.elements.namedItem('name');
    assert.equal(name.required, true);
    assert.equal(name.maxLength, 120);
    const price = form.elements.namedItem('unitPrice');
    assert.deepEqual([price.type, price.required, price.step, price.min, price.max], ['number', true, '0.01', '0', '1000000']);
    assert.equal(form.elements.namedItem('description').maxLength, 500);
    assert.equal(form.elements.namedItem('code').maxLength, 40);
    assert.equal(form.elements.namedItem('category').maxLength, 40);
  });

  test('editing: the values, the id, the dates, the save label; a rate no longer offered stays as it is', () => {
    const s = svc('Nota "speciale" <b>', { id: 'e1', code: 'X-1', description: 'Riga\ndue', category: 'Zeta', unitPrice: 19.9,
      unit: 'pz', vat: 7.7, currency: 'EUR', updatedAt: '2026-03-04T10:00:00.000Z' });
    const doc = dom(renderServiceForm(ctx(state), s));
    const form = doc.querySelector('form[data-form="service"]');
    assert.equal(form.getAttribute('data-id'), 'e1');
    assert.equal(doc.getElementById('svc-form-title').textContent, EN['svc.edit_title']);
    assert.equal(form.elements.namedItem('name').value, 'Nota "speciale" <b>');
    assert.equal(form.elements.namedItem('description').value, 'Riga\ndue');
    assert.equal(form.elements.namedItem('unitPrice').value, '19.9');
    assert.equal(form.elements.namedItem('unit').value, 'pz');
    assert.equal(form.elements.namedItem('vat').value, '7.7');
    assert.equal(form.elements.namedItem('currency').value, 'EUR');
    assert.equal(form.querySelector('button[type="submit"]').textContent, EN['common.save']);
    assert.equal(doc.querySelector('.svc-form-dates').textContent,
      `${EN['svc.created_at']} ${s.createdAt.slice(0, 10)} · ${EN['svc.updated_at']} 2026-03-04`);
  });
});

test('units show their names in the user\'s language in the list, the form and the picker; the codes stay', () => {
  const tables = readStringTables();
  const tOf = (lang) => (key) => (Object.hasOwn(tables[lang], key) ? tables[lang][key] : key);
  const names = {
    it: ['h', 'pz', 'gg', 'mese', 'forfait', 'km', 'm', 'kg', 'l', '%'],
    en: ['h', 'pc', 'day', 'month', 'flat fee', 'km', 'm', 'kg', 'l', '%'],
    de: ['Std.', 'Stk.', 'Tag', 'Monat', 'pauschal', 'km', 'm', 'kg', 'l', '%'],
    fr: ['h', 'pce', 'jour', 'mois', 'forfait', 'km', 'm', 'kg', 'l', '%'],
    es: ['h', 'ud.', 'día', 'mes', 'tanto alzado', 'km', 'm', 'kg', 'l', '%'],
  };
  const list = Records.UNITS.map((unit, i) => svc(`Voce ${i}`, { id: `u${i}`, unit }));
  for (const [lang, want] of Object.entries(names)) {
    const c = { state: { services: list, invoices: [] }, t: tOf(lang), escapeHtml };
    assert.deepEqual(Records.UNITS.map((u) => Records.unitLabel(c.t, u)), want, lang);
    const page = dom(renderServicesView(c));
    assert.deepEqual([...page.querySelectorAll('.svc-row .svc-c-unit')].map((td) => td.textContent), want, `${lang} list`);
    const form = dom(renderServiceForm(c, list[1]));
    const options = [...form.querySelectorAll('select[name="unit"] option')];
    assert.deepEqual(options.map((o) => [o.value, o.textContent]), Records.UNITS.map((u, i) => [u, want[i]]), `${lang} form`);
    assert.equal(form.querySelector('select[name="unit"]').value, 'pz');
    const picker = dom(renderServicePickerBody({ ...c, state: { services: list, _svcPickQuery: 'Voce 3' } }));
    assert.equal(picker.querySelector('.svc-pick-meta').textContent, `${want[3]} · 8.1%`, `${lang} picker`);
  }
  // A translation without the name, or a code without one, shows the code.
  assert.equal(Records.unitLabel((k) => k, 'gg'), 'gg');
  assert.equal(Records.unitLabel(tOf('de'), 'box'), 'box');
  assert.equal(Records.unitLabel(tOf('de'), 'constructor'), 'constructor');
});
