// The client a document is addressed to, looked up in the page's clients.

import { state } from './state.js';

// The live client with that id, or null.
export function findClient(id) {
  if (id === undefined || id === null || id === '') return null;
  const list = state && Array.isArray(state.clients) ? state.clients : [];
  return list.find((c) => c && c.id === id) || null;
}

// The client a document is addressed to: the snapshot taken at its last
// save, else the live client (documents saved before snapshots existed),
// else null.
export function invoiceClient(inv) {
  if (!inv) return null;
  if (inv.clientSnapshot && typeof inv.clientSnapshot === 'object') return inv.clientSnapshot;
  return findClient(inv.clientId);
}
