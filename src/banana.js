// Banana accounting import.
export default {};
