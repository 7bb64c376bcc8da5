// The payment reminders: issuing them from the invoice list and detail,
// the reminder screen and the letter.

import { registerFeature } from '../core/features.js';
import { state } from '../core/state.js';
import { reminderBodyText, renderPrintReminder } from './reminder-letter.js';
import { _afterRenderReminderQR } from './reminder-qr.js';
import {
  clampDays,
  createReminder,
  createRemindersForSelected,
  invoiceDaysOverdue,
  nextReminderLevel,
  remOverdueLabel,
  reminderCanIssue,
  reminderIsDue,
  reminderWaitText,
} from './reminder-rules.js';
import { _remCurrent, _renderReminderPanelBody, renderReminderDetail } from './reminder-screens.js';
import { reminderPreviewText, renderReminderTermsSection } from './reminder-terms.js';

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
  api: {
    createReminder,
    createRemindersForSelected,
    reminderIsDue,
    reminderCanIssue,
    reminderWaitText,
    nextReminderLevel,
    remOverdueLabel,
    invoiceDaysOverdue,
    _renderReminderPanelBody,
    clampDays,
    reminderBodyText,
    renderPrintReminder,
    renderReminderTermsSection,
    reminderPreviewText,
  },
});
