import { attr } from '../core/helpers.js';

// Arguments of inline handlers. Markup hands a handler only record ids and
// fixed words, never text built from user data; an id still goes through
// here, as a string literal safe inside a double-quoted attribute, since
// imported records bring ids of their own.
export function jsArg(value) {
  return attr(JSON.stringify(value === null || value === undefined ? '' : String(value)));
}
