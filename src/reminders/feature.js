// The payment reminders: issuing them from the invoice list and detail,
// the reminder screen and the letter.

import { registerFeature } from '../core/features.js';
import { state } from '../core/state.js';
import { _afterRenderReminderQR } from './reminder-qr.js';
import { _remCurrent, renderReminderDetail } from './reminder-screens.js';

registerFeature({
  id: 'reminders',
  views: {
    'reminder-detail': {
      render: renderReminderDetail,
      after: _afterRenderReminderQR,
      record: () => Boolean(_remCurrent().rem),
      shows: () => state.currentReminderId,
      back: 'invoice-detail',
    },
  },
  leave(to) {
    if (to !== 'reminder-detail') state.currentReminderId = null;
  },
  transient: { currentReminderId: null },
});
