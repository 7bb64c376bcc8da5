// Bootstrap module: fills the module registry once every feature module has
// loaded, then tells the page the registry is complete.
import * as ServiceCatalogue from './services.js';
import Banks from './banks-ch.js';
import CamtParts, { matchIndexSteps, parseCamt053InWorker } from './camt053.js';
import Updater from './updater.js';
import QRBillValidator from './qrbill-validator.js';
import Backup from './backup.js';
import Accounting from './accounting.js';
import Banana from './banana.js';
import Bexio from './bexio.js';
import Mca2 from './mca2.js';
import Mca2Piano from './mca2-piano.js';
import Sync from './sync.js';

const T = window.Tarnel || (window.Tarnel = {});
// The catalogue module carries the records, the screens and the import.
const Services = { ...ServiceCatalogue };
// The statement parser, with its reading in a worker, and the matcher's
// index made a step at a time.
const Camt = { ...CamtParts, parseCamt053InWorker, matchIndexSteps };
Object.assign(T, { Services, Banks, Camt, Updater, QRBillValidator, Backup, Accounting, Banana, Bexio, Mca2, Mca2Piano, Sync });

if (T._app) {
  try {
    await Sync.init(T._app);
  } catch (e) {
    console.warn('[sync] init failed', e);
  }
}

const shell = window.__SHELL__;
if (shell && shell.core && typeof shell.core.invoke === 'function') {
  try {
    window.__TARNEL_STORE_BUILD__ = await shell.core.invoke('is_store_build');
  } catch (_) {
    // A failed answer means the direct-download build.
  }
}
if (window.__TARNEL_STORE_BUILD__ === true) window.__TARNEL_UPDATER_DISABLED__ = true;

// The main script has run before this module: its functions are there.
const pageToast = (msg, kind) => window.toast(msg, kind);
const pageT = (key, vars) => window.t(key, vars);

Updater.scheduleAutoCheck({
  toast: pageToast,
  t: pageT,
  onAvailable(result) {
    if (!window.state) return;
    window.state._pendingUpdate = result;
    window.state._showUpdateModal = true;
    window.render();
  },
});

Promise.resolve()
  .then(() => Updater.getAppVersion())
  .then((v) => {
    if (v) window.__TARNEL_VERSION__ = v;
  })
  .catch(() => {});

// The periodic disk backup's content (the full-data backup of the live
// state); null writes nothing. A test build of the host may shorten the
// interval; the release build sets nothing.
const getPayload = () => window.featureApi('backup').diskBackupPayload();
Backup.scheduleAutoBackup(getPayload, { toast: pageToast, t: pageT, intervalMs: window.__TARNEL_TEST_BACKUP_MS__ });

window.mergeTarnelModuleI18n();

// A first screen drawn before the modules were all there is painted first:
// what the modules bring is drawn after it, not in its frame.
await window._startFirstPaint();
try {
  performance.mark('tarnel:modules');
} catch (_) {
  /* no timeline */
}
document.dispatchEvent(new Event('tarnel:modules-ready'));

// A screen drawn before the modules were all there is drawn again with
// them; when they come first, the start's first screen has them already.
if (window._startScreenDrawn()) {
  requestAnimationFrame(() => {
    try {
      window.render();
    } catch (e) {
      console.error('Module re-render failed:', e);
    }
  });
}
