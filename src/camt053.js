// camt.053 bank statement parser.
export default {};
