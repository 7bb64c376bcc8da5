// Onboarding, help and statistics: the statistics view, the guided tour
// with the welcome choice and the onboarding card, and the Help and About
// tabs of the settings page.

import { registerFeature } from '../core/features.js';
import { TUTORIAL_STEPS } from './cards.js';
import { onClickCheckUpdates, renderAboutTab, renderHelpTab } from './help.js';
import { renderStatsView } from './stats-view.js';
import { renderWelcomeOnboarding, tutorialOverlays, updateTutorialCompanyLive } from './tutorial.js';

registerFeature({
  id: 'stats',
  nav: { view: 'stats', label: 'nav.stats', order: 30 },
  views: { stats: { render: renderStatsView } },
  transient: { _statsGran: 'month' },
});

registerFeature({
  id: 'tutorial',
  overlays: tutorialOverlays,
  api: { renderWelcomeOnboarding, updateTutorialCompanyLive, TUTORIAL_STEPS },
});

registerFeature({
  id: 'help',
  api: { onClickCheckUpdates },
  tabs: {
    settings: [
      { id: 'help', label: 'settings.idx_help', hint: 'settings.hint_help', icon: 'helpCircle', group: 'account', order: 60, render: renderHelpTab },
      { id: 'about', label: 'settings.idx_about', hint: 'settings.hint_about', icon: 'info', group: 'account', order: 70, render: renderAboutTab },
    ],
  },
});
