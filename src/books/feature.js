import { registerFeature } from '../core/features.js';
import { state } from '../core/state.js';
import { _accPrepareJournal, renderAccGiornale } from './journal-screen.js';
import { renderAccBilancio, renderAccCE, renderAccPiano, renderAccountingView } from './workspace.js';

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
  tabs: {
    books: [
      { id: 'piano', label: 'acc.tab_piano', hint: 'acc.desc_piano', order: { pmi: 2, patriziato: 2 }, render: renderAccPiano },
      { id: 'giornale', label: 'acc.tab_giornale', hint: 'acc.desc_giornale', order: { pmi: 3, patriziato: 1 }, render: renderAccGiornale },
      { id: 'bilancio', label: 'acc.tab_bilancio', hint: 'acc.desc_bilancio', order: { pmi: 4 }, render: renderAccBilancio },
      { id: 'ce', label: 'acc.tab_ce', hint: 'acc.desc_ce', order: { pmi: 5 }, render: renderAccCE },
    ],
  },
});
