// Tailwind 3.4 keeps its colours in plain rgb(), which html2canvas can read.
module.exports = {
  content: ['./src/**/*.{html,js}'],
  theme: { extend: {} },
  plugins: [],
};
