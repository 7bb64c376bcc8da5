// A stand-in for the bexio REST API on loopback: the four endpoints the
// migration reads, paged by limit and offset, with scripted misbehaviour.
// Over plain HTTP for the page's own tests, over TLS with a certificate for
// api.bexio.com signed by a test CA (testCertificates()) for the host.
//
//   const s = await startBexioStandin({ contacts, invoices, taxes, tls });
//   s.url        the base address ("http://127.0.0.1:PORT")
//   s.requests   [{ path, query, auth, accept, at }] of every request
//   s.script(path, [step, ...])  answers for the next requests to a path
//                (a path prefix such as '/2.0/contact'); a step is
//                { status, headers, body } or 'hang' (never answers)
//   s.close()
import http from 'node:http';
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function startBexioStandin({ contacts = [], invoices = [], taxes = [], tls = null, ignoreOffset = false } = {}) {
  const requests = [];
  const scripts = new Map();
  const hanging = new Set();
  const details = new Map(invoices.map((d) => [String(d.id), d]));
  const listed = invoices.map(({ positions, ...head }) => head);
  const paged = (list, q) => {
    const limit = Number(q.get('limit') || 2000);
    const offset = ignoreOffset ? 0 : Number(q.get('offset') || 0);
    return list.slice(offset, offset + limit);
  };
  const handler = (req, res) => {
    const u = new URL(req.url, 'http://x');
    requests.push({ path: u.pathname, query: Object.fromEntries(u.searchParams), auth: req.headers.authorization || '', accept: req.headers.accept || '', at: Date.now() });
    for (const [prefix, steps] of scripts) {
      if (u.pathname.startsWith(prefix) && steps.length) {
        const step = steps.shift();
        if (step === 'hang') {
          hanging.add(res);
          return;
        }
        res.writeHead(step.status || 200, { 'Content-Type': 'application/json', ...(step.headers || {}) });
        res.end(typeof step.body === 'string' ? step.body : JSON.stringify(step.body ?? []));
        return;
      }
    }
    const json = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.headers.authorization !== 'Bearer ' + (standin.token || '')) return json(401, { error_code: 401, message: 'Unauthorized' });
    if (u.pathname === '/3.0/taxes') return json(200, paged(taxes, u.searchParams));
    if (u.pathname === '/2.0/contact') return json(200, paged(contacts, u.searchParams));
    if (u.pathname === '/2.0/kb_invoice') return json(200, paged(listed, u.searchParams));
    const m = /^\/2\.0\/kb_invoice\/([^/]+)$/.exec(u.pathname);
    if (m && details.has(decodeURIComponent(m[1]))) return json(200, details.get(decodeURIComponent(m[1])));
    return json(404, { error_code: 404, message: 'Not found' });
  };
  const server = tls ? https.createServer({ key: tls.key, cert: tls.cert }, handler) : http.createServer(handler);
  // Idle connections stay open until the stand-in closes: Node's server
  // drops one after 5 s, and a client that takes it from its pool at that
  // moment fails with "fetch failed" (a test whose steps are more than 5 s
  // apart on a busy machine did, one run in a few).
  server.keepAliveTimeout = 0;
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  const standin = {
    token: 'tok-standin',
    port,
    url: (tls ? 'https' : 'http') + '://127.0.0.1:' + port,
    requests,
    script(prefix, steps) {
      scripts.set(prefix, [...(scripts.get(prefix) || []), ...steps]);
    },
    async close() {
      for (const res of hanging) res.destroy();
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
    },
  };
  return standin;
}

// A test CA and a certificate for api.bexio.com signed by it, made with the
// openssl tool: { ca, key, cert } as PEM texts, and caFile, a path to the CA.
export function testCertificates(dir = mkdtempSync(join(tmpdir(), 'bexio-ca-'))) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Tarnel test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign');
  run('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=api.bexio.com');
  execFileSync('sh', ['-c', 'printf "subjectAltName=DNS:api.bexio.com\\nbasicConstraints=CA:FALSE\\n" > ext.cnf'], { cwd: dir });
  run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', 'ext.cnf');
  return {
    dir,
    ca: readFileSync(join(dir, 'ca.pem'), 'utf8'),
    caFile: join(dir, 'ca.pem'),
    key: readFileSync(join(dir, 'server.key'), 'utf8'),
    cert: readFileSync(join(dir, 'server.pem'), 'utf8'),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// Contacts numbered from 1, alternately companies and persons.
export function manyContacts(n) {
  return Array.from({ length: n }, (_, i) => ({
    id: i + 1, contact_type_id: i % 2 ? 2 : 1, name_1: 'Nome ' + (i + 1), name_2: i % 2 ? 'Anna' : '', country_id: 1,
    street_name: 'Via Roma', house_number: String(i + 1), postcode: '6900', city: 'Lugano', mail: 'c' + (i + 1) + '@example.ch',
  }));
}
