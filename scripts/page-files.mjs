// The main script of the page, one line per entry in the order the build
// concatenates them, each with the entries whose top-level names it uses.
// An entry is a source file (its path below src/) or a generated chunk (no
// .js; its text comes from GENERATED_CHUNKS in page-tables.mjs). A name that
// a file only uses after testing it with typeof is no dependency: the file
// does without it. Test helpers load a file with its dependencies from here;
// tests/unit/page-files.test.mjs checks the dependencies against the sources.
// A new file or chunk is one more line (the build's error gives it, with the
// dependencies it finds); a new dependency is one more name on a line.
export const PAGE_FILES = {
  'core/primitives': [],
  'core/error-nets.js': [],
  'core/features.js': [],
  'core/guards.js': ['core/page-calls.js', 'shell/i18n.js', 'documents/print-preview.js'],
  'core/helpers.js': ['core/primitives', 'core/page-calls.js', 'core/schema.js', 'core/state.js', 'core/vault-load.js', 'core/vault-save.js'],
  'core/host-bridge.js': ['core/page-calls.js'],
  'core/import-undo.js': ['core/helpers.js', 'core/page-calls.js', 'core/state.js', 'core/vault-storage.js', 'protection/crypto-mod.js'],
  'core/page-calls.js': [],
  'core/schema.js': [],
  'core/start.js': ['core/features.js', 'core/guards.js', 'core/helpers.js', 'core/import-undo.js', 'core/page-calls.js', 'core/state.js', 'core/vault-load.js', 'core/vault-save.js', 'shell/render.js', 'documents/print-preview.js', 'protection/lock.js'],
  'core/state.js': ['core/schema.js'],
  'core/vault-load.js': ['core/primitives', 'core/helpers.js', 'core/schema.js', 'core/state.js', 'core/vault-save.js', 'core/vault-storage.js', 'profile/brand-rules.js'],
  'core/vault-save.js': ['core/features.js', 'core/helpers.js', 'core/page-calls.js', 'core/schema.js', 'core/state.js', 'core/vault-load.js', 'core/vault-storage.js'],
  'core/vault-storage.js': ['core/page-calls.js', 'core/state.js', 'protection/crypto-mod.js'],
  'core/version.js': [],
  'i18n/tables': [],
  'shell/icons': [],
  'shell/zip-ch': [],
  'shell/brand.js': ['core/helpers.js', 'core/version.js', 'shell/icons', 'shell/i18n.js'],
  'shell/countries.js': ['core/helpers.js', 'shell/i18n.js'],
  'shell/handler-args.js': ['core/helpers.js'],
  'shell/i18n.js': ['core/page-calls.js', 'core/state.js', 'core/vault-save.js', 'core/vault-storage.js', 'i18n/tables', 'shell/render.js'],
  'shell/modals.js': ['core/page-calls.js', 'core/helpers.js', 'core/state.js', 'shell/i18n.js', 'shell/render.js'],
  'shell/postal-codes.js': ['shell/zip-ch', 'shell/validators.js'],
  'shell/render.js': ['core/page-calls.js', 'core/features.js', 'core/helpers.js', 'core/import-undo.js', 'core/start.js', 'core/state.js', 'core/vault-save.js', 'i18n/tables', 'shell/brand.js', 'shell/i18n.js', 'shell/modals.js', 'shell/validators.js', 'profile/setup.js', 'protection/lock.js'],
  'shell/validators.js': ['core/primitives', 'shell/countries.js', 'shell/i18n.js', 'shell/postal-codes.js'],
  'qrbill/payload.js': ['core/primitives', 'shell/i18n.js', 'qrbill/references.js', 'invoices/totals.js', 'documents/print-lang.js'],
  'qrbill/qr-symbol.js': ['shell/i18n.js', 'qrbill/payload.js'],
  'qrbill/references.js': ['core/primitives'],
  'invoices/drafts.js': ['core/helpers.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'invoices/numbering.js', 'invoices/totals.js'],
  'invoices/email.js': ['core/helpers.js', 'core/host-bridge.js', 'shell/i18n.js', 'shell/modals.js', 'invoices/totals.js', 'clients/client-form.js'],
  'invoices/feature.js': ['core/features.js', 'core/state.js', 'invoices/drafts.js', 'invoices/invoice-detail.js', 'invoices/invoice-form.js', 'invoices/invoice-list.js'],
  'invoices/invoice-detail.js': ['core/features.js', 'core/helpers.js', 'core/host-bridge.js', 'core/state.js', 'core/vault-save.js', 'i18n/tables', 'shell/brand.js', 'shell/handler-args.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'qrbill/payload.js', 'qrbill/qr-symbol.js', 'qrbill/references.js', 'invoices/drafts.js', 'invoices/email.js', 'invoices/invoice-form.js', 'invoices/invoice-save.js', 'invoices/local-time.js', 'invoices/plan-editor.js', 'invoices/totals.js', 'documents/print-invoice.js', 'documents/print-lang.js', 'profile/profile-form.js', 'books/journal.js'],
  'invoices/invoice-form.js': ['core/primitives', 'core/features.js', 'core/helpers.js', 'core/state.js', 'i18n/tables', 'shell/brand.js', 'shell/handler-args.js', 'shell/i18n.js', 'shell/render.js', 'qrbill/references.js', 'invoices/drafts.js', 'invoices/plan-editor.js', 'invoices/totals.js'],
  'invoices/invoice-list.js': ['core/primitives', 'core/features.js', 'core/helpers.js', 'core/state.js', 'core/vault-save.js', 'core/vault-storage.js', 'shell/brand.js', 'shell/handler-args.js', 'shell/i18n.js', 'shell/modals.js', 'shell/postal-codes.js', 'shell/render.js', 'invoices/invoice-detail.js', 'invoices/invoice-form.js', 'invoices/local-time.js', 'invoices/totals.js', 'documents/print-preview.js', 'books/journal.js'],
  'invoices/invoice-save.js': ['core/helpers.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'invoices/invoice-form.js', 'invoices/numbering.js', 'invoices/payment-plan.js', 'invoices/totals.js', 'books/journal.js'],
  'invoices/local-time.js': [],
  'invoices/numbering.js': ['core/helpers.js', 'qrbill/payload.js', 'qrbill/references.js'],
  'invoices/payment-plan.js': ['core/helpers.js', 'invoices/totals.js'],
  'invoices/plan-editor.js': ['core/helpers.js', 'core/state.js', 'core/vault-save.js', 'shell/brand.js', 'shell/handler-args.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'invoices/invoice-form.js', 'invoices/invoice-save.js', 'invoices/local-time.js', 'invoices/payment-plan.js', 'invoices/totals.js', 'books/journal.js'],
  'invoices/totals.js': ['core/primitives', 'core/helpers.js', 'invoices/payment-plan.js'],
  'documents/appearance.js': ['core/helpers.js'],
  'documents/batch-export.js': ['core/features.js', 'core/state.js', 'core/vault-load.js', 'core/vault-storage.js', 'shell/i18n.js', 'shell/render.js', 'documents/pdf-export.js', 'documents/print-preview.js'],
  'documents/page-fit.js': [],
  'documents/pdf-export.js': ['core/helpers.js', 'shell/i18n.js', 'documents/page-fit.js'],
  'documents/postal-block.js': ['core/helpers.js'],
  'documents/print-actions.js': ['core/state.js', 'shell/i18n.js', 'shell/modals.js', 'qrbill/payload.js', 'invoices/totals.js', 'documents/page-fit.js', 'documents/print-preview.js', 'reminders/reminder-qr.js'],
  'documents/print-invoice.js': ['core/primitives', 'core/helpers.js', 'shell/i18n.js', 'qrbill/payload.js', 'qrbill/references.js', 'invoices/payment-plan.js', 'invoices/totals.js', 'documents/appearance.js', 'documents/postal-block.js', 'documents/print-lang.js', 'documents/qr-slip.js', 'profile/profile-form.js'],
  'documents/print-lang.js': [],
  'documents/print-preview.js': ['core/features.js', 'core/helpers.js', 'core/state.js', 'core/vault-load.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'qrbill/payload.js', 'qrbill/qr-symbol.js', 'invoices/totals.js', 'documents/pdf-export.js', 'documents/print-invoice.js', 'documents/print-lang.js', 'protection/lock.js', 'reminders/reminder-qr.js'],
  'documents/qr-slip.js': ['core/helpers.js', 'shell/i18n.js', 'qrbill/references.js'],
  'clients/client-detail.js': ['core/helpers.js', 'core/state.js', 'core/vault-save.js', 'shell/brand.js', 'shell/handler-args.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'invoices/drafts.js', 'invoices/invoice-list.js', 'invoices/totals.js', 'clients/client-list.js', 'clients/client-record.js'],
  'clients/client-export.js': ['core/features.js', 'core/helpers.js', 'core/state.js', 'shell/brand.js', 'shell/handler-args.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'clients/import-readers.js'],
  'clients/client-form.js': ['core/helpers.js', 'core/state.js', 'core/vault-save.js', 'shell/countries.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'shell/validators.js', 'invoices/totals.js', 'clients/client-detail.js', 'clients/client-record.js', 'profile/phone.js'],
  'clients/client-list.js': ['core/features.js', 'core/helpers.js', 'core/state.js', 'shell/brand.js', 'shell/handler-args.js', 'shell/i18n.js', 'shell/render.js', 'invoices/invoice-list.js', 'clients/client-detail.js', 'clients/client-record.js'],
  'clients/client-record.js': ['core/primitives', 'core/helpers.js', 'shell/postal-codes.js', 'invoices/totals.js'],
  'clients/feature.js': ['core/features.js', 'core/state.js', 'invoices/totals.js', 'clients/client-detail.js', 'clients/client-form.js', 'clients/client-list.js'],
  'clients/import-apply.js': ['core/features.js', 'core/helpers.js', 'core/import-undo.js', 'core/state.js', 'core/vault-load.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'clients/client-export.js', 'clients/client-record.js', 'clients/import-readers.js', 'profile/brand-rules.js'],
  'clients/import-readers.js': [],
  'clients/import-wizard.js': ['core/helpers.js', 'core/state.js', 'core/vault-save.js', 'shell/brand.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'clients/client-export.js', 'clients/client-record.js', 'clients/import-apply.js', 'clients/import-readers.js'],
  'clients/transfer-feature.js': ['core/features.js', 'core/state.js', 'clients/client-export.js', 'clients/import-wizard.js', 'clients/undo-last-import.js'],
  'clients/undo-last-import.js': ['core/helpers.js', 'core/import-undo.js', 'core/state.js', 'core/vault-save.js', 'shell/brand.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js'],
  'services/service-import.js': ['core/helpers.js', 'core/state.js', 'core/vault-save.js', 'shell/brand.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'clients/import-readers.js'],
  'services/feature.js': ['core/features.js', 'core/state.js', 'services/service-list.js', 'services/service-picker.js', 'services/service-import.js'],
  'services/service-form.js': ['core/helpers.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'services/service-list.js'],
  'services/service-list.js': ['core/helpers.js', 'core/state.js', 'shell/i18n.js', 'shell/render.js'],
  'services/service-picker.js': ['core/state.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'invoices/invoice-form.js', 'services/service-list.js'],
  'services/service-wiring.js': ['core/state.js', 'shell/i18n.js', 'shell/render.js', 'services/service-form.js', 'services/service-list.js', 'services/service-picker.js', 'core/features.js', 'services/service-import.js'],
  'profile/brand-feature.js': ['core/features.js', 'profile/brand-panel.js'],
  'profile/brand-panel.js': ['core/helpers.js', 'core/state.js', 'shell/brand.js', 'shell/i18n.js', 'shell/modals.js', 'documents/appearance.js', 'documents/postal-block.js', 'profile/brand-rules.js', 'profile/profile-form.js', 'profile/settings-page.js'],
  'profile/brand-rules.js': [],
  'profile/feature.js': ['core/features.js', 'core/state.js', 'shell/i18n.js', 'shell/modals.js', 'profile/settings-page.js'],
  'profile/phone.js': ['core/helpers.js', 'shell/i18n.js'],
  'profile/preferences.js': ['core/features.js', 'core/helpers.js', 'core/state.js', 'core/vault-save.js', 'i18n/tables', 'shell/brand.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'profile/brand-rules.js', 'profile/settings-page.js', 'protection/shortcuts.js'],
  'profile/prefs-feature.js': ['core/features.js', 'profile/preferences.js'],
  'updater/banner.js': ['core/features.js', 'core/helpers.js', 'core/state.js', 'shell/brand.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js'],
  'profile/profile-form.js': ['core/primitives', 'core/features.js', 'core/helpers.js', 'shell/brand.js', 'shell/countries.js', 'shell/i18n.js', 'qrbill/references.js', 'profile/phone.js', 'profile/settings-page.js'],
  'profile/profile-save.js': ['core/features.js', 'core/state.js', 'core/vault-save.js', 'shell/countries.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'shell/validators.js', 'qrbill/references.js', 'profile/brand-rules.js', 'profile/profile-form.js', 'profile/settings-page.js'],
  'profile/settings-page.js': ['core/features.js', 'core/helpers.js', 'core/state.js', 'core/version.js', 'shell/brand.js', 'shell/countries.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'qrbill/references.js', 'profile/profile-form.js', 'profile/profile-save.js'],
  'profile/setup.js': ['core/helpers.js', 'core/state.js', 'core/vault-save.js', 'i18n/tables', 'shell/brand.js', 'shell/i18n.js', 'shell/render.js'],
  'protection/crypto-mod.js': [],
  'protection/feature.js': ['core/features.js', 'protection/password.js'],
  'protection/lock.js': ['core/features.js', 'core/helpers.js', 'core/import-undo.js', 'core/page-calls.js', 'core/schema.js', 'core/state.js', 'core/vault-load.js', 'core/vault-save.js', 'core/vault-storage.js', 'i18n/tables', 'shell/brand.js', 'shell/i18n.js', 'documents/print-preview.js', 'protection/crypto-mod.js', 'protection/shortcuts.js'],
  'protection/password.js': ['core/features.js', 'core/helpers.js', 'core/import-undo.js', 'core/page-calls.js', 'core/state.js', 'core/vault-save.js', 'shell/brand.js', 'shell/i18n.js', 'shell/modals.js', 'protection/crypto-mod.js', 'protection/lock.js'],
  'protection/shortcuts.js': ['core/page-calls.js', 'core/state.js', 'core/vault-save.js', 'invoices/drafts.js', 'invoices/invoice-save.js', 'protection/lock.js'],
  'protection/sync-section.js': ['core/features.js', 'core/helpers.js', 'core/state.js', 'shell/brand.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'protection/crypto-mod.js', 'protection/password.js'],
  'reminders/feature.js': ['core/features.js', 'core/state.js', 'reminders/reminder-letter.js', 'reminders/reminder-qr.js', 'reminders/reminder-rules.js', 'reminders/reminder-screens.js', 'reminders/reminder-terms.js'],
  'reminders/reminder-letter.js': ['core/primitives', 'core/helpers.js', 'shell/i18n.js', 'qrbill/payload.js', 'qrbill/references.js', 'invoices/totals.js', 'documents/appearance.js', 'documents/postal-block.js', 'documents/print-invoice.js', 'documents/print-lang.js', 'documents/qr-slip.js', 'reminders/reminder-rules.js'],
  'reminders/reminder-qr.js': ['core/primitives', 'core/state.js', 'shell/i18n.js', 'qrbill/payload.js', 'qrbill/qr-symbol.js', 'invoices/totals.js'],
  'reminders/reminder-rules.js': ['core/primitives', 'core/helpers.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'invoices/payment-plan.js', 'invoices/totals.js', 'documents/print-actions.js'],
  'reminders/reminder-screens.js': ['core/primitives', 'core/helpers.js', 'core/state.js', 'shell/brand.js', 'shell/handler-args.js', 'shell/i18n.js', 'shell/render.js', 'qrbill/payload.js', 'qrbill/references.js', 'invoices/totals.js', 'documents/appearance.js', 'documents/print-invoice.js', 'reminders/reminder-letter.js', 'reminders/reminder-qr.js', 'reminders/reminder-rules.js'],
  'reminders/reminder-terms.js': ['core/primitives', 'core/helpers.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'profile/settings-page.js', 'reminders/reminder-letter.js', 'reminders/reminder-rules.js'],
  'seal/keys.js': ['core/helpers.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js'],
  'seal/record.js': ['invoices/totals.js', 'seal/keys.js', 'seal/compact.js'],
  'seal/compact.js': ['qrbill/payload.js', 'invoices/totals.js', 'seal/keys.js', 'seal/record.js'],
  'seal/verify.js': ['seal/keys.js', 'seal/record.js'],
  'seal/screens.js': ['core/helpers.js', 'core/state.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'qrbill/payload.js', 'invoices/totals.js', 'seal/compact.js', 'seal/record.js', 'seal/verify.js'],
  'seal/feature.js': ['core/features.js', 'seal/compact.js', 'seal/keys.js', 'seal/record.js', 'seal/screens.js', 'seal/verify.js'],
  'onboarding/feature.js': ['core/features.js', 'onboarding/stats-view.js'],
  'onboarding/stats-figures.js': ['core/helpers.js', 'invoices/totals.js'],
  'onboarding/stats-view.js': ['core/features.js', 'core/helpers.js', 'core/state.js', 'shell/brand.js', 'shell/i18n.js', 'shell/render.js', 'invoices/invoice-list.js', 'onboarding/stats-figures.js'],
  'books/acc-documents.js': ['core/features.js', 'core/helpers.js', 'core/state.js', 'shell/i18n.js', 'shell/modals.js', 'invoices/totals.js', 'documents/print-preview.js', 'books/accounts.js'],
  'books/accounts.js': ['core/primitives', 'core/helpers.js', 'core/page-calls.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js'],
  'books/documents-feature.js': ['core/features.js', 'books/acc-documents.js'],
  'books/feature.js': ['core/features.js', 'core/state.js', 'books/journal-screen.js', 'books/workspace.js'],
  'books/journal-screen.js': ['core/features.js', 'core/helpers.js', 'core/page-calls.js', 'core/state.js', 'shell/brand.js', 'shell/handler-args.js', 'shell/i18n.js', 'books/accounts.js', 'books/journal.js', 'books/workspace.js'],
  'books/journal.js': ['core/helpers.js', 'core/page-calls.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'invoices/totals.js', 'books/accounts.js'],
  'books/openings.js': ['core/primitives', 'core/helpers.js', 'core/page-calls.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'books/accounts.js', 'books/journal.js'],
  'books/vat-feature.js': ['core/features.js', 'books/vat-return.js'],
  'books/vat-return.js': ['core/primitives', 'core/helpers.js', 'core/page-calls.js', 'core/state.js', 'shell/handler-args.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'invoices/totals.js', 'documents/print-preview.js', 'books/acc-documents.js', 'books/workspace.js'],
  'books/workspace.js': ['core/features.js', 'core/helpers.js', 'core/page-calls.js', 'core/state.js', 'shell/brand.js', 'shell/handler-args.js', 'shell/i18n.js', 'shell/render.js', 'invoices/totals.js', 'books/accounts.js', 'books/journal-screen.js', 'books/openings.js'],
  'bank/camt-books.js': ['core/primitives', 'core/helpers.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'books/accounts.js', 'books/journal.js', 'bank/camt-import.js'],
  'bank/camt-import.js': ['core/primitives', 'core/helpers.js', 'core/import-undo.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'qrbill/references.js', 'invoices/payment-plan.js', 'invoices/totals.js', 'books/journal.js'],
  'bank/camt-modal.js': ['core/primitives', 'core/helpers.js', 'core/state.js', 'shell/brand.js', 'shell/i18n.js', 'books/accounts.js', 'bank/camt-books.js', 'bank/camt-import.js'],
  'bank/feature.js': ['core/features.js', 'core/state.js', 'bank/camt-import.js', 'bank/camt-modal.js'],
  'patriziato/feature.js': ['core/features.js', 'core/state.js', 'patriziato/mca-documents.js', 'patriziato/mca-schede.js', 'patriziato/mca-statements.js'],
  'patriziato/mca-chart-load.js': ['core/page-calls.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'books/accounts.js'],
  'patriziato/mca-documents.js': ['core/primitives', 'core/helpers.js', 'core/state.js', 'shell/i18n.js', 'books/acc-documents.js', 'books/accounts.js', 'books/journal.js', 'patriziato/mca-schede.js', 'patriziato/mca-statements.js', 'patriziato/mca-values.js'],
  'patriziato/mca-schede.js': ['core/primitives', 'core/helpers.js', 'core/page-calls.js', 'core/state.js', 'shell/handler-args.js', 'shell/i18n.js', 'books/accounts.js', 'books/workspace.js', 'patriziato/mca-statements.js', 'patriziato/mca-values.js'],
  'patriziato/mca-statements.js': ['core/primitives', 'core/helpers.js', 'core/page-calls.js', 'core/state.js', 'core/vault-save.js', 'shell/handler-args.js', 'shell/i18n.js', 'shell/modals.js', 'books/accounts.js', 'books/openings.js', 'books/workspace.js', 'patriziato/mca-values.js'],
  'patriziato/mca-values.js': ['core/primitives', 'core/helpers.js', 'core/state.js', 'invoices/totals.js', 'books/accounts.js', 'books/journal.js'],
  'backup/backup-file.js': ['core/page-calls.js', 'core/state.js', 'core/vault-storage.js', 'protection/crypto-mod.js'],
  'backup/backup-tab.js': ['core/helpers.js', 'core/state.js', 'core/vault-save.js', 'core/vault-storage.js', 'shell/brand.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'backup/backup-file.js'],
  'backup/feature.js': ['core/features.js', 'backup/backup-file.js', 'backup/backup-tab.js', 'backup/restore.js'],
  'backup/restore.js': ['core/features.js', 'core/import-undo.js', 'core/schema.js', 'core/state.js', 'core/vault-load.js', 'core/vault-save.js', 'core/vault-storage.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'protection/crypto-mod.js', 'backup/backup-file.js'],
  'migration/banana-import.js': ['core/helpers.js', 'core/import-undo.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'clients/import-readers.js', 'books/accounts.js', 'books/workspace.js'],
  'migration/bexio-import.js': ['core/helpers.js', 'core/host-bridge.js', 'core/import-undo.js', 'core/state.js', 'core/vault-save.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'clients/import-readers.js', 'books/workspace.js', 'migration/banana-import.js'],
  'migration/feature.js': ['core/features.js', 'core/helpers.js', 'core/state.js', 'shell/i18n.js', 'migration/banana-import.js', 'migration/bexio-import.js'],
  'index.js': ['core/features.js', 'core/helpers.js', 'core/host-bridge.js', 'core/start.js', 'core/state.js', 'core/vault-load.js', 'core/vault-save.js', 'core/vault-storage.js', 'core/version.js', 'shell/i18n.js', 'shell/modals.js', 'shell/render.js', 'protection/crypto-mod.js'],
};

// The entries to load for the given ones: they and, transitively, what
// they depend on, in table order. The entries in `without` are left out,
// and so is what only they would bring in. Throws on a name that is no
// entry.
export function withDependencies(names, without = [], table = PAGE_FILES) {
  for (const name of [...names, ...without]) {
    if (!Object.hasOwn(table, name)) throw new Error(`${name} is no entry of scripts/page-files.mjs`);
  }
  const left = new Set(without);
  for (const name of names) {
    if (left.has(name)) throw new Error(`${name} is both asked for and left out`);
  }
  const wanted = new Set();
  const visit = (name) => {
    if (wanted.has(name) || left.has(name)) return;
    wanted.add(name);
    for (const dep of table[name]) visit(dep);
  };
  for (const name of names) visit(name);
  return Object.keys(table).filter((name) => wanted.has(name));
}
