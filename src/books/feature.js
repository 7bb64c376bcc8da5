// The books: the chart of accounts and the journal. Their screens are not
// part of the page yet; the entry drafts are dropped on lock.
registerFeature({
  id: 'books',
  transient: { _accEntry: undefined, _accSpesa: undefined },
});
