// A vault written before receipts had dates of their own (payment fields
// only: paidAmount, paidAt, paidVia) loads with the figures that version
// showed: the list's sums, the statuses, the books' bank and receivables,
// the payment entries under the ids that hold their registration numbers,
// and the amounts its QR-bills ask for. Only a paid invoice's code no
// longer asks for an amount (it asked for money already received).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import Accounting from '../../src/books/engine/accounting.js';
import { loadStartedPage, ROOT } from '../helpers/page.mjs';

const VAULT = JSON.parse(readFileSync(join(ROOT, 'tests/fixtures/vaults/payments-before-receipts.json'), 'utf8'));
const plain = (v) => JSON.parse(JSON.stringify(v));

test('a vault of payment fields only keeps its figures', async () => {
  const { window: w } = await loadStartedPage({ vault: VAULT, lang: 'it' });
  w.Tarnel.Accounting = Accounting;
  const today = '2026-06-01';
  const docs = w.state.invoices;
  const book = w.paymentBook(docs, w.state.config);
  // As the earlier version computed them from the same file.
  assert.deepEqual(plain(w.invoiceListStats(docs, 'CHF', today)), { count: 5, total: 4107.8, open: 2186.3, overdue: 1321.5, foreign: 0 });
  const bal = w.accAccountBalances('2026-12-31');
  assert.deepEqual([bal['1020'], bal['1100']], [3921.5, 2132.25]);
  assert.deepEqual(plain(docs.map((d) => w.getInvoiceStatus(d, today, book))), ['paid', 'paid', 'overdue', 'overdue', 'open', 'paid']);
  assert.deepEqual(
    plain(w.accAllEntries().entries.filter((e) => e.source === 'payment').map((e) => [e.id, e.date, e.lines[0].debit])),
    [['drv-pay-p1', '2026-02-01', 1081], ['drv-pay-p2', '2026-03-02', 540.5], ['drv-pay-p3', '2026-04-01', 300]],
  );
  const qr = docs.filter((d) => d.kind !== 'credit_note').map((d) => w.buildQRBillPayload(d, w.state.config, null, book).split('\n')[18]);
  assert.deepEqual(plain(qr), ['', '', '781.00', '540.50', '864.80']);
  // Loading wrote nothing into the records.
  assert.equal(docs.some((d) => 'receipts' in d), false);
});
