// The catalogue's import and export: the column mapping, the readers of
// prices, VAT rates and units as spreadsheets write them, the preview and
// apply of an import, and the catalogue CSV.
import { createService } from './services.js';

export default {};
void createService;
