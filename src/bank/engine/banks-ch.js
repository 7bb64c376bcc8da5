// Swiss bank directory: names the bank behind a Swiss or Liechtenstein IBAN
// from the institution id (IID) it carries.
//
// BANKS maps each IID of the SIX bank master, the QR-IIDs of QR-IBANs
// (30000 to 31999) included, to [bank name, BIC]. The BIC is the one of the
// bank's head office, the BIC banks publish to their customers, and empty
// text where the list has none. The build generates the table from
// data/banks-ch.csv in place of the marker below; never edit it by hand.

const BANKS = {/* @BANKS@ */};
for (const iid of Object.keys(BANKS)) Object.freeze(BANKS[iid]);
Object.freeze(BANKS);

const BANKS_COUNT = Object.keys(BANKS).length;

// CH or LI, two check digits, 17 digits or capitals; the check digits are
// not verified here.
const IBAN_SHAPE = /^(CH|LI)\d{2}[0-9A-Z]{17}$/;

// The BankDirectoryEntry {iid, name, bic} of an account, or null: for a
// text that is not a Swiss or Liechtenstein IBAN (blanks and case do not
// matter), and for an IID without a row. The IID is characters 5 to 9 as
// a decimal number, "00762" being 762; an IID holding a letter names no
// bank.
function bankFromIban(iban) {
  if (iban === null || iban === undefined) return null;
  const text = String(iban).replace(/\s+/g, '').toUpperCase();
  if (!IBAN_SHAPE.test(text)) return null;
  const digits = text.slice(4, 9);
  if (!/^\d{5}$/.test(digits)) return null;
  const iid = Number(digits);
  if (!Object.prototype.hasOwnProperty.call(BANKS, iid)) return null;
  const [name, bic] = BANKS[iid];
  return { iid, name, bic: bic || '' };
}

// The number of rows of BANKS.
function banksCount() {
  return BANKS_COUNT;
}

export { BANKS, bankFromIban, banksCount };
export default { BANKS, bankFromIban, banksCount };
