import { registerFeature } from '../core/features.js';
import { renderAccIvaTab } from './vat-return.js';

// The VAT return: the VAT tab of the accounting view.
registerFeature({
  id: 'vat-return',
  tabs: {
    books: [{ id: 'iva', label: 'acc.tab_iva', hint: 'acc.desc_iva', order: { pmi: 1 }, render: renderAccIvaTab }],
  },
});
