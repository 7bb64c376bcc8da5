// Swiss bank directory.
export default {};
