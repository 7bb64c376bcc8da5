// The import tab of the accounting view: the Banana and the bexio
// migrations, each a wizard of its own; without one running, the two start
// cards. The wizards hold decrypted data and are dropped on lock and when
// the accounting view is left.

import { registerFeature } from '../core/features.js';
import { escapeHtml } from '../core/helpers.js';
import { state } from '../core/state.js';
import { t } from '../shell/i18n.js';
import { renderBananaWizard } from './banana-import.js';
import { _bexioAltBox, _bexioDrop, renderBexioWizard } from './bexio-import.js';

function renderAccMigrazione() {
  if (state._banana) return renderBananaWizard();
  if (state._bexio) return renderBexioWizard();
  const steps = (keys) => `<ol class="list-decimal pl-5 text-sm space-y-1">${keys.map((k) => `<li>${escapeHtml(t(k))}</li>`).join('')}</ol>`;
  const banana =
    '<div class="card p-5 space-y-3" data-mig="banana-start"><h3 class="acc-card-title font-serif">Banana</h3>' +
    `<p class="text-sm">${escapeHtml(t('mig.banana_intro'))}</p>` +
    steps(['mig.banana_step1', 'mig.banana_step2', 'mig.banana_step3']) +
    `<p class="text-xs text-amber-700">${escapeHtml(t('mig.banana_free_warn'))}</p>` +
    `<label class="btn btn-ink inline-flex cursor-pointer">${escapeHtml(t('mig.banana_pick'))}` +
    '<input type="file" id="mig-banana-file" class="sr-only" accept=".jcsv,.json,.txt" onchange="accBananaFile(this)"></label></div>';
  const bexio =
    '<div class="card p-5 space-y-3" data-mig="bexio-start"><h3 class="acc-card-title font-serif">Bexio</h3>' +
    `<p class="text-sm">${escapeHtml(t('mig.bexio_intro'))}</p>` +
    `<div class="rounded border border-stone-200 p-3 space-y-2"><h4 class="font-semibold">${escapeHtml(t('mig.bexio_start'))}</h4>` +
    `<p class="text-sm">${escapeHtml(t('mig.bexio_step1'))}</p>` +
    `<button type="button" class="btn btn-ink btn-sm" id="mig-bexio-open" onclick="accBexioOpen()">${escapeHtml(t('mig.bexio_fetch'))}</button></div>` +
    _bexioAltBox(false) +
    `<p class="text-xs text-amber-700">${escapeHtml(t('mig.bexio_nc_warn'))}</p></div>`;
  return `<div class="grid gap-4 md:grid-cols-2">${banana}${bexio}</div>` + `<p class="text-sm text-stone-600 mt-4">${escapeHtml(t('mig.backup_advice'))}</p>`;
}

registerFeature({
  id: 'migration',
  leave(to) {
    if (to !== 'accounting') {
      state._banana = null;
      _bexioDrop();
    }
  },
  transient: { _banana: null, _bexio: null },
  isDirty: () => Boolean((state._banana && state._banana.busy) || (state._bexio && state._bexio.busy)),
  tabs: {
    books: [{ id: 'migrazione', label: 'acc.tab_migrazione', hint: 'acc.desc_migrazione', order: { pmi: 7, patriziato: 6 }, render: renderAccMigrazione }],
  },
});
