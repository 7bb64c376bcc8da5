// Onboarding: the guided tour with the welcome choice and the onboarding
// card.

import { registerFeature } from '../core/features.js';
import { TUTORIAL_STEPS } from './cards.js';
import { renderWelcomeOnboarding, tutorialOverlays, updateTutorialCompanyLive } from './tutorial.js';

registerFeature({
  id: 'tutorial',
  overlays: tutorialOverlays,
  api: { renderWelcomeOnboarding, updateTutorialCompanyLive, TUTORIAL_STEPS },
});
