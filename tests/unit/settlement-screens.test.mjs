// What the page tells the client and the user from the settlement: the
// amount a message names (what is still open, in the document's currency),
// and the save of a total below what the invoice already received.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';

const CLIENT = { id: 'c1', name: 'Bernasconi SA', zip: '6500', city: 'Bellinzona', country: 'CH', email: 'info@bernasconi.ch', phone: '+41 79 123 45 67' };
const inv = (extra = {}) => ({
  id: 'i1', kind: 'invoice', number: 'F-2026-0010', _issuedNumber: 'F-2026-0010', date: '2026-03-01', dueDate: '2026-03-31',
  clientId: 'c1', status: 'open', items: [{ description: 'Impianto', qty: 1, price: 1500, vatRate: 8.1 }], ...extra,
});

async function page(invoices) {
  const { window: w } = await loadStartedPage({
    vault: { config: { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', currency: 'CHF' }, clients: [CLIENT], invoices },
    lang: 'en',
  });
  return w;
}

test('a message names what is still open, in the document\'s currency', async () => {
  const tick = (date, paidAt) => ({ date, amount: 540.5, label: '', paid: !!paidAt, paidAt: paidAt || null });
  const plan = { enabled: true, count: 3, interval: 'monthly', installments: [tick('2026-04-01', '2026-04-01T10:00:00+02:00'), tick('2026-05-01', '2026-05-01T10:00:00+02:00'), tick('2026-06-01')] };
  const w = await page([
    // 1500.00 + 8.1 % = 1621.50, two of three instalments of 540.50 ticked.
    inv({ paymentSchedule: plan }),
    // 640.00 in euro at 8.1 % = 691.84.
    inv({ id: 'i2', number: 'F-2026-0011', currency: 'EUR', items: [{ description: 'Fornitura', qty: 1, price: 640, vatRate: 8.1 }] }),
    // Settled: the message names the total it was issued for.
    inv({ id: 'i3', number: 'F-2026-0012', status: 'paid', paidAt: '2026-03-20T10:00:00+01:00', paidVia: 'manual' }),
  ]);
  const [planned, euro, paid] = w.state.invoices;
  const amounts = (d) => [w.emailTplFor(d, CLIENT, w.state.config).body, w.documentMessage(d, CLIENT, w.state.config)];
  for (const text of amounts(planned)) assert.match(text, /CHF 540\.50/);
  for (const text of amounts(euro)) assert.match(text, /EUR 691\.84/);
  for (const text of amounts(paid)) assert.match(text, /CHF 1’621\.50/);
  for (const text of [...amounts(planned), ...amounts(euro)]) assert.doesNotMatch(text, /1’621\.50|CHF 691/);
});

test('saving a total below what the invoice received asks first, and then keeps the client\'s credit', async () => {
  const w = await page([inv({ status: 'paid', paidAt: '2026-03-20T10:00:00+01:00', paidVia: 'manual', paidAmount: 1621.5,
    receipts: [{ id: 'm1', date: '2026-03-20', amount: 1621.5, via: 'manual', ref: null }] })]);
  w.editInvoice('i1');
  w.state.draftInvoice.items[0].price = 1000;
  await w.saveInvoice();
  const dialog = w.document.querySelector('#confirm-btn');
  assert.ok(dialog, 'the question is asked');
  assert.match(w.document.body.textContent, /already received CHF 1’621\.50, more than its new total of CHF 1’081\.00: the difference of CHF 540\.50/);
  assert.equal(w.state.invoices[0].items[0].price, 1500, 'nothing saved before the answer');
  dialog.click();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(w.state.invoices[0].items[0].price, 1000);
  // The detail says so and asks for nothing.
  w.openInvoice('i1');
  assert.match(w.document.querySelector('[data-testid="detail-received"]').textContent, /Received CHF 540\.50 more than the total of CHF 1’081\.00/);
  assert.equal(w.document.getElementById('qr-screen'), null);
  // An edit that leaves it received no more than before asks nothing.
  w.editInvoice('i1');
  await w.saveInvoice();
  assert.equal(w.document.querySelector('#confirm-btn'), null);
});
