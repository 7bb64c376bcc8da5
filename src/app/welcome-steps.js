// The steps of the onboarding card at the head of the invoice list, which
// open the screens of three features: the company profile, a new client
// (when there is none yet) and a new invoice.

import { state } from '../core/state.js';
import { goto } from '../shell/render.js';
import { newClient } from '../clients/client-form.js';
import { newInvoice } from '../invoices/drafts.js';

export function _welcomeStepKey(event, n) {
  if (event.key !== 'Enter' && event.key !== ' ') return;
  event.preventDefault();
  welcomeStepGo(n);
}

export function welcomeStepGo(n) {
  if (n === 1) goto('settings');
  else if (n === 2) {
    goto('clients');
    if (!Array.isArray(state.clients) || state.clients.length === 0) newClient();
  } else if (n === 3) newInvoice();
}
