// MCA2 engine.
export default {};
