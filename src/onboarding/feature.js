// Onboarding, help and statistics: the statistics view, the guided tour
// with the welcome choice and the onboarding card, and the Help and About
// tabs of the settings page.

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
  api: { renderHelpTab, renderAboutTab, onClickCheckUpdates },
});
