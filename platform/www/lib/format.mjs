// How values read on the page: every function returns plain text, which the
// page sets with textContent (never as markup).
//
// Exports:
//   visible(text)          control characters as their visible pictures (newline as U+240A)
//   formatCpu(tenths)      tenths of a percent as one decimal: 66 -> "6.6"
//   formatCore(tenths, cpus)  the machine's share as a share of one core, to its real step
//   formatSize(kib)        KiB in the largest binary unit keeping the number >= 1: "1.5 MiB"
//   formatKib(kib)         the exact size: "1536 KiB"
//   formatAge(ms)          the age of data: "42 s old", "3 min 5 s old", "2 h 10 min old"
//   formatClock(date)      local wall-clock time "HH:MM:SS"
//   formatAxisTime(ms, stepMs)  a time axis label: "HH:MM" for steps of whole minutes, else "HH:MM:SS"
//   formatCount(n, one, many)   "1 task", "2 tasks"
//   formatStates(counts)   a count by state letter as "2 R · 10 S", letters in legend order

import { compareStates } from './states.mjs';

// Control characters are what these look for.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u001f\u007f]/g;

// Control characters as their pictures (U+2400 to U+241F, DEL as U+2421), so
// that a name stays on its one row, cannot act on a terminal or a
// spreadsheet, and still shows what it holds.
export function visible(text) {
  const s = String(text);
  return CONTROL.test(s)
    ? s.replace(CONTROLS, (c) => String.fromCharCode(c === '\u007f' ? 0x2421 : 0x2400 + c.charCodeAt(0)))
    : s;
}

export function formatCpu(tenths) {
  return (tenths / 10).toFixed(1);
}

// The module's share is of the whole machine in tenths of a percent, so a
// share of one core moves in steps of the CPU count times 0.1: decimals are
// shown only where a step has them (15 CPUs: 1.5, 3.0; 20 CPUs: 2, 4).
export function formatCore(tenths, cpus) {
  const value = (tenths * cpus) / 10;
  return value.toFixed(cpus % 10 === 0 ? 0 : 1);
}

// The unit is chosen after rounding, so that 1048575 KiB reads "1.0 GiB",
// not "1024.0 MiB".
export function formatSize(kib) {
  const size = Math.abs(kib);
  if (size < 1024) return kib + ' KiB';
  const mib = (kib / 1024).toFixed(1);
  if (Math.abs(Number(mib)) < 1024) return mib + ' MiB';
  return (kib / (1024 * 1024)).toFixed(1) + ' GiB';
}

export function formatKib(kib) {
  return kib + ' KiB';
}

// Whole seconds, rounded down: data is "0 s old" for its first second.
export function formatAge(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return seconds + ' s old';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return minutes + ' min ' + (seconds % 60) + ' s old';
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return hours + ' h ' + (minutes % 60) + ' min old';
  const days = Math.floor(hours / 24);
  return days + ' d ' + (hours % 24) + ' h old';
}

const two = (n) => String(n).padStart(2, '0');

export function formatClock(date) {
  const d = date instanceof Date ? date : new Date(date);
  return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
}

export function formatAxisTime(ms, stepMs) {
  const d = new Date(ms);
  const hm = two(d.getHours()) + ':' + two(d.getMinutes());
  return stepMs % 60000 === 0 ? hm : hm + ':' + two(d.getSeconds());
}

export function formatCount(n, one, many) {
  return n + ' ' + (n === 1 ? one : many);
}

// counts: an object or Map from state letter to number; letters the legend
// does not know come last, in code-unit order.
export function formatStates(counts) {
  const entries = counts instanceof Map ? [...counts] : Object.entries(counts);
  return entries
    .filter(([, n]) => n > 0)
    .sort(([a], [b]) => compareStates(a, b))
    .map(([letter, n]) => n + ' ' + visible(letter))
    .join(' · ');
}
