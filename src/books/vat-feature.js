// The VAT return: the VAT tab of the accounting view and the document that
// the print-preview window renders for it.
registerFeature({
  id: 'vat-return',
  api: { buildAccountingDocumentHTML, renderAccIvaTab, computeAccountingData },
});
