// Accounting engine.
export default {};
