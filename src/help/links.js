// The addresses the program links to: the product site and its questions
// page, the maker's site and the support mailbox. Kept here alone.
export const TARNEL_LINKS = Object.freeze({
  product: 'https://tarnel.brumhollow.ch',
  faq: 'https://tarnel.brumhollow.ch/faq',
  maker: 'https://brumhollow.ch',
  supportEmail: 'support@brumhollow.ch',
});
