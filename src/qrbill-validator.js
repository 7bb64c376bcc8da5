// QR-bill payload validator.
export default {};
