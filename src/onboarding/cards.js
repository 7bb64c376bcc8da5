// The cards of the guided tour, in order: each with its id, which names
// its texts (tutorial.<id>_title and tutorial.<id>_body), and its icon; the
// last card is the final one.
export const TUTORIAL_STEPS = Object.freeze(
  [
    { id: 'company', icon: 'settings' },
    { id: 'tour_invoices', icon: 'fileText' },
    { id: 'tour_clients', icon: 'users' },
    { id: 'tour_services', icon: 'package' },
    { id: 'tour_stats', icon: 'table' },
    { id: 'tour_accounting', icon: 'table' },
    { id: 'tour_migration', icon: 'package' },
    { id: 'tour_sync', icon: 'shield' },
    { id: 'tour_settings', icon: 'settings' },
    { id: 'done', icon: 'check', final: true },
  ].map((s) => Object.freeze(s)),
);
