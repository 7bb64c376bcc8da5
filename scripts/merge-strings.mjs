#!/usr/bin/env node
// Merges string fragments ({it: {...}, en: {...}, de, fr, es}) into the five
// string tables, keeping each table sorted by key. A fragment must give a
// text in every language for each of its keys.
//
//   node scripts/merge-strings.mjs FRAGMENT.json [...]
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { LANGS, readStringTables } from './page-tables.mjs';
import { ROOT } from './build-page.mjs';

const tables = readStringTables();
for (const file of process.argv.slice(2)) {
  const frag = JSON.parse(readFileSync(file, 'utf8'));
  const keys = new Set(LANGS.flatMap((l) => Object.keys(frag[l] || {})));
  for (const key of keys) {
    for (const lang of LANGS) {
      const v = frag[lang] && frag[lang][key];
      if (v === undefined || v === '') throw new Error(`${file}: ${key} has no ${lang} text`);
      tables[lang][key] = v;
    }
  }
  console.log(`${file}: ${keys.size} keys`);
}
for (const lang of LANGS) {
  const sorted = Object.fromEntries(Object.keys(tables[lang]).sort().map((k) => [k, tables[lang][k]]));
  writeFileSync(join(ROOT, 'src/i18n', `${lang}.json`), JSON.stringify(sorted, null, 2) + '\n');
}
