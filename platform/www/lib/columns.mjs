// The list's columns, for the task view and the grouped view: the header,
// the CSS class, the style sheet's narrow-screen rules and the exports all
// read this one table.
//
// Exports:
//   COLUMNS              every column: key, label, unit (a second header line, or ''),
//                        name (accessible: the label and the unit), spoken (a cell's
//                        unit as read aloud, or ''), width (em; the command's is its
//                        least; null for a column only exported), numeric,
//                        firstDirection, hover, views, dropRank, taskOrder,
//                        groupOrder, memberKey, and for the exports: exportLabel
//                        (null: not exported), exportViews, exportText, json
//   columnsFor(view)     the columns of 'tasks' or 'groups', in table order
//   exportColumnsFor(view)  the columns the exports of a view carry, in table order
//   columnByKey(key)     the column of a key, or undefined
//   sortKeys(view)       the keys a view can be sorted by
//   describeSort(key, direction, view)  the sort order in words, for screen readers
//   DEFAULT_SORT         the column and direction the module's own order follows

import { formatCpu, formatStates } from './format.mjs';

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
//
// The exports: exportLabel heads the column in CSV and TSV (with the unit
// of an exact figure) and exportViews are the views whose exports carry it;
// the grouped view's carries the PID too, filled on an expanded group's
// threads, so that they read as threads, not groups. exportText(row, group,
// ended) is a cell as text, before the exports make it inert; json(row,
// group, ended) the value of the member named by the key, as the module
// gives it (CPU in tenths of a percent, sizes in KiB), undefined to leave
// it out, null for a column JSON does not carry. A row in JSON has the
// members of its own kind's view: a task those of the task view.
const byCode = (x, y) => (x < y ? -1 : x > y ? 1 : 0);
const byName = (a, b) => a.lower.localeCompare(b.lower);
const byCpu = (a, b) => a.cpu - b.cpu;
const BOTH = ['tasks', 'groups'];

export const COLUMNS = Object.freeze([
  col({ key: 'pid', width: 6, label: 'PID', name: 'PID', numeric: true, firstDirection: 1, views: ['tasks'], dropRank: null,
    taskOrder: (a, b) => a.pid - b.pid,
    hover: 'Task (thread) id',
    exportLabel: 'PID', exportViews: BOTH, exportText: (row, group) => (group ? '' : String(row.pid)),
    json: (row, group) => (group ? undefined : row.pid) }),
  col({ key: 'threads', width: 6, label: 'Threads', name: 'Threads', numeric: true, firstDirection: -1, views: ['groups'], dropRank: null,
    groupOrder: (a, b) => a.threads - b.threads, memberKey: 'pid',
    hover: 'Number of threads with this command',
    exportLabel: 'Threads', exportText: (row, group) => (group ? String(row.threads) : '1') }),
  col({ key: 'status', width: 3.2, label: 'S', name: 'State', numeric: false, firstDirection: 1, views: ['tasks'], dropRank: 4,
    taskOrder: (a, b) => byCode(a.status, b.status),
    hover: 'State: the letters are explained below the list',
    exportLabel: 'State', exportText: (row, group) => (group ? '' : row.status) }),
  col({ key: 'states', width: 8.5, label: 'States', name: 'States', numeric: false, firstDirection: -1, views: ['groups'], dropRank: 2,
    groupOrder: (a, b) => a.running - b.running, memberKey: 'status',
    hover: 'Threads by state; sorted by the number running',
    exportLabel: 'States', exportText: (row, group) => (group ? formatStates(row.states) : '1 ' + row.status),
    json: (row) => ({ ...row.states }) }),
  col({ key: 'command', width: 11, label: 'Command', name: 'Command', numeric: false, firstDirection: 1, views: BOTH,
    taskOrder: byName, groupOrder: byName,
    dropRank: null, hover: 'The name of the thread', groupHover: 'The name its threads share',
    exportLabel: 'Command', exportText: (row) => row.command }),
  col({ key: 'cpu', width: 6.2, label: 'CPU %', unit: 'of machine', name: 'CPU % of machine', spoken: '% of machine', numeric: true, firstDirection: -1,
    taskOrder: byCpu, groupOrder: byCpu,
    views: BOTH, dropRank: null,
    hover: "Share of the whole machine's CPU time (all CPUs together) over one second",
    groupHover: "Share of the whole machine's CPU time (all CPUs together) over one second, summed over the threads",
    exportLabel: 'CPU % of machine', exportText: (row) => formatCpu(row.cpu) }),
  col({ key: 'core', width: 6.2, label: 'CPU %', unit: 'of 1 core', name: 'CPU % of 1 core', spoken: '% of 1 core', numeric: true, firstDirection: -1,
    taskOrder: byCpu, groupOrder: byCpu,
    views: BOTH, dropRank: 0.5,
    hover: "The machine's share times the CPU count: 100 is one core busy all the second; it moves in steps of the CPU count times 0.1",
    groupHover: "The machine's share times the CPU count, summed over the threads: 100 is one core busy all the second",
    exportLabel: null }),
  col({ key: 'history', width: 5.2, label: 'Trend', name: 'Trend of CPU %', numeric: false, firstDirection: null, views: BOTH,
    dropRank: 1,
    hover: 'CPU share over the kept answers, every row drawn on one scale; the detail (Enter) shows a row on its own',
    exportLabel: null }),
  col({ key: 'mem', width: 6.5, label: 'RSS', name: 'RSS', numeric: true, firstDirection: -1, views: BOTH, dropRank: 3,
    taskOrder: (a, b) => a.mem - b.mem, groupOrder: (a, b) => a.mem - b.mem,
    hover: 'Resident memory',
    groupHover: "Resident memory of the largest member: every thread reports its process's memory, so a sum would count one process once per thread",
    exportLabel: 'RSS (KiB)', exportText: (row) => String(row.mem) }),
  col({ key: 'mem_shared', width: 6.5, label: 'SHR', name: 'SHR', numeric: true, firstDirection: -1, views: BOTH, dropRank: 0,
    taskOrder: (a, b) => a.mem_shared - b.mem_shared, groupOrder: (a, b) => a.mem_shared - b.mem_shared,
    hover: 'Shared resident memory',
    groupHover: "Shared resident memory of the largest member: every thread reports its process's memory, so a sum would count one process once per thread",
    exportLabel: 'SHR (KiB)', exportText: (row) => String(row.mem_shared) }),
  // Not a column of the list, which strikes an ended row out: the exports
  // say it in words.
  col({ key: 'ended', width: null, label: 'Ended', name: 'Ended', numeric: false, firstDirection: null, views: [], dropRank: null,
    exportLabel: 'Ended', exportViews: BOTH, exportText: (row, group, ended) => (ended ? 'ended' : ''),
    json: (row, group, ended) => (ended ? true : undefined) }),
]);

function col(c) {
  const exported = c.exportLabel !== null;
  return Object.freeze({
    groupHover: c.hover, unit: '', spoken: '', taskOrder: null, groupOrder: null, memberKey: c.key,
    sortable: c.firstDirection !== null, exportText: null, json: exported ? (row) => row[c.key] : null,
    ...c,
    views: Object.freeze(c.views),
    exportViews: Object.freeze(c.exportViews || (exported ? c.views : [])),
  });
}

const inView = (field, view) => Object.freeze(COLUMNS.filter((c) => c[field].includes(view)));
const BY_VIEW = { tasks: inView('views', 'tasks'), groups: inView('views', 'groups') };
const EXPORTED = { tasks: inView('exportViews', 'tasks'), groups: inView('exportViews', 'groups') };

export function columnsFor(view) {
  return BY_VIEW[view === 'groups' ? 'groups' : 'tasks'];
}

export function exportColumnsFor(view) {
  return EXPORTED[view === 'groups' ? 'groups' : 'tasks'];
}

export function columnByKey(key) {
  return COLUMNS.find((c) => c.key === key);
}

export function sortKeys(view) {
  return columnsFor(view).filter((c) => c.sortable).map((c) => c.key);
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
