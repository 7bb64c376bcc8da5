// Translation: lookups and their fallbacks, the document-language override,
// placeholders, the QR-bill language, plurals, bundle merging and the
// language switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadStartedPage, SAMPLE_CONFIG } from '../helpers/page.mjs';

async function page(options = {}) {
  const { window } = await loadStartedPage({ vault: { config: { ...SAMPLE_CONFIG } }, lang: 'it', ...options });
  const I18N = window.eval('I18N');
  return { window, I18N, run: (code) => window.eval(code) };
}

test('t: interface language, the document override and its restore, then Italian, then the key', async () => {
  const { window, I18N, run } = await page();
  I18N.it['test.only_it'] = 'Solo italiano';
  I18N.it['test.empty_en'] = 'Testo italiano';
  I18N.en['test.empty_en'] = '';
  window.state.lang = 'de';
  const cases = [
    ['nav.invoices', null, 'Rechnungen'],
    ['nav.invoices', 'fr', 'Factures'],
    ['nav.invoices', 'en', 'Invoices'],
    ['test.only_it', 'en', 'Solo italiano'],
    ['test.empty_en', 'en', 'Testo italiano'],
    ['test.nowhere', null, 'test.nowhere'],
    ['nav.invoices', 'rm', 'Fatture'], // a language the tables do not have
  ];
  for (const [key, override, expected] of cases) {
    run(`_pdfOverrideLang = ${JSON.stringify(override)}`);
    assert.equal(window.t(key), expected, `${key} with override ${override}`);
  }
  run('_pdfOverrideLang = null');
  assert.equal(window.t('nav.invoices'), 'Rechnungen');
  window.state.lang = undefined;
  assert.equal(window.t('nav.invoices'), 'Fatture');
  const months = window.t('months');
  assert.ok(Array.isArray(months) && months.length === 12);
});

test('t fills every occurrence of a placeholder literally and leaves one without a value', async () => {
  const { window, I18N } = await page();
  I18N.it['test.tpl'] = '{n} di {n} per {name} — {date}';
  assert.equal(window.t('test.tpl', { n: 3, name: 'CHF $& 5 $1' }), '3 di 3 per CHF $& 5 $1 — {date}');
  assert.equal(window.t('test.tpl'), '{n} di {n} per {name} — {date}');
  assert.equal(window.t('test.tpl', { name: '<b>' }), '{n} di {n} per <b> — {date}');
});

test('tQR uses the document language when it is one of the five, else Italian', async () => {
  const { window, I18N, run } = await page();
  Object.assign(I18N.it, { 'test.receipt': 'Ricevuta' });
  Object.assign(I18N.de, { 'test.receipt': 'Empfangsschein' });
  Object.assign(I18N.es, { 'test.receipt': 'Recibo' });
  for (const [lang, expected, code] of [['de', 'Empfangsschein', 'de'], ['it', 'Ricevuta', 'it'], ['es', 'Recibo', 'es'],
    ['pt', 'Ricevuta', 'it'], ['en', 'Ricevuta', 'en']]) {
    run(`_pdfOverrideLang = ${JSON.stringify(lang)}`);
    assert.equal(window.tQR('test.receipt'), expected, lang);
    assert.equal(window.qrLang(), code);
  }
});

test('pluralCount takes _one for exactly 1 and _other otherwise', async () => {
  const { window } = await page({ lang: 'en' });
  assert.equal(window.pluralCount(1, 'plural.client'), window.t('plural.client_one'));
  assert.equal(window.pluralCount(0, 'plural.client'), window.t('plural.client_other').replace('{n}', '0'));
  assert.equal(window.pluralCount(2, 'plural.invoice'), '2 invoices');
  assert.equal(window.pluralCount(1, 'plural.invoice'), '1 invoice');
});

// Counted messages in each language, for one and for two: the noun, the
// verb and the agreeing words follow the count.
test('counted messages follow the count in every language', async () => {
  const { window, run } = await page();
  const cases = {
    'bank.partial_confirm': {
      it: ['1 pagamento non corrisponde', '2 pagamenti non corrispondono'],
      en: ['1 payment does not exactly match its invoice', '2 payments do not exactly match their invoice'],
      de: ['1 Zahlung entspricht nicht', '2 Zahlungen entsprechen nicht'],
      fr: ['1 paiement ne correspond pas exactement à sa facture', '2 paiements ne correspondent pas exactement à leur facture'],
      es: ['1 pago no coincide', '2 pagos no coinciden'],
    },
    'toast.invoices_paid': {
      it: ['1 fattura segnata come pagata', '2 fatture segnate come pagate'],
      en: ['1 invoice marked as paid', '2 invoices marked as paid'],
      de: ['1 Rechnung als bezahlt markiert', '2 Rechnungen als bezahlt markiert'],
      fr: ['1 facture marquée comme payée', '2 factures marquées comme payées'],
      es: ['1 factura marcada como pagada', '2 facturas marcadas como pagadas'],
    },
    'mca.level_n': {
      it: ['1 cifra', '2 cifre'], en: ['1 digit', '2 digits'], de: ['1 Stelle', '2 Stellen'], fr: ['1 chiffre', '2 chiffres'], es: ['1 cifra', '2 cifras'],
    },
    'backup.days_ago': {
      it: ['1 giorno fa', '2 giorni fa'], en: ['1 day ago', '2 days ago'], de: ['vor 1 Tag', 'vor 2 Tagen'],
      fr: ['il y a 1 jour', 'il y a 2 jours'], es: ['hace 1 día', 'hace 2 días'],
    },
    'bank.summary_found': {
      it: ['1 accredito trovato', '2 accrediti trovati'], en: ['1 credit found', '2 credits found'],
      de: ['1 Zahlungseingang gefunden', '2 Zahlungseingänge gefunden'], fr: ['1 crédit trouvé', '2 crédits trouvés'],
      es: ['1 abono encontrado', '2 abonos encontrados'],
    },
    'batch.paid_confirm': {
      it: ['Segnare 1 fattura come pagata', 'Segnare 2 fatture come pagate'], en: ['Mark 1 invoice as paid', 'Mark 2 invoices as paid'],
      de: ['1 Rechnung mit heutigem Datum', '2 Rechnungen mit heutigem Datum'], fr: ['Marquer 1 facture comme payée', 'Marquer 2 factures comme payées'],
      es: ['¿Marcar 1 factura como pagada', '¿Marcar 2 facturas como pagadas'],
    },
    'import.rows_detected': {
      it: ['1 riga', '2 righe'], en: ['1 row', '2 rows'], de: ['1 Zeile', '2 Zeilen'], fr: ['1 ligne', '2 lignes'], es: ['1 fila', '2 filas'],
    },
  };
  for (const [key, byLang] of Object.entries(cases)) {
    for (const [lang, [one, two]] of Object.entries(byLang)) {
      window.state.lang = lang;
      assert.ok(run(`pluralCount(1, ${JSON.stringify(key)})`).startsWith(one), `${lang} ${key} 1`);
      assert.ok(run(`pluralCount(2, ${JSON.stringify(key)})`).startsWith(two), `${lang} ${key} 2`);
    }
  }
  window.state.lang = 'it';
});

test('bundles merge once, in order, with hidden flags; the catalogue bundle comes last', async () => {
  const { window, I18N } = await page();
  window.mergeI18nDict('_testMerged', { it: { 'test.a': 'uno', 'common.cancel': 'Annulla!' }, en: { 'test.a': 'one' }, xx: { 'test.a': '?' } });
  assert.equal(window.t('test.a'), 'uno');
  assert.equal(window.t('common.cancel'), 'Annulla!');
  // The second merge of the same flag changes nothing.
  window.mergeI18nDict('_testMerged', { it: { 'test.a': 'due' } });
  assert.equal(window.t('test.a'), 'uno');
  assert.deepEqual(Object.keys(I18N), ['it', 'en', 'de', 'fr', 'es']);
  assert.deepEqual(Array.from(window.i18nLangCodes()), ['it', 'en', 'de', 'fr', 'es']);

  assert.equal(window.mergeTarnelModuleI18n(), false, 'no catalogue module yet');
  window.Tarnel.Services = { I18N: { it: { 'common.cancel': 'Annulla', 'svc.title': 'Catalogo' }, en: { 'svc.title': 'Catalogue' } } };
  assert.equal(window.mergeTarnelModuleI18n(), true);
  assert.equal(window.t('common.cancel'), 'Annulla', 'the catalogue bundle wins over earlier bundles');
  assert.equal(window.t('svc.title'), 'Catalogo');
  window.Tarnel.Services.I18N.it['svc.title'] = 'Altro';
  assert.equal(window.mergeTarnelModuleI18n(), true);
  assert.equal(window.t('svc.title'), 'Catalogo', 'merging twice changes nothing');
  assert.deepEqual(Object.keys(I18N), ['it', 'en', 'de', 'fr', 'es']);

  // A member without a language name is not offered.
  I18N.rm = { 'nav.invoices': 'Quints' };
  assert.deepEqual(Array.from(window.i18nLangCodes()), ['it', 'en', 'de', 'fr', 'es']);
});

const CHART = [
  { number: '1000', it: 'Cassa', de: 'Kasse', fr: 'Caisse', en: 'Cash', es: 'Caja' },
  { number: '1020', it: 'Banca', de: 'Bank', fr: 'Banque', en: 'Bank', es: 'Banco' },
];

test('changeLang switches, remembers and saves the language, and renames untouched default accounts', async () => {
  const accounts = [
    { id: 'acct-1000', number: '1000', name: 'Cassa' },
    { id: 'acct-1020', number: '1020', name: 'Banca Raiffeisen' },
    { id: 'acct-6000', number: '6000', name: 'Affitto' },
  ];
  const { window } = await page({ vault: { config: { ...SAMPLE_CONFIG }, accounts } });
  window.Tarnel.Accounting = { DEFAULT_CHART: CHART };
  window.changeLang('de');
  assert.equal(window.state.lang, 'de');
  assert.equal(window.document.documentElement.lang, 'de');
  assert.equal(window.localStorage.getItem('tarnel-v2:lang'), 'de');
  assert.deepEqual(Array.from(window.state.accounts, (a) => a.name), ['Kasse', 'Banca Raiffeisen', 'Affitto']);
  assert.equal(window.document.querySelector('.app-nav .nav-link').textContent, 'Rechnungen', 'redrawn');
  await window.eval('_saveEnqueue(() => {})');
  assert.match(window.localStorage.getItem('tarnel-v2'), /"Kasse"/, 'saved');

  window.changeLang('en');
  assert.equal(window.state.accounts[0].name, 'Cash');
  window.changeLang('xx');
  assert.equal(window.state.lang, 'en', 'an unknown language is ignored');
  window.changeLang('_svcMerged');
  assert.equal(window.state.lang, 'en');
});

test('changeLang keeps every account name of the official chart in patriziato mode', async () => {
  const accounts = [{ id: 'acct-1000', number: '1000', name: 'Cassa' }];
  const { window } = await page({ vault: { config: { ...SAMPLE_CONFIG, accountingMode: 'patriziato' }, accounts } });
  window.Tarnel.Accounting = { DEFAULT_CHART: CHART };
  window.changeLang('fr');
  assert.equal(window.state.lang, 'fr');
  assert.equal(window.state.accounts[0].name, 'Cassa');
});

test('changeLang before first-run setup switches without saving', async () => {
  const { window } = await page({ vault: undefined });
  assert.equal(window.state.config, null);
  window.changeLang('es');
  assert.equal(window.state.lang, 'es');
  assert.equal(window.localStorage.getItem('tarnel-v2'), null);
});
