// Readers of the files that users bring to an import: the decoding of their
// bytes and the CSV/TSV parser that the contact and catalogue imports share.

import { countryCodeOfName } from '../base/country-names.js';
import { t } from '../shell/i18n.js';

// The text of a file read from the user: UTF-16 (little or big endian) when
// a byte-order mark says so, as Excel saves "Unicode text"; else UTF-8
// without its byte-order mark; when that decoding meets bytes that are no
// UTF-8 (U+FFFD appears), the same bytes as Windows-1252, the code page of
// Swiss spreadsheets that save "CSV" on Windows.
export function importDecodeText(bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (data.length >= 2 && data[0] === 0xff && data[1] === 0xfe) return new TextDecoder('utf-16le').decode(data);
  if (data.length >= 2 && data[0] === 0xfe && data[1] === 0xff) return new TextDecoder('utf-16be').decode(data);
  const text = new TextDecoder('utf-8').decode(data);
  if (!text.includes('\uFFFD')) return text;
  return new TextDecoder('windows-1252').decode(data);
}

// Rows of trimmed cell texts from a CSV or TSV text. The separator is the
// one the first line uses most (comma, then semicolon, then tab); double
// quotes enclose cells that hold separators, quotes (doubled) or line
// breaks. Rows whose cells are all empty are left out.
export function importParseCSV(input) {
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
export const DOZOV_MAGIC = 'DOZOV';
export const DOZOV_VERSION = 1;

// Lower-cased with the accents taken off (canonical decomposition, combining
// marks removed).
function _irFold(text) {
  return String(text)
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '');
}

function _irText(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean' || typeof v === 'bigint') return String(v);
  // An object or list of the file is no text; its own "toString" from the
  // file is never called.
  return '';
}

// A text without the formula guard that CSV exports put in front of a cell
// beginning with "=", "+", "-", an at-sign, a tab or a carriage return. Any
// other leading apostrophe belongs to the value ("'s-Hertogenbosch").
function _irUnguard(text) {
  return /^'[=+\-@\t\r]/.test(text) ? text.slice(1) : text;
}

// Trimmed, without the formula guard.
function _irCell(v) {
  return _irUnguard(_irText(v).trim()).trim();
}

function _irIsObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The format of a chosen file: "dozov", "vcard", "bexio" or "csv-generic".
export function detectImportFormat(fileName, text) {
  const name = _irText(fileName).toLowerCase();
  const body = _irText(text);
  if (name.endsWith('.dozov')) return 'dozov';
  // A file that begins as ours, whole or not.
  if (/^\uFEFF?\s*\{\s*"magic"\s*:\s*"DOZOV"/.test(body)) return 'dozov';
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
const _DOZOV_TEXT_FIELDS = Object.freeze(['contactPerson', 'vatNumber', 'street', 'number', 'zip', 'city', 'phone', 'email', 'preferredLang', 'tags', 'notes']);

// The lists of a .dozov file's payload whose complete records a damaged
// file is read for.
const _DOZOV_LISTS = Object.freeze(['clients', 'invoices', 'services']);

// What can be read of a .dozov file that does not parse: null when the text
// does not begin as one (a JSON object whose first member is the marker),
// else { cut, at, clients, invoices, services, config }: `cut` when the text
// ends inside the file (an interrupted copy or download), else `at`, the
// character where the text stops being JSON; the number of complete records
// of each payload list before that place, and whether the configuration
// came whole. One pass over the text, holding only the open containers.
export function dozovDamage(text) {
  const body = _irText(text);
  const head = /^\uFEFF?\s*\{\s*"magic"\s*:\s*"DOZOV"/.exec(body);
  if (!head) return null;
  const out = { cut: false, at: -1, clients: 0, invoices: 0, services: 0, config: false };
  // Open containers: { list, path, key, expectKey, count }.
  const stack = [];
  let i = 0;
  let where = null;
  const fail = () => {
    out.at = i;
    return out;
  };
  const closed = (frame) => {
    const name = frame.path;
    if (name === 'payload.config' && !frame.list) out.config = true;
    const parent = stack[stack.length - 1];
    if (parent && parent.list && _DOZOV_LISTS.some((l) => parent.path === 'payload.' + l)) out[parent.path.slice(8)] += 1;
  };
  const n = body.length;
  if (body.charCodeAt(0) === 0xfeff) i = 1;
  while (i < n) {
    const c = body[i];
    if (c === ' ' || c === '\n' || c === '\r' || c === '\t') {
      i++;
      continue;
    }
    const top = stack[stack.length - 1];
    if (c === '{' || c === '[') {
      if (top && top.expectKey) return fail();
      if (!top && where === 'done') return fail();
      const path = !top ? '' : top.list ? top.path + '[]' : (top.path ? top.path + '.' : '') + top.key;
      stack.push({ list: c === '[', path, key: '', expectKey: c === '{', count: 0 });
      i++;
      continue;
    }
    if (c === '}' || c === ']') {
      if (!top || top.list !== (c === ']')) return fail();
      stack.pop();
      closed(top);
      if (!stack.length) where = 'done';
      i++;
      continue;
    }
    if (!top) return fail();
    if (c === ',') {
      if (!top.list) top.expectKey = true;
      i++;
      continue;
    }
    if (c === ':') {
      if (top.list || !top.expectKey) return fail();
      top.expectKey = false;
      i++;
      continue;
    }
    if (c === '"') {
      let j = i + 1;
      while (j < n && body[j] !== '"') j += body[j] === '\\' ? 2 : 1;
      if (j >= n) break;
      if (!top.list && top.expectKey) {
        try {
          top.key = JSON.parse(body.slice(i, j + 1));
        } catch (_) {
          return fail();
        }
      }
      i = j + 1;
      continue;
    }
    if (top.expectKey) return fail();
    const lit = /^(?:-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null)(?![\w.])/.exec(body.slice(i, i + 400));
    if (!lit) {
      // A number or a word the end of the text cuts short.
      if (/^(?:-?[\d.eE+-]*|t(?:r(?:ue?)?)?|f(?:a(?:l(?:se?)?)?)?|n(?:u(?:ll?)?)?)$/.test(body.slice(i))) break;
      return fail();
    }
    i += lit[0].length;
  }
  if (!stack.length) return where === 'done' ? fail() : out;
  out.cut = true;
  return out;
}

// The words for a damaged .dozov file (dozovDamage): cut off or broken,
// what could be read before that place, and that nothing was taken.
export function dozovDamageText(damage) {
  const read = t('import.dozov_read', { clients: damage.clients, invoices: damage.invoices, services: damage.services });
  const parts = [damage.cut ? t('import.dozov_cut') : t('import.dozov_broken', { at: damage.at + 1 }), read];
  if (damage.config) parts.push(t('import.dozov_read_config'));
  parts.push(t('import.dozov_nothing_taken'));
  return parts.join(' ');
}

// The contents of a .dozov exchange file: candidate clients (each with
// `_origId`, the id it had in the file, for relinking the file's invoices),
// the file's invoices, configuration, services and books. Throws on text
// that is no JSON or has another marker.
export function parseDozovImport(text) {
  let data;
  try {
    data = JSON.parse(_irText(text));
  } catch (_) {
    // The engine's own text quotes pieces of the file: the import says its own.
    // A file that begins as ours is damaged, not another kind of file.
    const damage = dozovDamage(text);
    if (damage) throw Object.assign(new Error(damage.cut ? 'dozov file cut off' : 'dozov file damaged'), { dozovDamage: damage });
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
export function parseBexioImport(text) {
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
export function parseVCardImport(text) {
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
    let person = '';
    if (first('N')) {
      const n = _vcardSplit(first('N').value).map((p) => _vcardUnescape(p).trim());
      person = [n[1], n[0]].filter(Boolean).join(' ');
    }
    // A card of a company names it in ORG and the person to address in FN,
    // or in N when FN repeats the company (as the address books of phones
    // write a company's card). Without ORG the person is the client.
    if (fn && fn !== org) person = fn;
    const name = org || fn || person;
    if (!name) continue;
    const tels = props.get('TEL') || [];
    const tel = tels.find((p) => /CELL|MOBILE/.test(p.params)) || tels.find((p) => /WORK|VOICE/.test(p.params)) || tels[0];
    const adr = first('ADR') ? _vcardSplit(first('ADR').value).map((p) => _vcardUnescape(p).trim()) : [];
    const street = splitStreetAndNumber(adr[2] || '');
    const country = normalizeCountry(adr[6] || '');
    const url = text1('URL');
    out.push({
      name,
      contactPerson: person && person !== name ? person : '',
      vatNumber: '',
      street: street.street,
      number: street.number,
      zip: adr[5] || '',
      city: adr[3] || '',
      country: country || 'CH',
      phone: tel ? _vcardTel(_vcardUnescape(tel.value).trim()) : '',
      email: text1('EMAIL').replace(/^mailto:/i, ''),
      preferredLang: _vcardLanguage(props.get('LANG') || []),
      tags: '',
      notes: [text1('NOTE'), url ? 'Web: ' + url : ''].filter(Boolean).join(' · '),
    });
  }
  return out;
}

// A phone number without the "tel:" scheme of vCard 4.0 and without the
// URI's parameters, an extension kept as " ext. " and its digits.
function _vcardTel(value) {
  if (!/^tel:/i.test(value)) return value;
  const [number, ...params] = value.slice(4).split(';');
  const ext = params.map((p) => /^ext=(.+)$/i.exec(p.trim())).find(Boolean);
  return number.trim() + (ext ? ' ext. ' + ext[1].trim() : '');
}

// The client's language from the LANG properties (vCard 4.0): the most
// preferred tag whose language the program has ("de-CH" gives "de"), else
// the empty text.
function _vcardLanguage(langs) {
  const pref = (p) => {
    const m = /(?:^|;)PREF=(\d+)/.exec(p.params);
    return m ? Number(m[1]) : 101;
  };
  const ranked = langs.map((p, i) => ({ p, i })).sort((a, b) => pref(a.p) - pref(b.p) || a.i - b.i);
  for (const { p } of ranked) {
    const code = _irText(p.value).trim().split(/[-_]/)[0].toLowerCase();
    if (_IR_PROGRAM_LANGUAGES.includes(code)) return code;
  }
  return '';
}

// The languages the program writes documents in.
const _IR_PROGRAM_LANGUAGES = Object.freeze(['it', 'en', 'de', 'fr', 'es']);

// ---- generic CSV: the column mapping

// The client fields a column can be mapped to, in the order of the choice.
// `firstName` and `lastName` are parts of a person's name, `displayName`
// the name an address book shows for the person: first and last name
// together, else the display name, make the client's name where no column
// gives one (a company), else its contact person.
export const IMPORT_FIELDS = Object.freeze([
  'name',
  'contactPerson',
  'firstName',
  'lastName',
  'displayName',
  'email',
  'phone',
  'street',
  'number',
  'zip',
  'city',
  'country',
  'vatNumber',
  'preferredLang',
  'notes',
  'tags',
]);

// The fields of a postal address. Several columns of one export may hold
// them (business, home, other): a row takes the first such set it fills.
const _IR_ADDRESS_FIELDS = Object.freeze(['street', 'number', 'zip', 'city', 'country']);

// The header words that propose a field, per field in order of precedence.
const IMPORT_HEADER_KEYWORDS = Object.freeze({
  name: [
    'name',
    'nome',
    'nombre',
    'denominazione',
    'ragione sociale',
    'kunde',
    'kundenname',
    'cliente',
    'company',
    'company name',
    'azienda',
    'firma',
    'organisation',
    'organization',
    'societe',
    'societa',
    'rs',
    'firmenname',
    'full name',
    'fullname',
    'display name',
    'nom',
  ],
  contactPerson: [
    'contact person',
    'contact',
    'contacto',
    'contatto',
    'persona',
    'attention',
    'attn',
    'kontakt',
    'kontaktperson',
    'ansprechpartner',
    'referente',
    'a l attention',
    'persona contacto',
  ],
  firstName: ['first name', 'firstname', 'given name', 'vorname', 'prenom', 'nome proprio'],
  lastName: ['last name', 'lastname', 'family name', 'surname', 'nachname', 'familienname', 'nom de famille', 'cognome', 'apellido', 'apellidos'],
  displayName: ['display name', 'nome visualizzato', 'anzeigename', 'nom a afficher', 'nom affiche'],
  email: [
    'email',
    'mail',
    'e mail',
    'correo',
    'correo electronico',
    'courriel',
    'posta elettronica',
    'pec',
    'email address',
    'e mail address',
    'e mail adresse',
    'email adresse',
    'mail adresse',
    'adresse e mail',
    'adresse email',
    'adresse mail',
    'indirizzo email',
    'indirizzo e mail',
    'direccion de correo',
  ],
  phone: ['phone', 'tel', 'telefon', 'telefono', 'telephone', 'mobile', 'cellulare', 'handy', 'mobil', 'movil', 'natel', 'gsm', 'phone number'],
  street: [
    'street',
    'via',
    'calle',
    'rue',
    'strasse',
    'straße',
    'indirizzo',
    'direccion',
    'address',
    'adresse',
    'address line 1',
    'indirizzo 1',
    'street address',
  ],
  number: ['nr', 'no', 'civico', 'numero civico', 'house number', 'hausnummer', 'street number', 'numero', 'hausnr'],
  zip: ['zip', 'plz', 'cap', 'cp', 'postcode', 'postal code', 'postleitzahl', 'codigo postal', 'codice postale', 'code postal', 'zip code', 'npa'],
  city: ['city', 'citta', 'ciudad', 'ville', 'ort', 'stadt', 'lugar', 'localita', 'localite', 'comune'],
  country: ['country', 'pays', 'paese', 'pais', 'land', 'nation', 'nazione', 'estado'],
  vatNumber: [
    'vat',
    'iva',
    'mwst',
    'tva',
    'p iva',
    'partita iva',
    'cif',
    'nif',
    'tax id',
    'ust id',
    'uid',
    'numero iva',
    'numero fiscal',
    'vat identification number',
    'vat no',
  ],
  notes: ['notes', 'note', 'nota', 'notas', 'remarks', 'observations', 'observaciones', 'commenti', 'bemerkungen', 'notizen', 'comments', 'commento'],
  tags: ['tags', 'etiquetas', 'etiquettes', 'categorie', 'category', 'kategorie', 'gruppe', 'group', 'categoria', 'tag'],
  preferredLang: [
    'preferred language',
    'langue preferee',
    'lingua preferita',
    'bevorzugte sprache',
    'idioma preferido',
    'lingua',
    'langue',
    'sprache',
    'idioma',
  ],
});

// The columns of the address books of mail programs and phones in Italian,
// German, French and English, by normalised header without brackets: a
// field word, perhaps after "numero", "indirizzo" and the like, perhaps
// followed by what kind of address or line it is ("Telefono ufficio",
// "Città (uff.)", "Téléphone mobile", "Work ZipCode", "E-Mail (privat)").
function _IR_LANGUAGE_HEADERS() {
  const kind =
    '(?: (?:di |de |du |del |della )?(?:uff|ufficio|lavoro|casa|ab|abitazione|residenza|privato|privata|principale|primaria|secondaria|altro|altra|' +
    'work|home|business|other|primary|secondary|main|geschaftlich|privat|arbeit|andere|weitere|dienstlich|haupt|professionnel|professionnelle|bureau|travail|' +
    'domicile|prive|privee|personnel|personnelle|principal|principale|secondaire|autre|\\d))*';
  const kindFirst = '(?:(?:work|home|business|other|primary|secondary|private|personal) )?';
  const re = (words) => new RegExp('^' + kindFirst + '(?:' + words + ')' + kind + '$');
  return [
    [
      /^(nome visualizzato (posta elettronica|e mail|email)|(e mail|email|courriel) nom (a afficher|affiche)|nom (a afficher|affiche) (e mail|courriel))( \d)?$/,
      'ignore',
    ],
    [/^(display name|nome visualizzato|anzeigename|nom a afficher|nom affiche)$/, 'displayName'],
    [/^(organisation|organization|organizzazione|azienda|societa|ditta|impresa|societe|entreprise|firma|firmenname|unternehmen|company name)$/, 'name'],
    [re('fax|numero (?:di )?fax|telefax|pager|numero cercapersone|cercapersone|numero de fax'), 'ignore'],
    [re('(?:indirizzo |address |adresse )?(?:2|3)|(?:address|indirizzo|adresse|via|street|strasse|rue) (?:line )?[23]'), 'ignore'],
    [
      re(
        '(?:numero (?:di |de )?)?(?:telefono|telephone|telefon|tel|phone|cellulare|cell|cell phone|mobile|mobile phone|mobile number|mobiltelefon|' +
          'mobilnummer|mobilfunk|handy|handynummer|mobil|natel|portable|telephone mobile|telephone portable|phone number|telefonnummer)',
      ),
      'phone',
    ],
    [
      re(
        '(?:indirizzo (?:di )?)?(?:posta elettronica|e mail|email|mail|courriel|adresse e mail|adresse email|adresse electronique|e mail adresse|' +
          'email address|e mail address|indirizzo email|indirizzo e mail)',
      ),
      'email',
    ],
    [re('via|indirizzo|strasse|adresse|rue|street|address|street address|anschrift|postanschrift|indirizzo postale|adresse postale'), 'street'],
    [re('citta|localita|comune|ort|stadt|wohnort|ville|localite|city'), 'city'],
    [re('cap|codice postale|npa|plz|postleitzahl|code postal|zip|zipcode|zip code|postal code|postcode'), 'zip'],
    [re('paese|nazione|stato|land|pays|country|country region|paese area geografica|paese regione|land region'), 'country'],
    [re('provincia|regione|bundesland|kanton|cantone|canton|departement|region|state|province'), 'ignore'],
    [re('soprannome|spitzname|surnom|nickname|qualifica|posizione|titolo|reparto|abteilung|funktion|fonction|titre|job title|department'), 'ignore'],
  ];
}

// The columns of the common contact exports (Outlook in English and German,
// Google Contacts old and new), by normalised header: the field each one
// gives, or "ignore" for columns whose words would mislead the keywords
// ("Middle Name" is no client name, "E-mail 1 - Label" no address).
// Address and phone fields may come from several columns; a row takes the
// first one it fills, in column order.
const _IR_KNOWN_HEADERS = Object.freeze([
  [/^(company|organization name|organization \d+ name)$/, 'name'],
  [/^(first name|given name|vorname)$/, 'firstName'],
  [/^(last name|family name|nachname)$/, 'lastName'],
  [/^(e mail address|e mail \d+ value|e mail adresse)$/, 'email'],
  [/^(business|home|other) street$/, 'street'],
  [/^(business|home|other) city$/, 'city'],
  [/^(business|home|other) postal code$/, 'zip'],
  [/^(business|home|other) country region$/, 'country'],
  [/^address \d+ street$/, 'street'],
  [/^address \d+ city$/, 'city'],
  [/^address \d+ postal code$/, 'zip'],
  [/^address \d+ country$/, 'country'],
  [/^strasse (geschaftlich|privat|andere)$/, 'street'],
  [/^ort (geschaftlich|privat|andere)$/, 'city'],
  [/^postleitzahl (geschaftlich|privat|andere)$/, 'zip'],
  [/^land region (geschaftlich|privat|andere)$/, 'country'],
  [/^(business phone|company main phone|mobile phone|home phone|primary phone|other phone|phone \d+ value)$/, 'phone'],
  [/^(telefon geschaftlich|telefon firma|mobiltelefon|telefon privat|haupttelefon|weiteres telefon)$/, 'phone'],
  [/^(categories|kategorien)$/, 'tags'],
  [/^(notes|notizen)$/, 'notes'],
  [/^(language|sprache)$/, 'preferredLang'],
  [
    /^(labels|group membership|middle name|additional name|weitere vornamen|title|titel|suffix|name prefix|name suffix|nickname|file as|initials|short name|maiden name)$/,
    'ignore',
  ],
  [/^(phonetic (first|middle|last) name|yomi name|(given|family|additional) name yomi|organization (\d+ )?yomi name)$/, 'ignore'],
  [
    /^(organization (\d+ )?(type|title|department|location|job description|symbol)|organization title|organization department|department|job title|abteilung|position)$/,
    'ignore',
  ],
  [/^(e mail (\d+ )?(type|display name|label)|e mail \d+ (type|display name)|e mail typ|e mail angezeigter name)$/, 'ignore'],
  [
    /^(assistant s phone|assistant's phone|business fax|home fax|other fax|callback|car phone|isdn|pager|radio phone|tty tdd phone|telex|business phone 2|home phone 2|phone \d+ (type|label))$/,
    'ignore',
  ],
  [/^((business|home|other) street [23]|(business|home|other) state|(business|home|other) address po box)$/, 'ignore'],
  [/^address \d+ (type|label|formatted|po box|region|extended address)$/, 'ignore'],
  [/^(assistant s name|assistant's name|manager s name|manager's name|e mail display name)$/, 'ignore'],
  [/^e mail \d+ (address|adresse)$/, 'email'],
  ..._IR_LANGUAGE_HEADERS(),
]);

// The fields several columns may feed.
const _IR_MULTI_FIELDS = Object.freeze([..._IR_ADDRESS_FIELDS, 'phone', 'email']);

function _irHeaderKey(header) {
  return _irFold(_irText(header).trim())
    .replace(/[._\-/]/g, ' ')
    .replace(/\s+/g, ' ');
}

// A normalised header also without brackets, colons and commas, as the
// address books of mail programs and phones qualify their columns
// ("Telefono (uff.)", "E-Mail (privat)").
function _irLooseKey(key) {
  return key
    .replace(/[():,]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

function _irKnownHeader(key) {
  const loose = _irLooseKey(key);
  const hit = _IR_KNOWN_HEADERS.find(([re]) => re.test(key) || re.test(loose));
  return hit ? hit[1] : null;
}

const _IR_EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// The indexes of the columns whose values are e-mail addresses: more than
// half of the filled cells of the first 50 data rows.
export function importEmailColumns(rows) {
  const filled = new Map();
  const mails = new Map();
  for (const row of (Array.isArray(rows) ? rows : []).slice(0, 50)) {
    (Array.isArray(row) ? row : []).forEach((cell, col) => {
      const v = _irCell(cell);
      if (v === '') return;
      filled.set(col, (filled.get(col) || 0) + 1);
      if (_IR_EMAIL_RE.test(v)) mails.set(col, (mails.get(col) || 0) + 1);
    });
  }
  return [...mails.keys()].filter((col) => mails.get(col) * 2 > filled.get(col)).sort((a, b) => a - b);
}

// Columns that are a part of a person's name by the columns beside them:
// "Nome" beside "Cognome" is the first name (Italian), "Nom" or "Name"
// beside "Prénom" or "Vorname" the last name (French, German).
function _irNameParts(keys) {
  const is = (field) => (k) => IMPORT_HEADER_KEYWORDS[field].includes(k) || _irKnownHeader(k) === field;
  const hasFirst = keys.some(is('firstName'));
  const hasLast = keys.some(is('lastName'));
  const out = new Map();
  keys.forEach((key, col) => {
    if (key === 'nome' && hasLast && !hasFirst) out.set(col, 'firstName');
    if ((key === 'nom' || key === 'name') && hasFirst && !hasLast) out.set(col, 'lastName');
  });
  return out;
}

// Column index → client field or "ignore", proposed from the headers. The
// columns of the common contact exports are recognised first; every other
// column gets the first field not yet taken whose keyword it holds as whole
// words, the longest keyword deciding between fields. With the data rows, a
// column whose values are e-mail addresses never lands on an address field:
// it becomes the e-mail when no column has that yet, else it is ignored.
export function importDetectMapping(headers, rows) {
  const mapping = {};
  const taken = new Set();
  const list = Array.isArray(headers) ? headers : [];
  const keys = list.map(_irHeaderKey);
  const mails = new Set(rows === undefined ? [] : importEmailColumns(rows));
  const allowed = (col, field) => !(mails.has(col) && _IR_ADDRESS_FIELDS.includes(field));
  const part = _irNameParts(keys);
  keys.forEach((key, col) => {
    const known = key === '' ? null : part.get(col) || _irKnownHeader(key);
    if (!known || known === 'ignore' || !allowed(col, known)) return;
    if (taken.has(known) && !_IR_MULTI_FIELDS.includes(known)) return;
    mapping[col] = known;
    taken.add(known);
  });
  keys.forEach((key, col) => {
    if (mapping[col]) return;
    mapping[col] = 'ignore';
    if (key === '' || _irKnownHeader(key)) return;
    let best = null;
    let bestLen = 0;
    for (const field of Object.keys(IMPORT_HEADER_KEYWORDS)) {
      if (taken.has(field) || !allowed(col, field)) continue;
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
  for (const col of mails) {
    if (mapping[col] === 'ignore' && !taken.has('email')) {
      mapping[col] = 'email';
      taken.add('email');
    }
  }
  return mapping;
}

// The fields of a person's name, which make the client's name or its
// contact person.
const _IR_PERSON_FIELDS = Object.freeze(['firstName', 'lastName', 'displayName']);

// A candidate client from one mapped data row. Where several columns feed a
// field, the first filled one counts; the address comes whole from the
// first set of address columns the row fills. Nothing filled is lost: the
// other filled columns of such a field go into the notes, each after its
// header (`headers`, else "Col" and the column's number). A person's first
// and last name together, else the display name, make the name when the
// row has none (no company), else the contact person.
export function importBuildClient(row, mapping, headers) {
  const cells = Array.isArray(row) ? row : [];
  const titles = Array.isArray(headers) ? headers : [];
  const values = {};
  const columns = {};
  const cols = Object.keys(mapping || {})
    .map(Number)
    .sort((a, b) => a - b);
  for (const col of cols) {
    const field = mapping[col];
    if (!IMPORT_FIELDS.includes(field)) continue;
    let v = _irCell(cells[col]);
    if (field !== 'notes') v = v.replace(/[\r\n\t]+/g, ' ').trim();
    (values[field] = values[field] || []).push(v);
    (columns[field] = columns[field] || []).push(col);
  }
  const sets = Math.max(0, ..._IR_ADDRESS_FIELDS.map((f) => (values[f] || []).length));
  let set = 0;
  while (set < sets - 1 && _IR_ADDRESS_FIELDS.every((f) => !(values[f] || [])[set])) set++;
  const used = new Set();
  const value = (field) => {
    const list = values[field] || [];
    const at = _IR_ADDRESS_FIELDS.includes(field) ? set : list.findIndex((v) => v !== '');
    if (at < 0 || list[at] === undefined) return '';
    used.add(columns[field][at]);
    return list[at];
  };
  const out = { country: 'CH' };
  for (const field of IMPORT_FIELDS) {
    if (_IR_PERSON_FIELDS.includes(field)) continue;
    let v = value(field);
    if (v === '') continue;
    if (field === 'country') v = normalizeCountry(v);
    if (field === 'preferredLang') v = normalizeLanguage(v);
    out[field] = v;
  }
  const first = value('firstName');
  const last = value('lastName');
  const display = value('displayName');
  const person = [first, last].filter(Boolean).join(' ') || display;
  if (person && !out.name) out.name = person;
  else if (person && person !== out.name && !out.contactPerson) out.contactPerson = person;

  const extra = [];
  const note = (field, i) => {
    const col = columns[field][i];
    extra.push((_irText(titles[col]).trim() || 'Col ' + (col + 1)) + ': ' + values[field][i]);
  };
  // The other address sets the row fills, a set of a country alone aside.
  for (let i = 0; i < sets; i++) {
    if (i === set || !['street', 'number', 'zip', 'city'].some((f) => (values[f] || [])[i])) continue;
    for (const f of _IR_ADDRESS_FIELDS) if ((values[f] || [])[i]) note(f, i);
  }
  for (const field of ['phone', 'email']) {
    (values[field] || []).forEach((v, i) => {
      if (v !== '' && !used.has(columns[field][i]) && v !== out[field]) note(field, i);
    });
  }
  if (extra.length) out.notes = [out.notes || '', ...extra].filter(Boolean).join(' · ');
  return out;
}

// ---- countries, languages, streets, postal codes

// The country code for a typed country: two characters are taken as a code;
// a name of COUNTRY_TABLE gives its code; any other code of two or three
// letters is kept in capitals. Anything else comes back as it was typed
// (trimmed), for validation to refuse: a name is never cut down to a code it
// is not.
export function normalizeCountry(text) {
  const s = _irCell(text);
  if (s === '') return '';
  if (s.length === 2) return s.toUpperCase();
  const code = countryCodeOfName(s);
  if (code) return code;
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
export function normalizeLanguage(text) {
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
export function splitStreetAndNumber(text) {
  const line = _irUnguard(
    _irText(text)
      .split(/\r?\n|\r/)[0]
      .trim(),
  ).trim();
  if (line === '') return { street: '', number: '' };
  const m = /^(.*?)\s+(\d+(?:\s*[A-Za-z])?(?:\s*(?:bis|ter))?)$/i.exec(line);
  if (m && m[1].trim() !== '') return { street: m[1].trim(), number: m[2].trim() };
  return { street: line, number: '' };
}

const _IR_NOTES_MAX = 500;

// A Swiss client whose postal code is not four digits keeps the code in its
// notes ("CAP originale: …") and gets an empty postal code. Changes the
// record in place and returns it; a second pass changes nothing.
export function _sanitizeMigratedClient(client) {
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
