// MCA2 chart of accounts.
export default {};
