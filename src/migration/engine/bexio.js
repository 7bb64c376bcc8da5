// bexio import: a client of the bexio REST API (paged lists, a pause between
// requests, waits and retries on rate limits, a time limit per request) and
// the mapping of its contacts and invoices to this program's records. The
// access token lives only inside the client object; no message carries it.
import { round2, DEFAULT_VAT_RATE } from '../../base/primitives.js';

const PAGE_LIMIT = 2000;
const MAX_RETRIES = 3;
const THROTTLE_MS = 250;
const REQUEST_TIMEOUT_MS = 30000;
// A server that ignores the offset would send the same page for ever.
const MAX_PAGES = 100;
const SKIPPED_STATES = Object.freeze({ 7: 'draft', 19: 'canceled' });

const BEXIO_KNOWN_LIMITATIONS = Object.freeze([
  Object.freeze({
    code: 'credit-notes-not-available',
    message: "bexio's public API offers no credit notes: they cannot be migrated and have to be entered by hand.",
  }),
]);

const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A number, also when bexio writes it as decimal text ("2.000000"); null
// otherwise.
function toNumber(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v !== 'string') return null;
  const s = v.trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(s)) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

const text = (v) => (v === undefined || v === null ? '' : String(v)).trim();

class BexioError extends Error {
  constructor(code, message, status) {
    super(message);
    this.name = 'BexioError';
    this.code = code;
    if (status !== undefined) this.status = status;
  }
}

function defaultSleep(ms, signal) {
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) {
      reject(new BexioError('cancelled', 'Bexio API: cancelado'));
      return;
    }
    const timer = setTimeout(() => {
      if (signal) signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    function onAbort() {
      clearTimeout(timer);
      reject(new BexioError('cancelled', 'Bexio API: cancelado'));
    }
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
  });
}

function headerSeconds(res, name) {
  const h = res && res.headers && typeof res.headers.get === 'function' ? res.headers.get(name) : null;
  const n = toNumber(h);
  return n !== null && n >= 0 ? n : null;
}

// Options: token (required), fetchImpl, baseUrl, throttleMs, and for tests
// and the wizard: sleep(ms, signal), signal (the user's cancel), timeoutMs.
function createBexioClient(options = {}) {
  const token = typeof options.token === 'string' ? options.token.trim() : '';
  if (!token) throw new BexioError('no_token', 'Bexio API: falta el token');
  const fetchImpl = options.fetchImpl || (typeof fetch === 'function' ? fetch : null);
  if (typeof fetchImpl !== 'function') throw new BexioError('network', 'Bexio API: no hay función fetch');
  const baseUrl = String(options.baseUrl || '').replace(/\/+$/, '');
  const throttleMs = Number.isFinite(options.throttleMs) ? options.throttleMs : THROTTLE_MS;
  const timeoutMs = Number.isFinite(options.timeoutMs) ? options.timeoutMs : REQUEST_TIMEOUT_MS;
  const sleep = options.sleep || defaultSleep;
  const cancel = options.signal || null;

  // No message may carry the token, whatever a transport error put in it.
  const clean = (s) => String(s).split(token).join('***');
  const checkCancel = () => {
    if (cancel && cancel.aborted) throw new BexioError('cancelled', 'Bexio API: cancelado');
  };

  async function send(url, path) {
    const ctl = new AbortController();
    const onCancel = () => ctl.abort();
    if (cancel) cancel.addEventListener('abort', onCancel, { once: true });
    const timer = setTimeout(() => ctl.abort(), timeoutMs);
    try {
      const res = await fetchImpl(url, {
        method: 'GET',
        headers: { Authorization: 'Bearer ' + token, Accept: 'application/json' },
        signal: ctl.signal,
      });
      let body = null;
      let bodyRead = false;
      try {
        body = await res.text();
        bodyRead = true;
      } catch (e) {
        if (ctl.signal.aborted) throw e;
      }
      return { res, body, bodyRead };
    } catch (e) {
      checkCancel();
      const cause = ctl.signal.aborted ? 'tiempo de espera agotado (' + timeoutMs + ' ms)' : (e && e.message) || String(e);
      throw new BexioError('network', clean('Bexio API: error de red en GET ' + path + ' — ' + cause));
    } finally {
      clearTimeout(timer);
      if (cancel) cancel.removeEventListener('abort', onCancel);
    }
  }

  async function request(path, params) {
    const query = params && Object.keys(params).length ? '?' + new URLSearchParams(params).toString() : '';
    const url = baseUrl + path + query;
    for (let attempt = 1; attempt <= MAX_RETRIES + 1; attempt++) {
      checkCancel();
      const { res, body, bodyRead } = await send(url, path);
      const status = res.status;
      if (status === 429) {
        if (attempt > MAX_RETRIES) {
          throw new BexioError('rate_limit', 'Bexio API: HTTP 429 en GET ' + path + ' — límite de peticiones agotado tras ' + MAX_RETRIES + ' reintentos', 429);
        }
        const secs = headerSeconds(res, 'Retry-After') ?? headerSeconds(res, 'RateLimit-Reset') ?? attempt;
        await sleep(secs * 1000, cancel);
        continue;
      }
      if (!(status >= 200 && status < 300)) {
        const tail = bodyRead && body ? ' — ' + String(body).slice(0, 200) : '';
        throw new BexioError('http', clean('Bexio API: HTTP ' + status + ' en GET ' + path + tail), status);
      }
      try {
        return JSON.parse(body);
      } catch (_) {
        throw new BexioError('bad_json', 'Bexio API: respuesta no-JSON en GET ' + path + ' (HTTP ' + status + ')', status);
      }
    }
    throw new BexioError('rate_limit', 'Bexio API: HTTP 429 en GET ' + path, 429);
  }

  async function fetchAllPages(path, onPage) {
    const all = [];
    let offset = 0;
    for (let page = 0; ; page++) {
      if (page >= MAX_PAGES) {
        throw new BexioError('paging', 'Bexio API: más de ' + MAX_PAGES + ' páginas en GET ' + path);
      }
      const list = await request(path, { limit: PAGE_LIMIT, offset });
      if (!Array.isArray(list)) throw new BexioError('bad_json', 'Bexio API: se esperaba un array en GET ' + path);
      if (list.length === 0) break;
      all.push(...list);
      offset += list.length;
      if (onPage) onPage(all.length);
      await sleep(throttleMs, cancel);
    }
    return all;
  }

  async function fetchTaxes() {
    const out = {};
    for (const tax of await fetchAllPages('/3.0/taxes')) {
      if (!isObj(tax) || tax.id === undefined || tax.id === null) continue;
      const rate = toNumber(tax.value) ?? toNumber(tax.percentage);
      if (rate !== null) out[tax.id] = rate;
    }
    return out;
  }

  async function fetchContacts(onProgress) {
    return fetchAllPages('/2.0/contact', (loaded) => onProgress && onProgress({ phase: 'contacts', loaded }));
  }

  async function fetchInvoices(onProgress) {
    const list = await fetchAllPages('/2.0/kb_invoice', (loaded) => onProgress && onProgress({ phase: 'invoices:list', loaded }));
    const details = [];
    for (let i = 0; i < list.length; i++) {
      const item = list[i];
      if (i > 0) await sleep(throttleMs, cancel);
      const id = isObj(item) ? item.id : undefined;
      if (id === undefined || id === null || String(id) === '') continue;
      details.push(await request('/2.0/kb_invoice/' + encodeURIComponent(String(id))));
      if (onProgress) onProgress({ phase: 'invoices:detail', loaded: details.length, total: list.length });
    }
    return details;
  }

  return { fetchTaxes, fetchContacts, fetchInvoices };
}

// ---- mapping

function stripMarkup(v) {
  return text(v)
    .replace(/<[^>]*>/g, ' ')
    .replace(/&nbsp;/gi, ' ')
    .replace(/&lt;/gi, '<')
    .replace(/&gt;/gi, '>')
    .replace(/&quot;/gi, '"')
    .replace(/&#0?39;/gi, "'")
    .replace(/&apos;/gi, "'")
    .replace(/&amp;/gi, '&')
    .replace(/\s+/g, ' ')
    .trim();
}

function contactAddress(c) {
  const street = text(c.street_name);
  if (street) return { street, number: text(c.house_number) };
  const line = text(c.address)
    .split(/\r?\n|\r/)[0]
    .replace(/\s+/g, ' ')
    .trim();
  if (!line) return { street: '', number: '' };
  const words = line.split(' ');
  const last = words[words.length - 1];
  if (words.length > 1 && /^\d+[A-Za-z]?$/.test(last)) return { street: words.slice(0, -1).join(' '), number: last };
  return { street: line, number: '' };
}

// A bexio contact → the fields of a client (no id).
function mapBexioContact(c) {
  if (!isObj(c)) throw new TypeError('bexio contact: not an object');
  const person = Number(c.contact_type_id) === 2;
  const name = person ? [text(c.name_2), text(c.name_1)].filter(Boolean).join(' ') : text(c.name_1);
  const { street, number } = contactAddress(c);
  let notes = 'Importato da Bexio (ID ' + c.id + ')';
  if (c.country_id !== undefined && c.country_id !== null && c.country_id !== '' && Number(c.country_id) !== 1) {
    notes += ' — country_id Bexio: ' + c.country_id;
  }
  const id = toNumber(c.id);
  return {
    _bexioId: id !== null ? id : c.id,
    name,
    contactPerson: person ? '' : text(c.name_2),
    street,
    number,
    zip: text(c.postcode),
    city: text(c.city),
    country: 'CH',
    phone: text(c.phone_fixed) || text(c.phone_mobile),
    email: text(c.mail),
    notes,
  };
}

function isImportableInvoice(d) {
  if (!isObj(d)) return false;
  return !(Number(d.kb_item_status_id) in SKIPPED_STATES);
}

// A bexio invoice detail → an invoice, or { skip: true, reason, number }.
function mapBexioInvoice(d, options = {}) {
  if (!isObj(d) || d.id === undefined || d.id === null || d.id === '') throw new TypeError('bexio invoice: no id');
  const taxes = options.taxRateById || {};
  const links = options.clientIdByBexioContact || {};
  const defaultRate = toNumber(options.defaultVatRate) ?? DEFAULT_VAT_RATE;
  const number = text(d.document_nr);
  const reason = SKIPPED_STATES[Number(d.kb_item_status_id)];
  if (reason) return { skip: true, reason, number };

  const items = [];
  let firstRate = null;
  for (const p of Array.isArray(d.positions) ? d.positions : []) {
    if (!isObj(p)) continue;
    if (p.type === 'KbPositionCustom' || p.type === 'KbPositionArticle') {
      const qty = toNumber(p.amount);
      const rate = p.tax_id !== undefined && p.tax_id !== null && toNumber(taxes[p.tax_id]) !== null ? toNumber(taxes[p.tax_id]) : defaultRate;
      if (firstRate === null) firstRate = rate;
      items.push({ description: stripMarkup(p.text), qty: qty === null ? 1 : qty, price: toNumber(p.unit_price) ?? 0, vatRate: rate });
    } else if (p.type === 'KbPositionDiscount') {
      let amount = toNumber(p.discount_total);
      if (!amount) amount = p.is_percentual === false ? toNumber(p.value) : null;
      if (!amount) continue;
      items.push({ description: stripMarkup(p.text) || 'Sconto', qty: 1, price: -Math.abs(amount), vatRate: defaultRate });
    }
  }
  const gross = d.mwst_is_net === false;
  const netByRate = {};
  for (const it of items) {
    let net = it.qty * it.price;
    if (gross && it.vatRate > 0) net /= 1 + it.vatRate / 100;
    netByRate[it.vatRate] = round2((netByRate[it.vatRate] || 0) + net);
  }
  const day = (v) => text(v).slice(0, 10);
  const contact = d.contact_id === undefined || d.contact_id === null ? '' : String(d.contact_id);
  return {
    id: 'bx-' + d.id,
    kind: 'invoice',
    number,
    date: day(d.is_valid_from),
    dueDate: day(d.is_valid_to),
    clientId: (contact && links[contact]) || null,
    items,
    vatRate: firstRate === null ? defaultRate : firstRate,
    vatIncluded: gross,
    status: toNumber(d.total_remaining_payments) === 0 ? 'paid' : 'open',
    createdAt: day(d.is_valid_from),
    importedTotals: {
      net: round2(toNumber(d.total_net) ?? 0),
      vat: round2(toNumber(d.total_taxes) ?? 0),
      gross: round2(toNumber(d.total) ?? 0),
    },
    importedNetByRate: netByRate,
    externalRef: null,
    importSource: 'bexio',
    notes: 'Importato da Bexio (ID ' + d.id + ')',
  };
}

export { createBexioClient, mapBexioContact, isImportableInvoice, mapBexioInvoice, BEXIO_KNOWN_LIMITATIONS, PAGE_LIMIT, MAX_RETRIES, MAX_PAGES, toNumber };
export default {
  createBexioClient,
  mapBexioContact,
  isImportableInvoice,
  mapBexioInvoice,
  BEXIO_KNOWN_LIMITATIONS,
  PAGE_LIMIT,
  MAX_RETRIES,
  MAX_PAGES,
};
