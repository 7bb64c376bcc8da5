// How far the start of the page has come.

// Set once the vault is loaded: a render asked for earlier (by a module,
// before init() is done) draws nothing, so no first-run screen flashes.
export let _startLoaded = false;

export function markStartLoaded() {
  _startLoaded = true;
}
