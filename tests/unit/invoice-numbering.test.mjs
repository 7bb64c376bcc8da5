// Invoice numbering: the next number per series and year, the profile
// counter as a floor of its own year, the number given at the first save
// (bumped past used numbers and used QR references) and the duplicate check
// when a saved document is saved again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { loadScripts, ROOT } from '../helpers/page.mjs';

// The payment references come from the QR-bill files when they are there;
// otherwise small stand-ins that follow the same rules.
const REF_FILES = ['qrbill/references.js', 'qrbill/payload.js'];
const haveRefs = REF_FILES.every((f) => existsSync(join(ROOT, 'src', f)));

function standInReferences(w) {
  const row0 = [0, 9, 4, 6, 8, 2, 7, 1, 3, 5];
  // Digits only, left-padded to 26 (the last 26 kept), then the recursive
  // modulo-10 check digit.
  w.generateQRRReference = (refNumber) => {
    const digits = (String(refNumber ?? '').replace(/\D/g, '') || '0').padStart(26, '0').slice(-26);
    let carry = 0;
    for (const d of digits) carry = row0[(carry + Number(d)) % 10];
    return digits + String((10 - carry) % 10);
  };
  w.invoiceRefNumber = (inv) => {
    for (const v of [inv && inv._issuedNumber, inv && inv.number]) if (v !== undefined && v !== null && v !== '') return String(v);
    return '';
  };
}

const TODAY = '2026-06-15';

function load({ config = {}, invoices = [] } = {}) {
  // The test puts its own state in place.
  const { window } = loadScripts(['money/numbering.js'], {
    without: ['core/state.js'],
    before(w) {
      if (!haveRefs) standInReferences(w);
    },
  });
  window.todayISO = () => TODAY;
  const state = { config: { invoicePrefix: 'F', creditPrefix: 'NC', nextNumber: 1, nextCreditNumber: 1, ...config }, invoices };
  window.state = state;
  return { window, state };
}

let seq = 0;
const inv = (number, extra = {}) => ({ id: 'id-' + ++seq, kind: 'invoice', number, _issuedNumber: number, ...extra });
const cn = (number, extra = {}) => inv(number, { kind: 'credit_note', ...extra });
const draft = (extra = {}) => ({ id: 'new-' + ++seq, kind: 'invoice', number: 'F-2026-0001', _numberProvisional: true, date: '2026-05-04', ...extra });

test('the reference functions give the worked QR reference', () => {
  const { window } = load();
  // Eighteen zeros, the eight digits of the number and the check digit 3.
  assert.equal(window.generateQRRReference('F-2026-0001'), '0'.repeat(18) + '20260001' + '3');
  assert.equal(window.generateQRRReference('NC-2026-0001'), window.generateQRRReference('F-2026-0001'));
});

test('nextInvoiceNumber: per kind and year, the counter a floor of its own year', () => {
  const list = [inv('F-2026-0041'), inv('F-2025-0007'), cn('NC-2026-0003')];
  const cases = [
    // [config, kind, date, expected]
    [{}, 'invoice', '2026-05-01', 'F-2026-0042'],
    [{}, 'invoice', '2027-03-01', 'F-2027-0001'],
    [{}, 'invoice', '2025-12-31', 'F-2025-0008'],
    [{}, 'credit_note', '2026-05-01', 'NC-2026-0004'],
    [{}, 'credit_note', '2027-01-05', 'NC-2027-0001'],
    [{}, undefined, '2026-05-01', 'F-2026-0042'],
    [{ nextNumber: 100, nextNumberYear: 2026 }, 'invoice', '2026-05-01', 'F-2026-0100'],
    [{ nextNumber: 100, nextNumberYear: 2026 }, 'invoice', '2027-01-02', 'F-2027-0001'],
    [{ nextNumber: 10, nextNumberYear: 2026 }, 'invoice', '2026-05-01', 'F-2026-0042'],
    // Without a year field the counter is for the current year only.
    [{ nextNumber: 50 }, 'invoice', '2026-05-01', 'F-2026-0050'],
    [{ nextNumber: 50 }, 'invoice', '2025-05-01', 'F-2025-0008'],
    [{ nextNumber: 50, nextNumberYear: 0 }, 'invoice', '2026-05-01', 'F-2026-0050'],
    // The invoice counter does not move the credit notes, and back.
    [{ nextNumber: 100, nextNumberYear: 2026 }, 'credit_note', '2026-05-01', 'NC-2026-0004'],
    [{ nextCreditNumber: 20, nextCreditNumberYear: 2026 }, 'credit_note', '2026-05-01', 'NC-2026-0020'],
    [{ nextCreditNumber: 20, nextCreditNumberYear: 2026 }, 'invoice', '2026-05-01', 'F-2026-0042'],
    // The year is the first four characters alone, 2000 to 2999.
    [{}, 'invoice', '', 'F-2026-0042'],
    [{}, 'invoice', undefined, 'F-2026-0042'],
    [{}, 'invoice', '1999-05-01', 'F-2026-0042'],
    [{}, 'invoice', '2025', 'F-2025-0008'],
    [{}, 'invoice', 'garbage', 'F-2026-0042'],
    // Other prefixes.
    [{ invoicePrefix: 'RE' }, 'invoice', '2026-05-01', 'RE-2026-0001'],
    [{ creditPrefix: '' }, 'credit_note', '2026-05-01', 'NC-2026-0004'],
  ];
  for (const [config, kind, date, expected] of cases) {
    const { window } = load({ config, invoices: list });
    assert.equal(window.nextInvoiceNumber(window.state, kind, date), expected, `${JSON.stringify(config)} ${kind} ${date}`);
  }
});

test('nextInvoiceNumber reads only exact PREFIX-YEAR-digits numbers of its series', () => {
  const cases = [
    // [config, records, expected next 2026 invoice]
    [{}, [inv('F-2026-0041a'), inv('XF-2026-0090'), inv('F-2026-41 '), inv('F-2026-0005')], 'F-2026-0006'],
    // Templates count, records without kind are invoices.
    [{}, [inv('F-2026-0050', { isTemplate: true }), { id: 'old', number: 'F-2026-0060' }], 'F-2026-0061'],
    // A credit note with an invoice-like number is of the other series.
    [{}, [cn('F-2026-0070'), inv('F-2026-0002')], 'F-2026-0003'],
    // The prefix is literal: "F." does not match "FX".
    [{ invoicePrefix: 'F.' }, [inv('FX-2026-0100'), inv('F.-2026-0004')], 'F.-2026-0005'],
    [{ invoicePrefix: 'A+B' }, [inv('AAB-2026-0100'), inv('A+B-2026-0009')], 'A+B-2026-0010'],
    // Five digits and more are written in full.
    [{}, [inv('F-2026-12345')], 'F-2026-12346'],
    [{}, [null, inv(null), inv(42)], 'F-2026-0001'],
  ];
  for (const [config, records, expected] of cases) {
    const { window } = load({ config, invoices: records });
    assert.equal(window.nextInvoiceNumber(window.state, 'invoice', '2026-05-01'), expected, JSON.stringify(records));
  }
});

test('assignInvoiceNumber: the next number, bumped past used numbers and references', () => {
  const cases = [
    // [name, config, records, draft fields, expected number, expected counter [value, year]]
    ['next after the highest', {}, [inv('F-2026-0041')], {}, 'F-2026-0042', [43, 2026]],
    ['the counter as floor', { nextNumber: 100, nextNumberYear: 2026 }, [inv('F-2026-0041')], {}, 'F-2026-0100', [101, 2026]],
    ['another year', {}, [inv('F-2026-0041')], { date: '2027-03-01' }, 'F-2027-0001', [2, 2027]],
    // 2026/0042 has the digits of F-2026-0042: the same QR reference.
    ['clash by QR reference', {}, [inv('F-2026-0041'), inv('2026/0042', { importSource: 'bexio' })], {}, 'F-2026-0043', [44, 2026]],
    // References come from the frozen issued number, not the visible one.
    ['clash by issued number', {}, [inv('F-2026-0041'), inv('F-2026-0030', { _issuedNumber: 'F-2026-0042' })], {}, 'F-2026-0043', [44, 2026]],
    // A credit note holding the exact number clashes, though its reference is not compared.
    ['clash by exact number', {}, [inv('F-2026-0041'), cn('F-2026-0042')], {}, 'F-2026-0043', [44, 2026]],
    ['a template clashes too', {}, [inv('F-2026-0041'), inv('2026-0042', { isTemplate: true })], {}, 'F-2026-0043', [44, 2026]],
    ['bumped in width', {}, [inv('F-2026-9998'), inv('2026.9999')], {}, 'F-2026-10000', [10001, 2026]],
    ['bumped over several', {}, [inv('F-2026-0008'), inv('2026 0009'), inv('20260010')], {}, 'F-2026-0011', [12, 2026]],
    // Credit notes are never compared by reference: NC-2026-0001 and
    // F-2026-0001 coexist.
    ['credit note beside the invoice with its digits', {}, [inv('F-2026-0001')], { kind: 'credit_note' }, 'NC-2026-0001', [2, 2026]],
    ['invoice beside the credit note with its digits', {}, [cn('NC-2026-0001')], {}, 'F-2026-0001', [2, 2026]],
    // A typed number that is taken is replaced without a message.
    ['typed taken number', {}, [inv('F-2026-0041')], { number: 'F-2026-0041', _numberProvisional: false }, 'F-2026-0042', [43, 2026]],
    ['typed number with a used reference', {}, [inv('F-2026-0041')], { number: 'X/2026/0041', _numberProvisional: false }, 'F-2026-0042', [43, 2026]],
    // A provisional number is replaced even when free.
    ['provisional number', {}, [inv('F-2026-0041')], { number: 'RE-77' }, 'F-2026-0042', [43, 2026]],
    ['empty number', {}, [], { number: '  ', _numberProvisional: false }, 'F-2026-0001', [2, 2026]],
    // A document of another year moves the counter to that year's series.
    ['back-dated', {}, [inv('F-2026-0041'), inv('F-2025-0007')], { date: '2025-11-30' }, 'F-2025-0008', [9, 2025]],
    ['back-dated, counter already reached', { nextNumber: 42, nextNumberYear: 2026 }, [inv('F-2026-0041')], { date: '2025-11-30' },
      'F-2025-0001', [2, 2025]],
    // A counter that still holds a floor above its year's numbers (a series
    // continued from elsewhere) stays for its year.
    ['back-dated, floor kept', { nextNumber: 100, nextNumberYear: 2026 }, [inv('F-2026-0041')], { date: '2025-11-30' },
      'F-2025-0001', [100, 2026]],
    ['forward-dated, floor kept', { nextNumber: 100 }, [inv('F-2026-0041')], { date: '2027-01-04' }, 'F-2027-0001', [100, undefined]],
  ];
  for (const [name, config, records, fields, number, [value, year]] of cases) {
    const { window, state } = load({ config, invoices: records });
    const d = draft(fields);
    const credit = d.kind === 'credit_note';
    assert.equal(window.assignInvoiceNumber(window.state, d), number, name);
    assert.equal(d.number, number, name);
    assert.equal(d._issuedNumber, number, name);
    assert.ok(!('_numberProvisional' in d), name);
    assert.equal(state.config[credit ? 'nextCreditNumber' : 'nextNumber'], value, `${name}: counter`);
    assert.equal(state.config[credit ? 'nextCreditNumberYear' : 'nextNumberYear'], year, `${name}: counter year`);
  }
});

test('the counter that was kept still gives its floor', () => {
  const { window, state } = load({ config: { nextNumber: 100, nextNumberYear: 2026 }, invoices: [inv('F-2026-0041')] });
  const old = draft({ date: '2025-11-30' });
  window.assignInvoiceNumber(window.state, old);
  state.invoices.push(old);
  const next = draft({ date: '2026-06-01' });
  assert.equal(window.assignInvoiceNumber(window.state, next), 'F-2026-0100');
  assert.deepEqual([state.config.nextNumber, state.config.nextNumberYear], [101, 2026]);
  // The following back-dated invoice continues its own year.
  state.invoices.push(next);
  assert.equal(window.nextInvoiceNumber(window.state, 'invoice', '2025-12-01'), 'F-2025-0002');
});

test('assignInvoiceNumber keeps a typed free number as typed and the counter alone', () => {
  const cases = [
    ['RE-77', 'RE-77'],
    ['  F-2026-0500  ', 'F-2026-0500'],
    // Digits that no other invoice's reference has.
    ['2026/0099', '2026/0099'],
    // A template saved without number holds no reference: a number without
    // digits stays.
    ['ABC', 'ABC'],
  ];
  for (const [typed, kept] of cases) {
    const { window, state } = load({ config: { nextNumber: 42, nextNumberYear: 2026 },
      invoices: [inv('F-2026-0041'), inv('', { isTemplate: true, _issuedNumber: undefined })] });
    const d = draft({ number: typed, _numberProvisional: false });
    assert.equal(window.assignInvoiceNumber(window.state, d), kept, typed);
    assert.deepEqual([state.config.nextNumber, state.config.nextNumberYear], [42, 2026], typed);
    assert.equal(d._issuedNumber, kept);
  }
  // An issued number the draft already carries stays.
  const { window } = load();
  const d = draft({ number: 'RE-1', _numberProvisional: false, _issuedNumber: 'RE-0' });
  window.assignInvoiceNumber(window.state, d);
  assert.deepEqual([d.number, d._issuedNumber], ['RE-1', 'RE-0']);
});

test('invoiceNumberDuplicate: another document with the number or the reference', () => {
  const saved = inv('F-2026-0010');
  const list = [saved, inv('F-2026-0011'), cn('NC-2026-0012'), inv('F-2026-0020', { _issuedNumber: 'F-2026-0013' }),
    inv('', { isTemplate: true, _issuedNumber: undefined }), inv('', { isTemplate: true, _issuedNumber: undefined })];
  const cases = [
    // [edited fields of the saved invoice, duplicate]
    [{}, false],
    [{ number: 'F-2026-0011' }, true],
    [{ number: 'NC-2026-0012' }, true],
    // The visible number changes, the frozen reference does not: digits of
    // another invoice's reference are no clash.
    [{ number: 'X-2026-0011' }, false],
    // Same frozen reference as another invoice.
    [{ _issuedNumber: '2026-0013' }, true],
    // Credit notes are not compared by reference.
    [{ _issuedNumber: '2026-0012' }, false],
    [{ kind: 'credit_note', _issuedNumber: 'F-2026-0011' }, false],
    [{ kind: 'credit_note', number: 'F-2026-0011' }, true],
  ];
  for (const [fields, duplicate] of cases) {
    const { window } = load({ invoices: list });
    assert.equal(window.invoiceNumberDuplicate(window.state, { ...saved, ...fields }), duplicate, JSON.stringify(fields));
  }
  // A template without number saved again beside another: no clash.
  const { window } = load({ invoices: list });
  assert.equal(window.invoiceNumberDuplicate(window.state, { ...list[4], notes: 'edited' }), false);
  assert.equal(window.invoiceNumberDuplicate(window.state, null), false);
});
