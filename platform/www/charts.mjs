// The page's charts, drawn as SVG of its own (no plotting library: a line
// chart with two axes is a few dozen elements, and the geometry is in
// lib/chartgeom.mjs): a sparkline per row, the machine's chart at the top
// (its CPU share and running tasks over the kept answers, and the answer to
// look back at), and the detail panel's chart. Labels are set with
// textContent, never as markup.

import { linePath, sparkPath, niceCeiling, niceTicks, timeTicks, hitTest } from './lib/chartgeom.mjs';
import { formatAxisTime, formatClock, formatCpu, formatSize } from './lib/format.mjs';

const SVG = 'http://www.w3.org/2000/svg';

function svgElement(name, attributes, parent) {
  const e = document.createElementNS(SVG, name);
  for (const key in attributes) e.setAttribute(key, attributes[key]);
  if (parent) parent.appendChild(e);
  return e;
}

function text(parent, x, y, words, anchor) {
  const t = svgElement('text', { x, y, 'text-anchor': anchor || 'start' }, parent);
  t.textContent = words;
  return t;
}

// A row's sparkline: 64 x 18 px, the task's CPU share over the kept
// answers, on the scale that the caller gives every row drawn (`max`, in
// tenths of a percent, full height). Its name says its last and largest
// values, for those who cannot see its line.
const SPARK_W = 64;
const SPARK_H = 18;
export const sparkline = {
  make() {
    const svg = svgElement('svg', {
      viewBox: '0 0 ' + SPARK_W + ' ' + SPARK_H, preserveAspectRatio: 'none', focusable: 'false', role: 'img',
    });
    svgElement('path', { class: 'spark', 'vector-effect': 'non-scaling-stroke' }, svg);
    return svg;
  },
  draw(svg, values, count, max) {
    const d = sparkPath(values, count, SPARK_W, SPARK_H - 1, max);
    const path = svg.firstChild;
    if (path.getAttribute('d') !== d) path.setAttribute('d', d);
    let peak = 0;
    let last = NaN;
    for (let i = 0; i < count; ++i) {
      if (values[i] > peak) peak = values[i];
      if (Number.isFinite(values[i])) last = values[i];
    }
    const name = Number.isFinite(last)
      ? 'CPU history: last ' + formatCpu(last) + ' %, peak ' + formatCpu(peak) + ' % of machine'
      : 'CPU history: none yet';
    if (svg.getAttribute('aria-label') !== name) svg.setAttribute('aria-label', name);
  },
};

// Margins of a chart box: left for the value axis, right for a second one,
// bottom for the time labels.
const MARGIN = { left: 44, right: 40, top: 20, bottom: 20 };

// Draws lines over time into `svg` (emptied first). series: [{ values,
// className, right (on the right axis), format(value) }]. Returns the box
// and the domain, for hit-testing.
function drawLines(svg, width, height, times, gapBefore, series) {
  svg.textContent = '';
  svg.setAttribute('viewBox', '0 0 ' + width + ' ' + height);
  svg.setAttribute('width', String(width));
  svg.setAttribute('height', String(height));
  // The box is as wide as its container when drawn; a fraction of a pixel
  // either way must not change the chart's height, nor the page's layout.
  svg.setAttribute('preserveAspectRatio', 'none');
  const box = { x: MARGIN.left, y: MARGIN.top, width: Math.max(10, width - MARGIN.left - MARGIN.right),
    height: Math.max(10, height - MARGIN.top - MARGIN.bottom) };
  const n = times.length;
  const t1 = n > 0 ? times[n - 1] : Date.now();
  const t0 = n > 1 ? times[0] : t1 - 60000;
  // Each axis starts at 0 and reaches at least its series' floor, so that a
  // quiet machine's line lies low rather than filling the box.
  const tops = [1, 1];
  for (const s of series) {
    const side = s.right ? 1 : 0;
    tops[side] = Math.max(tops[side], s.floor || 1);
    for (let i = 0; i < n; ++i) if (s.values[i] > tops[side]) tops[side] = s.values[i];
  }
  const domains = tops.map((top) => ({ t0, t1, v0: 0, v1: niceCeiling(top) }));

  // The value axes: round values, as grid lines across.
  for (const side of [0, 1]) {
    const s = series.find((x) => !!x.right === (side === 1));
    if (!s) continue;
    const domain = domains[side];
    for (const v of niceTicks(0, domain.v1, 3).ticks) {
      const y = box.y + box.height - (v / domain.v1) * box.height;
      if (side === 0) svgElement('line', { class: 'grid', x1: box.x, x2: box.x + box.width, y1: y, y2: y }, svg);
      text(svg, side === 0 ? box.x - 4 : box.x + box.width + 4, y + 4, s.format(v), side === 0 ? 'end' : 'start');
    }
  }
  // The time axis: labelled at round clock times.
  svgElement('line', { class: 'axis', x1: box.x, x2: box.x + box.width, y1: box.y + box.height, y2: box.y + box.height }, svg);
  const ticks = timeTicks(t0, t1, Math.max(2, Math.floor(box.width / 70)));
  for (const t of ticks.ticks) {
    const x = box.x + ((t - t0) / Math.max(1, t1 - t0)) * box.width;
    svgElement('line', { class: 'axis', x1: x, x2: x, y1: box.y + box.height, y2: box.y + box.height + 4 }, svg);
    text(svg, x, height - 4, formatAxisTime(t, ticks.step), 'middle');
  }
  for (const s of series) {
    const d = linePath(times, s.values, gapBefore, box, domains[s.right ? 1 : 0]);
    svgElement('path', { class: s.className, d, 'stroke-linecap': 'round' }, svg);
  }
  return { box, domain: domains[0] };
}

// A legend at the top of a chart: [{ className, words, short }], left to
// right; the short words where the long ones would not fit `width`.
function legend(svg, keys, width) {
  // About 6 px a character at 11 px: near enough to space the keys.
  const span = (words) => 20 + Math.ceil(words.length * 6.2) + 14;
  const long = keys.reduce((sum, key) => sum + span(key.words), MARGIN.left + 6);
  let x = MARGIN.left + 6;
  for (const { className, words: longWords, short } of keys) {
    const key = { className, words: long > width && short ? short : longWords };
    svgElement('line', { class: key.className, x1: x, x2: x + 16, y1: 8, y2: 8 }, svg);
    text(svg, x + 20, 12, key.words);
    x += span(key.words);
  }
}

function markAt(svg, geometry, time) {
  const { box, domain } = geometry;
  const x = box.x + ((time - domain.t0) / Math.max(1, domain.t1 - domain.t0)) * box.width;
  return svgElement('line', { class: 'mark', x1: x, x2: x, y1: box.y, y2: box.y + box.height }, svg);
}

// The machine's chart: CPU share summed over all threads (left axis, %)
// and the threads running (right axis). A click or the arrow keys pick an answer
// to look back at; End, or the newest answer, is live again.
export class MachineChart {
  constructor(container, onPick) {
    this.container = container;
    this.onPick = onPick;
    this.svg = svgElement('svg', { 'aria-hidden': 'true', focusable: 'false' }, container);
    this.series = null;
    this.geometry = null;
    this.seq = -1;
    container.addEventListener('click', (e) => {
      const i = this.indexAt(e.clientX);
      if (i >= 0) onPick(this.series.seqs[i]);
    });
    container.addEventListener('keydown', (e) => {
      if (!this.series || this.series.seqs.length === 0) return;
      const seqs = this.series.seqs;
      const n = seqs.length;
      let i = this.seq < 0 ? n - 1 : seqs.indexOf(this.seq);
      if (e.key === 'ArrowLeft') i = Math.max(0, i - 1);
      else if (e.key === 'ArrowRight') i = Math.min(n - 1, i + 1);
      else if (e.key === 'Home') i = 0;
      else if (e.key === 'End') i = n - 1;
      else return;
      e.preventDefault();
      onPick(i === n - 1 ? -1 : seqs[i]);
    });
  }

  indexAt(clientX) {
    if (!this.geometry) return -1;
    const rect = this.svg.getBoundingClientRect();
    const scaleX = rect.width > 0 ? this.width / rect.width : 1;
    return hitTest(this.series.times, this.geometry.box, this.geometry.domain, (clientX - rect.left) * scaleX);
  }

  // Draws the kept answers; seq: the answer looked back at, or -1.
  draw(history, seq) {
    this.seq = seq;
    const m = history.machine();
    this.series = m;
    this.width = Math.max(200, Math.floor(this.container.clientWidth || 600));
    const height = this.width < 480 ? 96 : 120;
    this.geometry = drawLines(this.svg, this.width, height, m.times, m.gapBefore, [
      { values: m.cpu, className: 'cpu', format: (v) => formatCpu(v) + '%', floor: 10 },
      { values: m.running, className: 'run', right: true, format: (v) => String(v), floor: 1 },
    ]);
    legend(this.svg, [{ className: 'cpu', words: 'CPU % of machine', short: 'CPU %' },
      { className: 'run', words: 'threads running', short: 'running' }], this.width);
    const n = m.seqs.length;
    const at = seq >= 0 ? m.seqs.indexOf(seq) : -1;
    if (at >= 0) {
      // The answers after the one looked at stay, to be picked, but veiled:
      // the chart's reading ends at the moment shown.
      const mark = markAt(this.svg, this.geometry, m.times[at]);
      const x = Number(mark.getAttribute('x1'));
      const { box } = this.geometry;
      svgElement('rect', { class: 'after', x, y: box.y, width: Math.max(0, box.x + box.width - x), height: box.height },
        this.svg);
    }
    this.container.setAttribute('aria-valuemax', String(Math.max(0, n - 1)));
    this.container.setAttribute('aria-valuenow', String(at >= 0 ? at : Math.max(0, n - 1)));
    const values = (i) => 'CPU ' + formatCpu(m.cpu[i]) + ' % of the machine, ' + m.running[i] + ' threads running';
    const past = at >= 0 ? 'the past at ' + formatClock(new Date(m.times[at])) + ', ' + values(at) : '';
    this.container.setAttribute('aria-valuetext', at >= 0 ? past : 'live' + (n > 0 ? ', ' + values(n - 1) : ''));
    // The name carries the span and the values too: Chromium's
    // accessibility tree leaves a slider's aria-valuetext out.
    this.container.setAttribute('aria-label', 'The machine over the last ' + n + ' answers' +
      (n > 0 ? ' from ' + formatClock(new Date(m.times[0])) + ': now ' + values(n - 1) : '') +
      (at >= 0 ? '; looking back at ' + past : '') +
      '. Left and right arrows look back at an answer, End is live.');
  }
}

// The detail panel's chart: a task's or a group's CPU share (left axis) and
// RSS (right axis) over the kept answers, in two styles of their own (not
// those of the machine's chart, where a dashed green line is the threads
// running). The pointer or the arrow keys pick an answer, whose values
// `onPick(i)` shows; -1: none.
export class SeriesChart {
  constructor(container, onPick) {
    this.container = container;
    this.onPick = onPick;
    this.svg = svgElement('svg', { 'aria-hidden': 'true', focusable: 'false' }, container);
    this.data = null;
    this.mark = null;
    this.at = -1;
    container.addEventListener('pointermove', (e) => {
      if (!this.data) return;
      const rect = this.svg.getBoundingClientRect();
      const scaleX = rect.width > 0 ? this.width / rect.width : 1;
      const i = hitTest(this.data.times, this.geometry.box, this.geometry.domain, (e.clientX - rect.left) * scaleX);
      if (i >= 0) this.pick(i);
    });
    container.addEventListener('pointerleave', () => this.pick(-1));
    container.addEventListener('blur', () => this.pick(-1));
    container.addEventListener('keydown', (e) => {
      if (!this.data || this.data.times.length === 0) return;
      const n = this.data.times.length;
      const from = this.at < 0 ? n : this.at;
      let i;
      if (e.key === 'ArrowLeft') i = Math.max(0, from - 1);
      else if (e.key === 'ArrowRight') i = Math.min(n - 1, from + 1);
      else if (e.key === 'Home') i = 0;
      else if (e.key === 'End') i = n - 1;
      else return;
      e.preventDefault();
      this.pick(i);
    });
  }

  pick(i) {
    if (this.mark) this.mark.remove();
    this.mark = null;
    this.at = i;
    if (i >= 0 && this.data) this.mark = markAt(this.svg, this.geometry, this.data.times[i]);
    this.onPick(i);
  }

  // data: { times, gapBefore, cpu, mem } (cpu tenths, mem KiB); name: what
  // the series are of, for the chart's accessible name.
  draw(data, name) {
    this.data = data;
    this.mark = null;
    this.at = -1;
    this.width = Math.max(200, Math.floor(this.container.clientWidth || 320));
    const mib = new Float64Array(data.mem.length);
    for (let i = 0; i < mib.length; ++i) mib[i] = data.mem[i] / 1024;
    this.geometry = drawLines(this.svg, this.width, 150, data.times, data.gapBefore, [
      { values: data.cpu, className: 'cpu', format: (v) => formatCpu(v) + '%', floor: 10 },
      { values: mib, className: 'rss', right: true, format: (v) => v + ' MiB', floor: 1 },
    ]);
    legend(this.svg, [{ className: 'cpu', words: 'CPU % of machine', short: 'CPU %' },
      { className: 'rss', words: 'RSS (MiB)' }], this.width);
    const n = data.times.length;
    let last = -1;
    for (let i = n - 1; i >= 0 && last < 0; --i) if (Number.isFinite(data.cpu[i])) last = i;
    this.container.setAttribute('aria-label', 'CPU share and RSS of ' + name + ' over the last ' + n + ' answers' +
      (last >= 0 ? ': last CPU ' + formatCpu(data.cpu[last]) + ' % of the machine, RSS ' + formatSize(data.mem[last]) : '') +
      '. Left and right arrows read the values of an answer.');
  }
}
