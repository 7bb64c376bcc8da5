// Patriziato books: the consuntivo and budget tabs and the account cards of
// both modes (their documents are in mca-documents.js).
// The budget draft and the budget filter are dropped on lock.

import { registerFeature } from '../core/features.js';
import { state } from '../core/state.js';
import { _accChart, renderAccNeedsChart } from '../books/workspace.js';
import { renderMcaSchede } from './mca-schede.js';
import { renderMcaConsuntivo, renderMcaPreventivo } from './mca-statements.js';

// A tab drawn by `draw`, the chart placeholder while the chart is empty.
const _mcaTab = (draw) => () => (_accChart().length === 0 ? renderAccNeedsChart() : draw());

registerFeature({
  id: 'mca2',
  transient: { _budgetDraft: undefined, _mcaPrevQuery: undefined },
  isDirty: () => Boolean(state._budgetDraft && state._budgetDraft.dirty),
  tabs: {
    books: [
      { id: 'consuntivo', label: 'mca.tab_consuntivo', hint: 'acc.desc_consuntivo', order: { patriziato: 3 }, render: _mcaTab(renderMcaConsuntivo) },
      { id: 'preventivo', label: 'mca.tab_preventivo', hint: 'acc.desc_preventivo', order: { patriziato: 4 }, render: _mcaTab(renderMcaPreventivo) },
      { id: 'schede', label: 'mca.tab_schede', hint: 'acc.desc_schede', order: { pmi: 6, patriziato: 5 }, render: _mcaTab(renderMcaSchede) },
    ],
  },
});
