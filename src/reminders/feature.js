// The payment reminders: issuing them from the invoice list and detail,
// the reminder screen and the letter.

registerFeature({
  id: 'reminders',
  views: {
    'reminder-detail': {
      render: renderReminderDetail,
      after: _afterRenderReminderQR,
      record: () => Boolean(_remCurrent().rem),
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
