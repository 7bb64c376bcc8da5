// The closed accounting period as the invoice screens meet it: the save,
// the instalment ticks, the paid toggle and the delete of the detail screen
// ask before they change a document dated in it.

import { accPeriodLocked } from '../books/journal.js';

// Whether a date (its first ten characters) lies in the closed period.
export function _invDateLocked(date) {
  const day = date ? String(date).slice(0, 10) : '';
  return day !== '' && accPeriodLocked(day) === true;
}
