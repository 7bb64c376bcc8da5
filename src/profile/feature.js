// The settings feature: the company profile and the other settings tabs.

import { registerFeature } from '../core/features.js';
import { state } from '../core/state.js';
import { t } from '../shell/i18n.js';
import { confirmDialog } from '../shell/modals.js';
import { _afterRenderSettings, renderProfileTab, renderSettings } from './settings-page.js';

// Leaving the settings with unsaved changes asks first. Asked outside the
// render loop: a render would redraw the form from the saved profile and
// lose the very changes it asks about.
function _settingsExit(to, proceed) {
  if (!state._configDirty) return true;
  confirmDialog(
    t('settings.unsaved_warn'),
    () => {
      state._configDirty = false;
      proceed();
    },
    { title: t('settings.unsaved_title'), confirmLabel: t('settings.unsaved_continue'), danger: false },
  );
  return false;
}

registerFeature({
  id: 'settings',
  nav: { view: 'settings', label: 'nav.settings', order: 90 },
  views: {
    settings: { render: renderSettings, after: _afterRenderSettings, exit: _settingsExit },
  },
  transient: { _configDirty: undefined },
  isDirty: () => Boolean(state._configDirty),
  tabs: {
    settings: [
      { id: 'profile', label: 'settings.idx_profile', hint: 'settings.hint_profile', icon: 'user', group: 'company', order: 10, render: renderProfileTab },
    ],
  },
});
