// The state letters of a task, as the legend, the cells and the detail
// name them and in the legend's order.
//
// Exports:
//   STATES               [letter, meaning] of every state letter, legend order
//   stateName(letter)    the meaning of a state letter ('unknown state' if none)
//   compareStates(a, b)  legend order of two state letters; unknown ones last, by code unit

// The letters of /proc/PID/stat's third field, as ps(1) and proc(5) name them.
export const STATES = Object.freeze([
  ['R', 'running or runnable'],
  ['S', 'sleeping, interruptible'],
  ['D', 'sleeping, uninterruptible (usually I/O)'],
  ['I', 'idle kernel thread'],
  ['T', 'stopped by a job control signal'],
  ['t', 'stopped by a debugger (tracing)'],
  ['Z', 'zombie: ended, not yet reaped by its parent'],
  ['X', 'dead'],
  ['P', 'parked (Linux 3.9 to 3.13)'],
  ['W', 'paging (before 2.6) or waking (2.6.33 to 3.13)'],
  ['K', 'wakekill (2.6.33 to 3.13)'],
  ['x', 'dead (2.6.33 to 3.13)'],
]);
const STATE_NAMES = new Map(STATES);

export function stateName(letter) {
  return STATE_NAMES.get(letter) || 'unknown state';
}

const STATE_RANK = new Map(STATES.map(([letter], i) => [letter, i]));
const stateRank = (letter) => (STATE_RANK.has(letter) ? STATE_RANK.get(letter) : STATES.length);

export function compareStates(a, b) {
  return stateRank(a) - stateRank(b) || (a < b ? -1 : a > b ? 1 : 0);
}
