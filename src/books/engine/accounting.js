// Accounting engine: the Swiss SME chart of accounts, the classification of
// account numbers into the balance sheet (art. 959a CO) and the income
// statement by nature (art. 959b para. 2 CO), entry validation, the postings
// derived from invoices, the journal union, balances and the two statements.
//
// Everything here is pure: records come in as arguments and plain reports go
// out. Nothing reads the screen, the global state or the clock, except
// availableYears, which falls back to the current year when the books are
// empty.
//
// Sign convention of every balance: debit minus credit. Assets and costs are
// usually positive, liabilities, equity and revenue negative; the reports
// apply the presentation sign.
import { round2, isCalendarDate, isoDayBefore } from '../../base/primitives.js';

// ---- chart of accounts

// The SME chart, in chart order: number, then the name in it, de, fr, en, es.
const CHART_ROWS = [
  ['1000', 'Cassa', 'Kasse', 'Caisse', 'Cash', 'Caja'],
  ['1020', 'Banca', 'Bank', 'Banque', 'Bank', 'Banco'],
  [
    '1100',
    'Crediti da forniture e prestazioni',
    'Forderungen aus Lieferungen und Leistungen',
    'Créances résultant de livraisons et de prestations',
    'Trade receivables',
    'Clientes (créditos por ventas y servicios)',
  ],
  ['1109', 'Delcredere', 'Delkredere', 'Ducroire', 'Bad debt allowance', 'Provisión por insolvencias'],
  ['1140', 'Anticipi a fornitori', 'Vorschüsse an Lieferanten', 'Avances à des fournisseurs', 'Advances to suppliers', 'Anticipos a proveedores'],
  [
    '1170',
    'IVA: imposta precedente su materiale e servizi',
    'MWST: Vorsteuer auf Material und Dienstleistungen',
    'TVA: impôt préalable sur matériel et services',
    'VAT: input tax on goods and services',
    'IVA soportado sobre material y servicios',
  ],
  [
    '1176',
    'Imposta preventiva da recuperare',
    'Verrechnungssteuer',
    'Impôt anticipé à récupérer',
    'Withholding tax recoverable',
    'Impuesto anticipado a recuperar',
  ],
  ['1200', 'Scorte di merci', 'Warenvorräte', 'Stocks de marchandises', 'Merchandise inventory', 'Existencias de mercancías'],
  [
    '1280',
    'Prestazioni di servizi non fatturate',
    'Nicht fakturierte Dienstleistungen',
    'Prestations de services non facturées',
    'Unbilled services',
    'Servicios no facturados',
  ],
  [
    '1300',
    'Ratei e risconti attivi',
    'Aktive Rechnungsabgrenzungen',
    'Actifs de régularisation',
    'Prepaid expenses and accrued income',
    'Ajustes por periodificación activos',
  ],
  ['1400', 'Immobilizzazioni finanziarie', 'Finanzanlagen', 'Immobilisations financières', 'Financial assets', 'Inmovilizado financiero'],
  ['1480', 'Partecipazioni', 'Beteiligungen', 'Participations', 'Investments in subsidiaries', 'Participaciones'],
  ['1500', 'Macchinari e attrezzature', 'Maschinen und Apparate', 'Machines et appareils', 'Machinery and equipment', 'Maquinaria y equipos'],
  ['1510', 'Mobilio e installazioni', 'Mobiliar und Einrichtungen', 'Mobilier et installations', 'Furniture and fixtures', 'Mobiliario e instalaciones'],
  [
    '1520',
    'Macchine ufficio, informatica',
    'Büromaschinen, Informatik',
    'Machines de bureau, informatique',
    'Office equipment and IT',
    'Equipos de oficina e informática',
  ],
  ['1530', 'Veicoli', 'Fahrzeuge', 'Véhicules', 'Vehicles', 'Vehículos'],
  ['1600', 'Immobili', 'Liegenschaften', 'Immeubles', 'Real estate', 'Inmuebles'],
  ['1700', 'Immobilizzazioni immateriali', 'Immaterielle Anlagen', 'Immobilisations incorporelles', 'Intangible assets', 'Inmovilizado inmaterial'],
  [
    '2000',
    'Debiti per forniture e prestazioni',
    'Verbindlichkeiten aus Lieferungen und Leistungen',
    'Dettes résultant de livraisons et de prestations',
    'Trade payables',
    'Proveedores (deudas por compras y servicios)',
  ],
  [
    '2100',
    'Debiti bancari a breve termine',
    'Bankverbindlichkeiten kurzfristig',
    'Dettes bancaires à court terme',
    'Short-term bank debt',
    'Deudas bancarias a corto plazo',
  ],
  ['2200', 'IVA dovuta', 'Geschuldete MWST', 'TVA due', 'VAT payable', 'IVA repercutido a pagar'],
  ['2270', 'Oneri sociali da pagare', 'Sozialversicherungen', 'Charges sociales à payer', 'Social security payable', 'Cargas sociales a pagar'],
  [
    '2300',
    'Ratei e risconti passivi',
    'Passive Rechnungsabgrenzungen',
    'Passifs de régularisation',
    'Accrued expenses and deferred income',
    'Ajustes por periodificación pasivos',
  ],
  [
    '2400',
    'Debiti bancari a lungo termine',
    'Bankverbindlichkeiten langfristig',
    'Dettes bancaires à long terme',
    'Long-term bank debt',
    'Deudas bancarias a largo plazo',
  ],
  ['2600', 'Accantonamenti', 'Rückstellungen', 'Provisions', 'Provisions', 'Provisiones'],
  [
    '2800',
    'Capitale proprio / capitale sociale',
    'Eigenkapital / Grundkapital',
    'Capital propre / capital social',
    'Equity / share capital',
    'Capital propio / capital social',
  ],
  ['2850', 'Conto privato', 'Privatkonto', 'Compte privé', 'Owner’s drawings account', 'Cuenta privada del titular'],
  ['2900', 'Riserva legale da capitale', 'Gesetzliche Kapitalreserve', 'Réserve légale issue du capital', 'Legal capital reserve', 'Reserva legal de capital'],
  [
    '2950',
    'Riserva legale da utili',
    'Gesetzliche Gewinnreserve',
    'Réserve légale issue du bénéfice',
    'Legal retained earnings reserve',
    'Reserva legal de beneficios',
  ],
  [
    '2960',
    'Riserve facoltative da utili',
    'Freiwillige Gewinnreserven',
    'Réserves facultatives issues du bénéfice',
    'Voluntary retained earnings',
    'Reservas voluntarias de beneficios',
  ],
  ['2970', 'Utile / perdita riportati', 'Gewinn-/Verlustvortrag', 'Bénéfice / perte reporté', 'Retained earnings carried forward', 'Resultados acumulados'],
  ['3200', 'Ricavi da merci', 'Handelserlöse', 'Ventes de marchandises', 'Merchandise revenue', 'Ingresos por mercancías'],
  ['3400', 'Ricavi da prestazioni di servizi', 'Dienstleistungserlöse', 'Prestations de services', 'Service revenue', 'Ingresos por servicios'],
  ['3600', 'Altri ricavi', 'Übrige Erlöse', 'Autres produits', 'Other revenue', 'Otros ingresos'],
  ['3805', 'Perdite su crediti', 'Verluste aus Forderungen', 'Pertes sur créances', 'Bad debt losses', 'Pérdidas por créditos incobrables'],
  ['4200', 'Costi per merci', 'Handelswarenaufwand', 'Charges de marchandises', 'Cost of merchandise', 'Coste de mercancías'],
  ['4400', 'Costi per servizi di terzi', 'Aufwand für Drittleistungen', 'Charges de prestations de tiers', 'Third-party services', 'Servicios de terceros'],
  ['5000', 'Salari e stipendi', 'Löhne und Gehälter', 'Salaires', 'Wages and salaries', 'Sueldos y salarios'],
  ['5700', 'Oneri sociali', 'Sozialversicherungsaufwand', 'Charges sociales', 'Social security expenses', 'Cargas sociales'],
  ['5800', 'Altri costi del personale', 'Übriger Personalaufwand', 'Autres charges de personnel', 'Other personnel expenses', 'Otros gastos de personal'],
  ['6000', 'Affitto locali', 'Raumaufwand / Miete', 'Loyer', 'Rent', 'Alquiler de locales'],
  ['6100', 'Manutenzione e riparazioni', 'Unterhalt und Reparaturen', 'Entretien et réparations', 'Maintenance and repairs', 'Mantenimiento y reparaciones'],
  ['6200', 'Costi veicoli', 'Fahrzeugaufwand', 'Charges de véhicules', 'Vehicle expenses', 'Gastos de vehículos'],
  ['6300', 'Assicurazioni', 'Versicherungen', 'Assurances', 'Insurance', 'Seguros'],
  [
    '6400',
    'Energia e smaltimento',
    'Energie- und Entsorgungsaufwand',
    'Énergie et élimination des déchets',
    'Energy and waste disposal',
    'Energía y eliminación de residuos',
  ],
  ['6500', 'Costi amministrativi', 'Verwaltungsaufwand', 'Frais d’administration', 'Administrative expenses', 'Gastos administrativos'],
  ['6570', 'Informatica e software', 'Informatik und Software', 'Informatique et logiciels', 'IT and software', 'Informática y software'],
  ['6600', 'Pubblicità e marketing', 'Werbung und Marketing', 'Publicité et marketing', 'Advertising and marketing', 'Publicidad y marketing'],
  ['6800', 'Ammortamenti', 'Abschreibungen', 'Amortissements', 'Depreciation and amortisation', 'Amortizaciones'],
  ['6900', 'Costi finanziari', 'Finanzaufwand', 'Charges financières', 'Financial expenses', 'Gastos financieros'],
  ['6940', 'Differenze di arrotondamento', 'Rundungsdifferenzen', 'Différences d’arrondi', 'Rounding differences', 'Diferencias de redondeo'],
  ['6950', 'Ricavi finanziari', 'Finanzertrag', 'Produits financiers', 'Financial income', 'Ingresos financieros'],
  ['7000', 'Ricavi attività accessorie', 'Nebenerlöse', 'Produits annexes', 'Ancillary income', 'Ingresos de actividades accesorias'],
  ['7010', 'Costi attività accessorie', 'Nebenaufwand', 'Charges annexes', 'Ancillary expenses', 'Gastos de actividades accesorias'],
  ['8000', 'Costi estranei all’esercizio', 'Betriebsfremder Aufwand', 'Charges hors exploitation', 'Non-operating expenses', 'Gastos ajenos a la explotación'],
  ['8100', 'Ricavi estranei all’esercizio', 'Betriebsfremder Ertrag', 'Produits hors exploitation', 'Non-operating income', 'Ingresos ajenos a la explotación'],
  [
    '8500',
    'Costi straordinari, unici o di altri periodi',
    'Ausserordentlicher Aufwand',
    'Charges exceptionnelles',
    'Extraordinary expenses',
    'Gastos extraordinarios',
  ],
  [
    '8510',
    'Ricavi straordinari, unici o di altri periodi',
    'Ausserordentlicher Ertrag',
    'Produits exceptionnels',
    'Extraordinary income',
    'Ingresos extraordinarios',
  ],
  ['8900', 'Imposte dirette', 'Direkte Steuern', 'Impôts directs', 'Direct taxes', 'Impuestos directos'],
];

const CHART_LANGS = ['it', 'de', 'fr', 'en', 'es'];

// The 59 rows of the SME chart: { number, it, de, fr, en, es }.
const DEFAULT_CHART = Object.freeze(
  CHART_ROWS.map((r) =>
    Object.freeze({
      number: r[0],
      it: r[1],
      de: r[2],
      fr: r[3],
      en: r[4],
      es: r[5],
    }),
  ),
);

// The SME chart in one language as { number, name }, in chart order; a
// language the chart does not carry gives Italian.
function defaultChart(lang) {
  const l = CHART_LANGS.includes(lang) ? lang : 'it';
  return DEFAULT_CHART.map((row) => ({ number: row.number, name: row[l] }));
}

// The accounts that the postings derived from invoices use when the
// configuration's map is null.
const DEFAULT_POSTING_ACCOUNTS = Object.freeze({
  bank: '1020',
  receivables: '1100',
  revenue: '3400',
  vatDue: '2200',
  rounding: '6940',
});

// An account number as an integer read from its leading digits (a suffix
// after a point is ignored), or null.
function accountInt(number) {
  if (number === null || number === undefined) return null;
  const n = parseInt(String(number), 10);
  return Number.isFinite(n) ? n : null;
}

// Balance-sheet ranges, tried in order: [from, to, side, group, key].
const BS_RANGES = [
  [1000, 1099, 'attivo', 'circolante', 'liquidita'],
  [1100, 1129, 'attivo', 'circolante', 'crediti_ll'],
  [1130, 1199, 'attivo', 'circolante', 'altri_crediti'],
  [1200, 1299, 'attivo', 'circolante', 'scorte'],
  [1300, 1399, 'attivo', 'circolante', 'ratei_attivi'],
  [1480, 1489, 'attivo', 'fisso', 'partecipazioni'],
  [1400, 1499, 'attivo', 'fisso', 'immob_finanziarie'],
  [1500, 1699, 'attivo', 'fisso', 'immob_materiali'],
  [1700, 1799, 'attivo', 'fisso', 'immob_immateriali'],
  [1800, 1899, 'attivo', 'fisso', 'capitale_non_versato'],
  [1000, 1999, 'attivo', 'circolante', 'altri_crediti'],
  [2000, 2099, 'passivo', 'terzi_breve', 'debiti_ll'],
  [2100, 2199, 'passivo', 'terzi_breve', 'debiti_onerosi_breve'],
  [2200, 2299, 'passivo', 'terzi_breve', 'altri_debiti_breve'],
  [2300, 2399, 'passivo', 'terzi_breve', 'ratei_passivi'],
  [2400, 2499, 'passivo', 'terzi_lungo', 'debiti_onerosi_lungo'],
  [2500, 2599, 'passivo', 'terzi_lungo', 'altri_debiti_lungo'],
  [2600, 2699, 'passivo', 'terzi_lungo', 'accantonamenti'],
  [2850, 2859, 'passivo', 'proprio', 'conto_privato'],
  [2800, 2899, 'passivo', 'proprio', 'capitale_sociale'],
  [2900, 2949, 'passivo', 'proprio', 'riserva_capitale'],
  [2950, 2969, 'passivo', 'proprio', 'riserve_utili'],
  [2970, 2999, 'passivo', 'proprio', 'utile_riportato'],
  [2000, 2999, 'passivo', 'terzi_breve', 'altri_debiti_breve'],
];

// { side, group, key } of an account in the balance sheet, or null for
// result accounts, closing accounts and anything unreadable.
function bilancioPosition(number) {
  const n = accountInt(number);
  if (n === null) return null;
  for (const [from, to, side, group, key] of BS_RANGES) {
    if (n >= from && n <= to) return { side, group, key };
  }
  return null;
}

// Income-statement ranges of the SME classification, tried in order.
const CE_RANGES = [
  [3000, 3799, 'ricavi'],
  // Deductions such as bad debt losses reduce net revenue.
  [3800, 3899, 'ricavi'],
  [3900, 3999, 'variazione_scorte'],
  [4000, 4999, 'costi_materiale'],
  [5000, 5999, 'costi_personale'],
  [6800, 6899, 'ammortamenti'],
  [6900, 6949, 'costi_finanziari'],
  [6950, 6999, 'ricavi_finanziari'],
  [6000, 6799, 'altri_costi'],
  [7000, 7999, 'risultato_accessorio'],
  [8900, 8999, 'imposte'],
  [8000, 8499, 'risultato_estraneo'],
  [8500, 8899, 'risultato_straordinario'],
];

// The income-statement line of an account, or null when it is no result
// account. Accounts of the MCA2 chart (isMca2) follow its scheme, where
// class 3 is expenses and class 4 revenue; its investment classes 5 and 6
// and the closing class 9 belong to no line.
function cePosition(number, isMca2) {
  const n = accountInt(number);
  if (n === null) return null;
  if (isMca2 === true) {
    if (n >= 3000 && n <= 3099) return 'costi_personale';
    if (n >= 3300 && n <= 3399) return 'ammortamenti';
    if (n >= 3000 && n <= 3999) return 'altri_costi';
    if (n >= 4000 && n <= 4999) return 'ricavi';
    return null;
  }
  for (const [from, to, key] of CE_RANGES) {
    if (n >= from && n <= to) return key;
  }
  return null;
}

// The lines of the income statement by nature, in their legal order.
const CE_LINE_ORDER = Object.freeze([
  'ricavi',
  'variazione_scorte',
  'costi_materiale',
  'costi_personale',
  'altri_costi',
  'ammortamenti',
  'costi_finanziari',
  'ricavi_finanziari',
  'risultato_accessorio',
  'risultato_estraneo',
  'risultato_straordinario',
  'imposte',
]);

// +1: a credit balance adds to the result; -1: a cost, whose debit balance
// subtracts.
const CE_SIGN = Object.freeze({
  ricavi: 1,
  variazione_scorte: 1,
  costi_materiale: -1,
  costi_personale: -1,
  altri_costi: -1,
  ammortamenti: -1,
  costi_finanziari: -1,
  ricavi_finanziari: 1,
  risultato_accessorio: 1,
  risultato_estraneo: 1,
  risultato_straordinario: 1,
  imposte: -1,
});

// ---- money and dates
// Cents by round2 and dates checked by isCalendarDate, the primitives that
// invoices, seals and the books share; round2 is offered here too.

// A finite number, or 0.
function num(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function pad4(y) {
  return String(y).padStart(4, '0');
}

// Plain code-unit order of two texts, the same in every engine.
function cmpText(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// ---- validation

// Checks one entry. Returns { ok, errors, totalDebit, totalCredit }; each
// error key appears once, in the order first met. Without `accounts` (chart
// rows) any non-empty account is accepted. The entry is never changed.
function validateEntry(entry, accounts) {
  if (!entry || typeof entry !== 'object') {
    return { ok: false, errors: ['entry_missing'], totalDebit: 0, totalCredit: 0 };
  }
  const errors = [];
  const add = (key) => {
    if (!errors.includes(key)) errors.push(key);
  };

  if (!isCalendarDate(entry.date)) add('date_invalid');

  const lines = Array.isArray(entry.lines) ? entry.lines : [];
  if (lines.length < 2) add('lines_min_two');

  const known = Array.isArray(accounts) ? new Set(accounts.filter((a) => a && a.number !== undefined && a.number !== null).map((a) => String(a.number))) : null;

  let sumD = 0;
  let sumC = 0;
  for (const raw of lines) {
    const line = raw && typeof raw === 'object' ? raw : {};
    const d = num(line.debit);
    const c = num(line.credit);
    const account = line.account === undefined || line.account === null ? '' : String(line.account).trim();
    if (account === '') add('line_account_missing');
    else if (known && !known.has(account)) add('line_account_unknown');
    if (d < 0 || c < 0) add('line_negative');
    else if (d > 0 && c > 0) add('line_both_sides');
    else if (d === 0 && c === 0) add('line_zero');
    sumD += d;
    sumC += c;
  }
  if (Math.abs(sumD - sumC) > 0.005) add('unbalanced');

  return { ok: errors.length === 0, errors, totalDebit: round2(sumD), totalCredit: round2(sumC) };
}

// ---- postings derived from invoices

const DEFAULT_LABELS = Object.freeze({ invoice: 'Fattura', creditNote: 'Nota di credito', payment: 'Incasso' });

// The posting map of a configuration, each member filled from the defaults.
function postingAccounts(config) {
  const map = config && isObject(config.accounting) && isObject(config.accounting.accounts) ? config.accounting.accounts : null;
  const out = {};
  for (const k of Object.keys(DEFAULT_POSTING_ACCOUNTS)) {
    const v = map && map[k];
    out[k] = v !== undefined && v !== null && String(v) !== '' ? String(v) : DEFAULT_POSTING_ACCOUNTS[k];
  }
  return out;
}

function line(account, debit, credit) {
  return { account, debit, credit };
}

// The issue and payment entries of every invoice, recomputed from the
// invoices on every call and never stored. `calc` is the invoice totals
// function, called with an invoice and the profile (null without one; its
// `total` and `sub` are read, and `receipts`, the dated receipts of the
// invoice: without them nothing is posted as received). Returns
// { entries, warnings }.
function deriveInvoiceEntries(invoices, config, calc, labels) {
  const entries = [];
  const warnings = [];
  if (!Array.isArray(invoices) || typeof calc !== 'function') return { entries, warnings };
  const lb = { ...DEFAULT_LABELS, ...(isObject(labels) ? labels : {}) };
  const acc = postingAccounts(config);
  const books = config && typeof config.currency === 'string' && config.currency !== '' ? config.currency : 'CHF';

  for (const inv of invoices) {
    if (!inv || typeof inv !== 'object' || inv.isTemplate || !inv.date) continue;
    const currency = typeof inv.currency === 'string' && inv.currency !== '' ? inv.currency : books;
    const number = inv.number === undefined || inv.number === null ? '' : String(inv.number);
    if (currency !== books) {
      warnings.push({ type: 'foreign_currency_skipped', invoice: number, currency });
      continue;
    }
    const totals = calc(inv, config === undefined ? null : config) || {};
    const gross = round2(totals.total);
    if (gross === 0) continue;
    const net = round2(totals.sub);
    let vat = round2(gross - net);
    let diff = 0;
    if (inv.importedTotals && typeof inv.importedTotals === 'object') {
      vat = round2(num(inv.importedTotals.vat));
      diff = round2(gross - net - vat);
    }
    const isCredit = inv.kind === 'credit_note';
    const date = String(inv.date);
    const id = inv.id === undefined || inv.id === null ? '' : String(inv.id);
    const label = isCredit ? lb.creditNote : lb.invoice;

    const lines = [];
    if (!isCredit) {
      lines.push(line(acc.receivables, gross, 0));
      lines.push(line(acc.revenue, 0, net));
      if (vat !== 0) lines.push(line(acc.vatDue, 0, vat));
      if (diff > 0) lines.push(line(acc.rounding, 0, diff));
      else if (diff < 0) lines.push(line(acc.rounding, round2(-diff), 0));
    } else {
      lines.push(line(acc.revenue, net, 0));
      if (vat !== 0) lines.push(line(acc.vatDue, vat, 0));
      if (diff > 0) lines.push(line(acc.rounding, diff, 0));
      else if (diff < 0) lines.push(line(acc.rounding, 0, round2(-diff)));
      lines.push(line(acc.receivables, 0, gross));
    }
    entries.push({
      id: 'drv-inv-' + id,
      date,
      doc: number,
      description: number ? label + ' ' + number : label,
      lines,
      source: 'invoice',
      sourceId: id,
      derived: true,
    });

    if (isCredit) continue;
    // Each receipt on its own date, under an id of its own, so that a rest
    // paid later leaves the earlier part where it fell and every entry keeps
    // its registration number. The receipts come with the totals (the money
    // layer's settlement); credit notes set against the invoice post
    // nothing here, their own entry lowers the receivables. A settlement
    // difference goes to the rounding account instead of the bank.
    const receipts = Array.isArray(totals.receipts) ? totals.receipts : [];
    for (const r of receipts) {
      if (!r || r.via === 'credit_note') continue;
      const amount = round2(r.amount);
      if (amount === 0 || !isCalendarDate(String(r.date))) continue;
      const rid = r.id === undefined || r.id === null ? '' : String(r.id);
      let lines;
      if (r.via === 'difference') {
        lines =
          amount > 0 ? [line(acc.rounding, amount, 0), line(acc.receivables, 0, amount)] : [line(acc.receivables, -amount, 0), line(acc.rounding, 0, -amount)];
      } else {
        if (!(amount > 0)) continue;
        lines = [line(acc.bank, amount, 0), line(acc.receivables, 0, amount)];
      }
      entries.push({
        id: 'drv-pay-' + id + (rid === '0' ? '' : '-' + rid),
        date: String(r.date),
        anchorDate: date,
        doc: number,
        description: number ? lb.payment + ' ' + number : lb.payment,
        lines,
        source: 'payment',
        sourceId: id,
        derived: true,
      });
    }
  }
  return { entries, warnings };
}

// The derived entries, then the stored journal (as copies, so that callers
// may mark them without touching the records), sorted by date and then doc
// in plain code-unit order. The sort is stable: equal keys keep the order
// issue, payment, stored.
function allEntries(stateLike, calc, labels) {
  const s = stateLike || {};
  const derived = deriveInvoiceEntries(s.invoices, s.config, calc, labels);
  const list = derived.entries;
  if (Array.isArray(s.journal)) {
    for (const e of s.journal) if (e && typeof e === 'object') list.push({ ...e });
  }
  const key = (v) => (v === undefined || v === null ? '' : String(v));
  list.sort((a, b) => cmpText(key(a.date), key(b.date)) || cmpText(key(a.doc), key(b.doc)));
  return { entries: list, warnings: derived.warnings };
}

// ---- balances

// True when the openings carry a balance map.
function openingsUsable(openings) {
  return isObject(openings) && isObject(openings.balances);
}

// True when the openings count for balances at the end of `day`: they
// state the balances at the start of their date, which are those at the
// end of the day before, so they count from that day on. Openings without
// a date count at every date.
function openingsCountAt(openings, day) {
  if (!openingsUsable(openings)) return false;
  if (!day || !openings.date) return true;
  const date = String(openings.date);
  return (isoDayBefore(date) || date) <= day;
}

// Account number -> debit-positive balance at the end of `asOf` (null: no
// limit). Entries dated before the openings date are contained in the
// openings and skipped, each by its own date: the payment of an invoice
// issued before the openings and paid on or after their date moves the
// bank and the receivables that the openings hold.
function accountBalances(entries, openings, asOf) {
  const limit = typeof asOf === 'string' && asOf !== '' ? asOf : null;
  const apply = openingsCountAt(openings, limit);
  const bal = new Map();
  if (apply) {
    for (const [account, amount] of Object.entries(openings.balances)) {
      const v = num(amount);
      if (v !== 0) bal.set(String(account), v);
    }
  }
  const cut = apply && openings.date ? String(openings.date) : null;
  if (Array.isArray(entries)) {
    for (const e of entries) {
      if (!e || !Array.isArray(e.lines)) continue;
      const date = e.date === undefined || e.date === null ? '' : String(e.date);
      if (limit && date > limit) continue;
      // Contained in the openings: dated before them, and for a payment its
      // invoice too (a payment made before the openings of an invoice
      // issued after them settles that invoice's receivable).
      if (cut && date < cut && !(e.anchorDate && String(e.anchorDate) >= cut)) continue;
      for (const l of e.lines) {
        if (!l || l.account === undefined || l.account === null) continue;
        const a = String(l.account);
        bal.set(a, (bal.get(a) || 0) + num(l.debit) - num(l.credit));
      }
    }
  }
  const out = {};
  for (const [a, v] of bal) out[a] = round2(v);
  return out;
}

// Account number -> mca2 flag of the chart.
function mca2Flags(accountsMeta) {
  const flags = new Map();
  if (Array.isArray(accountsMeta)) {
    for (const a of accountsMeta) {
      if (a && a.number !== undefined && a.number !== null) flags.set(String(a.number), a.mca2 === true);
    }
  }
  return flags;
}

// A memo of cePosition by account number for one chart.
function ceLookup(accountsMeta) {
  const flags = mca2Flags(accountsMeta);
  const memo = new Map();
  return (account) => {
    const a = String(account);
    let pos = memo.get(a);
    if (pos === undefined) {
      pos = cePosition(a, flags.get(a) === true);
      memo.set(a, pos);
    }
    return pos;
  };
}

function inWindow(date, from, to) {
  if (from && date < from) return false;
  if (to && date > to) return false;
  return true;
}

function periodResultWith(entries, from, to, lookup) {
  let sum = 0;
  if (!Array.isArray(entries)) return 0;
  for (const e of entries) {
    if (!e || !Array.isArray(e.lines)) continue;
    const date = e.date === undefined || e.date === null ? '' : String(e.date);
    if (!inWindow(date, from, to)) continue;
    for (const l of e.lines) {
      if (!l || l.account === undefined || l.account === null) continue;
      if (lookup(l.account)) sum += num(l.credit) - num(l.debit);
    }
  }
  return round2(sum);
}

// Revenue minus costs of the entries dated within [from, to] (either bound
// may be null). Only result accounts count; balance-sheet and closing
// accounts never do.
function periodResult(entries, from, to, accountsMeta) {
  return periodResultWith(entries, from || null, to || null, ceLookup(accountsMeta));
}

// ---- balance sheet

const BS_STRUCTURE = [
  [
    'attivo',
    [
      ['circolante', ['liquidita', 'crediti_ll', 'altri_crediti', 'scorte', 'ratei_attivi']],
      ['fisso', ['immob_finanziarie', 'partecipazioni', 'immob_materiali', 'immob_immateriali', 'capitale_non_versato']],
    ],
  ],
  [
    'passivo',
    [
      ['terzi_breve', ['debiti_ll', 'debiti_onerosi_breve', 'altri_debiti_breve', 'ratei_passivi']],
      ['terzi_lungo', ['debiti_onerosi_lungo', 'altri_debiti_lungo', 'accantonamenti']],
      ['proprio', ['capitale_sociale', 'conto_privato', 'riserva_capitale', 'riserve_utili', 'utile_riportato', 'utile_esercizio']],
    ],
  ],
];

function chartNames(accounts) {
  const names = new Map();
  if (Array.isArray(accounts)) {
    for (const a of accounts) {
      if (a && a.number !== undefined && a.number !== null) {
        names.set(String(a.number), a.name === undefined || a.name === null ? '' : String(a.name));
      }
    }
  }
  return names;
}

// The first day that the result of year y starts from, in the balance
// sheet and in the income statement alike (so that the two tell one story):
// the openings date whenever the openings count for that balance sheet. Openings dated the day after hold the closing balances of
// the year, results included, so the year then adds no result of its own.
function firstBooksDay(openings, yearEnd) {
  if (openingsCountAt(openings, yearEnd) && openings.date) return String(openings.date);
  return '0000-01-01';
}

function bilancioYear(entries, openings, names, lookup, y) {
  const yearEnd = pad4(y) + '-12-31';
  const bal = accountBalances(entries, openings, yearEnd);
  const first = firstBooksDay(openings, yearEnd);
  const yearStart = pad4(y) + '-01-01';
  const utile = periodResultWith(entries, first > yearStart ? first : yearStart, yearEnd, lookup);
  const riportato = periodResultWith(entries, first, pad4(y - 1) + '-12-31', lookup);

  // item key -> { amount, accounts }
  const items = new Map();
  const itemOf = (key) => {
    let it = items.get(key);
    if (!it) {
      it = { amount: 0, accounts: [] };
      items.set(key, it);
    }
    return it;
  };
  for (const account of Object.keys(bal)) {
    const pos = bilancioPosition(account);
    if (!pos) continue;
    const shown = round2(pos.side === 'attivo' ? bal[account] : -bal[account]);
    if (shown === 0) continue;
    const it = itemOf(pos.key);
    it.amount = round2(it.amount + shown);
    it.accounts.push({ number: account, name: names.get(account) || '', amount: shown });
  }
  for (const it of items.values()) it.accounts.sort((a, b) => cmpText(a.number, b.number));
  if (riportato !== 0) {
    const it = itemOf('utile_riportato');
    it.amount = round2(it.amount + riportato);
  }
  if (utile !== 0) {
    const it = itemOf('utile_esercizio');
    it.amount = round2(it.amount + utile);
  }

  const report = { utileEsercizio: utile };
  for (const [side, groups] of BS_STRUCTURE) {
    const out = { groups: [], total: 0 };
    for (const [group, keys] of groups) {
      const g = { key: group, items: [], total: 0 };
      for (const key of keys) {
        const it = items.get(key);
        if (!it || it.amount === 0) continue;
        g.items.push({ key, amount: it.amount, accounts: it.accounts });
        g.total = round2(g.total + it.amount);
      }
      out.groups.push(g);
      out.total = round2(out.total + g.total);
    }
    report[side] = out;
  }
  const diff = report.attivo.total - report.passivo.total;
  return {
    attivo: report.attivo,
    passivo: report.passivo,
    utileEsercizio: report.utileEsercizio,
    balanced: Math.abs(diff) <= 0.011,
    diff: round2(diff),
  };
}

// Gives both years' groups the union of their item keys, in legal order; an
// item missing in one year is shown there with 0 and no accounts.
function alignBilancio(a, b) {
  for (const [side, groups] of BS_STRUCTURE) {
    groups.forEach(([, keys], gi) => {
      const ga = a[side].groups[gi];
      const gb = b[side].groups[gi];
      const present = new Set([...ga.items, ...gb.items].map((it) => it.key));
      for (const g of [ga, gb]) {
        const byKey = new Map(g.items.map((it) => [it.key, it]));
        g.items = keys.filter((k) => present.has(k)).map((k) => byKey.get(k) || { key: k, amount: 0, accounts: [] });
      }
    });
  }
}

function yearOf(year) {
  const y = parseInt(String(year), 10);
  return Number.isFinite(y) ? y : new Date().getFullYear();
}

// The balance sheet at 31 December of `year` with the prior-year column.
function buildBilancio(stateLike, calc, year) {
  const s = stateLike || {};
  const y = yearOf(year);
  const { entries, warnings } = allEntries(s, calc);
  const names = chartNames(s.accounts);
  const lookup = ceLookup(s.accounts);
  const current = bilancioYear(entries, s.openings, names, lookup, y);
  const previous = bilancioYear(entries, s.openings, names, lookup, y - 1);
  alignBilancio(current, previous);
  return { year: y, current, previous, warnings };
}

// ---- income statement

function contoEconomicoYear(entries, openings, lookup, y) {
  const yearEnd = pad4(y) + '-12-31';
  const yearStart = pad4(y) + '-01-01';
  const first = firstBooksDay(openings, yearEnd);
  const from = first > yearStart ? first : yearStart;

  // line key -> { sum, accounts: Map number -> sum }
  const moved = new Map();
  for (const e of entries) {
    if (!e || !Array.isArray(e.lines)) continue;
    const date = e.date === undefined || e.date === null ? '' : String(e.date);
    if (!inWindow(date, from, yearEnd)) continue;
    for (const l of e.lines) {
      if (!l || l.account === undefined || l.account === null) continue;
      const account = String(l.account);
      const key = lookup(account);
      if (!key) continue;
      const nat = CE_SIGN[key] > 0 ? num(l.credit) - num(l.debit) : num(l.debit) - num(l.credit);
      let m = moved.get(key);
      if (!m) {
        m = { sum: 0, accounts: new Map() };
        moved.set(key, m);
      }
      m.sum += nat;
      m.accounts.set(account, (m.accounts.get(account) || 0) + nat);
    }
  }

  const lines = [];
  let result = 0;
  for (const key of CE_LINE_ORDER) {
    const m = moved.get(key);
    if (!m) continue;
    const amount = round2(m.sum);
    const accounts = [...m.accounts.keys()]
      .sort(cmpText)
      .map((number) => ({ number, amount: round2(m.accounts.get(number)) }))
      .filter((a) => a.amount !== 0);
    lines.push({ key, amount, sign: CE_SIGN[key], accounts });
    result += CE_SIGN[key] * amount;
  }
  return { lines, result: round2(result) };
}

function alignContoEconomico(a, b) {
  const present = new Set([...a.lines, ...b.lines].map((l) => l.key));
  for (const r of [a, b]) {
    const byKey = new Map(r.lines.map((l) => [l.key, l]));
    r.lines = CE_LINE_ORDER.filter((k) => present.has(k)).map((k) => byKey.get(k) || { key: k, amount: 0, sign: CE_SIGN[k], accounts: [] });
  }
}

// The income statement by nature of `year` with the prior-year column.
function buildContoEconomico(stateLike, calc, year) {
  const s = stateLike || {};
  const y = yearOf(year);
  const { entries, warnings } = allEntries(s, calc);
  const names = chartNames(s.accounts);
  const lookup = ceLookup(s.accounts);
  const current = contoEconomicoYear(entries, s.openings, lookup, y);
  const previous = contoEconomicoYear(entries, s.openings, lookup, y - 1);
  alignContoEconomico(current, previous);
  for (const r of [current, previous]) {
    for (const l of r.lines) for (const a of l.accounts) a.name = names.get(a.number) || '';
  }
  return { year: y, current, previous, warnings };
}

// The years that hold entries or the openings date, newest first; the
// current year when there are none.
function availableYears(stateLike, calc) {
  const s = stateLike || {};
  const years = new Set();
  const addYear = (date) => {
    if (date === undefined || date === null) return;
    const y = parseInt(String(date), 10);
    if (Number.isFinite(y)) years.add(y);
  };
  for (const e of allEntries(s, calc).entries) addYear(e.date);
  if (isObject(s.openings)) addYear(s.openings.date);
  if (years.size === 0) years.add(new Date().getFullYear());
  return [...years].sort((a, b) => b - a);
}

export default {
  DEFAULT_CHART,
  defaultChart,
  DEFAULT_POSTING_ACCOUNTS,
  bilancioPosition,
  cePosition,
  CE_LINE_ORDER,
  validateEntry,
  round2,
  deriveInvoiceEntries,
  allEntries,
  accountBalances,
  periodResult,
  buildBilancio,
  buildContoEconomico,
  availableYears,
};
