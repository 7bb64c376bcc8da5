// Readers of the files that users bring to an import: the decoding of their
// bytes and the CSV/TSV parser that the contact and catalogue imports share.

// The text of a file read from the user: UTF-8 without its byte-order
// mark; when that decoding meets bytes that are no UTF-8 (U+FFFD appears),
// the same bytes as Windows-1252, the code page of Swiss spreadsheets that
// save "CSV" on Windows.
function importDecodeText(bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const text = new TextDecoder('utf-8').decode(data);
  if (!text.includes('\uFFFD')) return text;
  return new TextDecoder('windows-1252').decode(data);
}

// Rows of trimmed cell texts from a CSV or TSV text. The separator is the
// one the first line uses most (comma, then semicolon, then tab); double
// quotes enclose cells that hold separators, quotes (doubled) or line
// breaks. Rows whose cells are all empty are left out.
function importParseCSV(input) {
  const src = String(input === undefined || input === null ? '' : input).replace(/^\uFEFF/, '');
  const firstLine = src.split(/\r|\n/, 1)[0] || '';
  const count = (ch) => firstLine.split(ch).length - 1;
  let sep = ',';
  if (count(';') > count(sep)) sep = ';';
  if (count('\t') > count(sep)) sep = '\t';

  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  const closeField = () => {
    row.push(field);
    field = '';
  };
  const closeRow = () => {
    closeField();
    rows.push(row);
    row = [];
  };
  for (let i = 0; i < src.length; i++) {
    const ch = src[i];
    if (quoted) {
      if (ch === '"') {
        if (src[i + 1] === '"') {
          field += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        field += ch;
      }
    } else if (ch === '"' && field.trim() === '') {
      field = '';
      quoted = true;
    } else if (ch === sep) {
      closeField();
    } else if (ch === '\r' || ch === '\n') {
      if (ch === '\r' && src[i + 1] === '\n') i++;
      if (field !== '' || row.length > 0) closeRow();
    } else {
      field += ch;
    }
  }
  if (field !== '' || row.length > 0) closeRow();
  return rows.map((r) => r.map((c) => c.trim())).filter((r) => r.some((c) => c !== ''));
}

// ---- contact readers
//
// Each reader turns a file's text into candidate clients: Client records
// without an id, holding only the fields the format gives. The import
// wizard validates them and gives them ids.

// The exchange file's marker and format version.
const DOZOV_MAGIC = 'DOZOV';
const DOZOV_VERSION = 1;

// Lower-cased with the accents taken off (canonical decomposition, combining
// marks removed).
function _irFold(text) {
  return String(text).toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '');
}

function _irText(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean' || typeof v === 'bigint') return String(v);
  // An object or list of the file is no text; its own "toString" from the
  // file is never called.
  return '';
}

// Trimmed, without one leading apostrophe (the formula guard of our own and
// other programs' CSV exports).
function _irCell(v) {
  return _irText(v).trim().replace(/^'/, '').trim();
}

function _irIsObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The format of a chosen file: "dozov", "vcard", "bexio" or "csv-generic".
function detectImportFormat(fileName, text) {
  const name = _irText(fileName).toLowerCase();
  const body = _irText(text);
  if (name.endsWith('.dozov')) return 'dozov';
  const trimmed = body.trim();
  if (trimmed.startsWith('{')) {
    try {
      const parsed = JSON.parse(trimmed);
      if (parsed && parsed.magic === DOZOV_MAGIC) return 'dozov';
    } catch (_) {
      // Not JSON: one of the text formats below.
    }
  }
  if (name.endsWith('.vcf') || /BEGIN:VCARD/i.test(body.slice(0, 200))) return 'vcard';
  const nl = body.indexOf('\n');
  const first = nl < 0 ? body : body.slice(0, nl);
  if (first.includes('Record ID') && first.includes('Contact type')) return 'bexio';
  return 'csv-generic';
}

// The client fields a .dozov reader carries over as text, empty when missing.
const _DOZOV_TEXT_FIELDS = Object.freeze([
  'contactPerson', 'vatNumber', 'street', 'number', 'zip', 'city', 'phone', 'email', 'preferredLang', 'tags', 'notes',
]);

// The contents of a .dozov exchange file: candidate clients (each with
// `_origId`, the id it had in the file, for relinking the file's invoices),
// the file's invoices, configuration, services and books. Throws on text
// that is no JSON or has another marker.
function parseDozovImport(text) {
  let data;
  try {
    data = JSON.parse(_irText(text));
  } catch (_) {
    // The engine's own text quotes pieces of the file: the import says its own.
    throw new Error('not a dozov file');
  }
  if (!data || typeof data !== 'object' || data.magic !== DOZOV_MAGIC) throw new Error('not a dozov file');
  const payload = _irIsObject(data.payload) ? data.payload : {};
  const clients = [];
  for (const c of Array.isArray(payload.clients) ? payload.clients : []) {
    if (!_irIsObject(c) || !_irText(c.name)) continue;
    const out = { _origId: _irText(c.id), name: _irText(c.name) };
    for (const f of _DOZOV_TEXT_FIELDS) out[f] = _irText(c[f]);
    out.country = c.country ? _irText(c.country) : 'CH';
    for (const f of ['paymentDays', 'discount', '_bexioId']) {
      if (Object.prototype.hasOwnProperty.call(c, f)) out[f] = c[f];
    }
    clients.push(out);
  }
  const copy = (v) => JSON.parse(JSON.stringify(v));
  return {
    clients,
    invoices: Array.isArray(payload.invoices) ? copy(payload.invoices) : [],
    config: _irIsObject(payload.config) ? payload.config : null,
    services: Array.isArray(payload.services) ? copy(payload.services) : [],
    accounting: _irIsObject(payload.accounting) ? payload.accounting : null,
    type: typeof data.type === 'string' && data.type ? data.type : 'clients-only',
  };
}

// ---- bexio contact CSV

// The bexio export's rows as candidate clients. Two columns are both headed
// "Name 1": the first holds a person's last name, the second the first name;
// a cell is therefore read by its header and the header's occurrence.
function parseBexioImport(text) {
  const rows = importParseCSV(text);
  if (rows.length < 2) return [];
  const columns = new Map();
  rows[0].forEach((h, i) => {
    if (!columns.has(h)) columns.set(h, []);
    columns.get(h).push(i);
  });
  const out = [];
  for (const row of rows.slice(1)) {
    const cell = (header, occurrence = 0) => {
      const at = (columns.get(header) || [])[occurrence];
      return at === undefined ? '' : _irCell(row[at]);
    };
    const join = (parts, sep) => parts.filter(Boolean).join(sep);
    let name;
    if (cell('Contact type') === 'Company') {
      name = cell('Company name') || cell('Name 1') || cell('Name 1', 1);
    } else {
      name = join([cell('Name 1', 1), cell('Name 1')], ' ') || cell('Company name');
    }
    if (!name) continue;
    const address = splitStreetAndNumber(cell('Address'));
    const phone = cell('Phone') || cell('Mobile');
    const notes = [cell('Remarks')];
    if (cell('Phone 2') && cell('Phone 2') !== phone) notes.push('Tel 2: ' + cell('Phone 2'));
    if (cell('Mobile') && cell('Mobile') !== phone) notes.push('Mobile: ' + cell('Mobile'));
    if (cell('Email 2')) notes.push('Email 2: ' + cell('Email 2'));
    if (cell('Website')) notes.push('Web: ' + cell('Website'));
    if (cell('Birthday')) notes.push('Compleanno: ' + cell('Birthday'));
    if (cell('Correspondence type')) notes.push('Corr.: ' + cell('Correspondence type'));
    out.push({
      name,
      contactPerson: join([cell('Form of address'), cell('Title')], ' '),
      vatNumber: cell('VAT identification number'),
      street: address.street,
      number: address.number,
      zip: cell('Postcode'),
      city: cell('City'),
      country: normalizeCountry(cell('Country')) || 'CH',
      phone,
      email: cell('Email'),
      preferredLang: normalizeLanguage(cell('Language')),
      tags: cell('Category').split(';').join(', '),
      notes: join(notes, ' · '),
    });
  }
  return out;
}

// ---- vCard 2.1, 3.0 and 4.0

// Logical lines of a vCard text. A line that starts with a blank or a tab
// continues the one before (folding). A quoted-printable value that ends in
// "=" continues on the next line (a soft line break, vCard 2.1), whatever
// that line starts with.
function _vcardLines(text) {
  const raw = _irText(text).replace(/\r\n?/g, '\n').split('\n');
  const lines = [];
  for (const line of raw) {
    const last = lines.length - 1;
    if (last >= 0 && _vcardIsQP(lines[last]) && lines[last].endsWith('=')) {
      lines[last] = lines[last].slice(0, -1) + line;
    } else if (last >= 0 && (line.startsWith(' ') || line.startsWith('\t'))) {
      lines[last] += line.slice(1);
    } else {
      lines.push(line);
    }
  }
  return lines;
}

function _vcardIsQP(line) {
  const colon = line.indexOf(':');
  return colon > 0 && /QUOTED-PRINTABLE/i.test(line.slice(0, colon));
}

// The bytes of a quoted-printable value ("=" and two hex digits give a
// byte, any other character the low byte of its code) decoded in the
// value's character set (UTF-8 when none is named or it is unknown).
function _vcardDecodeQP(value, charset) {
  const bytes = [];
  for (let i = 0; i < value.length; i++) {
    const ch = value[i];
    if (ch === '=' && /^[0-9A-Fa-f]{2}$/.test(value.slice(i + 1, i + 3))) {
      bytes.push(parseInt(value.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(ch.charCodeAt(0) & 0xff);
    }
  }
  let decoder;
  try {
    decoder = new TextDecoder(charset || 'utf-8');
  } catch (_) {
    decoder = new TextDecoder('utf-8');
  }
  return decoder.decode(new Uint8Array(bytes));
}

// A value split at its unescaped semicolons (structured values: N, ADR, ORG).
function _vcardSplit(value) {
  const parts = [''];
  for (let i = 0; i < value.length; i++) {
    if (value[i] === '\\' && i + 1 < value.length) {
      parts[parts.length - 1] += value[i] + value[i + 1];
      i++;
    } else if (value[i] === ';') {
      parts.push('');
    } else {
      parts[parts.length - 1] += value[i];
    }
  }
  return parts;
}

// A value with its escapes resolved: \n and \N a line break, \, \; \\ and
// any other escaped character the character itself.
function _vcardUnescape(value) {
  return value.replace(/\\(.)/g, (_, ch) => (ch === 'n' || ch === 'N' ? '\n' : ch));
}

// The properties of one card: name → [{ params, value }] in file order. A
// group prefix ("item1.EMAIL") is dropped from the name.
function _vcardProperties(body) {
  const props = new Map();
  for (const rawLine of body) {
    const line = rawLine.trim();
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const left = line.slice(0, colon);
    const semi = left.indexOf(';');
    const name = (semi < 0 ? left : left.slice(0, semi)).toUpperCase().replace(/^.*\./, '');
    const params = semi < 0 ? '' : left.slice(semi + 1).toUpperCase();
    let value = line.slice(colon + 1);
    if (params.includes('QUOTED-PRINTABLE')) {
      const cs = /(?:^|;)CHARSET=("?)([A-Z0-9._:-]+)\1/.exec(params);
      value = _vcardDecodeQP(value, cs ? cs[2].toLowerCase() : '');
    }
    if (!props.has(name)) props.set(name, []);
    props.get(name).push({ params, value });
  }
  return props;
}

// Candidate clients from a vCard file (one per card with a name).
function parseVCardImport(text) {
  const lines = _vcardLines(text);
  const cards = [];
  let body = null;
  for (const line of lines) {
    if (/^\s*BEGIN:VCARD\s*$/i.test(line)) {
      body = [];
    } else if (/^\s*END:VCARD\s*$/i.test(line)) {
      if (body && body.length) cards.push(body);
      body = null;
    } else if (body) {
      body.push(line);
    }
  }
  if (body && body.length) cards.push(body);

  const out = [];
  for (const card of cards) {
    const props = _vcardProperties(card);
    const first = (name) => (props.get(name) || [])[0] || null;
    const text1 = (name) => (first(name) ? _vcardUnescape(first(name).value).trim() : '');
    const fn = text1('FN');
    const org = first('ORG') ? _vcardUnescape(_vcardSplit(first('ORG').value)[0]).trim() : '';
    let name = fn || org;
    if (!name && first('N')) {
      const n = _vcardSplit(first('N').value).map((p) => _vcardUnescape(p).trim());
      name = [n[1], n[0]].filter(Boolean).join(' ');
    }
    if (!name) continue;
    const tels = props.get('TEL') || [];
    const tel = tels.find((p) => /CELL|MOBILE/.test(p.params))
      || tels.find((p) => /WORK|VOICE/.test(p.params)) || tels[0];
    const adr = first('ADR') ? _vcardSplit(first('ADR').value).map((p) => _vcardUnescape(p).trim()) : [];
    const street = splitStreetAndNumber(adr[2] || '');
    const country = normalizeCountry(adr[6] || '');
    const url = text1('URL');
    out.push({
      name,
      contactPerson: fn && org && fn !== org ? fn : '',
      vatNumber: '',
      street: street.street,
      number: street.number,
      zip: adr[5] || '',
      city: adr[3] || '',
      country: country || 'CH',
      phone: tel ? _vcardUnescape(tel.value).trim() : '',
      email: text1('EMAIL'),
      preferredLang: '',
      tags: '',
      notes: [text1('NOTE'), url ? 'Web: ' + url : ''].filter(Boolean).join(' · '),
    });
  }
  return out;
}

// ---- generic CSV: the column mapping

// The client fields a column can be mapped to, in the order of the choice.
const IMPORT_FIELDS = Object.freeze([
  'name', 'contactPerson', 'email', 'phone', 'street', 'number', 'zip', 'city', 'country', 'vatNumber',
  'preferredLang', 'notes', 'tags',
]);

// The header words that propose a field, per field in order of precedence.
const IMPORT_HEADER_KEYWORDS = Object.freeze({
  name: ['name', 'nome', 'nombre', 'denominazione', 'ragione sociale', 'kunde', 'kundenname', 'cliente', 'company',
    'company name', 'azienda', 'firma', 'organisation', 'organization', 'societe', 'societa', 'rs', 'firmenname',
    'full name', 'fullname', 'display name', 'nom'],
  contactPerson: ['contact person', 'contact', 'contacto', 'contatto', 'persona', 'attention', 'attn', 'kontakt',
    'kontaktperson', 'ansprechpartner', 'referente', 'a l attention', 'persona contacto', 'first name', 'last name',
    'firstname', 'lastname'],
  email: ['email', 'mail', 'e mail', 'correo', 'correo electronico', 'courriel', 'posta elettronica', 'pec',
    'email address'],
  phone: ['phone', 'tel', 'telefon', 'telefono', 'telephone', 'mobile', 'cellulare', 'handy', 'mobil', 'movil',
    'natel', 'gsm', 'phone number'],
  street: ['street', 'via', 'calle', 'rue', 'strasse', 'straße', 'indirizzo', 'direccion', 'address', 'adresse',
    'address line 1', 'indirizzo 1', 'street address'],
  number: ['nr', 'no', 'civico', 'numero civico', 'house number', 'hausnummer', 'street number', 'numero', 'hausnr'],
  zip: ['zip', 'plz', 'cap', 'cp', 'postcode', 'postal code', 'postleitzahl', 'codigo postal', 'codice postale',
    'code postal', 'zip code', 'npa'],
  city: ['city', 'citta', 'ciudad', 'ville', 'ort', 'stadt', 'lugar', 'localita', 'localite', 'comune'],
  country: ['country', 'pays', 'paese', 'pais', 'land', 'nation', 'nazione', 'estado'],
  vatNumber: ['vat', 'iva', 'mwst', 'tva', 'p iva', 'partita iva', 'cif', 'nif', 'tax id', 'ust id', 'uid',
    'numero iva', 'numero fiscal', 'vat identification number', 'vat no'],
  notes: ['notes', 'note', 'nota', 'notas', 'remarks', 'observations', 'observaciones', 'commenti', 'bemerkungen',
    'notizen', 'comments', 'commento'],
  tags: ['tags', 'etiquetas', 'etiquettes', 'categorie', 'category', 'kategorie', 'gruppe', 'group', 'categoria',
    'tag'],
  preferredLang: ['preferred language', 'langue preferee', 'lingua preferita', 'bevorzugte sprache',
    'idioma preferido', 'lingua', 'langue', 'sprache', 'idioma'],
});

function _irHeaderKey(header) {
  return _irFold(_irText(header).trim()).replace(/[._\-/]/g, ' ').replace(/\s+/g, ' ');
}

// Column index → client field or "ignore", proposed from the headers. Each
// field goes to at most one column: the first whose header holds one of its
// keywords as whole words, the longest keyword deciding between fields.
function importDetectMapping(headers) {
  const mapping = {};
  const taken = new Set();
  (Array.isArray(headers) ? headers : []).forEach((header, col) => {
    const key = _irHeaderKey(header);
    mapping[col] = 'ignore';
    if (key === '') return;
    let best = null;
    let bestLen = 0;
    for (const field of Object.keys(IMPORT_HEADER_KEYWORDS)) {
      if (taken.has(field)) continue;
      for (const word of IMPORT_HEADER_KEYWORDS[field]) {
        const hit = key === word || (' ' + key + ' ').includes(' ' + word + ' ');
        if (hit && word.length > bestLen) {
          best = field;
          bestLen = word.length;
        }
      }
    }
    if (best) {
      mapping[col] = best;
      taken.add(best);
    }
  });
  return mapping;
}

// A candidate client from one mapped data row.
function importBuildClient(row, mapping) {
  const out = { country: 'CH' };
  const cells = Array.isArray(row) ? row : [];
  for (const [col, field] of Object.entries(mapping || {})) {
    if (!IMPORT_FIELDS.includes(field)) continue;
    let v = _irCell(cells[Number(col)]);
    if (field !== 'notes') v = v.replace(/[\r\n\t]+/g, ' ').trim();
    if (v === '') continue;
    if (field === 'country') v = normalizeCountry(v);
    if (field === 'preferredLang') v = normalizeLanguage(v);
    out[field] = v;
  }
  return out;
}

// ---- countries, languages, streets, postal codes

const _IR_COUNTRY_NAMES = Object.freeze({
  CH: ['switzerland', 'svizzera', 'schweiz', 'suisse', 'suiza'],
  LI: ['liechtenstein'],
  IT: ['italy', 'italia', 'italien', 'italie'],
  DE: ['germany', 'deutschland', 'germania', 'allemagne', 'alemania'],
  FR: ['france', 'francia', 'frankreich'],
  AT: ['austria', 'osterreich', 'oesterreich', 'autriche'],
  ES: ['spain', 'spagna', 'spanien', 'espagne', 'espana'],
  PT: ['portugal', 'portogallo'],
  GB: ['united kingdom', 'great britain', 'regno unito'],
  US: ['united states', 'usa', 'stati uniti'],
});

// The country code for a typed country: two characters are taken as a code;
// a name of the table gives its code; any other code of two or three letters
// is kept in capitals. Anything else comes back as it was typed (trimmed),
// for validation to refuse: a name is never cut down to a code it is not.
function normalizeCountry(text) {
  const s = _irCell(text);
  if (s === '') return '';
  if (s.length === 2) return s.toUpperCase();
  const key = _irFold(s);
  for (const [code, names] of Object.entries(_IR_COUNTRY_NAMES)) {
    if (names.includes(key)) return code;
  }
  if (/^[A-Za-z]{3}$/.test(s)) return s.toUpperCase();
  return s;
}

const _IR_LANGUAGE_NAMES = Object.freeze({
  it: ['italian', 'italiano', 'italienisch', 'italien'],
  de: ['german', 'tedesco', 'deutsch', 'allemand', 'aleman'],
  fr: ['french', 'francese', 'franzosisch', 'francais', 'frances'],
  es: ['spanish', 'spagnolo', 'spanisch', 'espagnol', 'espanol'],
  en: ['english', 'inglese', 'englisch', 'anglais', 'ingles'],
});

// The language code for a typed language: two characters are a code; a
// language name (written with or without its accents) gives its code;
// anything else gives the empty text.
function normalizeLanguage(text) {
  const s = _irCell(text);
  if (s === '') return '';
  if (s.length === 2) return s.toLowerCase();
  const key = _irFold(s);
  for (const [code, names] of Object.entries(_IR_LANGUAGE_NAMES)) {
    if (names.includes(key)) return code;
  }
  return '';
}

// Street and house number from one address line: a trailing number (digits,
// perhaps a letter, perhaps "bis" or "ter") is the house number.
function splitStreetAndNumber(text) {
  const line = _irText(text).split(/\r?\n|\r/)[0].trim().replace(/^'/, '').trim();
  if (line === '') return { street: '', number: '' };
  const m = /^(.*?)\s+(\d+(?:\s*[A-Za-z])?(?:\s*(?:bis|ter))?)$/i.exec(line);
  if (m && m[1].trim() !== '') return { street: m[1].trim(), number: m[2].trim() };
  return { street: line, number: '' };
}

const _IR_NOTES_MAX = 500;

// A Swiss client whose postal code is not four digits keeps the code in its
// notes ("CAP originale: …") and gets an empty postal code. Changes the
// record in place and returns it; a second pass changes nothing.
function _sanitizeMigratedClient(client) {
  if (!client || typeof client !== 'object') return client;
  const country = (_irText(client.country).trim() || 'CH').toUpperCase();
  const zip = _irText(client.zip).trim();
  if (country === 'CH' && zip !== '' && !/^\d{4}$/.test(zip)) {
    const notes = _irText(client.notes);
    client.notes = (notes + (notes ? ' — ' : '') + 'CAP originale: ' + zip).slice(0, _IR_NOTES_MAX);
    client.zip = '';
  }
  return client;
}
