// Patriziato books: the consuntivo and budget tabs, the account cards of
// both modes and the documents the print-preview window renders for them.
// The budget draft and the budget filter are dropped on lock.
registerFeature({
  id: 'mca2',
  api: { buildMcaDocumentHTML, renderMcaConsuntivo, renderMcaPreventivo, renderMcaSchede, exportMcaPDF },
  transient: { _budgetDraft: undefined, _mcaPrevQuery: undefined },
  isDirty: () => Boolean(state._budgetDraft && state._budgetDraft.dirty),
});
