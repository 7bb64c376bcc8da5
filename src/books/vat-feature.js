import { registerFeature } from '../core/features.js';
import { buildAccountingDocumentHTML, computeAccountingData, renderAccIvaTab } from './vat-return.js';

// The VAT return: the VAT tab of the accounting view and the document that
// the print-preview window renders for it.
registerFeature({
  id: 'vat-return',
  api: { buildAccountingDocumentHTML, computeAccountingData },
  tabs: {
    books: [{ id: 'iva', label: 'acc.tab_iva', hint: 'acc.desc_iva', order: { pmi: 1 }, render: renderAccIvaTab }],
  },
});
