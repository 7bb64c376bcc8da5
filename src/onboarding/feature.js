// Onboarding: the guided tour with the welcome choice and the onboarding
// card.

import { registerFeature } from '../core/features.js';
import { tutorialOverlays } from './tutorial.js';

registerFeature({
  id: 'tutorial',
  overlays: tutorialOverlays,
});
