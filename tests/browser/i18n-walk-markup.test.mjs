// A client named as markup on every screen that names it (the walk is in
// i18n-walk.mjs).
import { walkTests } from './i18n-walk.mjs';

walkTests({ markup: true });
