// Statistics: the statistics view, from the receipts of the invoices.

import { registerFeature } from '../core/features.js';
import { renderStatsView } from './stats-view.js';

registerFeature({
  id: 'stats',
  nav: { view: 'stats', label: 'nav.stats', order: 30 },
  views: { stats: { render: renderStatsView } },
  transient: { _statsGran: 'month' },
});
