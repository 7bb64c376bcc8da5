// The readers shared by the imports: the decoding of a user's file and the
// CSV/TSV parser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadScripts, ROOT } from '../helpers/page.mjs';

const { window } = loadScripts(['clients/import-readers.js']);
const { importParseCSV, importDecodeText } = window;
const plain = (v) => JSON.parse(JSON.stringify(v));

test('importParseCSV: the separator is the one the first line uses most', () => {
  // [label, text, rows]
  const cases = [
    ['three commas beat two semicolons', 'a;b;c,d,e,f\n1,2', [['a;b;c', 'd', 'e', 'f'], ['1', '2']]],
    ['three semicolons beat two commas', 'a,b;c,d;e;f\n1;2', [['a,b', 'c,d', 'e', 'f'], ['1', '2']]],
    ['a tie stays with the comma', 'a;b,c\n1,2', [['a;b', 'c'], ['1', '2']]],
    ['tabs beat the winner', 'a\tb\tc;d\n1\t2', [['a', 'b', 'c;d'], ['1', '2']]],
    ['only the first line votes', 'a,b\n1;2;3;4', [['a', 'b'], ['1;2;3;4']]],
  ];
  for (const [label, text, rows] of cases) assert.deepEqual(plain(importParseCSV(text)), rows, label);
});

test('importParseCSV: quotes, blanks, line ends and empty rows', () => {
  const cases = [
    ['a quoted cell keeps a line break and the separator', 'Nome;Note\n"Tubo";"riga 1\nriga 2; ancora"\n',
      [['Nome', 'Note'], ['Tubo', 'riga 1\nriga 2; ancora']]],
    ['a doubled quote inside quotes is one quote', 'a,b\n"say ""hi""",x', [['a', 'b'], ['say "hi"', 'x']]],
    ['a blank before the opening quote is dropped', 'a;b\n1;  "x;y"', [['a', 'b'], ['1', 'x;y']]],
    ['a quote inside a cell is a character', 'a;b\n12" pipe;3', [['a', 'b'], ['12" pipe', '3']]],
    ['CR LF is one break, CR alone breaks too', 'a;b\r\n1;2\r3;4\r\n', [['a', 'b'], ['1', '2'], ['3', '4']]],
    ['cells are trimmed, blank rows and all-empty rows dropped', ' a ; b \n\n ; \n;;\n1;2\n\n', [['a', 'b'], ['1', '2']]],
    ['a leading byte-order mark is dropped', '\uFEFFCodice;Nome\nA1;Tubo', [['Codice', 'Nome'], ['A1', 'Tubo']]],
    ['an empty first cell keeps the row', ';b\n', [['', 'b']]],
    ['a pending field closes at the end', 'a;"b', [['a', 'b']]],
    ['nothing gives no rows', '', []],
  ];
  for (const [label, text, rows] of cases) assert.deepEqual(plain(importParseCSV(text)), rows, label);
});

test('importDecodeText: UTF-8 without its mark, else Windows-1252', () => {
  const enc = (s) => new window.TextEncoder().encode(s);
  // "Stück;Größe;Preis" as a Swiss spreadsheet saves it on Windows.
  const cp1252 = new Uint8Array([0x53, 0x74, 0xfc, 0x63, 0x6b, 0x3b, 0x47, 0x72, 0xf6, 0xdf, 0x65, 0x3b, 0x80, 0x20, 0x35]);
  const cases = [
    ['Windows-1252 umlauts, ß and the euro sign', cp1252, 'Stück;Größe;€ 5'],
    ['UTF-8 with a byte-order mark loses the mark', new Uint8Array([0xef, 0xbb, 0xbf, ...enc('Zürich;Genève')]), 'Zürich;Genève'],
    ['plain UTF-8', enc('Bâle – 12.50'), 'Bâle – 12.50'],
    ['an ArrayBuffer is read as well', enc('Lösung').buffer, 'Lösung'],
  ];
  for (const [label, bytes, text] of cases) assert.equal(importDecodeText(bytes), text, label);
  // The decoded text parses as the file's rows.
  assert.deepEqual(plain(importParseCSV(importDecodeText(cp1252))), [['Stück', 'Größe', '€ 5']]);
});

// ---- the contact readers, on files as other programs write them

const {
  detectImportFormat, parseDozovImport, parseBexioImport, parseVCardImport, importDetectMapping, importBuildClient,
  normalizeCountry, normalizeLanguage, splitStreetAndNumber, _sanitizeMigratedClient,
} = window;
const fixture = (name) => new Uint8Array(readFileSync(join(ROOT, 'tests/fixtures/contacts', name)));
const pick = (c, fields) => Object.fromEntries(fields.map((f) => [f, c[f]]));

test('importDecodeText: UTF-16 with a byte-order mark, as Excel saves "Unicode text"', () => {
  const le = fixture('excel-unicode.txt');
  const rows = plain(importParseCSV(importDecodeText(le)));
  assert.equal(rows.length, 3, 'tab-separated, one row per line');
  assert.deepEqual(rows[1], ['Gärtnerei Zürcher AG', 'René Favre', 'Seestraße 8', '8002', 'Zürich', 'Schweiz', 'info@zuercher.ch']);
  assert.deepEqual(rows[2].slice(0, 2), ['Café Łódź Sp. z o.o.', 'Żaneta Wójcik'], 'letters beyond Windows-1252');
  // The same text big-endian.
  const be = new Uint8Array(le.length);
  for (let i = 0; i < le.length; i += 2) [be[i], be[i + 1]] = [le[i + 1], le[i]];
  assert.deepEqual(plain(importParseCSV(importDecodeText(be))), rows);
});

test('vCard 2.1: quoted-printable UTF-8 and Latin-1, a soft line break, TEL priority, a grouped e-mail', () => {
  const cards = plain(parseVCardImport(importDecodeText(fixture('vcard21-qp.vcf'))));
  assert.equal(cards.length, 2);
  assert.deepEqual(pick(cards[0], ['name', 'contactPerson', 'phone', 'email', 'street', 'number', 'zip', 'city', 'country']), {
    name: 'Bäckerei Müller AG', contactPerson: 'Jürg Müller', phone: '+41 79 765 43 21', email: 'juerg@baeckerei-mueller.ch',
    street: 'Bahnhofstraße', number: '12a', zip: '8001', city: 'Zürich', country: 'CH',
  });
  // The soft break joins the note's two halves; its continuation is no
  // property of its own and loses nothing, its colon included.
  assert.equal(cards[0].notes, 'Lieferung nur vormittags. Kontakt: Frau Grüter, Tel: intern 12');
  assert.equal(cards[1].name, 'René Favre', 'CHARSET=ISO-8859-1 decodes the QP byte E9');
  assert.equal(cards[1].phone, '+41 22 111 22 33');
  assert.equal(cards[1].contactPerson, '', 'a person without a company is the client itself');
  // ORG and N without FN: the company is the client, N its contact person.
  const [orgAndN] = plain(parseVCardImport(importDecodeText(fixture('vcard21-org.vcf'))));
  assert.deepEqual(pick(orgAndN, ['name', 'contactPerson', 'phone']),
    { name: 'Müller Treuhand GmbH', contactPerson: 'Anna Müller', phone: '+41 61 222 33 44' });
});

test('vCard 3.0 and 4.0: folding, escapes, ORG before N, quoted TYPE lists, the address components', () => {
  const v30 = plain(parseVCardImport(importDecodeText(fixture('vcard30.vcf'))));
  assert.equal(v30.length, 1, 'a card without a name is dropped');
  assert.deepEqual(pick(v30[0], ['name', 'contactPerson', 'phone', 'street', 'number', 'city', 'zip', 'country', 'notes']), {
    name: 'Studio Bianchi, Architetti',
    contactPerson: 'Laura Bianchi',
    phone: '091 222 33 44',
    street: 'Via Nassa 5; 2° piano',
    number: '',
    city: 'Lugano',
    zip: '6900',
    country: 'CH',
    notes: 'Preferisce le fatture via e-mail\nScadenza 30 giorni, sempre. Contatto anche il sabato. · Web: https://studio-bianchi.ch',
  });
  const [v40] = plain(parseVCardImport(importDecodeText(fixture('vcard40.vcf'))));
  assert.deepEqual(pick(v40, ['name', 'contactPerson', 'phone', 'email', 'street', 'number', 'city', 'zip', 'country']), {
    name: 'Dupont & Fils SA', contactPerson: 'Marie Dupont', phone: '+41 79 000 11 22', email: 'marie@dupont-fils.ch',
    street: 'Rue du Lac', number: '3 bis', city: 'Genève', zip: '1204', country: 'FR',
  });
  // FN and ORG present and different: the company is the client, the
  // person its contact.
  const [both] = plain(parseVCardImport('BEGIN:VCARD\nFN:Anna Rossi\nORG:Rossi SA;Vendite\nEND:VCARD'));
  assert.deepEqual([both.name, both.contactPerson], ['Rossi SA', 'Anna Rossi']);
  const [orgOnly] = plain(parseVCardImport('begin:vcard\nORG:Rossi SA;Vendite\nend:vcard'));
  assert.deepEqual([orgOnly.name, orgOnly.contactPerson], ['Rossi SA', '']);
});

test('vCard 4.0 as address books write it: FN repeating ORG, tel: and mailto: values, LANG', () => {
  const [org, person] = plain(parseVCardImport(importDecodeText(fixture('vcard40-org.vcf'))));
  assert.deepEqual(pick(org, ['name', 'contactPerson', 'phone', 'email', 'street', 'number', 'zip', 'city', 'country', 'preferredLang']), {
    name: 'Treuhand Keller AG', contactPerson: 'Anna Müller', phone: '+41-44-555-12-34 ext. 12',
    email: 'anna.mueller@keller-treuhand.ch', street: 'Löwenstrasse', number: '20', zip: '8001', city: 'Zürich',
    country: 'CH', preferredLang: 'de',
  });
  assert.deepEqual(pick(person, ['name', 'contactPerson', 'phone', 'preferredLang']),
    { name: 'Piet de Vries', contactPerson: '', phone: '+31612345678', preferredLang: '' }, 'a language the program lacks is left out');
  // [LANG lines, language]
  const langs = [
    [['LANG:fr'], 'fr'], [['LANG;PREF=2:it', 'LANG;PREF=1:en-GB'], 'en'], [['LANG:nl', 'LANG:es-ES'], 'es'], [[], ''],
  ];
  for (const [lines, code] of langs) {
    const [c] = parseVCardImport(['BEGIN:VCARD', 'FN:X Y', ...lines, 'END:VCARD'].join('\n'));
    assert.equal(c.preferredLang, code, lines.join(' | '));
  }
});

test('bexio contact CSV: the two "Name 1" columns, company and person rows, notes assembled', () => {
  const rows = plain(parseBexioImport(importDecodeText(fixture('bexio.csv'))));
  assert.equal(rows.length, 2, 'a row without any name is skipped');
  assert.deepEqual(rows[0], {
    name: 'Rossi Costruzioni SA', contactPerson: '', vatNumber: 'CHE-123.456.789 IVA', street: 'Via Cantonale',
    number: '24', zip: '6900', city: 'Lugano', country: 'CH', phone: '+41 91 123 45 67', email: 'info@rossi-costruzioni.ch',
    preferredLang: 'it', tags: 'Edilizia, VIP',
    notes: 'Cliente storico · Mobile: +41 79 111 22 33 · Web: www.rossi-costruzioni.ch · Corr.: E-Mail',
  });
  assert.deepEqual(pick(rows[1], ['name', 'contactPerson', 'phone', 'preferredLang', 'country', 'notes']), {
    name: 'Anna Meier', contactPerson: 'Frau Dr.', phone: '+41 79 888 99 00', preferredLang: 'de', country: 'CH',
    notes: 'Tel 2: +41 44 555 66 77 · Email 2: anna@meier.example · Compleanno: 1980-04-12',
  });
});

test('generic CSV files: Windows-1252 with umlauts, UTF-8 with a mark, the proposed mapping and the rows built', () => {
  const cp = importParseCSV(importDecodeText(fixture('cp1252.csv')));
  const cpMap = plain(importDetectMapping(cp[0]));
  assert.deepEqual(cpMap, { 0: 'name', 1: 'street', 2: 'zip', 3: 'city', 4: 'country', 5: 'email', 6: 'notes' });
  assert.deepEqual(plain(importBuildClient(cp[1], cpMap)), {
    country: 'CH', name: 'Möbel Küng GmbH', street: 'Hauptgasse 3', zip: '3011', city: 'Bern', email: 'info@kueng.ch', notes: 'Größe L',
  });
  assert.equal(importBuildClient(cp[2], cpMap).country, 'CH', 'an empty country cell stays CH');

  const utf = importParseCSV(importDecodeText(fixture('utf8-bom.csv')));
  assert.equal(utf[0][0], 'Ragione sociale', 'the mark is gone');
  const utfMap = plain(importDetectMapping(utf[0]));
  assert.deepEqual(utfMap, { 0: 'name', 1: 'contactPerson', 2: 'email', 3: 'phone', 4: 'zip', 5: 'city', 6: 'country', 7: 'preferredLang' });
  assert.deepEqual(plain(importBuildClient(utf[1], utfMap)), {
    country: 'CH', name: 'Caffè Bellinzona Sagl', contactPerson: 'Luca Verdi', email: 'luca@caffe.ch',
    phone: '+41 91 825 00 00', zip: '6500', city: 'Bellinzona', preferredLang: 'it',
  });
  assert.deepEqual([importBuildClient(utf[2], utfMap).country, importBuildClient(utf[2], utfMap).preferredLang], ['FR', 'fr']);
});

test('importDetectMapping: whole words, the longest keyword, each field once', () => {
  // [headers, mapping]
  const cases = [
    // A second phone column is kept: its number goes into the notes of a row that fills both.
    [['Company name', 'Name', 'Phone number', 'Mobile'], { 0: 'name', 1: 'ignore', 2: 'phone', 3: 'phone' }],
    [['Codice postale', 'Città', 'Nr.', ''], { 0: 'zip', 1: 'city', 2: 'number', 3: 'ignore' }],
    [['Numero IVA', 'Numero civico'], { 0: 'vatNumber', 1: 'number' }],
    [['Notebook', 'Ortschaft', 'Vatican'], { 0: 'ignore', 1: 'ignore', 2: 'ignore' }],
    [['Bevorzugte Sprache', 'Land', 'E_Mail'], { 0: 'preferredLang', 1: 'country', 2: 'email' }],
  ];
  for (const [headers, mapping] of cases) assert.deepEqual(plain(importDetectMapping(headers)), mapping, headers.join(' | '));
  assert.deepEqual(plain(importBuildClient(['  Rossi\nSA ', "'=cmd", 'a\nb'], { 0: 'name', 1: 'phone', 2: 'notes' })),
    { country: 'CH', name: 'Rossi SA', phone: '=cmd', notes: 'a\nb' });
});

test('detectImportFormat: by name, by content, else generic CSV', () => {
  const cases = [
    ['export.DOZOV', 'anything', 'dozov'],
    ['file.json', ' {"magic":"DOZOV","payload":{}}', 'dozov'],
    ['file.json', '{"magic":"OTHER"}', 'csv-generic'],
    ['Contacts.VCF', '', 'vcard'],
    ['contacts.txt', 'x\nbegin:vcard\nFN:A', 'vcard'],
    ['contacts.csv', '"Record ID","Contact type","Name 1"\n1,Person,A', 'bexio'],
    ['contacts.csv', 'Name;E-Mail\nA;a@b.ch', 'csv-generic'],
  ];
  for (const [name, text, format] of cases) assert.equal(detectImportFormat(name, text), format, name);
});

test('normalizeCountry, normalizeLanguage and splitStreetAndNumber', () => {
  const countries = [
    ['Österreich', 'AT'], ['italia', 'IT'], ['UK', 'UK'], ['ch', 'CH'], ["'+Schweiz", '+Schweiz'], ['USA', 'US'],
    // Names missing from the table are never cut down to a wrong code.
    ['Netherlands', 'Netherlands'], ['Sweden', 'Sweden'], ['aut', 'AUT'], ['PRT', 'PRT'], ['', ''], ['  ', ''],
  ];
  for (const [text, code] of countries) assert.equal(normalizeCountry(text), code, text);
  const languages = [
    ['Italiano', 'it'], ['français', 'fr'], ['francais', 'fr'], ['alemán', 'de'], ['inglés', 'en'], ['español', 'es'],
    ['espanol', 'es'], ['Französisch', 'fr'], ['DE', 'de'], ['Klingon', ''], ['', ''],
  ];
  for (const [text, code] of languages) assert.equal(normalizeLanguage(text), code, text);
  const streets = [
    ['Via Roma 12a', 'Via Roma', '12a'], ['Bahnhofstrasse', 'Bahnhofstrasse', ''], ['Rue du Lac 3 bis', 'Rue du Lac', '3 bis'],
    ['Chemin 7 ter', 'Chemin', '7 ter'], ['Seestrasse 8 B', 'Seestrasse', '8 B'], ["'=Postfach 123\nzweite Zeile", '=Postfach', '123'],
    ["'t Hoenderpad 3", "'t Hoenderpad", '3'],
    ['12', '12', ''], ['', '', ''],
  ];
  for (const [text, street, number] of streets) assert.deepEqual(plain(splitStreetAndNumber(text)), { street, number }, text);
});

test('_sanitizeMigratedClient: a Swiss postal code that is not four digits moves to the notes, once', () => {
  const c = { name: 'A', country: 'CH', zip: '12345', notes: 'old' };
  _sanitizeMigratedClient(c);
  assert.deepEqual([c.zip, c.notes], ['', 'old — CAP originale: 12345']);
  _sanitizeMigratedClient(c);
  assert.equal(c.notes, 'old — CAP originale: 12345');
  const noCountry = _sanitizeMigratedClient({ zip: 'CH-6900' });
  assert.deepEqual(plain(noCountry), { zip: '', notes: 'CAP originale: CH-6900' });
  assert.equal(_sanitizeMigratedClient({ country: 'de', zip: '12345' }).zip, '12345', 'a foreign client keeps it');
});

test('parseDozovImport: candidates with their file ids, copies of the rest, refusals', () => {
  const text = JSON.stringify({
    magic: 'DOZOV', version: 1, type: 'full',
    payload: {
      clients: [{ id: 'c1', name: 'Rossi SA', zip: '6900', paymentDays: 10, _sync: { rev: '5.0' } }, { id: 'c2' }, null],
      invoices: [{ id: 'i1', clientId: 'c1' }], config: { name: 'X' }, services: 'nope',
    },
  });
  const r = plain(parseDozovImport(text));
  assert.deepEqual(r.clients, [{
    _origId: 'c1', name: 'Rossi SA', contactPerson: '', vatNumber: '', street: '', number: '', zip: '6900', city: '', phone: '',
    email: '', preferredLang: '', tags: '', notes: '', country: 'CH', paymentDays: 10,
  }]);
  assert.deepEqual([r.invoices.length, r.config, r.services, r.accounting, r.type], [1, { name: 'X' }, [], null, 'full']);
  assert.throws(() => parseDozovImport('{"magic":"OTHER"}'), /not a dozov file/);
  // Text that is no JSON, or JSON with shapes that are no text, is reported
  // in the import's own words: never the engine's text with pieces of the file.
  for (const bad of ['not json {"name":"Rossi SA"', '{"magic":"OTHER", "payload": ', '{"payload": {}, "magic":"DOZOV"']) {
    assert.throws(() => parseDozovImport(bad), (e) => e.message === 'not a dozov file' && !e.dozovDamage, bad);
  }
  // One that begins as ours is damaged: cut off, or broken at a place.
  assert.throws(() => parseDozovImport('{"magic":"DOZOV", "payload": '), (e) => e.message === 'dozov file cut off' && e.dozovDamage.cut);
  assert.throws(() => parseDozovImport('{"magic":"DOZOV", "payload": @}'), (e) => e.message === 'dozov file damaged' && e.dozovDamage.at === 29);
  const hostile = plain(parseDozovImport(JSON.stringify({ magic: 'DOZOV', payload: {
    clients: [{ id: { toString: 1 }, name: 'Rossi SA', city: { toString: 1 } }, { name: { toString: 1 } }] } })));
  assert.deepEqual(hostile.clients.map((c) => [c._origId, c.name, c.city]), [['', 'Rossi SA', '']]);
  assert.equal(parseDozovImport('{"magic":"DOZOV"}').type, 'clients-only');
});

test('importDetectMapping: the columns of Outlook and Google exports, e-mail columns kept off the address', () => {
  const mapped = (headers, rows) => Object.fromEntries(Object.entries(plain(importDetectMapping(headers, rows)))
    .filter(([, f]) => f !== 'ignore').map(([c, f]) => [headers[c], f]));
  const head = (name) => importParseCSV(importDecodeText(fixture(name)));
  const outlook = head('outlook-en.csv');
  assert.deepEqual(mapped(outlook[0]), {
    'First Name': 'firstName', 'Last Name': 'lastName', Company: 'name', 'Business Street': 'street', 'Business City': 'city',
    'Business Postal Code': 'zip', 'Business Country/Region': 'country', 'Home Street': 'street', 'Home City': 'city',
    'Home Postal Code': 'zip', 'Home Country/Region': 'country', 'Other Street': 'street', 'Other City': 'city',
    'Other Postal Code': 'zip', 'Other Country/Region': 'country', 'Business Phone': 'phone', 'Company Main Phone': 'phone',
    'Home Phone': 'phone', 'Mobile Phone': 'phone', 'Other Phone': 'phone', 'Primary Phone': 'phone', Categories: 'tags',
    'E-mail Address': 'email', 'E-mail 2 Address': 'email', 'E-mail 3 Address': 'email', Language: 'preferredLang', Notes: 'notes',
  });
  const google = head('google-contacts.csv');
  assert.deepEqual(mapped(google[0]), {
    'First Name': 'firstName', 'Last Name': 'lastName', 'Organization Name': 'name', Notes: 'notes', 'E-mail 1 - Value': 'email',
    'E-mail 2 - Value': 'email', 'Phone 1 - Value': 'phone', 'Phone 2 - Value': 'phone', 'Address 1 - Street': 'street',
    'Address 1 - City': 'city', 'Address 1 - Postal Code': 'zip', 'Address 1 - Country': 'country',
  });
  // The older Google layout and Outlook in German.
  assert.deepEqual(mapped(['Name', 'Given Name', 'Additional Name', 'Family Name', 'E-mail 1 - Type', 'E-mail 1 - Value', 'Organization 1 - Name']),
    { 'Given Name': 'firstName', 'Family Name': 'lastName', 'E-mail 1 - Value': 'email', 'Organization 1 - Name': 'name' });
  assert.deepEqual(mapped(['Vorname', 'Weitere Vornamen', 'Nachname', 'Firma', 'Straße geschäftlich', 'Ort geschäftlich',
    'Postleitzahl geschäftlich', 'Telefon geschäftlich', 'E-Mail-Adresse', 'E-Mail: Angezeigter Name']), {
    Vorname: 'firstName', Nachname: 'lastName', Firma: 'name', 'Straße geschäftlich': 'street', 'Ort geschäftlich': 'city',
    'Postleitzahl geschäftlich': 'zip', 'Telefon geschäftlich': 'phone', 'E-Mail-Adresse': 'email',
  });
  const de = head('de-email-before-street.csv');
  assert.deepEqual(mapped(de[0]), { Firma: 'name', Ansprechpartner: 'contactPerson', 'E-Mail-Adresse': 'email', Strasse: 'street', PLZ: 'zip', Ort: 'city' });
  const vague = head('email-under-address.csv');
  assert.equal(mapped(vague[0]).Adresse, 'street', 'the headers alone say street');
  assert.deepEqual(mapped(vague[0], vague.slice(1)), { Kunde: 'name', Adresse: 'email', Strasse: 'street', PLZ: 'zip', Ort: 'city' });
  assert.deepEqual(plain(importDetectMapping(['E-Mail', 'Adresse'], [['a@b.ch', 'c@d.ch']])), { 0: 'email', 1: 'ignore' },
    'a second e-mail column is left out, not put on the street');
});

test('importBuildClient: a person\'s names, the first address set a row fills, the first phone, the rest in the notes', () => {
  const headers = ['Company', 'First', 'Last', 'Work street', 'Work city', 'Home street', 'Home city', 'Work phone', 'Mobile', 'Display'];
  const mapping = { 0: 'name', 1: 'firstName', 2: 'lastName', 3: 'street', 4: 'city', 5: 'street', 6: 'city', 7: 'phone', 8: 'phone', 9: 'displayName' };
  // [row, fields]
  const cases = [
    [['Keller AG', 'Anna', 'Müller', 'Löwenstr. 1', 'Zürich', 'Seeweg 2', 'Thun', '', '079', 'Anna'],
      { name: 'Keller AG', contactPerson: 'Anna Müller', street: 'Löwenstr. 1', city: 'Zürich', phone: '079',
        notes: 'Home street: Seeweg 2 · Home city: Thun' }],
    [['', 'Anna', 'Müller', '', '', 'Seeweg 2', 'Thun', '044', '079', ''],
      { name: 'Anna Müller', street: 'Seeweg 2', city: 'Thun', phone: '044', notes: 'Mobile: 079' }],
    [['', '', 'Müller', '', 'Zürich', '', '', '044', '044', ''], { name: 'Müller', city: 'Zürich', phone: '044' }],
    [['Keller AG', '', '', '', '', '', '', '', '', 'Anna Müller'], { name: 'Keller AG', contactPerson: 'Anna Müller' }],
    [['', '', '', '', '', '', '', '', '', 'Anna Müller'], { name: 'Anna Müller' }],
  ];
  for (const [row, fields] of cases) assert.deepEqual(plain(importBuildClient(row, mapping, headers)), { country: 'CH', ...fields }, row.join('|'));
  // Without headers the notes name the column by its number.
  assert.equal(importBuildClient(cases[1][0], mapping).notes, 'Col 9: 079');
});

test('a .dozov file cut off or broken: what can be read before the place, never "not a dozov file"', () => {
  const { dozovDamage } = window;
  const file = JSON.stringify({
    magic: 'DOZOV', version: 1, type: 'full', exportedAt: '2026-01-01T00:00:00.000Z', app: 'Tarnel',
    payload: {
      clients: [{ id: 'c1', name: 'Rossi "SA" \\ [Lugano]', tags: ['a', '}'] }, { id: 'c2', name: 'Bianchi', discount: 2.5, vip: true }],
      invoices: [{ id: 'i1', items: [{ qty: 1, price: -12.5e1 }] }, { id: 'i2', notes: null }, { id: 'i3' }],
      services: [{ id: 's1' }],
      config: { name: 'Studio', accounting: { enabled: false } },
    },
  }, null, 2);
  const after = (needle) => file.indexOf(needle) + needle.length;
  const count = (d) => d && [d.cut, d.clients, d.invoices, d.services, d.config];
  const cases = [
    ['inside the header', after('"DOZOV"') + 3, [true, 0, 0, 0, false]],
    ['inside the first client\'s name', after('"name": "Rossi \\"S'), [true, 0, 0, 0, false]],
    ['after the first client', file.indexOf('"id": "c2"'), [true, 1, 0, 0, false]],
    ['inside a number', after('-12'), [true, 2, 0, 0, false]],
    ['inside a word', after('"vip": tr'), [true, 1, 0, 0, false]],
    ['after the invoices', file.indexOf('"services"'), [true, 2, 3, 0, false]],
    ['before the last brace', file.length - 1, [true, 2, 3, 1, true]],
  ];
  for (const [what, at, want] of cases) {
    const text = file.slice(0, at);
    assert.throws(() => JSON.parse(text), undefined, what);
    assert.deepEqual(count(dozovDamage(text)), want, what);
  }
  // Broken in the middle: the place where it stops being JSON.
  const at = after('"id": "i2"');
  const broken = dozovDamage(file.slice(0, at) + ' ]]' + file.slice(at));
  assert.deepEqual([broken.cut, broken.at, broken.clients, broken.invoices], [false, at + 1, 2, 1]);
  // A text that does not begin as a .dozov file is none.
  for (const other of ['', '{"name": "x",', '[{"magic":"DOZOV"', 'magic DOZOV']) assert.equal(dozovDamage(other), null, other);
});
