// bexio import.
export default {};
