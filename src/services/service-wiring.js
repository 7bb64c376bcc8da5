// The catalogue's page-wide script, installed once the catalogue module is
// there: the module's strings, the click delegation of every data-action
// button of the catalogue's screens, the backdrop click of the dialogs, the
// Escape key for the catalogue's dialogs (their focus and Tab are the
// shell's, as for every dialog), and the submission of the service form.

import { state } from '../core/state.js';
import { registerDialog } from '../shell/dialogs.js';
import { mergeTarnelModuleI18n } from '../shell/i18n.js';
import { render } from '../shell/render.js';
import { closeCamtModal } from '../bank/camt-import.js';
import { cancelServiceImport, exportServicesCsv, startServiceImport } from './service-import.js';
import { askDeleteService, closeServiceForm, openServiceForm, submitServiceForm, toggleServiceArchived } from './service-form.js';
import { _svcModule, resetSvcFilters, updateSvcFilter } from './service-list.js';
import {
  _svcPickerArrow,
  closeServicePicker,
  focusSvcPickSearch,
  openServicePicker,
  pickServiceIntoDraft,
  svcPickFirst,
  updateSvcPickQuery,
} from './service-picker.js';

let _svcScriptInstalled = false;

// What a click on a dialog's dimmed backdrop (the .modal-bg itself) closes,
// by the dialog's data-modal mark. Other backdrops have their own handlers.
function _svcBackdropClose(mark) {
  if (mark === 'service-form') {
    closeServiceForm();
  } else if (mark === 'service-picker') {
    closeServicePicker();
  } else if (mark === 'service-import') {
    cancelServiceImport();
  } else if (mark === 'camt-modal') {
    closeCamtModal();
  } else {
    return false;
  }
  return true;
}

const _SVC_ACTIONS = {
  'service-new': () => openServiceForm(),
  'service-edit': (id) => openServiceForm(id),
  'service-cancel': () => closeServiceForm(),
  'service-delete': (id) => askDeleteService(id),
  'service-toggle-archive': (id) => toggleServiceArchived(id),
  'service-import': () => startServiceImport(),
  'service-export': () => exportServicesCsv(),
  'svc-picker-open': () => openServicePicker(),
  'svc-picker-close': () => closeServicePicker(),
  'svc-pick': (id) => pickServiceIntoDraft(id),
};

function _svcOnClick(ev) {
  const target = ev.target;
  if (!(target instanceof Element)) return;
  if (target.classList.contains('modal-bg') && _svcBackdropClose(target.getAttribute('data-modal'))) return;
  const el = target.closest('[data-action]');
  if (!el) return;
  const action = _SVC_ACTIONS[el.getAttribute('data-action')];
  if (!action) return;
  ev.preventDefault();
  action(el.getAttribute('data-id'));
}

// Escape closes one catalogue dialog per press: the import, else the form,
// else the picker. No other dialog closes on Escape. While a question
// stands above them, the key is the question's.
function _svcEscape(ev) {
  const root = document.getElementById('modal-root');
  if (root && root.firstElementChild) return;
  if (state._svcImport) cancelServiceImport();
  else if (state._svcEdit) closeServiceForm();
  else if (state._svcPickerOpen) closeServicePicker();
  else return;
  ev.preventDefault();
}

for (const mark of ['service-import', 'service-form', 'service-picker']) registerDialog(mark, (ev) => _svcEscape(ev));

function _svcOnKeydown(ev) {
  if (ev.key === 'Enter' && ev.target instanceof Element && ev.target.id === 'svc-pick-search') {
    ev.preventDefault();
    svcPickFirst();
  } else if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    _svcPickerArrow(ev);
  }
}

function _svcOnSubmit(ev) {
  const form = ev.target;
  if (!(form instanceof Element) || form.getAttribute('data-form') !== 'service') return;
  ev.preventDefault();
  submitServiceForm(form);
}

function _svcInstallPageScript() {
  if (_svcScriptInstalled) return;
  _svcScriptInstalled = true;
  document.addEventListener('click', _svcOnClick);
  document.addEventListener('keydown', _svcOnKeydown);
  document.addEventListener('submit', _svcOnSubmit);
  // The module's strings, so that no raw key stays on the screen.
  mergeTarnelModuleI18n();
  render();
}

window.Tarnel = window.Tarnel || {};
Object.assign(window.Tarnel, { updateSvcFilter, resetSvcFilters, updateSvcPickQuery, svcPickFirst, focusSvcPickSearch });

if (_svcModule()) _svcInstallPageScript();
else document.addEventListener('tarnel:modules-ready', () => _svcInstallPageScript(), { once: true });
