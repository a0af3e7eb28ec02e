// Chart geometry, free of any drawing: values scaled into a box, lines as
// SVG path data broken at gaps, axis ticks at round values and times, and
// the answer nearest to a pointer.
//
// A box is { x, y, width, height } in pixels, y growing downwards; a domain
// is { t0, t1, v0, v1 }: times (ms) across, values upwards.
//
// Exports:
//   scale(value, d0, d1, r0, r1)     value from [d0, d1] to [r0, r1] (r0 when the domain is empty)
//   segments(times, values, gapBefore, box, domain)  the line's runs of points, [[x, y], ...] each
//   pathData(segments)               SVG path data: one 'M' per run, a lone point as a dot
//   linePath(times, values, gapBefore, box, domain)  pathData(segments(...))
//   sparkPath(values, count, width, height, max)     a row's sparkline over answer indices
//   niceTicks(min, max, count)       { step, ticks }: about count round values within [min, max]
//   niceCeiling(max, count)          the top of an axis from 0 that holds max on a tick
//   timeTicks(t0, t1, count)         { step, ticks }: at most count+1 times at round local clock times
//   nearestIndex(times, t)           the index of the time nearest t (times ascending), -1 if none
//   hitTest(times, box, domain, x)   the index of the answer nearest the pointer's x, -1 if none

export function scale(value, d0, d1, r0, r1) {
  if (d1 === d0) return r0;
  return r0 + ((value - d0) / (d1 - d0)) * (r1 - r0);
}

// One decimal is finer than a device pixel and keeps the path text short.
const round1 = (v) => Math.round(v * 10) / 10;

// A value that is not a finite number (no answer for this task, say) and a
// recorded gap before an answer both end the run: the line is never drawn
// across time the page did not see.
export function segments(times, values, gapBefore, box, domain) {
  const runs = [];
  let run = null;
  const n = Math.min(times.length, values.length);
  for (let i = 0; i < n; ++i) {
    const v = values[i];
    const t = times[i];
    if (!Number.isFinite(v) || !Number.isFinite(t)) {
      run = null;
      continue;
    }
    if (run === null || (gapBefore && gapBefore[i])) {
      run = [];
      runs.push(run);
    }
    const x = round1(scale(t, domain.t0, domain.t1, box.x, box.x + box.width));
    const y = round1(scale(v, domain.v0, domain.v1, box.y + box.height, box.y));
    run.push([x, y]);
  }
  return runs;
}

// A run of one point is a zero-length line: with round line caps it shows
// as a dot, where a polyline would show nothing.
export function pathData(runs) {
  let d = '';
  for (const run of runs) {
    if (run.length === 0) continue;
    d += (d === '' ? '' : ' ') + 'M' + run[0][0] + ' ' + run[0][1];
    if (run.length === 1) d += 'h0';
    for (let i = 1; i < run.length; ++i) d += 'L' + run[i][0] + ' ' + run[i][1];
  }
  return d;
}

export function linePath(times, values, gapBefore, box, domain) {
  return pathData(segments(times, values, gapBefore, box, domain));
}

// values[0..count) spread over the width, 0 at the bottom and max (at least
// 1) at the top; NaN breaks the line.
export function sparkPath(values, count, width, height, max) {
  const n = Math.min(count, values.length);
  const top = max > 0 ? max : 1;
  const times = new Float64Array(n);
  for (let i = 0; i < n; ++i) times[i] = i;
  const box = { x: 0, y: 0, width, height };
  return linePath(times, values, null, box, { t0: 0, t1: Math.max(1, n - 1), v0: 0, v1: top });
}

// 1, 2 or 5 times a power of ten, the one nearest raw on a log scale (the
// thresholds are the geometric means of neighbours), so a count asks for
// about that many ticks, never for half as many.
function niceStep(raw) {
  if (!(raw > 0) || !Number.isFinite(raw)) return 1;
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  const error = raw / power;
  const m = error >= Math.sqrt(50) ? 10 : error >= Math.sqrt(10) ? 5 : error >= Math.SQRT2 ? 2 : 1;
  return m * power;
}

const decimals = (step) => Math.max(0, -Math.floor(Math.log10(step) + 1e-9));

export function niceTicks(min, max, count = 5) {
  if (!Number.isFinite(min) || !Number.isFinite(max)) return { step: 1, ticks: [] };
  const lo = Math.min(min, max);
  const hi = Math.max(min, max);
  const step = niceStep((hi - lo) / Math.max(1, count));
  const digits = decimals(step);
  const ticks = [];
  for (let k = Math.ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; ++k) ticks.push(Number((k * step).toFixed(digits)));
  return { step, ticks };
}

export function niceCeiling(max, count = 4) {
  if (!(max > 0)) return 1;
  const step = niceStep(max / Math.max(1, count));
  return Number((Math.ceil(max / step - 1e-9) * step).toFixed(decimals(step)));
}

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const TIME_STEPS = [
  SECOND, 2 * SECOND, 5 * SECOND, 10 * SECOND, 15 * SECOND, 30 * SECOND,
  MINUTE, 2 * MINUTE, 5 * MINUTE, 10 * MINUTE, 15 * MINUTE, 30 * MINUTE,
  HOUR, 2 * HOUR, 3 * HOUR, 6 * HOUR, 12 * HOUR, 24 * HOUR,
];

// Ticks fall on round times of the local clock (a 5 min step on :00, :05,
// ...), so the labels read as a wall clock does.
export function timeTicks(t0, t1, count = 5) {
  if (!Number.isFinite(t0) || !Number.isFinite(t1) || t1 < t0) return { step: SECOND, ticks: [] };
  const span = t1 - t0;
  const wanted = Math.max(1, count);
  const step = TIME_STEPS.find((s) => span / s <= wanted) || TIME_STEPS[TIME_STEPS.length - 1];
  const offset = new Date(t0).getTimezoneOffset() * MINUTE;
  const ticks = [];
  for (let local = Math.ceil((t0 - offset) / step) * step; local + offset <= t1; local += step) ticks.push(local + offset);
  return { step, ticks };
}

export function nearestIndex(times, t) {
  const n = times.length;
  if (n === 0 || !Number.isFinite(t)) return -1;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (times[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  // lo: the first time at or after t; the one before may be nearer.
  if (lo > 0 && t - times[lo - 1] <= times[lo] - t) return lo - 1;
  return lo;
}

export function hitTest(times, box, domain, x) {
  if (box.width <= 0) return -1;
  return nearestIndex(times, scale(x, box.x, box.x + box.width, domain.t0, domain.t1));
}
