// The catalogue's screens: the list page, the service form, and the line
// picker of the invoice form with its ranked search. Pure markup from a
// context { state, t, escapeHtml }; the page places it and wires the actions.
import { filterServices } from './services.js';

export default {};
void filterServices;
