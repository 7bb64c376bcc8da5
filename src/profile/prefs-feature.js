import { registerFeature } from '../core/features.js';
import { renderPrefsTab } from './preferences.js';

// The Preferences tab of the settings page.
registerFeature({
  id: 'preferences',
  tabs: {
    settings: [{ id: 'prefs', label: 'settings.idx_prefs', hint: 'settings.hint_prefs', icon: 'sliders', group: 'company', order: 20, render: renderPrefsTab }],
  },
});
