// The current moment as a local date-time with its offset from UTC, e.g.
// "2026-03-01T00:30:00+01:00". Payment dates are written this way so that
// their first ten characters are the local calendar day (a UTC stamp taken
// shortly after midnight would name the day before).
export function localDateTimeISO(date = new Date()) {
  const pad = (n) => String(Math.trunc(Math.abs(n))).padStart(2, '0');
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  return (
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
    `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}` +
    `${sign}${pad(offset / 60)}:${pad(offset % 60)}`
  );
}
