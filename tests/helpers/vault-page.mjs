// The vault's code (storage, loading, saving, the import undo) in a jsdom
// window without the rest of the page: the tests put their own state,
// markup escaping, crypto module, dialogs and string tables in place.
import { loadScripts } from './page.mjs';

const VAULT_FILES = ['core/vault-storage.js', 'core/vault-load.js', 'core/vault-save.js', 'core/import-undo.js'];
const STAND_INS = ['core/state.js', 'core/helpers.js', 'core/crypto-mod.js', 'shell/modals.js', 'i18n/tables'];

// The state of a page that has loaded nothing yet.
const emptyState = () => ({
  services: [], lang: 'it', view: 'invoices', config: null, clients: [], invoices: [],
  isEncrypted: false, password: null, locked: false,
});

// Lets the page's promise chains run to their end.
export const flush = async () => {
  for (let i = 0; i < 30; i++) await new Promise((r) => setImmediate(r));
};

// A window with the vault's code and Node's Web Crypto, the fake shell
// installed (when given), local storage filled with `local` and the state
// stand-in (`state` over an empty one); then before(window).
//   also: more scripts to load, e.g. the head script 'postal-layout.js'.
export function loadVault({ shell = null, local = {}, state = {}, also = [], before } = {}) {
  return loadScripts([...also, ...VAULT_FILES], {
    without: STAND_INS,
    before(win) {
      Object.defineProperty(win, 'crypto', { value: globalThis.crypto });
      if (shell) shell.install(win);
      for (const [k, v] of Object.entries(local)) win.localStorage.setItem(k, v);
      win.state = { ...emptyState(), ...state };
      // Stand-ins of the helpers the normalisation uses.
      let ids = 0;
      win.uid2 = () => 'x' + (++ids).toString(36);
      win._deviceIdPrefix = () => '';
      // The plain browser's download: a link to the blob, clicked.
      win.browserDownload = (blob, name) => {
        const a = win.document.createElement('a');
        a.href = win.URL.createObjectURL(blob);
        a.download = name;
        a.click();
      };
      if (before) before(win);
    },
  });
}

// The envelopes of the tests' crypto stand-ins: the plaintext in Base64
// under the marker of an encrypted vault.
export const fakeEnvelope = Object.freeze({
  isEncrypted(text) {
    try {
      const o = JSON.parse(text);
      return Boolean(o) && o.__enc === 1;
    } catch (_) {
      return false;
    }
  },
  seal: (plain) => JSON.stringify({ __enc: 1, v: 2, d: Buffer.from(plain, 'utf8').toString('base64') }),
  open: (env) => Buffer.from(JSON.parse(env).d, 'base64').toString('utf8'),
});
