// The list's columns, for the task view and the grouped view: the header,
// the CSS class, the style sheet's narrow-screen rules and the export all
// read this one table.
//
// Exports:
//   COLUMNS              every column: key, label, unit (a second header line, or ''),
//                        name (accessible: the label and the unit), spoken (a cell's
//                        unit as read aloud, or ''), width (em; the command's is its
//                        least), numeric, firstDirection, hover, views, dropRank,
//                        exportLabel, taskOrder, groupOrder, memberKey
//   columnsFor(view)     the columns of 'tasks' or 'groups', in table order
//   columnByKey(key)     the column of a key, or undefined
//   sortKeys(view)       the keys a view can be sorted by
//   STATES               [letter, meaning] of every state letter, legend order
//   stateName(letter)    the meaning of a state letter ('unknown state' if none)
//   compareStates(a, b)  legend order of two state letters; unknown ones last, by code unit
//   describeSort(key, direction, view)  the sort order in words, for screen readers
//   DEFAULT_SORT         the column and direction the module's own order follows

// Directions: 1 ascending, -1 descending. Numbers start largest first (a
// resource monitor puts the busiest on top); text and ids start ascending.
//
// dropRank: on a narrow screen the columns with the lowest rank go first:
// SHR (the least read), then the share of one core (the machine's share
// times the CPU count: the same order, another unit), the sparkline (a
// picture of the CPU column, which stays), the count by state, then RSS;
// the state letter is narrow and goes last. null never drops: the command
// says what a row is, the CPU share is why one looks at the list, and the
// id tells apart the threads of one program, which share a name.
//
// The module's CPU figure is a share of the whole machine, all CPUs
// together: the header says so under its label, and the column beside it
// gives the same time as a share of one core, as top shows it.
//
// Widths are in em of the list's font, so that a zoom or a larger font
// widens the columns with their text: a CPU figure and its unit line need
// about 6 em, a size such as "1023.9 MiB" 6.5. The command takes what is
// left, and at least its own width where the others can give way: about
// 20 characters of a name.
// The orders, as comparators of tasks (taskOrder) and of groups
// (groupOrder), ascending; null where a view cannot sort by the column.
// The command order is that of the text shown (a tab as its picture),
// ignores case (both sides are lowered once, when the answer is read) and
// follows the language's collation; localeCompare with no options keeps
// V8's fast path for English, which a Collator object lacks. A group's
// threads follow the group's sort by memberKey, or by the same key.
const byCode = (x, y) => (x < y ? -1 : x > y ? 1 : 0);
const byName = (a, b) => a.lower.localeCompare(b.lower);
const byCpu = (a, b) => a.cpu - b.cpu;

export const COLUMNS = Object.freeze([
  col({ key: 'pid', width: 6, label: 'PID', name: 'PID', numeric: true, firstDirection: 1, views: ['tasks'], dropRank: null,
    taskOrder: (a, b) => a.pid - b.pid,
    hover: 'Task (thread) id', exportLabel: 'PID' }),
  col({ key: 'threads', width: 6, label: 'Threads', name: 'Threads', numeric: true, firstDirection: -1, views: ['groups'], dropRank: null,
    groupOrder: (a, b) => a.threads - b.threads, memberKey: 'pid',
    hover: 'Number of threads with this command', exportLabel: 'Threads' }),
  col({ key: 'status', width: 3.2, label: 'S', name: 'State', numeric: false, firstDirection: 1, views: ['tasks'], dropRank: 4,
    taskOrder: (a, b) => byCode(a.status, b.status),
    hover: 'State: the letters are explained below the list', exportLabel: 'State' }),
  col({ key: 'states', width: 8.5, label: 'States', name: 'States', numeric: false, firstDirection: -1, views: ['groups'], dropRank: 2,
    groupOrder: (a, b) => a.running - b.running, memberKey: 'status',
    hover: 'Threads by state; sorted by the number running', exportLabel: 'States' }),
  col({ key: 'command', width: 11, label: 'Command', name: 'Command', numeric: false, firstDirection: 1, views: ['tasks', 'groups'],
    taskOrder: byName, groupOrder: byName,
    dropRank: null, hover: 'The name of the thread', groupHover: 'The name its threads share', exportLabel: 'Command' }),
  col({ key: 'cpu', width: 6.2, label: 'CPU %', unit: 'of machine', name: 'CPU % of machine', spoken: '% of machine', numeric: true, firstDirection: -1,
    taskOrder: byCpu, groupOrder: byCpu,
    views: ['tasks', 'groups'], dropRank: null,
    hover: "Share of the whole machine's CPU time (all CPUs together) over one second",
    groupHover: "Share of the whole machine's CPU time (all CPUs together) over one second, summed over the threads",
    exportLabel: 'CPU % of machine' }),
  col({ key: 'core', width: 6.2, label: 'CPU %', unit: 'of 1 core', name: 'CPU % of 1 core', spoken: '% of 1 core', numeric: true, firstDirection: -1,
    taskOrder: byCpu, groupOrder: byCpu,
    views: ['tasks', 'groups'], dropRank: 0.5,
    hover: "The machine's share times the CPU count: 100 is one core busy all the second; it moves in steps of the CPU count times 0.1",
    groupHover: "The machine's share times the CPU count, summed over the threads: 100 is one core busy all the second",
    exportLabel: null }),
  col({ key: 'history', width: 5.2, label: 'Trend', name: 'Trend of CPU %', numeric: false, firstDirection: null, views: ['tasks', 'groups'],
    dropRank: 1,
    hover: 'CPU share over the kept answers, every row drawn on one scale; the detail (Enter) shows a row on its own',
    exportLabel: null }),
  col({ key: 'mem', width: 6.5, label: 'RSS', name: 'RSS', numeric: true, firstDirection: -1, views: ['tasks', 'groups'], dropRank: 3,
    taskOrder: (a, b) => a.mem - b.mem, groupOrder: (a, b) => a.mem - b.mem,
    hover: 'Resident memory',
    groupHover: "Resident memory of the largest member: every thread reports its process's memory, so a sum would count one process once per thread",
    exportLabel: 'RSS (KiB)' }),
  col({ key: 'mem_shared', width: 6.5, label: 'SHR', name: 'SHR', numeric: true, firstDirection: -1, views: ['tasks', 'groups'], dropRank: 0,
    taskOrder: (a, b) => a.mem_shared - b.mem_shared, groupOrder: (a, b) => a.mem_shared - b.mem_shared,
    hover: 'Shared resident memory',
    groupHover: "Shared resident memory of the largest member: every thread reports its process's memory, so a sum would count one process once per thread",
    exportLabel: 'SHR (KiB)' }),
]);

function col(c) {
  return Object.freeze({ groupHover: c.hover, unit: '', spoken: '', taskOrder: null, groupOrder: null, memberKey: c.key, sortable: c.firstDirection !== null, ...c, views: Object.freeze(c.views) });
}

const BY_VIEW = {
  tasks: Object.freeze(COLUMNS.filter((c) => c.views.includes('tasks'))),
  groups: Object.freeze(COLUMNS.filter((c) => c.views.includes('groups'))),
};

export function columnsFor(view) {
  return BY_VIEW[view === 'groups' ? 'groups' : 'tasks'];
}

export function columnByKey(key) {
  return COLUMNS.find((c) => c.key === key);
}

export function sortKeys(view) {
  return columnsFor(view).filter((c) => c.sortable).map((c) => c.key);
}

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

// The module answers by CPU share, then memory, both largest first.
export const DEFAULT_SORT = Object.freeze({ key: 'cpu', direction: -1 });

export function describeSort(key, direction, view) {
  if (key === null || key === undefined) {
    return 'Sorted by CPU % of machine, largest first, then memory (the default order)';
  }
  const column = columnByKey(key);
  if (!column || !column.views.includes(view === 'groups' ? 'groups' : 'tasks')) return describeSort(null, 1, view);
  const words = column.numeric || key === 'states' ? ['smallest first', 'largest first'] : ['A to Z', 'Z to A'];
  return 'Sorted by ' + column.name + ', ' + (direction < 0 ? words[1] : words[0]);
}
