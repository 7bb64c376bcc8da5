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
