// The client record: the duplicate rule shared with the imports, the list
// search and its letter groups, the figures of the cards and the detail,
// the editor's save (emptied optional fields, the duplicate question, the
// way back to the invoice form), the delete guard, and markup that hands
// handlers ids only.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

// Texts of these screens not yet merged into the string tables, when a
// bundle of them is at hand; keys already in the tables are left alone.
const PENDING_STRINGS = '/tmp/strings-clients.json';

async function page(vault = {}) {
  const loaded = await loadStartedPage({
    vault: { config: { ...SAMPLE_CONFIG, paymentDays: 30 }, clients: [], invoices: [], ...vault },
    lang: 'en',
  });
  const w = loaded.window;
  if (existsSync(PENDING_STRINGS)) {
    const bundle = JSON.parse(readFileSync(PENDING_STRINGS, 'utf8'));
    const tables = w.eval('I18N');
    for (const lang of Object.keys(bundle)) {
      for (const [k, v] of Object.entries(bundle[lang])) {
        if (tables[lang] && !Object.prototype.hasOwnProperty.call(tables[lang], k)) tables[lang][k] = v;
      }
    }
  }
  const state = w.eval('state');
  const app = () => w.document.getElementById('app');
  const toastText = () => w.document.getElementById('toast').textContent;
  return { w, state, app, toastText };
}

const line = (price, vatRate = 8.1) => ({ description: 'Work', qty: 1, price, vatRate });

describe('importFindDuplicate', async () => {
  const { w } = await page();
  const find = (cand, list) => {
    const hit = w.importFindDuplicate(cand, list);
    return hit ? [hit.client.id, hit.by] : null;
  };
  const rossi = (id, extra) => ({ id, name: 'Rossi SA', ...extra });

  test('the e-mail decides first, ignoring letter case and blanks', () => {
    const list = [rossi('a', { email: 'info@rossi.ch', zip: '6900' }), { id: 'b', name: 'Other', email: 'Anna@Example.CH' }];
    assert.deepEqual(find({ name: 'Somebody else', email: ' anna@example.ch', zip: '8000' }, list), ['b', 'email']);
  });

  // candidate place, existing place → duplicate by name?
  const cases = [
    ['neither side has a postal code or town', {}, {}, true],
    ['only the candidate has a postal code', { zip: '6900' }, {}, false],
    ['only the existing client has a town', {}, { city: 'Lugano' }, false],
    ['candidate postal code only, existing town only', { zip: '6900' }, { city: 'Lugano' }, false],
    ['equal postal codes, different towns', { zip: '6900', city: 'Lugano' }, { zip: '6900', city: 'Paradiso' }, true],
    ['different postal codes, equal towns', { zip: '6900', city: 'Lugano' }, { zip: '6901', city: 'Lugano' }, false],
    ['equal towns in other case, one side without postal code', { city: ' LUGANO ' }, { zip: '6900', city: 'lugano' }, true],
    ['different towns, no postal codes', { city: 'Bellinzona' }, { city: 'Lugano' }, false],
  ];
  for (const [label, candPlace, existingPlace, dup] of cases) {
    test(`name match: ${label} → ${dup ? 'duplicate' : 'not a duplicate'}`, () => {
      const got = find({ name: '  rossi sa ', ...candPlace }, [rossi('x', existingPlace)]);
      assert.deepEqual(got, dup ? ['x', 'name'] : null);
    });
  }

  test('same name and place: different e-mail addresses or phone numbers are different people, unless the user says otherwise', () => {
    const giulia = (extra) => ({ name: 'Giulia Bianchi', zip: '6850', ...extra });
    // [candidate contacts, existing contacts, duplicate?]
    const contacts = [
      [{ email: 'giulia@esempio.ch' }, { email: 'g.bianchi@altro.ch' }, false],
      [{ phone: '+41 79 412 33 90' }, { phone: '079 500 11 22' }, false],
      [{ phone: '+41 79 412 33 90' }, { phone: '079 412 33 90' }, true],
      [{ phone: '0041 79 412 33 90' }, { phone: '+41 79 412 33 90' }, true],
      [{ email: 'giulia@esempio.ch' }, {}, true],
      [{}, { email: 'g.bianchi@altro.ch', phone: '079 500 11 22' }, true],
      [{ email: 'giulia@esempio.ch', phone: '079 412 33 90' }, { phone: '079 412 33 90' }, true],
      [{ email: 'giulia@esempio.ch', phone: '079 412 33 90' }, { email: 'G.Bianchi@altro.ch', phone: '079 412 33 90' }, false],
    ];
    for (const [cand, existing, dup] of contacts) {
      const list = [{ id: 'x', ...giulia(existing) }];
      const label = JSON.stringify([cand, existing]);
      assert.deepEqual(find(giulia(cand), list), dup ? ['x', 'name'] : null, label);
      const twin = w.importNameTwin(giulia(cand), list);
      assert.equal(twin ? twin.id : null, dup ? null : 'x', 'twin ' + label);
      const loose = w.importFindDuplicate(giulia(cand), list, { contactsMayDiffer: true });
      assert.deepEqual(loose && [loose.client.id, loose.by], ['x', 'name'], 'the user takes them for one ' + label);
    }
    assert.equal(find({ name: '   ' }, [{ id: 'e', name: '' }]), null);
  });

  test('the first client that passes is the match, and odd list entries are skipped', () => {
    const list = [null, rossi('p', { zip: '8000' }), rossi('q', { zip: '6900' }), rossi('r', { zip: '6900' })];
    assert.deepEqual(find({ name: 'Rossi SA', zip: '6900' }, list), ['q', 'name']);
    assert.equal(find({ name: 'Rossi SA' }, 'not a list'), null);
  });
});

describe('search and letter groups', async () => {
  const { w } = await page();
  const clients = [
    { id: 'zh', name: 'Müller AG', city: 'Zürich', vatNumber: 'CHE-116.281.710 MWST', tags: 'VIP, mensile' },
    { id: 'lu', name: 'Bianchi Sagl', city: 'Lugano', email: 'info@bianchi.ch', phone: '+41 91 123 45 67' },
    { id: 'ge', name: 'Élise Dupont', city: 'Genève', contactPerson: 'Jean Gräf', zip: '1204' },
  ];
  const ids = (q) => w.filterClients(clients, q).map((c) => c.id);

  const searches = [
    ['empty query lists every client', '', ['zh', 'lu', 'ge']],
    ['blank query lists every client', '   ', ['zh', 'lu', 'ge']],
    ['town typed without its umlaut', 'zurich', ['zh']],
    ['town typed with an accent the record lacks', 'lúgano', ['lu']],
    ['upper case and accents on a name', 'ELISE', ['ge']],
    ['contact person without umlaut', 'graf', ['ge']],
    ['VAT digits typed without punctuation', '116281710', ['zh']],
    ['VAT digits with other punctuation', '116 281-710', ['zh']],
    ['VAT with prefix typed compact', 'che116', ['zh']],
    ['a tag', 'mensile', ['zh']],
    ['part of a phone number as written', '91 123', ['lu']],
    ['postal code', '1204', ['ge']],
    ['nothing matches', 'xyz', []],
    // Only punctuation: no compact form, so only a plain substring counts.
    ['punctuation found in an e-mail', '@', ['lu']],
    ['punctuation found nowhere', '%%', []],
  ];
  for (const [label, q, want] of searches) {
    test(`search: ${label}`, () => assert.deepEqual(ids(q), want));
  }

  test('groups by the accent-free first letter, in code order, each sorted by name', () => {
    const list = [
      { id: 1, name: 'bravo' }, { id: 2, name: ' Émile' }, { id: 3, name: 'Alfa' }, { id: 4, name: '' },
      { id: 5, name: 'Echo' }, { id: 6, name: 'alba' }, { id: 7, name: '3M' },
    ];
    const groups = w.groupClientsByLetter(list).map((g) => [g.letter, g.clients.map((c) => c.id)]);
    assert.deepEqual(JSON.parse(JSON.stringify(groups)), [['3', [7]], ['?', [4]], ['A', [6, 3]], ['B', [1]], ['E', [5, 2]]]);
  });

  test('initials and the address lines leave no dangling separators', () => {
    assert.equal(w.clientInitials({ name: ' anna  maria rossi' }), 'AM');
    assert.equal(w.clientInitials({ name: '   ' }), '?');
    assert.equal(w.clientPlaceLine({ zip: '', city: 'Lugano', country: 'CH' }), 'Lugano · CH');
    assert.equal(w.clientPlaceLine({ country: '' }), '');
    assert.equal(w.clientAddressLine({ street: 'Via Nassa', number: '5', zip: '6900', city: 'Lugano', country: 'CH' }),
      'Via Nassa 5, 6900 Lugano · CH');
    assert.equal(w.clientAddressLine({ street: '', zip: '', city: 'Lugano', country: '' }), 'Lugano');
  });
});

describe('figures', async () => {
  const { w } = await page();
  const docs = [
    { id: 'i1', clientId: 'c', date: '2026-01-10', items: [line(100)], status: 'paid', paidAt: '2026-01-20T00:30:00+01:00' },
    { id: 'i2', clientId: 'c', date: '2026-02-01', items: [line(200)], status: 'paid', paidAt: '2026-02-04T23:00:00+01:00' },
    { id: 'i3', clientId: 'c', date: '2026-02-10', dueDate: '2026-02-20', items: [line(50, 0)], status: 'open' },
    { id: 'i4', clientId: 'c', date: '2026-03-01', dueDate: '2099-01-01', items: [line(10, 0)], status: 'open' },
    { id: 'cn', clientId: 'c', kind: 'credit_note', date: '2026-02-15', items: [line(20, 0)], status: 'paid' },
    { id: 'tp', clientId: 'c', isTemplate: true, date: '2026-03-05', items: [line(999, 0)], status: 'open' },
    { id: 'other', clientId: 'd', date: '2026-01-01', items: [line(1, 0)] },
    { id: 'none', date: '2026-01-01', items: [line(5, 0)] },
  ];

  test('card figures skip templates and documents without a client; a credit note subtracts and is not counted', () => {
    const figures = w.clientCardFigures(docs);
    // 108.10 + 216.20 + 50 + 10 − 20, in cents.
    assert.deepEqual({ ...figures.get('c') }, { count: 4, billed: 364.3 });
    assert.deepEqual({ ...figures.get('d') }, { count: 1, billed: 1 });
    assert.equal(figures.size, 2);
  });

  test('detail totals leave templates out; average days count local calendar days to payment', () => {
    const list = w.clientDocuments('c', docs);
    assert.deepEqual(list.map((d) => d.id), ['tp', 'i4', 'cn', 'i3', 'i2', 'i1']);
    const totals = w.clientDetailTotals(list, '2026-03-10');
    assert.equal(totals.billed, 384.3);
    assert.equal(totals.paid, 324.3);
    assert.equal(totals.open, 60);
    assert.equal(totals.overdue, 50);
    assert.equal(totals.credit, 20);
    assert.equal(totals.invoiceCount, 4);
    assert.equal(totals.creditCount, 1);
    // 10 and 3 days, on the dates as written with their offsets (UTC would
    // give 9 and 3): 6.5 rounds to 7.
    assert.equal(totals.avgDays, 7);
    assert.equal(w.clientDetailTotals([docs[2]], '2026-03-10').avgDays, null);
  });

  test('detail totals count only what is still open of a part-paid invoice', () => {
    const partPaid = [
      { id: 'p1', clientId: 'c', date: '2026-01-01', dueDate: '2026-02-01', items: [line(1000, 0)], status: 'open', paidAmount: 400 },
      { id: 'p2', clientId: 'c', date: '2026-03-01', dueDate: '2099-01-01', items: [line(200, 0)], status: 'open', paidAmount: 50 },
    ];
    const totals = w.clientDetailTotals(partPaid, '2026-03-10');
    assert.deepEqual([totals.billed, totals.open, totals.overdue], [1200, 750, 600]);
  });
});

// Opens the editor on a client (or a new one), sets fields by id and submits.
async function submitEditor(ctx, open, fields) {
  const { w } = ctx;
  open();
  const form = w.document.getElementById('client-form');
  assert.ok(form, 'the editor is drawn');
  for (const [id, value] of Object.entries(fields)) {
    const el = w.document.getElementById(id);
    el.value = value;
    if (id === 'cl-phone') w.formatPhoneInput(el);
  }
  submit(w);
  await tick();
}

// The page runs no inline handlers here: the tests call them as the markup
// names them.
function submit(w) {
  const ev = new w.Event('submit', { cancelable: true });
  w.onSubmitClient(ev);
  assert.equal(ev.defaultPrevented, true);
}

describe('the editor', () => {
  test('emptying the payment days removes the key; a new invoice then takes the profile term', async () => {
    const ctx = await page({
      clients: [{ id: 'c', name: 'Rossi SA', country: 'CH', paymentDays: 60, discount: 5, preferredLang: 'de', _sync: { rev: '5.0' } }],
    });
    const { w, state } = ctx;
    await submitEditor(ctx, () => w.editClient('c'), { 'cl-days': '', 'cl-lang': '' });
    const saved = state.clients[0];
    assert.equal('paymentDays' in saved, false);
    assert.equal('preferredLang' in saved, false);
    assert.equal(saved.discount, 5);
    assert.equal(saved._sync.rev, '5.0');
    assert.equal(state.view, 'clients');
    assert.equal(state.editingClientId, null);

    w.newInvoiceForClient('c');
    const d = state.draftInvoice;
    assert.equal(state.view, 'invoice-form');
    assert.equal(d.clientId, 'c');
    assert.equal(d.dueDate, w.addDays(d.date, 30));
    assert.equal(d.discountPct, 5);
    assert.equal(state._draftDirty, false);
    assert.equal(state.currentInvoiceId, null);
  });

  test('a client term and discount go into a new invoice; zero leaves the defaults', async () => {
    const { w, state } = await page({
      clients: [{ id: 'a', name: 'A', paymentDays: 10, discount: 2.5 }, { id: 'z', name: 'Z', paymentDays: 0, discount: '0' }],
    });
    w.newInvoiceForClient('a');
    assert.equal(state.draftInvoice.dueDate, w.addDays(state.draftInvoice.date, 10));
    assert.equal(state.draftInvoice.discountPct, 2.5);
    w.newInvoiceForClient('z');
    assert.equal(state.draftInvoice.dueDate, w.addDays(state.draftInvoice.date, 30));
    assert.ok(!state.draftInvoice.discountPct);
  });

  test('a name of blanks only is refused with the field marked, nothing stored', async () => {
    const ctx = await page();
    const { w, state, toastText } = ctx;
    await submitEditor(ctx, () => w.newClient(), { 'cl-name': '   ', 'cl-zip': '123' });
    assert.equal(state.clients.length, 0);
    assert.equal(state.view, 'client-form');
    assert.equal(toastText(), w.t('val.form_invalid'));
    assert.equal(w.document.getElementById('cl-name').getAttribute('aria-invalid'), 'true');
    assert.equal(w.document.getElementById('cl-zip').getAttribute('aria-invalid'), 'true');
  });

  test('a new client with every field is stored with trimmed texts and its given id', async () => {
    const ctx = await page();
    const { w, state } = ctx;
    await submitEditor(ctx, () => w.newClient(), {
      'cl-name': 'Bianchi Sagl ', 'cl-contact': ' Anna', 'cl-vat': 'CHE-116.281.710', 'cl-street': 'Via Nassa',
      'cl-number': '5', 'cl-zip': '6900', 'cl-city': 'Lugano', 'cl-phone': '079 123 45 67', 'cl-email': 'a@b.ch ',
      'cl-lang': 'fr', 'cl-days': '45', 'cl-discount': '2.5', 'cl-tags': 'VIP, B2B', 'cl-notes': 'line 1\nline 2',
    });
    assert.equal(state.clients.length, 1);
    const c = state.clients[0];
    assert.equal(typeof c.id, 'string');
    assert.ok(c.id.length > 0);
    const { id, ...rest } = c;
    assert.deepEqual(rest, {
      name: 'Bianchi Sagl ', contactPerson: 'Anna', vatNumber: 'CHE-116.281.710', street: 'Via Nassa', number: '5',
      zip: '6900', city: 'Lugano', country: 'CH', phone: '+41 79 123 45 67', email: 'a@b.ch', preferredLang: 'fr',
      paymentDays: 45, discount: 2.5, tags: 'VIP, B2B', notes: 'line 1\nline 2',
    });
    assert.equal(state.view, 'clients');
  });

  test('the same e-mail in other letter case asks first; cancel keeps the editor, confirm creates the client', async () => {
    const ctx = await page({ clients: [{ id: 'old', name: 'Rossi SA', email: 'Info@Rossi.ch' }] });
    const { w, state } = ctx;
    await submitEditor(ctx, () => w.newClient(), { 'cl-name': 'Rossi Holding', 'cl-email': 'info@rossi.CH' });
    const modal = w.document.getElementById('modal-root');
    assert.match(modal.textContent, /Rossi SA/);
    assert.equal(state.clients.length, 1);

    modal.querySelector('#confirm-cancel').click();
    assert.equal(modal.innerHTML, '');
    assert.equal(state.view, 'client-form');
    assert.equal(w.document.getElementById('cl-name').value, 'Rossi Holding');
    assert.equal(state.clients.length, 1);

    submit(w);
    modal.querySelector('#confirm-btn').click();
    assert.equal(state.clients.length, 2);
    assert.equal(state.clients[1].name, 'Rossi Holding');
    assert.equal(state._clientDupConfirmed, false);
    assert.equal(state.view, 'clients');
  });

  test('editing an existing client runs no duplicate check', async () => {
    const ctx = await page({ clients: [{ id: 'a', name: 'Rossi SA', email: 'x@y.ch' }, { id: 'b', name: 'Other', email: '' }] });
    const { w, state } = ctx;
    await submitEditor(ctx, () => w.editClient('b'), { 'cl-name': 'Rossi SA', 'cl-email': 'X@Y.ch' });
    assert.equal(w.document.getElementById('modal-root').innerHTML, '');
    assert.equal(state.clients[1].name, 'Rossi SA');
  });

  test('a client saved from the invoice form becomes the draft client, lines intact', async () => {
    const ctx = await page({ clients: [{ id: 'first', name: 'First' }] });
    const { w, state } = ctx;
    w.newInvoiceForClient('first');
    state.draftInvoice.items = [line(120), line(30, 2.6)];
    await submitEditor(ctx, () => w.quickAddClient(), { 'cl-name': 'Nuovo Cliente' });
    const added = state.clients.find((c) => c.name === 'Nuovo Cliente');
    assert.ok(added);
    assert.equal(state.view, 'invoice-form');
    assert.equal(state.draftInvoice.clientId, added.id);
    assert.equal(state.draftInvoice.items.length, 2);
    assert.equal(state.draftInvoice.items[1].price, 30);
    assert.equal(state.returnToInvoiceForm, false);

    // Cancelling goes back the same way without a change.
    w.quickAddClient();
    w.cancelClient();
    assert.equal(state.view, 'invoice-form');
    assert.equal(state.draftInvoice.clientId, added.id);
    assert.equal(state.clients.length, 2);
  });

  test('the sample tags of the editor are in the interface language', async () => {
    const { w } = await page();
    const shown = {};
    for (const lang of ['it', 'en', 'de', 'fr', 'es']) {
      w.changeLang(lang);
      w.newClient();
      shown[lang] = w.document.getElementById('cl-tags').placeholder;
    }
    const tables = w.eval('I18N');
    for (const [lang, text] of Object.entries(shown)) assert.equal(text, tables[lang]['client.tags_ph'], lang);
    assert.equal(shown.it, 'VIP, mensile, B2B');
    assert.equal(new Set(Object.values(shown)).size, 5, 'each language its own words');
  });

  test('unknown ids in the editor and the detail fall back to the list', async () => {
    const { w, state } = await page({ clients: [{ id: 'a', name: 'A' }] });
    w.editClient('gone');
    assert.equal(state.view, 'clients');
    assert.equal(state.editingClientId, null);
    w.openClient('gone');
    assert.equal(state.view, 'clients');
    await tick(5);
    assert.ok(w.document.querySelector('.clients-page'));
  });
});

describe('deleting', () => {
  const cases = [
    ['a template of the client', { invoices: [{ id: 't', clientId: 'c', isTemplate: true, items: [line(1)] }] }, null],
    ['a credit note of the client', { invoices: [{ id: 'n', clientId: 'c', kind: 'credit_note', items: [line(1)] }] }, null],
    ['the open draft', { invoices: [] }, { id: 'draft', clientId: 'c', items: [] }],
  ];
  for (const [label, vault, draft] of cases) {
    test(`refused while ${label} refers to the client`, async () => {
      const { w, state, toastText } = await page({ clients: [{ id: 'c', name: 'C' }], ...vault });
      if (draft) state.draftInvoice = draft;
      w.askDeleteClient('c');
      assert.equal(toastText(), w.t('client.cannot_delete'));
      assert.equal(w.document.getElementById('modal-root').innerHTML, '');
      assert.equal(state.clients.length, 1);
    });
  }

  test('a free client is deleted after the confirmation, its tombstone recorded first with sync on', async () => {
    const { w, state, toastText } = await page({
      clients: [{ id: 'c', name: 'C', _sync: { rev: '1700000000000.3', by: 'x', deleted: null } }, { id: 'k', name: 'Keep' }],
    });
    state.config.sync = { ...state.config.sync, enabled: true };
    state._tombstones = [];
    w.openClient('c');
    w.askDeleteClient('c');
    const modal = w.document.getElementById('modal-root');
    assert.match(modal.textContent, new RegExp(w.t('client.delete_confirm').replace('?', '\\?')));
    modal.querySelector('#confirm-btn').click();
    assert.equal(state.clients.map((c) => c.id).join(), 'k');
    assert.equal(state._tombstones.length, 1);
    assert.equal(state._tombstones[0].id, 'c');
    assert.equal(state._tombstones[0].coll, 'clients');
    // The record's own clock was read, so it was still in the list.
    assert.equal(state._tombstones[0]._sync.rev, '1700000000000.3');
    assert.equal(toastText(), w.t('toast.client_deleted'));
    await tick(5);
    assert.equal(state.view, 'clients');
  });
});

const CLIENT_HANDLERS = ['openClient', '_clientCardKey', 'editClient', 'askDeleteClient', 'newInvoiceForClient'];

// Runs the code of an inline handler against a scope where every name is a
// recorder, and returns the calls it made: [name, ...arguments].
function runHandler(code) {
  const calls = [];
  const make = (name) => new Proxy(function () {}, {
    get: (_, prop) => (prop === Symbol.unscopables ? undefined : make(name + '.' + String(prop))),
    apply: (_, __, args) => {
      calls.push([name, ...args]);
      return make(name + '()');
    },
  });
  const scope = new Proxy({}, {
    has: () => true,
    get: (_, prop) => (prop === Symbol.unscopables ? undefined : make(String(prop))),
  });
  // eslint-disable-next-line no-new-func
  new Function('scope', `with (scope) { ${code} }`)(scope);
  return calls;
}

describe('the screens', () => {
  const EVIL = '<img src=x onerror=alert(1)>';
  const EVIL_ID = 'x\');alert(1);(\'x");alert(2);("';

  test('user text never becomes markup nor handler code', async () => {
    const { w, state, app } = await page({
      clients: [{ id: EVIL_ID, name: EVIL, city: EVIL, street: EVIL, contactPerson: EVIL, email: `a@b.ch?cc=${EVIL}`,
        phone: EVIL, tags: `${EVIL}, two`, notes: EVIL, vatNumber: EVIL, preferredLang: EVIL, paymentDays: EVIL, discount: EVIL }],
      invoices: [{ id: 'i1', clientId: EVIL_ID, number: 'F-1', date: '2026-01-01', items: [line(10)] }],
    });
    const check = (where) => {
      assert.equal(app().querySelectorAll('img:not(.tarnel-word-logo)').length, 0, where);
      for (const el of app().querySelectorAll('[onclick], [onkeydown], [oninput]')) {
        for (const name of ['onclick', 'onkeydown', 'oninput']) {
          const code = el.getAttribute(name);
          if (!code) continue;
          for (const [fn, ...args] of runHandler(code)) {
            assert.doesNotMatch(fn, /alert/, `${where}: ${code}`);
            if (CLIENT_HANDLERS.includes(fn)) assert.equal(args[args.length - 1], EVIL_ID, `${where}: ${code}`);
          }
        }
      }
    };
    w.goto('clients');
    assert.ok(app().textContent.includes(EVIL));
    check('list');
    state.clientSearch = 'img';
    w.render();
    check('list while searching');
    w.openClient(EVIL_ID);
    assert.equal(state.view, 'client-detail');
    assert.equal(app().querySelector('.client-hero-name').textContent, EVIL);
    check('detail');
    const mail = app().querySelector('a.client-mail');
    assert.ok(mail.getAttribute('href').startsWith('mailto:a@b.ch'));
    assert.doesNotMatch(mail.getAttribute('href'), /[<>?&\s]/);
    w.editClient(EVIL_ID);
    assert.equal(w.document.getElementById('cl-name').value, EVIL);
    check('editor');
  });

  test('the list: counter, clear button, groups and the empty state', async () => {
    const many = Array.from({ length: 9 }, (_, i) => ({ id: 'c' + i, name: ['Alfa', 'Beta', 'Gamma'][i % 3] + ' ' + i, city: 'Bern' }));
    const { w, state, app } = await page({ clients: many });
    w.goto('clients');
    assert.equal(app().querySelectorAll('.client-card').length, 9);
    assert.deepEqual([...app().querySelectorAll('.client-group-letter')].map((e) => e.textContent), ['A', 'B', 'G']);
    assert.equal(app().querySelector('.client-search-count').textContent, `9 ${w.t('client.list_in_db')}`);
    assert.equal(app().querySelector('.client-search-clear'), null);
    w.onClientSearch('gamma');
    assert.equal(app().querySelector('.client-search-count').textContent, '3 / 9');
    assert.ok(app().querySelector('.client-search-clear'));
    w.onClientSearch('nobody');
    assert.ok(app().querySelector('.client-no-results'));
    w.clearClientSearch();
    assert.equal(state.clientSearch, '');
    state.clients.length = 0;
    w.render();
    assert.ok(app().querySelector('.empty-state'));
    assert.equal(app().querySelector('#client-search'), null);
  });

  test('typing in the search box keeps the focus with the caret at the end', async () => {
    const { w } = await page({ clients: [{ id: 'a', name: 'Zürich AG' }, { id: 'b', name: 'Bern AG' }] });
    w.goto('clients');
    const box = w.document.getElementById('client-search');
    box.focus();
    box.value = 'zur';
    w.onClientSearch(box.value);
    const again = w.document.getElementById('client-search');
    assert.equal(again, box, 'the field stays the same element');
    assert.equal(w.document.activeElement, again);
    assert.equal(again.selectionStart, 3);
    assert.equal(w.document.querySelectorAll('.client-card').length, 1);
  });

  test('the letter groups in two columns: by the middle of each group, one larger than half goes on in the second', async () => {
    const { w } = await page();
    const group = (letter, n) => ({ letter, clients: Array.from({ length: n }, (_, i) => ({ id: letter + i })) });
    const cols = (sizes) => w._clientColumns(Object.entries(sizes).map(([l, n]) => group(l, n)))
      .map((col) => col.map((p) => `${p.head ? '' : '…'}${p.letter}${p.clients.length}`));
    const cases = [
      // groups and their sizes, the columns
      [{ A: 3 }, [['A2'], ['…A1']]],
      [{ A: 1 }, [['A1']]],
      [{ A: 4, B: 4 }, [['A4'], ['B4']]],
      [{ A: 2, B: 5, C: 1 }, [['A2', 'B2'], ['…B3', 'C1']]],
      [{ A: 1, B: 1, C: 1, D: 5 }, [['A1', 'B1', 'C1', 'D1'], ['…D4']]],
      [{ A: 3, B: 1, C: 2 }, [['A3'], ['B1', 'C2']]],
    ];
    for (const [sizes, want] of cases) assert.deepEqual(JSON.parse(JSON.stringify(cols(sizes))), want, JSON.stringify(sizes));
  });

  test('thousands of clients: a window of cards, the others when scrolled or tabbed to; typing draws in place', async () => {
    // 600 clients over three letters; every third one billed once.
    const many = Array.from({ length: 600 }, (_, i) => ({
      id: 'k' + i, name: ['Alfa', 'Beta', 'Gamma'][i % 3] + ' ' + String(i).padStart(3, '0'), city: i % 2 ? 'Zürich' : 'Bern',
    }));
    const docs = many.filter((_, i) => i % 3 === 0).map((c, i) => ({ id: 'd' + i, kind: 'invoice', number: 'F-' + i, clientId: c.id,
      date: '2026-01-01', status: 'open', items: [line(100, 0)] }));
    const { w, state, app } = await page({ clients: many, invoices: docs });
    const ref = await page({ clients: many, invoices: docs });
    w.goto('clients');
    ref.w.goto('clients');
    const cards = () => app().querySelectorAll('.client-card').length;
    const gap = () => app().querySelector('.client-groups-rest');
    // Scrolls (as a user does) until every card is drawn; this jsdom lays
    // nothing out, so the space below is always at the window's top.
    const scrollAll = (win) => {
      for (let i = 0; i < 100 && win.document.querySelector('.client-groups-rest'); i++) win.dispatchEvent(new win.Event('scroll'));
    };
    // The cards a column draws at once.
    const first = w.eval('_clientFirstCards()');
    assert.equal(cards(), 2 * first, 'a window of cards at once in each of the two columns');
    assert.equal(app().querySelectorAll('.client-col').length, 2);
    assert.ok(first < 100);
    assert.equal(gap().getAttribute('aria-hidden'), 'true');
    assert.match(gap().style.height, /^\d+px$/);
    assert.deepEqual([...app().querySelectorAll('.client-group-count')].map((e) => e.textContent), ['200', '200'], 'each group drawn says its whole count');
    // A scroll draws the next window, not all.
    w.dispatchEvent(new w.Event('scroll'));
    assert.ok(cards() > first && cards() < 600, `a window more (${cards()})`);
    // The focus on one of the last cards drawn: the next ones are drawn.
    const all = app().querySelectorAll('.client-card');
    const drawn = all.length;
    all[drawn - 1].focus();
    assert.ok(cards() > drawn, 'cards after the focused one');
    assert.equal(w.document.activeElement, all[drawn - 1], 'the focused card stays');
    // Typing: the same field, no drawing of the whole screen, the counter
    // and a window of cards; every card then as a full drawing shows it.
    const box = w.document.getElementById('client-search');
    box.focus();
    const realRender = w.render;
    let draws = 0;
    w.render = (...a) => { draws += 1; return realRender(...a); };
    for (const [text, count] of [['zur', '300 / 600'], ['zuri', '300 / 600'], ['gamma 0', '33 / 600'], ['gamma 00', '3 / 600'], ['', '600 clients']]) {
      box.value = text;
      w.onClientSearch(text);
      assert.equal(w.document.getElementById('client-search'), box, text);
      assert.equal(w.document.activeElement, box, text);
      assert.equal(app().querySelector('.client-search-count').textContent.replace(w.t('client.list_in_db'), 'clients'), count, text);
      assert.ok(cards() <= 2 * first, `${text}: a window of cards (${cards()})`);
      scrollAll(w);
      ref.state.clientSearch = text;
      ref.w.render();
      scrollAll(ref.w);
      const shown = (win) => [...win.document.querySelectorAll('#client-list-body .client-card')].map((c) => c.outerHTML);
      assert.deepEqual(shown(w), shown(ref.w), `${text}: the cards of a full drawing`);
    }
    w.render = realRender;
    assert.equal(draws, 0, 'no drawing of the whole screen while typing');
    assert.equal(state.clientSearch, '');
  });
});
