// Every screen of the page in this language (the walk is in i18n-walk.mjs).
import { walkTests } from './i18n-walk.mjs';

walkTests({ langs: ['de'] });
