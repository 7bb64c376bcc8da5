// The books: the accounting workspace with the chart of accounts, the
// journal and the statements. The drafts and queries of its screens are
// dropped on lock.
registerFeature({
  id: 'books',
  nav: { view: 'accounting', label: 'nav.accounting', order: 40 },
  views: {
    accounting: { render: renderAccountingView, prepare: _accPrepareJournal },
  },
  transient: {
    _accEntry: undefined,
    _accSpesa: undefined,
    _opDraft: undefined,
    _pianoQuery: undefined,
    _accGiornaleQuery: undefined,
    _accGiornaleLimit: undefined,
  },
  isDirty: () => Boolean(state._accEntry || state._accSpesa || state._opDraft),
});
