// The countries the program knows by code and by name: the address forms'
// country select offers some of them, and the imports read a country name
// as its code. The main script's modules and the module files (the Banana
// reader) import it from here. The file imports nothing and holds no state.

// Each country with the names a file or an address may give it (lower case,
// accents stripped); `offered` marks the codes of the country select, which
// lists them in this order.
export const COUNTRY_TABLE = Object.freeze(
  [
    { code: 'CH', offered: true, names: ['switzerland', 'svizzera', 'schweiz', 'suisse', 'suiza'] },
    { code: 'IT', offered: true, names: ['italy', 'italia', 'italien', 'italie'] },
    { code: 'DE', offered: true, names: ['germany', 'deutschland', 'germania', 'allemagne', 'alemania'] },
    { code: 'FR', offered: true, names: ['france', 'francia', 'frankreich'] },
    { code: 'LI', offered: true, names: ['liechtenstein'] },
    { code: 'AT', offered: false, names: ['austria', 'osterreich', 'oesterreich', 'autriche'] },
    { code: 'ES', offered: false, names: ['spain', 'spagna', 'spanien', 'espagne', 'espana'] },
    { code: 'PT', offered: false, names: ['portugal', 'portogallo'] },
    { code: 'GB', offered: false, names: ['united kingdom', 'great britain', 'regno unito'] },
    { code: 'US', offered: false, names: ['united states', 'usa', 'stati uniti'] },
  ].map((c) => Object.freeze({ ...c, names: Object.freeze(c.names) })),
);

// The code of a country name of the table, whatever its case, accents and
// surrounding blanks; null for any other text.
export function countryCodeOfName(text) {
  const key = String(text)
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .trim();
  const country = COUNTRY_TABLE.find((c) => c.names.includes(key));
  return country ? country.code : null;
}
