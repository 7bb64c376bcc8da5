// Vault merge.
export default {};
