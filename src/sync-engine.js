// Sync engine.
export default {};
