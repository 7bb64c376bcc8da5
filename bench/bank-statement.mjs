// A camt.053 statement for the open invoices of a vault, as a bank sends
// it: `credits` incoming payments and a debit every tenth entry. The
// credits name their invoices as payers do: a QR reference (four in ten),
// a creditor reference, the creditor reference in the free text, the
// amount alone with the payer's name, a part payment under the invoice's
// QR reference, and payments that name no invoice. `open` holds the
// matcher's candidates (camtCandidates): number, reference, scorReference,
// amount, currency, issueDate, payerName.
//
// Self-contained, so that its source can run in the page too:
// `(${statementXml})(open, credits)`.
export function statementXml(open, credits) {
  const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const out = [];
  let n = 0;
  const entry = (amount, dir, date, inner) => {
    n += 1;
    out.push(`<Ntry><Amt Ccy="CHF">${amount.toFixed(2)}</Amt><CdtDbtInd>${dir}</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts>`
      + `<BookgDt><Dt>${date}</Dt></BookgDt><ValDt><Dt>${date}</Dt></ValDt><AcctSvcrRef>B-${n}</AcctSvcrRef>${inner}</Ntry>`);
  };
  const detail = (name, rmt) => `<NtryDtls><TxDtls><Refs><AcctSvcrRef>T-${n}</AcctSvcrRef></Refs>`
    + `<RltdPties><Dbtr><Pty><Nm>${esc(name)}</Nm></Pty></Dbtr><DbtrAcct><Id><IBAN>CH5604835012345678009</IBAN></Id></DbtrAcct></RltdPties>`
    + `<RmtInf>${rmt}</RmtInf></TxDtls></NtryDtls>`;
  const strd = (ref) => `<Strd><CdtrRefInf><Ref>${ref}</Ref></CdtrRefInf></Strd>`;
  const list = open.filter((c) => typeof c.amount === 'number' && c.amount > 0);
  for (let i = 0; i < credits; i++) {
    const c = list[(i * 7919) % list.length];
    const date = /^\d{4}-\d{2}-\d{2}$/.test(c.dueDate || '') ? c.dueDate : '2026-03-15';
    switch (i % 10) {
      case 0: case 1: case 2: case 3:
        entry(c.amount, 'CRDT', date, detail(c.payerName, strd(c.reference)));
        break;
      case 4:
        entry(c.amount, 'CRDT', date, detail(c.payerName, strd(c.scorReference)));
        break;
      case 5:
        entry(c.amount, 'CRDT', date, detail(c.payerName, `<Ustrd>Fattura ${esc(c.number)} rif. ${c.scorReference}</Ustrd>`));
        break;
      case 6: case 7:
        entry(c.amount, 'CRDT', date, detail(c.payerName, `<Ustrd>Pagamento fattura, grazie</Ustrd>`));
        break;
      case 8:
        entry(Math.max(1, Math.round(c.amount * 50) / 100), 'CRDT', date, detail(c.payerName, strd(c.reference)));
        break;
      default:
        entry(13.37 + i, 'CRDT', date, detail(`Sconosciuto ${i}`, '<Ustrd>Rimborso</Ustrd>'));
    }
    if (i % 9 === 8) entry(42 + (i % 17), 'DBIT', date, `<AddtlNtryInf>Addebito ${i}</AddtlNtryInf>`);
  }
  return `<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.08"><BkToCstmrStmt>
<GrpHdr><MsgId>BENCH</MsgId><CreDtTm>2026-04-01T06:00:00</CreDtTm></GrpHdr>
<Stmt><Id>BENCH-1</Id><FrToDt><FrDtTm>2025-01-01T00:00:00</FrDtTm><ToDtTm>2026-03-31T23:59:59</ToDtTm></FrToDt>
<Acct><Id><IBAN>CH9300762011623852957</IBAN></Id><Ccy>CHF</Ccy><Ownr><Nm>Studio Bernasconi Sagl</Nm></Ownr></Acct>
<Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp><Amt Ccy="CHF">1000.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><Dt><Dt>2026-03-31</Dt></Dt></Bal>
${out.join('\n')}
</Stmt></BkToCstmrStmt></Document>`;
}
