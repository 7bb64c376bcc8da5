// The batch export window: the file names of one run, the paths in the
// chosen folder, and whole runs against a fake host (a deleted invoice and
// a failing write are counted and named, the job goes once the run is
// over, and an early stop leaves it for the next try).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadMainScript as loadMain, loadScripts, SAMPLE_CONFIG } from '../helpers/page.mjs';
import { fakeHtml2pdf } from '../helpers/fake-html2pdf.mjs';

const pages = [];
after(() => { for (const w of pages) w.close(); });
const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

test('names: a base already written this run gets _2, _3; paths join with one slash', () => {
  const { window: w } = loadScripts(['core/state.js', 'shell/i18n.js', 'documents/print-preview.js', 'documents/batch-export.js']);
  pages.push(w);
  const used = new w.Set();
  const base = (number, rem) => w.docFilenameBase({ number, kind: 'invoice' }, rem);
  const names = [
    w.batchFileName(base('F/1'), used),
    w.batchFileName(base('F:1'), used),
    // A real "_2" later in the run does not overwrite the earlier one.
    w.batchFileName('Fattura F 1_2', used),
    w.batchFileName(base('F-2026-0007'), used),
    w.batchFileName(base('F-2026-0007', { level: 1 }), used),
    w.batchFileName(base('F-2026-0007', { level: 2 }), used),
  ];
  assert.deepEqual(names, ['Fattura F 1.pdf', 'Fattura F 1_2.pdf', 'Fattura F 1_2_2.pdf', 'Fattura F-2026-0007.pdf',
    'Sollecito F-2026-0007.pdf', 'Sollecito 2 F-2026-0007.pdf']);
  const paths = [
    ['/home/u/PDF', 'a.pdf', '/home/u/PDF/a.pdf'],
    ['/home/u/PDF/', 'a.pdf', '/home/u/PDF/a.pdf'],
    ['/home/u/PDF//', 'a.pdf', '/home/u/PDF/a.pdf'],
    // A backslash is part of a folder name here, not a separator.
    ['/home/u/a\\b', 'a.pdf', '/home/u/a\\b/a.pdf'],
    ['/home/u/a\\', 'a.pdf', '/home/u/a\\/a.pdf'],
    ['/', 'a.pdf', '/a.pdf'],
  ];
  for (const [dir, name, path] of paths) assert.equal(w.batchFilePath(dir, name), path, dir);
});

const CONFIG = { ...SAMPLE_CONFIG, iban: 'CH9300762011623852957', currency: 'CHF', vatRate: 8.1 };
const doc = (n, fields = {}) => ({
  id: 'inv_' + n, number: 'F-2026-000' + n, kind: 'invoice', status: 'open', date: '2026-03-02', dueDate: '2026-04-01',
  clientId: 'c1', includeSeal: false, items: [{ description: 'Consulenza', qty: 2, price: 150, vatRate: 8.1 }], ...fields,
});
const rem = (level) => ({ id: 'rem_' + level, level, date: '2026-05-01', dueDate: '2026-05-11', days: 10, fee: level === 1 ? 0 : 30,
  origTotal: 324.3, total: 324.3 + (level === 1 ? 0 : 30) });

// Opens the batch window on `job` and waits for its summary or its error.
async function batchWindow({ job, fs = true, failWrite = () => false, lang = 'it', clients = [], invoices = [] }) {
  const written = [];
  const shell = {
    fs: fs ? {
      BaseDirectory: { AppData: 'AppData' },
      writeFile: (path, bytes) => (failWrite(path) ? Promise.reject(new Error('disk full'))
        : (written.push({ path, size: bytes.length }), Promise.resolve())),
    } : undefined,
    opener: { openPath: () => Promise.resolve() },
  };
  const { window, logs } = loadMain({
    url: 'https://localhost/index.html#print-preview/batch',
    before(w) {
      w.localStorage.setItem('tarnel-v2', JSON.stringify({
        config: { ...CONFIG },
        clients: [{ id: 'c1', name: 'Alpe Sagl', country: 'CH' }, ...clients],
        invoices: [doc(1, { reminders: [rem(2), rem(1)] }), doc(2), doc(3, { _deleted: true }), ...invoices],
      }));
      w.localStorage.setItem('tarnel-v2:lang', lang);
      if (job !== undefined) w.localStorage.setItem('tarnel_batch_export', typeof job === 'string' ? job : JSON.stringify(job));
      w.__SHELL__ = shell;
      w.html2pdf = fakeHtml2pdf({ canvases: true });
    },
  });
  pages.push(window);
  const msg = () => window.document.querySelector('#_pp_status [data-pp-message]');
  const ended = () => window.document.querySelector('[data-batch-close]') || (msg() && msg().style.color === 'rgb(255, 122, 122)');
  for (let i = 0; i < 500 && !ended(); i++) await tick(10);
  return { window, logs, written, message: msg() ? msg().textContent : null, $: (s) => window.document.querySelector(s) };
}

test('a run: each invoice then its reminders by level; a deleted id and a failing write are named; the job goes', async () => {
  const b = await batchWindow({
    job: { ids: ['inv_1', 'gone', 'inv_2', 'inv_3'], dir: '/home/u/PDF/' },
    failWrite: (path) => path.endsWith('F-2026-0002.pdf'),
  });
  assert.deepEqual(b.written.map((f) => f.path), [
    '/home/u/PDF/Fattura F-2026-0001.pdf',
    '/home/u/PDF/Sollecito F-2026-0001.pdf',
    '/home/u/PDF/Sollecito 2 F-2026-0001.pdf',
  ]);
  assert.ok(b.written.every((f) => f.size > 0));
  assert.equal(b.message, '1 esportata · 3 non riuscite · 2 solleciti');
  assert.equal(b.$('[data-batch-dir]').textContent, 'in /home/u/PDF/');
  assert.equal(b.$('[data-batch-failed]').textContent, 'Non esportate: #gone, F-2026-0002, #inv_3');
  assert.match(b.$('[data-batch]').textContent, /disk full/);
  assert.ok(b.$('[data-batch-open]'), 'the folder can be opened');
  assert.equal(b.window.localStorage.getItem('tarnel_batch_export'), null);
});

test('a run where everything is written says so in one line', async () => {
  const b = await batchWindow({ job: { ids: ['inv_2'], dir: '/home/u/PDF' } });
  assert.deepEqual(b.written.map((f) => f.path), ['/home/u/PDF/Fattura F-2026-0002.pdf']);
  assert.equal(b.message, '1 fattura esportata');
  assert.equal(b.$('[data-batch-failed]'), null);
});

test('each file is named in its document\'s language, not the interface\'s', async () => {
  const b = await batchWindow({
    lang: 'de',
    job: { ids: ['inv_2', 'inv_4', 'inv_5', 'inv_6'], dir: '/home/u/PDF' },
    clients: [{ id: 'c-fr', name: 'Atelier Dubois', country: 'CH', preferredLang: 'fr' }],
    invoices: [
      doc(4, { clientId: 'c-fr', reminders: [rem(2)] }),
      doc(5, { clientId: 'c-fr', printLang: 'it' }),
      doc(6, { number: 'NC-2026-0001', kind: 'credit_note', clientId: 'c-fr' }),
    ],
  });
  assert.deepEqual(b.written.map((f) => f.path), [
    '/home/u/PDF/Rechnung F-2026-0002.pdf',
    '/home/u/PDF/Facture F-2026-0004.pdf',
    '/home/u/PDF/Rappel 2 F-2026-0004.pdf',
    '/home/u/PDF/Fattura F-2026-0005.pdf',
    '/home/u/PDF/Note de crédit NC-2026-0001.pdf',
  ]);
});

test('early stops write nothing; only a run that got past its checks removes the job', async () => {
  const cases = [
    [undefined, true, 'Nessuna fattura selezionata.'],
    ['{not json', true, 'Nessuna fattura selezionata.'],
    [{ ids: [], dir: '/home/u/PDF' }, true, 'Nessuna fattura selezionata.'],
    [{ ids: ['inv_1'] }, true, 'Nessuna fattura selezionata.'],
    [{ ids: ['inv_1'], dir: '/home/u/PDF' }, false, "L'esportazione multipla funziona solo nell'app desktop."],
  ];
  for (const [job, fs, message] of cases) {
    const b = await batchWindow({ job, fs });
    assert.equal(b.message, message, JSON.stringify(job));
    assert.deepEqual(b.written, []);
    const left = b.window.localStorage.getItem('tarnel_batch_export');
    if (job !== undefined) assert.equal(left, typeof job === 'string' ? job : JSON.stringify(job), 'the job stays');
  }
});
