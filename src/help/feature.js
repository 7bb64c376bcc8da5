// Help: the Help and About tabs of the settings page, with the manual
// update check.

import { registerFeature } from '../core/features.js';
import { renderAboutTab, renderHelpTab } from './help.js';

registerFeature({
  id: 'help',
  tabs: {
    settings: [
      { id: 'help', label: 'settings.idx_help', hint: 'settings.hint_help', icon: 'helpCircle', group: 'account', order: 60, render: renderHelpTab },
      { id: 'about', label: 'settings.idx_about', hint: 'settings.hint_about', icon: 'info', group: 'account', order: 70, render: renderAboutTab },
    ],
  },
});
