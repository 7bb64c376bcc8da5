// The statistics view (view `stats`): the year's net revenue, its
// composition, four metric cards, the trend chart by week, month or year
// with its tooltip, and the top clients. Everything is recomputed on each
// draw from the documents of the vault; nothing is stored.

import { attr, escapeHtml, fmtMoney, todayISO } from '../core/helpers.js';
import { state } from '../core/state.js';
import { lucide } from '../shell/brand.js';
import { t } from '../shell/i18n.js';
import { emptyState, render, shell } from '../shell/render.js';
import { computeAccountingData } from '../books/vat-return.js';
import { backupBanner } from '../backup/backup-tab.js';
import { computeStatsFigures, statsAverage, statsChangeText, statsGrid, statsPeriods, statsScaleTop } from './stats-figures.js';

const _STATS_GREEN = '#1f7a3a';
const _STATS_TIP_SEP = '|||';

export function _statsGran() {
  return state._statsGran === 'week' || state._statsGran === 'year' ? state._statsGran : 'month';
}

export function setStatsGran(g) {
  state._statsGran = g === 'week' || g === 'year' ? g : 'month';
  render();
}

// The VAT to declare for the year from the books, when they can tell.
function _statsBooksVat(year) {
  const data = computeAccountingData(year, 0);
  return data ? data.totalVAT : null;
}

const _statsMoney = (v) => fmtMoney(v);

function _statsCount(n) {
  return `${n} ${t(n === 1 ? 'stats.invoice_singular' : 'stats.invoice_plural')}`;
}

function _statsPct(part, whole) {
  return whole > 0 ? Math.round((part / whole) * 100) : 0;
}

// The change arrow; `light` for the dark headline card.
function _statsChangeHtml(change, light) {
  const shown = statsChangeText(change);
  if (!shown) return '';
  const colour = shown.dir === 'flat' ? '' : shown.dir === 'up' ? (light ? '#7eda9b' : _STATS_GREEN) : light ? '#ff8b8b' : 'var(--red-deep)';
  const cls = shown.dir === 'flat' ? ' stats-change-flat' : '';
  return `<span class="stats-change${cls}"${colour ? ` style="color:${colour}"` : ''}>${escapeHtml(shown.text)}</span>`;
}

function _statsHeadline(f) {
  const vs =
    f.yearChange === null
      ? ''
      : `<div class="stats-head-vs">vs ${f.lastYear}: ${escapeHtml(_statsMoney(f.lastNet))} ${_statsChangeHtml(f.yearChange, true)}</div>`;
  const cn = f.creditTotal > 0 ? ` <span class="stats-head-cn">−${escapeHtml(_statsMoney(f.creditTotal))}</span>` : '';
  return `<div class="stats-head card">
<div class="stats-head-main"><div class="stats-head-label">${escapeHtml(t('stats.revenue_paid'))}</div>
<div class="stats-head-value font-serif tabular" data-stats="net">${escapeHtml(_statsMoney(f.net))}</div>${vs}</div>
<div class="stats-head-side">
<div><div class="stats-head-label">${escapeHtml(t('stats.invoice_count'))}</div><div class="stats-head-num tabular">${f.paidCount} / ${f.yearCount}</div></div>
<div><div class="stats-head-label">${escapeHtml(t('stats.cn_count'))}</div><div class="stats-head-num tabular">${f.creditCount}${cn}</div></div>
</div></div>`;
}

function _statsMix(f) {
  const openOnly = Math.max(0, f.mixOpen - f.mixOverdue);
  const whole = f.collected + openOnly + f.mixOverdue;
  if (!(whole > 0)) return '';
  const parts = [
    { key: 'stats.legend_paid', value: f.collected, colour: _STATS_GREEN },
    { key: 'stats.legend_open', value: openOnly, colour: 'var(--amber)' },
    { key: 'stats.legend_overdue', value: f.mixOverdue, colour: 'var(--red-deep)' },
  ];
  const bar = parts
    .filter((p) => p.value > 0)
    .map((p) => `<div class="stats-mix-seg" style="flex:${p.value} 1 0;background:${p.colour}"></div>`)
    .join('');
  const legends = parts
    .map(
      (p) =>
        `<div class="stats-mix-legend"><span class="stats-swatch" style="background:${p.colour}"></span>` +
        `<span>${escapeHtml(t(p.key))}</span><span class="tabular">${escapeHtml(_statsMoney(p.value))}</span>` +
        `<span class="stats-mute tabular">${_statsPct(p.value, whole)}%</span></div>`,
    )
    .join('');
  return `<div class="stats-mix card"><div class="stats-card-title">${escapeHtml(t('stats.year_mix'))}</div>
<p class="stats-hint">${escapeHtml(t('stats.year_mix_hint'))}</p>
<div class="stats-mix-bar">${bar}</div><div class="stats-mix-legends">${legends}</div></div>`;
}

function _statsMetric(label, value, colour, line, icon) {
  return (
    `<div class="stats-metric card" style="border-top-color:${colour}">` +
    `<span class="stats-metric-icon">${lucide(icon, 18)}</span>` +
    `<div class="stats-metric-label">${escapeHtml(t(label))}</div>` +
    `<div class="stats-metric-value font-serif tabular" style="color:${colour}">${escapeHtml(value)}</div>` +
    `<div class="stats-metric-line">${escapeHtml(line)}</div></div>`
  );
}

function _statsMetrics(f) {
  const mute = 'var(--ink-mute)';
  return `<div class="stats-metrics">${[
    _statsMetric('stats.outstanding', _statsMoney(f.openTotal), f.openTotal > 0 ? 'var(--amber)' : mute, _statsCount(f.openCount), 'clock'),
    _statsMetric(
      'stats.overdue_amount',
      _statsMoney(f.overdueTotal),
      f.overdueTotal > 0 ? 'var(--red-deep)' : mute,
      f.overdueCount ? _statsCount(f.overdueCount) : '—',
      'alertTriangle',
    ),
    _statsMetric('stats.vat_collected', _statsMoney(f.vat), f.vat > 0 ? '#475569' : mute, `${f.year} · ${t('stats.vat_to_declare_hint')}`, 'percent'),
    _statsMetric('stats.avg_invoice', _statsMoney(f.average), mute, t('stats.all_time'), 'trendingUp'),
  ].join('')}</div>${_statsForeignHtml(f)}`;
}

// Documents in another currency than the profile's, a line per currency:
// what came in this year and what is still open, in that currency.
function _statsForeignHtml(f) {
  if (!f.foreign || !f.foreign.length) return '';
  const lines = f.foreign.map(
    (x) =>
      `<div data-stats="foreign">${escapeHtml(t('stats.fx_line', { currency: x.currency, collected: fmtMoney(x.collected, x.currency), open: fmtMoney(x.open, x.currency) }))}</div>`,
  );
  return `<div class="stats-foreign stats-mute">${lines.join('')}</div>`;
}

// The text of a column's tooltip, its lines joined by the separator.
function _statsTipText(p) {
  const lines = [`${p.label} ${p.year} — ${_statsMoney(p.total)}`];
  if (p.paid > 0) lines.push(`${t('stats.legend_paid')}: ${_statsMoney(p.paid)}`);
  if (p.open > 0) lines.push(`${t('stats.legend_open')}: ${_statsMoney(p.open)}`);
  if (p.overdue > 0) lines.push(`${t('stats.legend_overdue')}: ${_statsMoney(p.overdue)}`);
  if (p.credit > 0) lines.push(`${t('stats.legend_cn')}: −${_statsMoney(p.credit)}`);
  return lines.join(_STATS_TIP_SEP);
}

const _statsNum = (v) => String(Math.round(v * 100) / 100);

// The chart as a vector image of 720 × 240 units.
function statsChartSvg(periods) {
  const hasCredit = periods.some((p) => p.credit > 0);
  const band = hasCredit ? 18 : 0;
  const left = 40;
  const top = 12;
  const innerH = 240 - 12 - 32 - band;
  const innerW = 668;
  const base = top + innerH;
  const slot = innerW / periods.length;
  const barW = slot * 0.7;
  const scale = statsScaleTop(periods);
  const maxCredit = Math.max(0, ...periods.map((p) => p.credit));
  const y = (v) => base - (Math.min(v, scale) / scale) * innerH;
  let out = `<svg class="stats-chart" viewBox="0 0 720 240" preserveAspectRatio="none" role="img" aria-label="${attr(t('stats.section'))}">`;
  for (const [i, g] of statsGrid(scale).entries()) {
    const gy = y(g.value);
    const solid = i === 0 || i === 4;
    out += `<line x1="${left}" x2="${left + innerW}" y1="${_statsNum(gy)}" y2="${_statsNum(gy)}" stroke="var(--line)" stroke-width="${solid ? 1 : 0.5}"${solid ? '' : ' stroke-dasharray="2,3"'}/>`;
    out += `<text class="stats-grid-label" x="${left - 6}" y="${_statsNum(gy + 3)}" text-anchor="end">${escapeHtml(g.label)}</text>`;
  }
  const avg = statsAverage(periods);
  if (avg > 0) {
    const ay = y(avg);
    out += `<line class="stats-avg" x1="${left}" x2="${left + innerW}" y1="${_statsNum(ay)}" y2="${_statsNum(ay)}" stroke="var(--ink-soft)" stroke-width="1" stroke-dasharray="5,4" opacity="0.7"/>`;
    out += `<text class="stats-avg-label" x="${left + 2}" y="${_statsNum(ay - 4)}">Ø ${escapeHtml(_statsMoney(avg))}</text>`;
  }
  periods.forEach((p, i) => {
    const cx = left + slot * i + slot / 2;
    const x = cx - barW / 2;
    if (p.current) {
      out += `<rect x="${_statsNum(cx - slot * 0.45)}" y="${top}" width="${_statsNum(slot * 0.9)}" height="${innerH}" fill="var(--ink)" opacity="0.045"/>`;
    }
    out += `<g class="stats-col" data-tip="${attr(_statsTipText(p))}" onmouseenter="showStatsTip(event)" onmousemove="moveStatsTip(event)" onmouseleave="hideStatsTip()"${p.total === 0 ? ' opacity="0.15"' : ''}>`;
    out += `<rect x="${_statsNum(x)}" y="${top}" width="${_statsNum(barW)}" height="${innerH}" fill="transparent"/>`;
    let yTop = base;
    if (p.total === 0) {
      out += `<rect x="${_statsNum(x)}" y="${_statsNum(base - 1.5)}" width="${_statsNum(barW)}" height="1.5" fill="var(--ink-mute)"/>`;
    } else {
      for (const [key, colour] of [
        ['paid', _STATS_GREEN],
        ['open', 'var(--amber)'],
        ['overdue', 'var(--red-deep)'],
      ]) {
        if (!(p[key] > 0)) continue;
        const h = Math.max(1, (Math.min(p[key], scale) / scale) * innerH);
        yTop -= h;
        out += `<rect class="stats-seg" x="${_statsNum(x)}" y="${_statsNum(yTop)}" width="${_statsNum(barW)}" height="${_statsNum(h)}" rx="1.5" fill="${colour}"/>`;
      }
    }
    out += '</g>';
    if (p.credit > 0 && band) {
      const h = Math.max(1, (p.credit / maxCredit) * 16);
      out +=
        `<rect x="${_statsNum(x)}" y="${base + 2}" width="${_statsNum(barW)}" height="${_statsNum(h)}" fill="#6b7280" opacity="0.55">` +
        `<title>${escapeHtml(`${p.label} ${p.year} — ${t('stats.legend_cn')}: −${_statsMoney(p.credit)}`)}</title></rect>`;
    }
    if (p.current && p.total > 0) {
      const ty = Math.min(base - 14, yTop - 5);
      out += `<text class="stats-bar-total" x="${_statsNum(cx)}" y="${_statsNum(Math.max(9, ty))}" text-anchor="middle">${escapeHtml(_statsMoney(p.total))}</text>`;
    }
    out += `<text class="stats-period${p.current ? ' stats-period-now' : ''}" x="${_statsNum(cx)}" y="230" text-anchor="middle">${escapeHtml(p.label)}</text>`;
  });
  return out + '</svg>';
}

function _statsLegend(periods) {
  const items = [
    ['stats.legend_paid', _STATS_GREEN],
    ['stats.legend_open', 'var(--amber)'],
    ['stats.legend_overdue', 'var(--red-deep)'],
  ];
  if (periods.some((p) => p.credit > 0)) items.push(['stats.legend_cn', '#6b7280']);
  return (
    `<div class="stats-legend"><div class="stats-legend-items">${items.map(([k, c]) => `<span class="stats-legend-item"><span class="stats-swatch stats-swatch-12" style="background:${c}"></span>${escapeHtml(t(k))}</span>`).join('')}</div>` +
    `<span class="stats-hint">${escapeHtml(t('stats.chart_hint'))}</span></div>`
  );
}

function _statsMonthFooter(f, periods) {
  let best = null;
  for (const p of periods) if (p.total > 0 && (!best || p.total > best.total)) best = p;
  const col = (label, value, sub) =>
    `<div class="stats-foot-col"><div class="stats-metric-label">${escapeHtml(t(label))}</div>` +
    `<div class="stats-foot-value font-serif tabular">${value}</div><div class="stats-metric-line">${sub}</div></div>`;
  return `<div class="stats-foot">${col(
    'stats.this_month',
    escapeHtml(_statsMoney(f.thisMonth.sum)),
    `${escapeHtml(_statsCount(f.thisMonth.count))} ${_statsChangeHtml(f.monthChange, false)}`,
  )}${col(
    'stats.last_month',
    escapeHtml(_statsMoney(f.lastMonth.sum)),
    escapeHtml(_statsCount(f.lastMonth.count)),
  )}${col('stats.best_month', best ? escapeHtml(_statsMoney(best.total)) : '—', best ? escapeHtml(`${best.label} ${best.year}`) : '')}</div>`;
}

function _statsTopClients(f) {
  if (!f.topClients.length) return '';
  const first = f.topClients[0].sum;
  const rows = f.topClients
    .map((r, i) => {
      // Bars are measured against the first client; when its credit notes
      // outweigh its payments there is nothing to measure against.
      const width = first > 0 ? Math.max(0, Math.min(100, (r.sum / first) * 100)) : 0;
      const city = r.client.city ? ` <span class="stats-mute">· ${escapeHtml(r.client.city)}</span>` : '';
      const share = f.net > 0 ? ` <span class="stats-mute tabular">${_statsPct(r.sum, f.net)}%</span>` : '';
      return (
        `<button type="button" class="stats-client" onclick="openClient(${attr(JSON.stringify(r.client.id))})">` +
        `<div class="stats-client-row"><span class="stats-client-rank tabular">${i + 1}</span><span class="stats-client-name">${escapeHtml(r.client.name || '')}${city}</span>` +
        `<span class="stats-client-sum tabular">${escapeHtml(_statsMoney(r.sum))}${share}</span></div>` +
        `<div class="stats-client-bar"><div style="width:${_statsNum(width)}%"></div></div></button>`
      );
    })
    .join('');
  return `<div class="stats-top card"><div class="stats-card-title">${escapeHtml(t('stats.top_clients'))}</div>${rows}</div>`;
}

export function renderStatsView() {
  const today = todayISO();
  const f = computeStatsFigures(state.invoices, state.clients, today, _statsBooksVat);
  const banner = backupBanner() || '';
  const head = (year) =>
    `<div class="stats-eyebrow">${escapeHtml(t('nav.stats'))}${year ? ` · ${year}` : ''}</div>` +
    `<h1 class="stats-title font-serif">${escapeHtml(t('stats.section'))}</h1>`;
  if (!f.hasDocuments) {
    const cta = `<button type="button" class="btn btn-ink" onclick="newInvoice()">＋ ${escapeHtml(t('invoice.new'))}</button>`;
    return shell(`${banner}<div class="stats-page">${head('')}${emptyState(t('stats.no_data'), '', cta)}</div>`);
  }
  const gran = _statsGran();
  const periods = statsPeriods(gran, state.invoices, today);
  const titles = {
    week: ['stats.trend_title_week', 'stats.trend_week'],
    month: ['stats.monthly_trend', 'stats.last_12_months'],
    year: ['stats.trend_title_year', 'stats.trend_year'],
  }[gran];
  const toggles = [
    ['week', 'stats.gran_week'],
    ['month', 'stats.gran_month'],
    ['year', 'stats.gran_year'],
  ]
    .map(
      ([g, k]) =>
        `<button type="button" class="stats-gran${g === gran ? ' stats-gran-on' : ''}" aria-pressed="${g === gran}" onclick="setStatsGran('${g}')">${escapeHtml(t(k))}</button>`,
    )
    .join('');
  return shell(`${banner}<div class="stats-page">${head(f.year)}${_statsHeadline(f)}${_statsMix(f)}${_statsMetrics(f)}
<div class="stats-trend-head"><div><span class="stats-card-title">${escapeHtml(t(titles[0]))}</span> <span class="stats-hint">${escapeHtml(t(titles[1]))}</span></div><div class="stats-grans">${toggles}</div></div>
<div class="stats-chart-card card">${statsChartSvg(periods)}${_statsLegend(periods)}${gran === 'month' ? _statsMonthFooter(f, periods) : ''}<div id="stats-tooltip" class="stats-tooltip" hidden></div></div>
${_statsTopClients(f)}</div>`);
}

// ---- tooltip: filled and moved in place, never through a render

export function showStatsTip(event) {
  const tip = document.getElementById('stats-tooltip');
  const col = event && event.currentTarget;
  if (!tip || !col) return;
  const lines = String(col.getAttribute('data-tip') || '').split(_STATS_TIP_SEP);
  tip.textContent = '';
  lines.forEach((line, i) => {
    const div = document.createElement('div');
    div.textContent = line;
    if (i === 0) div.className = 'stats-tooltip-first';
    tip.appendChild(div);
  });
  tip.hidden = false;
  moveStatsTip(event);
}

export function moveStatsTip(event) {
  const tip = document.getElementById('stats-tooltip');
  if (!tip || tip.hidden || !event) return;
  const w = tip.offsetWidth || 200;
  const h = tip.offsetHeight || 80;
  let x = event.clientX + 14;
  if (x + w + 12 > window.innerWidth) x = event.clientX - 14 - w;
  let y = event.clientY - 14;
  y = Math.max(8, Math.min(y, window.innerHeight - 8 - h));
  tip.style.left = `${Math.round(x)}px`;
  tip.style.top = `${Math.round(y)}px`;
}

export function hideStatsTip() {
  const tip = document.getElementById('stats-tooltip');
  if (tip) tip.hidden = true;
}
