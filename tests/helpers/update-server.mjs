// A test update server for the real host: HTTPS on loopback with a test CA,
// minisign key pairs made here ('release' and 'stranger'), and release
// archives signed with them. The test build's updater reaches it through
// TARNEL_TEST_UPDATE_URL, _CA and _PUBKEY (updateEnv()).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const NEW_VERSION = '1.0.49';

const sh = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });

function makePki(dir) {
  const cnf = join(dir, 'san.cnf');
  writeFileSync(cnf, 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n');
  sh('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Tarnel update test CA',
    '-keyout', join(dir, 'ca.key'), '-out', join(dir, 'ca.pem'), '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  sh('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', join(dir, 'srv.key'),
    '-out', join(dir, 'srv.csr')]);
  sh('openssl', ['x509', '-req', '-in', join(dir, 'srv.csr'), '-CA', join(dir, 'ca.pem'), '-CAkey', join(dir, 'ca.key'),
    '-CAcreateserial', '-days', '2', '-extfile', cnf, '-out', join(dir, 'srv.pem')]);
}

// Starts the server in a fresh work folder. What it answers is set through
// the returned `offer`:
//   status     a status for the update checks instead of an answer (503)
//   archive    the name (in `archives`) of the archive offered, or null for
//              "no update" (204)
//   signature  the Base64 .minisig text sent with the offer
//   version    the version the manifest names (NEW_VERSION when unset)
//   trickle    the archive is sent one byte a second (at most a minute)
// `requests` collects every path asked for.
export async function startUpdateServer() {
  const work = mkdtempSync(join(tmpdir(), 'tarnel-update-'));
  makePki(work);
  for (const key of ['release', 'stranger']) {
    sh('minisign', ['-G', '-W', '-p', join(work, `${key}.pub`), '-s', join(work, `${key}.sec`)]);
  }
  const pubkey = readFileSync(join(work, 'release.pub')).toString('base64');
  const offer = { status: null, archive: null, signature: null, version: null, trickle: false };
  const archives = {};
  const requests = [];
  let base = '';
  const server = createServer({ key: readFileSync(join(work, 'srv.key')), cert: readFileSync(join(work, 'srv.pem')) }, (req, res) => {
    requests.push(req.url);
    if (req.url.startsWith('/linux/')) {
      if (offer.status) { res.writeHead(offer.status); res.end(); return; }
      if (!offer.archive) { res.writeHead(204); res.end(); return; }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({
        version: offer.version || NEW_VERSION, notes: 'Test release', pub_date: '2026-01-02T03:04:05Z',
        platforms: { 'linux-x86_64': { url: `${base}/download/${offer.archive}`, signature: offer.signature } },
      }));
      return;
    }
    if (req.url.startsWith('/download/')) {
      const body = readFileSync(archives[req.url.slice('/download/'.length)]);
      res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': body.length });
      if (!offer.trickle) {
        res.end(body);
        return;
      }
      let sent = 0;
      const drip = setInterval(() => {
        if (res.destroyed || sent >= Math.min(body.length, 60)) {
          clearInterval(drip);
          res.destroy();
          return;
        }
        res.write(body.subarray(sent, sent + 1));
        sent += 1;
      }, 1000);
      res.on('close', () => clearInterval(drip));
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `https://127.0.0.1:${server.address().port}`;
  return {
    work, base, pubkey, offer, archives, requests,
    // The environment that points the test build's updater here.
    updateEnv: () => ({ TARNEL_TEST_UPDATE_URL: base, TARNEL_TEST_UPDATE_CA: join(work, 'ca.pem'), TARNEL_TEST_UPDATE_PUBKEY: pubkey }),
    // A release archive holding a stand-in for the new program: a script
    // that notes that it ran, with its arguments, in `marker`. Its entry is
    // named `entry` ("tarnel" as a release makes it).
    makeArchive(name, marker, entry = 'tarnel') {
      const src = join(work, `${name}-src`);
      mkdirSync(src, { recursive: true });
      writeFileSync(join(src, 'tarnel'), `#!/bin/sh\necho "${NEW_VERSION} $*" > '${marker}'\n`);
      const file = join(work, `${name}.tar.gz`);
      sh('tar', ['-C', src, '-czf', file, '--transform', `s|^tarnel$|${entry}|`, 'tarnel']);
      return file;
    },
    // The Base64 .minisig text of `file` signed with `key`, its trusted
    // comment naming `version`.
    sign(file, key, version = NEW_VERSION) {
      sh('minisign', ['-S', '-s', join(work, `${key}.sec`), '-m', file, '-x', `${file}.minisig`, '-t', `tarnel ${version}`]);
      return Buffer.from(readFileSync(`${file}.minisig`)).toString('base64');
    },
    async close() {
      await new Promise((r) => server.close(r));
      rmSync(work, { recursive: true, force: true });
    },
  };
}
