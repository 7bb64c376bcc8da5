// The document of every print route: the invoice's, the reminder's, the
// VAT return's, the statements' and the MCA2 documents', each drawn by its
// own feature. Handed to the print-preview window and the batch export at
// the start.

import { t } from '../shell/i18n.js';
import { _ppCompany, _ppInvoiceDocument, _ppWaitForAccounting } from '../documents/print-preview.js';
import { reminderPrintDocument } from '../reminders/reminder-letter.js';
import { buildAccountingDocumentHTML } from '../books/vat-return.js';
import { _accStatementTitle, buildBilancioDocumentHTML, buildCEDocumentHTML } from '../books/acc-documents.js';
import { buildMcaDocumentHTML } from '../patriziato/mca-documents.js';

// The document markup, file base and window title of a route, or
// { error } with the key of what is missing.
export async function buildPrintDocument(route) {
  if (route.kind === 'invoice') return _ppInvoiceDocument(route);
  if (route.kind === 'reminder') return reminderPrintDocument(route);
  // Statements: their builders need the accounting module.
  await _ppWaitForAccounting();
  if (route.kind === 'accounting') {
    return {
      html: buildAccountingDocumentHTML(Number(route.year), route.quarter),
      base: route.base,
      title: (_ppCompany() || 'Tarnel') + ' — ' + t('acc.tab_iva') + ' ' + route.base.slice('tarnel-iva-'.length),
    };
  }
  if (route.kind === 'bilancio' || route.kind === 'ce') {
    const build = route.kind === 'ce' ? buildCEDocumentHTML : buildBilancioDocumentHTML;
    return { html: build(Number(route.year)), base: route.base, title: _accStatementTitle(route.kind, route.year) };
  }
  return {
    html: buildMcaDocumentHTML(route.doc, route.sub, route.level),
    base: route.base,
    title: _accStatementTitle(route.kind, route.sub),
  };
}
