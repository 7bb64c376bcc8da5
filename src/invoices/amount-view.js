// What the invoice list and the detail screen say of a document's amount:
// the total, or what is still open once something came in, with a line
// that tells what was received, what a credit note took off and what came
// in beyond the total. The figures are the settlement's (money layer).

import { fmtMoney } from '../core/helpers.js';
import { state } from '../core/state.js';
import { t } from '../shell/i18n.js';
import { invoiceSettlement, paymentBook, settlementPartial } from '../money/settlement.js';

// The book of the invoices as they are now.
export function invoicesBook() {
  return paymentBook(state.invoices, state.config);
}

// { settlement, amount, kind, line }: `amount` is unsigned; `kind` is
// "total" (nothing came in, or settled), "open" (part paid or credited) or
// "over" (more came in than the total: a credit to the client); `line` the
// text under the amount, empty when there is nothing to say. The detail
// screen (`detail` true) words a part payment as what came in of the total.
export function invoiceAmountView(inv, totals, currency, book, detail) {
  const s = invoiceSettlement(inv, book || invoicesBook(), undefined, totals);
  const money = (v) => fmtMoney(v, currency);
  if (inv.kind !== 'credit_note' && s.over > 0) {
    return { settlement: s, amount: s.over, kind: 'over', line: t('invoice.over_line', { over: money(s.over), total: money(totals.total) }) };
  }
  if (!settlementPartial(s)) return { settlement: s, amount: totals.total, kind: 'total', line: '' };
  let line;
  if (s.credited > 0 && s.received > 0)
    line = t('invoice.credited_line', { credited: money(s.credited), received: money(s.received), total: money(totals.total) });
  else if (s.credited > 0) line = t('invoice.credited_only_line', { credited: money(s.credited), total: money(totals.total) });
  else line = t(detail ? 'invoice.received_of' : 'invoice.part_paid_line', { received: money(s.received), total: money(totals.total) });
  return { settlement: s, amount: s.open, kind: 'open', line };
}
