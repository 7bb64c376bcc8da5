import { registerFeature } from '../core/features.js';
import { buildBilancioDocumentHTML, buildCEDocumentHTML, exportBilancioPDF, exportCEPDF } from './acc-documents.js';

// The accounting documents: the balance sheet and the income statement,
// built here and in the print-preview window, and their PDF exports.
registerFeature({
  id: 'accounting',
  api: { buildCEDocumentHTML, buildBilancioDocumentHTML, exportBilancioPDF, exportCEPDF },
});
