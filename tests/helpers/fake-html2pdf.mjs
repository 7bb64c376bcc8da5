// A stand-in for html2pdf in jsdom, which has no layout and no canvas: the
// body capture yields a PDF of `pages` pages, or the whole job fails. With
// `canvases`, captures also yield canvas sizes, as an A4 body and a payment
// part 110 mm high, so that documents with a payment part go through.
export function fakeHtml2pdf({ fail = false, pages = 1, canvases = false } = {}) {
  const calls = [];
  const lib = () => {
    const job = { opts: null, src: null };
    calls.push(job);
    const w = {
      set(o) { job.opts = o; return w; },
      from(s) { job.src = s; return w; },
      toContainer() { return w; },
      then() { return w; },
      toPdf() { return w; },
      toCanvas() { return w; },
      get(what) {
        if (fail) return Promise.reject(new Error('canvas tainted'));
        if (what === 'pdf') {
          return Promise.resolve({
            internal: { getNumberOfPages: () => pages },
            setPage() {}, setFont() {}, setFontSize() {}, setTextColor() {}, text() {}, addPage() {}, addImage() {},
            setFillColor() {}, rect() {},
            output: () => new Blob(['%PDF-1.3 fake'], { type: 'application/pdf' }),
          });
        }
        if (what === 'canvas' && canvases) {
          const slip = job.opts && job.opts.margin === 0;
          return Promise.resolve({ width: 1588, height: slip ? 832 : 1200, toDataURL: () => 'data:image/jpeg;base64,' });
        }
        return Promise.resolve(null);
      },
    };
    return w;
  };
  lib.calls = calls;
  return lib;
}
