// Services catalogue.
export default {};
