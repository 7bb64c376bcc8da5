// The string tables: every key the page uses exists in every language with
// the same placeholders, and no table carries a key nobody knows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from '../helpers/page.mjs';
import { LANGS, readStringTables } from '../../scripts/page-tables.mjs';

const tables = readStringTables();

// Every key of the program's string catalogue, family by family.
const CATALOGUE = new Set(readFileSync(join(ROOT, 'tests/fixtures/string-keys.txt'), 'utf8').split('\n').filter(Boolean));

// Keys that our own mends add beyond the catalogue, each with its reason.
const MEND_KEYS = {
  'invoice.credited_line': 'the list and the detail say what a credit note took off an invoice besides what it received',
  'invoice.credited_only_line': 'the list and the detail say what a credit note took off an invoice that received nothing yet',
  'invoice.credit_to_client': 'an invoice that received more than its total shows the difference as a credit to the client',
  'invoice.over_line': 'the list and the detail say how much more than its total an invoice received',
  'invoice.over_warn': 'saving a total below what the invoice already received asks first',
  'bank.confidence_paid': 'a credit for an invoice already marked paid is shown with that invoice',
  'bank.period_from_entries': 'the reconciliation says when the period it shows comes from the booking dates, the statement stating none',
  'bank.period_none': 'the reconciliation says plainly that a statement states neither a period nor booking dates',
  'stats.fx_line': 'the statistics and the client card keep documents in another currency in a line of their own',
  'recovery.continue_failed': 'the damaged-data screen says when the unreadable file could not be set aside',
  'save.failed_no_space': 'a failed save says that the disk is full, naming the file',
  'save.failed_read_only': 'a failed save (or the start) says that the data folder is on a read-only disk',
  'save.failed_no_permission': 'a failed save (or the start) says that the data folder may not be written',
  'save.failed_not_a_file': 'a failed save says that a folder or a link stands in the place of vault.json',
  'save.failed_other': 'a failed save names the file and the system\'s error',
  'crash.reloaded': 'the main window says that its web process stopped and the page was loaded again',
  'crash.print_failed': 'the main window says that a print window\'s web process stopped and its job failed',
  'print.err_save_first': 'printing stops when the save before opening the print window failed',
  'print.pdf_failed': 'the preview says when the PDF could not be built',
  'email.open_failed': 'the e-mail hand-off says when no mail program took the link',
  'svc.import_vat_replaced_warn': 'the catalogue import preview names the rows whose VAT rate is no longer in force',
  'qr.validator_missing': 'the QR-bill warning and print question say when the validator module is missing or late',
  'seal.bizkey_pass_prompt': 'the signing-key export and import ask for the passphrase of the key file',
  'seal.bizkey_pass_placeholder': 'the passphrase field of the signing-key export and import',
  'seal.bizkey_pass_short': 'the signing-key export refuses a passphrase shorter than 8 characters',
  'seal.bizkey_pass_wrong': 'the signing-key import names a wrong passphrase',
  'seal.bizkey_pair_mismatch': 'the signing-key import refuses a file whose public key does not belong to its private key',
  'seal.lookup_mismatch': 'the Verify tab says when a TS1 code differs from the archive document it names',
  'seal.lookup_foreign_key': 'the Verify tab says when a TS1 code was signed with a key other than the company key',
  'seal.diff_number': 'the Verify tab names a differing document number',
  'seal.diff_total': 'the Verify tab names a differing total',
  'seal.diff_iban': 'the Verify tab names a differing IBAN',
  'seal.not_ours_title': 'the Verify tab says when a seal names the company but was signed with another key',
  'seal.not_ours_help': 'the Verify tab explains a seal that names the company but was signed with another key',
  'seal.key_fp_signed': 'the Verify tab names the fingerprint of the key that signed a seal that is not the company key',
  'seal.own_fp_label': 'the Verify tab shows the fingerprint of the company signing key, so that it can be published',
  'seal.earlier_key_note': 'the Verify tab says that a seal was made by the company with one of its earlier signing keys',
  'seal.key_fp_earlier': 'the Verify tab names the fingerprint of the earlier company key that made a seal',
  'seal.own_fp_help': 'the Verify tab says where to publish the fingerprint of the company signing key and why',
  'import.dozov_cut': 'the client import and the restore say that a .dozov file is cut off, not of another kind',
  'import.dozov_broken': 'the client import and the restore say where a .dozov file stops being readable',
  'import.dozov_read': 'the client import and the restore say what a damaged .dozov file holds complete before the damage',
  'import.dozov_read_config': 'the client import and the restore say that a damaged .dozov file holds its configuration whole',
  'import.dozov_nothing_taken': 'the client import and the restore say that nothing of a damaged .dozov file was taken',
  'oldpin.title': 'a vault whose PIN lock of an earlier version is on opens on a screen that names it',
  'oldpin.hint': 'the old PIN lock screen asks for the PIN once',
  'oldpin.continue': 'the button of the old PIN lock screen',
  'oldpin.wrong': 'the old PIN lock screen refuses a wrong PIN',
  'oldpin.unchecked': 'the old PIN lock screen says when the stored PIN is of a form that cannot be checked',
  'oldpin.choose_title': 'after the old PIN, the user is asked to set a password',
  'oldpin.choose_body': 'the old PIN lock screen says that the PIN lock never encrypted the data and what a password does',
  'oldpin.set_password': 'the old PIN lock screen sets the password that replaces the PIN',
  'oldpin.unprotected_warn': 'the old PIN lock screen says plainly what going on without protection means',
  'oldpin.go_unprotected': 'the old PIN lock screen lets the user go on without protection',
  'export.pass_prompt': 'the client export asks for the passphrase that wraps the signing key',
  'export.pass_short': 'the client export refuses a passphrase shorter than 8 characters',
  'export.privkey_missing': 'the client export says when the signing key could not go into the file',
  'import.pass_prompt': 'the client import asks for the passphrase of the signing key in the file',
  'import.progress_read': 'the client import shows its progress while a file is read',
  'import.progress_apply': 'the client import shows its progress while a file is applied',
  'import.field_firstName': 'the client import maps a first-name column, part of a person\'s name',
  'import.field_lastName': 'the client import maps a last-name column, part of a person\'s name',
  'import.warn_email_moved': 'the client import says when it kept a column of e-mail addresses off an address field',
  'import.undo_will_remove': 'the undo question names the records the undo removes beside those it restores',
  'import.undo_unreadable': 'the start and the unlock say when the stored record for undoing the last import cannot be read',
  'import.warn_email_column': 'the client import warns when a column of e-mail addresses is assigned to an address field',
  'import.field_displayName': 'the client import maps the display name of an address book, the person\'s name when no first and last name are given',
  'import.warn_ignored_filled': 'the client import\'s mapping step names the columns that hold data but are left out',
  'import.extra_to_notes': 'the client import\'s mapping step says that further phone, e-mail and address columns of a row go into its notes',
  'import.same_person_title': 'the client import lets the user take a client of the same name and place but another e-mail or phone for the same person',
  'import.same_person_help': 'the client import explains that clients of the same name and place but another e-mail or phone are new unless ticked',
  'form.phone_unfit': 'the phone field marks a number that does not fit its country\'s form, kept as typed instead of cut',
  'form.unsaved_warn': 'leaving or closing a form that holds typed, unsaved data (not the settings, which have their own text) asks first',
  'bank.currency_differs': 'the reconciliation modal says why a credit in another currency cannot pay its invoice',
  'bank.reading': 'the window says that a bank statement is being read',
  'backup.imported_protected': 'the restore says that a protected backup restored into an unprotected installation stays protected with its password',
  'acc.cifra_200_net': 'code 200 of the VAT return in the effective method, whose turnovers are without VAT',
  'bank.confidence_applied': 'the reconciliation modal sets aside a credit applied to an invoice before',
  'bank.confidence_ref_differs': 'the reconciliation modal proposes a credit whose payment reference names another invoice or none',
  'sync.account_key_short': 'the sync section refuses an account key short enough to be guessed, and says why',
  'sync.changed_twice': 'the sync names the records whose same field two devices changed, the later change kept',
  'invoice.still_open': 'the detail screen heads a part-paid invoice with what is still open',
  'invoice.received_of': 'the detail screen says how much of a part-paid invoice came in',
  'invoice.part_paid_line': 'the list row of a part-paid invoice says so, with what came in of its total',
  'rem.received_amount': 'the reminder letter deducts what the invoice had received when it was issued',
  'rem.body_l2_nofee': 'the second reminder without a fee (a document in another currency than the fees) mentions none',
  'rem.body_l3_nofee': 'the formal notice without a fee (a document in another currency than the fees) mentions none',
  'svc.unit_h': 'the catalogue, the service form and the line picker name the unit of hours in the user\'s language',
  'svc.unit_pz': 'the catalogue, the service form and the line picker name the unit of pieces in the user\'s language',
  'svc.unit_gg': 'the catalogue, the service form and the line picker name the unit of days in the user\'s language',
  'svc.unit_mese': 'the catalogue, the service form and the line picker name the unit of months in the user\'s language',
  'svc.unit_forfait': 'the catalogue, the service form and the line picker name the unit of a flat fee in the user\'s language',
  'svc.unit_km': 'the catalogue, the service form and the line picker name the unit of kilometres in the user\'s language',
  'svc.unit_m': 'the catalogue, the service form and the line picker name the unit of metres in the user\'s language',
  'svc.unit_kg': 'the catalogue, the service form and the line picker name the unit of kilograms in the user\'s language',
  'svc.unit_l': 'the catalogue, the service form and the line picker name the unit of litres in the user\'s language',
  'svc.unit_pct': 'the catalogue, the service form and the line picker name the unit of percent in the user\'s language',
  'svc.import_unit_unknown_warn': 'the catalogue import preview names a unit it does not know, as written, with its rows',
  'svc.import_r_unit_unknown': 'the catalogue import result names the unknown unit that kept a row out',
  'update.reason_network': 'the update diagnosis says in the program\'s language that the server cannot be reached',
  'update.reason_off': 'the update diagnosis says in the program\'s language that the build installs no updates',
  'update.reason_http': 'the update diagnosis says in the program\'s language that the server answered with an error',
  'update.reason_no_build': 'the update diagnosis says in the program\'s language that no version is offered for the system',
  'update.reason_manifest': 'the update diagnosis says in the program\'s language that the server\'s answer is no valid release',
  'update.reason_not_newer': 'the update diagnosis says in the program\'s language that the offered version is not newer',
  'update.reason_signature': 'the update diagnosis says in the program\'s language that the signature does not verify',
  'update.reason_archive': 'the update diagnosis says in the program\'s language that the download does not hold the program',
  'update.reason_disk': 'the update diagnosis says in the program\'s language that the update could not be written',
  'update.reason_bridge': 'the update diagnosis says in the program\'s language that the window has no update service',
  'update.reason_busy': 'the update diagnosis says in the program\'s language that an update is already being installed',
  'update.reason_stale': 'the update diagnosis says in the program\'s language that the offered update is gone and a new check is needed',
  'update.reason_internal': 'the update diagnosis says in the program\'s language that the check could not run',
  'invoice.print_lang_by_invoice': 'the share card says the document language was set for the invoice, as a phrase of the language',
  'invoice.print_lang_by_client': 'the share card says the document language is the client\'s, as a phrase of the language',
  'invoice.print_lang_by_app': 'the share card says the document language is the interface\'s, as a phrase of the language',
  'rem.subject_l3': 'the last reminder, which announces debt enforcement, is headed as a final notice, not as a mild reminder',
  'rem.possible_from': 'the reminder action of an invoice not yet past due is disabled and says from which day a reminder is possible',
  'rem.needs_due_date': 'the reminder action of an invoice without a due date is disabled and says why',
  'acc.openings_day': 'the day of the openings\' date has a name a screen reader finds',
  'acc.openings_month': 'the month of the openings\' date has a name a screen reader finds',
  'seal.payload_label': 'the seal\'s QR content on the invoice detail has a name a screen reader finds',
  'seal.pubkey_label': 'the public key shown in the Verify tab has a name a screen reader finds',
  'sync.st_refused': 'the sync status says that the relay refuses requests from this address for now, and when the next attempt is',
  'sync.st_busy': 'the sync status says that the relay is busy with other uploads, with the time of the next attempt',
  'sync.st_too_large': 'the sync status says that the data are too large for the relay, with their size and its limit',
  'sync.st_too_large_nolimit': 'the sync status says that the data are too large for a relay that did not say its limit',
};

// Counted messages that read for any number only with a singular of their
// own: each has a pair chosen by pluralCount(), the catalogue's single key
// beside it.
const COUNTED = ['acc.disable_confirm_data', 'acc.warn_foreign_currency', 'backup.days_ago', 'backup.warn_text', 'bank.dup_skipped',
  'bank.partial_confirm', 'bank.skipped_invalid', 'batch.done', 'batch.done_reminders', 'batch.paid_confirm', 'import.preview_more',
  'invoice.fx_excluded', 'mca.level_n', 'mig.banana_invalid_dropped', 'mig.banana_skipped', 'mig.banana_skipped_dup',
  'svc.import_dup_warn', 'toast.invoices_paid', 'import.rows_detected', 'import.invoices_detected', 'import.services_detected'];
// Messages with two counts, each count with its own pair.
const COUNTED_PARTS = ['bank.summary_found', 'bank.summary_matched', 'batch.done_some_ok', 'batch.done_some_failed'];
for (const key of [...COUNTED, ...COUNTED_PARTS]) {
  for (const end of ['_one', '_other']) MEND_KEYS[key + end] = 'the singular and the plural of a counted message, chosen by the count';
}

// The e-mail templates name their placeholders in each language's words.
const OWN_PLACEHOLDERS = new Set(['email.subject_tpl', 'email.body_tpl', 'prefs.email_hint']);

function sourceFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const file = join(dir, name);
    if (statSync(file).isDirectory()) out.push(...sourceFiles(file));
    else if (/\.(js|mjs|html)$/.test(name)) out.push(file);
  }
  return out;
}

// Keys the code names: the first argument of t(), tQR(), _pageT() and
// pageT(); pluralCount()'s key with both endings; and any quoted text that
// is a key of the catalogue (keys kept in tables, such as the navigation's).
function keysUsedInSource() {
  const used = new Map();
  const add = (key, file) => { if (!used.has(key)) used.set(key, file.slice(ROOT.length + 1)); };
  // The stand-alone verifier page carries its own dictionary.
  const verifier = join(ROOT, 'src/verifier.html');
  for (const file of sourceFiles(join(ROOT, 'src')).filter((f) => f !== verifier)) {
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/\b(?:t|tQR|_pageT|pageT)\(\s*(['"])([^'"\s]+)\1/g)) add(m[2], file);
    for (const m of text.matchAll(/\bpluralCount\([^,()]+,\s*(['"])([^'"\s]+)\1/g)) {
      add(`${m[2]}_one`, file);
      add(`${m[2]}_other`, file);
    }
    for (const m of text.matchAll(/(['"])([A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z0-9_]+)?)\1/g)) {
      if (CATALOGUE.has(m[2])) add(m[2], file);
    }
  }
  return used;
}

const placeholders = (v) => [...new Set(String(v).match(/\{[^{}\s]+\}/g) || [])].sort();

test('every key the code uses has a text in all five languages', () => {
  const missing = [];
  for (const [key, file] of keysUsedInSource()) {
    for (const lang of LANGS) {
      const v = tables[lang][key];
      if (v === undefined || v === '' || (Array.isArray(v) && v.length === 0)) missing.push(`${lang} ${key} (${file})`);
    }
  }
  assert.deepEqual(missing, []);
});

test('every key of the catalogue has a text in all five languages, used by the code or not', () => {
  const missing = [];
  for (const key of CATALOGUE) {
    for (const lang of LANGS) {
      const v = tables[lang][key];
      if (v === undefined || v === '' || (Array.isArray(v) && v.length === 0)) missing.push(`${lang} ${key}`);
    }
  }
  assert.deepEqual(missing, []);
});

test('the five tables have the same keys, each known to the catalogue or a declared mend', () => {
  const it = Object.keys(tables.it).sort();
  for (const lang of LANGS) assert.deepEqual(Object.keys(tables[lang]).sort(), it, `${lang} differs from it`);
  const unknown = it.filter((k) => !CATALOGUE.has(k) && !Object.hasOwn(MEND_KEYS, k));
  assert.deepEqual(unknown, []);
  for (const k of Object.keys(MEND_KEYS)) assert.ok(!CATALOGUE.has(k), `${k} is in the catalogue; drop it from the mends`);
});

test('a key carries the same placeholders in every language, apart from the e-mail templates', () => {
  const differ = [];
  for (const key of Object.keys(tables.it)) {
    if (OWN_PLACEHOLDERS.has(key)) continue;
    const ref = JSON.stringify(placeholders(tables.it[key]));
    for (const lang of LANGS) {
      if (JSON.stringify(placeholders(tables[lang][key])) !== ref) differ.push(`${lang} ${key}`);
    }
  }
  assert.deepEqual(differ, []);
});

test('texts are plain, non-empty text; months are twelve names', () => {
  for (const lang of LANGS) {
    for (const [key, v] of Object.entries(tables[lang])) {
      if (key === 'months') {
        assert.ok(Array.isArray(v) && v.length === 12 && v.every((m) => typeof m === 'string' && m), `${lang} months`);
        continue;
      }
      assert.equal(typeof v, 'string', `${lang} ${key}`);
      assert.notEqual(v.trim(), '', `${lang} ${key} is empty`);
      assert.ok(!/[<>]|&[a-z]+;/.test(v), `${lang} ${key} holds markup`);
      if (lang === 'de') assert.ok(!v.includes('ß'), `de ${key}: Swiss German writes ss`);
    }
  }
  assert.deepEqual(tables.de.months, ['Jan', 'Feb', 'Mär', 'Apr', 'Mai', 'Jun', 'Jul', 'Aug', 'Sep', 'Okt', 'Nov', 'Dez']);
  assert.equal(tables.it.months[0], 'gen');
});

// Paragraphs separated by a line feed: the e-mail body and nine tutorial
// cards; every other text, the letters' included, is one paragraph.
test('only the e-mail body and nine tutorial cards hold line breaks', () => {
  const expected = ['email.body_tpl', ...['company', 'done', 'tour_accounting', 'tour_clients', 'tour_invoices', 'tour_migration',
    'tour_services', 'tour_settings', 'tour_stats'].map((id) => `tutorial.${id}_body`)].sort();
  for (const lang of LANGS) {
    const broken = Object.keys(tables[lang]).filter((k) => typeof tables[lang][k] === 'string' && tables[lang][k].includes('\n')).sort();
    assert.deepEqual(broken, expected, lang);
  }
});

test('the texts other screens rely on word for word', () => {
  const exact = {
    'lang.name': ['Italiano', 'English', 'Deutsch', 'Français', 'Español'],
    'nav.invoices': ['Fatture', 'Invoices', 'Rechnungen', 'Factures'],
    'common.confirm': ['Conferma', 'Confirm'],
    'common.cancel': ['Annulla', 'Cancel'],
    'val.form_invalid': ['Controlla i campi evidenziati', 'Check the highlighted fields'],
    'recovery.render_title': ['Si è verificato un errore', 'Something went wrong'],
    'plural.invoice_one': ['1 fattura', '1 invoice'],
    'lock.blob_filename': ['tarnel-dati-protetti-copia.txt', 'tarnel-protected-data-copy.txt'],
    'plural.invoice_other': ['{n} fatture', '{n} invoices'],
    'rem.body_l2': ['Nonostante il nostro precedente sollecito la fattura risulta ancora insoluta. Le chiediamo di voler effettuare il pagamento entro {days} giorni dalla presente. Le addebitiamo una tassa amministrativa.',
      'Despite our previous reminder, the invoice remains unpaid. We ask you to make payment within {days} days from the date of this notice. An administrative fee will be charged.'],
    'rem.body_l3': ['Nonostante i ripetuti solleciti la fattura non risulta saldata. In mancanza del pagamento entro {days} giorni dalla presente saremo costretti ad avviare la procedura esecutiva (LEF) presso il competente Ufficio di esecuzione, con tutti gli oneri a Suo carico. Le addebitiamo una tassa amministrativa.',
      'Despite repeated reminders, the invoice is still unpaid. Failing payment within {days} days from the date of this notice, we will be forced to initiate debt collection proceedings (LEF) through the competent Debt Enforcement Office, with all related costs charged to you. An administrative fee will be charged.'],
    'save_quota_failed': ['Spazio di archiviazione pieno. Esporta un backup e libera spazio.', 'Storage full. Export a backup to free space.'],
  };
  for (const [key, texts] of Object.entries(exact)) {
    texts.forEach((text, i) => assert.equal(tables[LANGS[i]][key], text, `${LANGS[i]} ${key}`));
  }
  // The save-health banner, the damaged-data screen and its download, the
  // reminder letter's first level and its legal box, in
  // English as the other screens and the help quote them.
  const english = {
    'save.external_change': 'The data was modified in another Tarnel window. Reload to see the current state — this window stopped saving so it does not overwrite anything.',
    'save.failed_banner': 'Warning: your latest changes have NOT been saved to disk.',
    'save.retry': 'Retry saving',
    'save.retry_ok': 'Saved.',
    'recovery.title': 'Your data exists but could not be read',
    'recovery.continue_warn': 'The app will restart without data. The damaged copy stays quarantined on this device. Continue?',
    'lock.blob_empty': 'No data to download',
    'rem.body_l1': 'Dear {name}, while reviewing our outstanding balances we noticed that the invoice listed below is still unpaid. We kindly ask you to settle the amount within {days} days from the date of this notice.',
    'rem.legal_notice_body': 'If payment is not received by the stated deadline, we reserve the right to start debt-collection proceedings under the Swiss Debt Enforcement and Bankruptcy Act (DEBA), with the additional costs charged to you. This letter constitutes formal notice under art. 102 CO.',
  };
  for (const [key, text] of Object.entries(english)) assert.equal(tables.en[key], text, `en ${key}`);
  // The detail screen strips this closing question from the QR warning.
  const questions = ['Stampare comunque?', 'Print anyway?', 'Trotzdem drucken?', 'Imprimer quand même ?', '¿Imprimir de todos modos?'];
  LANGS.forEach((lang, i) => assert.ok(tables[lang]['qr.invalid_warn'].endsWith(questions[i]), lang));
});
