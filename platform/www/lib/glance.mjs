// The machine at a glance beside its chart: each CPU's busy share, memory
// used and available, swap and the load average, as the lines of text that
// the page draws with a bar each. Plain data in, plain text out; nothing
// here reads the DOM.
//
// Exports:
//   readGlance(facts)   the glance members of /machine's answer, checked:
//                       { cores: [tenths], memUsedKiB, memAvailableKiB, memTotalKiB,
//                       swapUsedKiB, swapTotalKiB, load: [1, 5, 15 min] }, or null without them
//   glanceLines(glance) [{ key, label, share (0 to 1, or null: no bar), text }] in the order drawn

import { formatCpu, formatSize } from './format.mjs';

const count = (v) => (Number.isFinite(v) && v >= 0 ? v : null);

export function readGlance(facts) {
  if (facts === null || typeof facts !== 'object' || !Array.isArray(facts.cpuBusy) ||
      !Array.isArray(facts.loadAverage) || facts.loadAverage.length !== 3) return null;
  const cores = facts.cpuBusy.map((v) => (count(v) === null ? null : Math.min(v, 1000)));
  const load = facts.loadAverage.map(count);
  const glance = {
    cores, load,
    memUsedKiB: count(facts.memUsedKiB), memAvailableKiB: count(facts.memAvailableKiB),
    memTotalKiB: count(facts.memTotalKiB), swapUsedKiB: count(facts.swapUsedKiB), swapTotalKiB: count(facts.swapTotalKiB),
  };
  const known = Object.values(glance).every((v) => v !== null) && !cores.includes(null) && !load.includes(null);
  return known ? glance : null;
}

// A bar is full at the whole: memory used of the total, swap used of its
// size, a core busy all the time since the last reading. The load has no
// whole (a load of twice the CPU count is as real as one of half), so it
// is text only.
export function glanceLines(glance) {
  const lines = glance.cores.map((tenths, i) => ({
    key: 'cpu' + i, label: 'CPU ' + i, share: tenths / 1000, text: formatCpu(tenths) + ' %',
  }));
  const of = (used, total) => (total > 0 ? Math.min(1, used / total) : 0);
  lines.push({
    key: 'mem', label: 'Memory', share: of(glance.memUsedKiB, glance.memTotalKiB),
    text: formatSize(glance.memUsedKiB) + ' used, ' + formatSize(glance.memAvailableKiB) + ' available of ' +
      formatSize(glance.memTotalKiB),
  });
  lines.push({
    key: 'swap', label: 'Swap', share: of(glance.swapUsedKiB, glance.swapTotalKiB),
    text: glance.swapTotalKiB === 0 ? 'none' : formatSize(glance.swapUsedKiB) + ' used of ' + formatSize(glance.swapTotalKiB),
  });
  lines.push({
    key: 'load', label: 'Load', share: null,
    text: glance.load.map((v) => v.toFixed(2)).join(' ') + ' (1, 5, 15 min)',
  });
  return lines;
}
