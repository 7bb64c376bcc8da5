import { registerFeature } from '../core/features.js';
import { state } from '../core/state.js';
import { draftChanged, registerUnsavedForm } from '../shell/unsaved.js';
import { _accOpeningsUnsaved } from './openings.js';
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

// The journal's entry and expense forms and the opening balances hold typed
// data while their drafts differ from what they opened with (the stored
// openings); leaving the workspace asks, and going on drops the draft.
const _onBooks = () => state.view === 'accounting';
registerUnsavedForm({
  id: 'journal-entry',
  unsaved: () => _onBooks() && draftChanged(state._accEntry),
  discard() {
    state._accEntry = null;
  },
});
registerUnsavedForm({
  id: 'journal-expense',
  unsaved: () => _onBooks() && draftChanged(state._accSpesa),
  discard() {
    state._accSpesa = null;
  },
});
registerUnsavedForm({
  id: 'openings',
  unsaved: () => _onBooks() && _accOpeningsUnsaved(state),
  discard() {
    state._opDraft = null;
  },
});
