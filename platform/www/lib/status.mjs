// The page's status words: the summary of the answer shown, the line of
// the past answer looked back at, the real spacing of the answers and the
// machine's facts. Plain text of plain data; nothing here reads the DOM.
//
// Exports:
//   summaryText(counts, options)  the summary line of an answer: counts from summarize(),
//                          options { filtered, commands (or null), past, atMs, spacingMs (or NaN) }
//   pastText(history, seq, nowMs)  the line of a past answer: when it was and how long ago,
//                          or null once the history no longer holds it
//   LEFT_HISTORY           the words said when the answer looked back at leaves the history
//   spacingMs(history, last)  the median time between the last `last` answers' arrivals that
//                          no gap separates, or NaN with fewer than two
//   formatSpacing(ms)      "every 3.1 s"
//   formatUptime(seconds)  "up 3 d 4 h", "up 2 h 5 min", "up 42 s"
//   machineText(facts, nowMs)  the machine's facts as one line; facts as /machine gives them with
//                          atMs, the time they were read (the uptime is carried on from it)

import { formatAge, formatClock, formatCount, formatCpu, formatSize, visible } from './format.mjs';

const counted = (c) => formatCount(c.tasks, 'thread', 'threads') + ', ' + c.running + ' running, CPU ' + formatCpu(c.cpu) +
  ' % of the machine';

export function summaryText(counts, options) {
  const { filtered = false, commands = null, past = false, atMs = NaN, spacingMs: spacing = NaN } = options;
  let text = filtered && counts.shown.tasks !== counts.all.tasks
    ? 'Shown: ' + counted(counts.shown) + ' · machine: ' + counted(counts.all)
    : counted(counts.all);
  if (commands !== null) text += ' · ' + formatCount(commands, 'command', 'commands');
  if (Number.isFinite(atMs)) text += (past ? ' · past answer ' : ' · snapshot ') + formatClock(new Date(atMs));
  if (!past && Number.isFinite(spacing)) text += ' · ' + formatSpacing(spacing);
  return text;
}

export const LEFT_HISTORY = 'The answer looked back at has left the kept history; showing the live list again.';

export function pastText(history, seq, nowMs) {
  const at = history.timeAt(seq);
  if (!Number.isFinite(at)) return null;
  return 'The past: the list as it was at ' + formatClock(new Date(at)) + ' (' +
    formatAge(nowMs - at).replace(/ old$/, ' ago') + ')';
}

export function spacingMs(history, last = 10) {
  const m = history.machine();
  const n = m.times.length;
  const steps = [];
  for (let i = Math.max(1, n - last); i < n; ++i) if (!m.gapBefore[i]) steps.push(m.times[i] - m.times[i - 1]);
  if (steps.length === 0) return NaN;
  steps.sort((a, b) => a - b);
  const mid = steps.length >> 1;
  return steps.length % 2 === 1 ? steps[mid] : (steps[mid - 1] + steps[mid]) / 2;
}

export function formatSpacing(ms) {
  return 'every ' + (ms / 1000).toFixed(1) + ' s';
}

export function formatUptime(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return 'up ' + s + ' s';
  const minutes = Math.floor(s / 60);
  if (minutes < 60) return 'up ' + minutes + ' min';
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return 'up ' + hours + ' h ' + (minutes % 60) + ' min';
  return 'up ' + Math.floor(hours / 24) + ' d ' + (hours % 24) + ' h';
}

export function machineText(facts, nowMs) {
  const uptime = facts.uptimeSeconds + Math.max(0, nowMs - facts.atMs) / 1000;
  return visible(facts.hostname) + ' · ' + formatCount(facts.cpus, 'CPU', 'CPUs') + ' · ' +
    formatSize(facts.memTotalKiB) + ' memory · ' + formatUptime(uptime);
}
