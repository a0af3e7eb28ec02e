// The list as the page shows it: the tasks of an answer, filtered, sorted,
// grouped by command, counted, held in place, and the selection moved over
// it. Pure functions of their arguments; nothing here reads the DOM.
//
// A task is { pid, status, command, cpu, mem, mem_shared, lower } (cpu in
// tenths of a percent, sizes in KiB, lower the command as shown, control
// characters as their pictures, in lower case: what the command order and
// the filter read).
// A group is { command, lower, threads, states, running, cpu, mem,
// mem_shared, members }: states counts the threads by state letter.
//
// Exports:
//   readTasks(data)            the tasks of an answer's data, or null when it is not a process list
//   filterTasks(tasks, text)   the tasks whose command holds text (any case) or whose PID is text
//   shownLower(command)        the command as the page shows it, in lower case
//   taskOrder(key, direction)  the comparator of tasks that sortTasks uses, ties by task id
//   sortTasks(tasks, key, direction)   a sorted copy; key null keeps the given (module's) order
//   groupByCommand(tasks)      one group per command, in the order of their first task
//   sortGroups(groups, key, direction) a sorted copy; key null keeps the given order
//   expandGroups(groups, expanded, key, direction)  groups with the members of the expanded ones after each
//   buildView(tasks, options)  filter, sort, group and expand in one: { rows, tasks }
//   summarize(all, shown)      counts of the shown tasks beside those of all tasks
//   statesPresent(tasks)       the state letters present, in legend order
//   diffTasks(previous, next)  { added: Set of new PIDs, ended: tasks of previous no longer in next }
//   moduleOrder(a, b)          the module's own order: CPU share, then RSS, largest first
//   holdOrder(shown, next, live, keyOf, keepEnded)  rows kept in place: { rows, ended, appended }
//   rowKey(row)                a row's identity: a task's PID (number), a group's 'g' + command (string)
//   isGroup(row)               whether a row is a group
//   moveSelection(keys, current, action, pageSize)  the key selected after a key press

import { COLUMNS } from './columns.mjs';
import { compareStates } from './states.mjs';
import { visible } from './format.mjs';

export function shownLower(command) {
  return visible(command).toLowerCase();
}

export function readTasks(data) {
  if (data === null || typeof data !== 'object' || !Array.isArray(data.process)) return null;
  const list = data.process;
  const tasks = new Array(list.length);
  for (let i = 0; i < list.length; ++i) {
    const p = list[i];
    if (p === null || typeof p !== 'object') return null;
    const command = String(p.command);
    tasks[i] = {
      pid: Number(p.pid),
      status: String(p.status),
      command,
      cpu: Number(p.cpu),
      mem: Number(p.mem),
      mem_shared: Number(p.mem_shared),
      lower: shownLower(command),
    };
  }
  return tasks;
}

// Blank text passes everything and returns the array itself (no copy).
export function filterTasks(tasks, text) {
  const wanted = String(text).trim();
  if (wanted === '') return tasks;
  const pid = /^\d+$/.test(wanted) ? Number(wanted) : NaN;
  const lower = wanted.toLowerCase();
  const out = [];
  for (let i = 0; i < tasks.length; ++i) {
    const t = tasks[i];
    // Both spellings: lowering can change a string's length (U+0130), so a
    // piece typed as shown must also match as it is.
    if (t.pid === pid || t.lower.includes(lower) || t.command.includes(wanted)) out.push(t);
  }
  return out;
}

const byCode = (x, y) => (x < y ? -1 : x > y ? 1 : 0);

const orders = (field) => Object.fromEntries(COLUMNS.filter((c) => c[field] !== null).map((c) => [c.key, c[field]]));
const TASK_ORDER = orders('taskOrder');

// Ties go by task id, ascending in both directions: the module's own order
// of equal tasks changes from one answer to the next, the id does not, so a
// sorted list does not reshuffle its ties at every refresh.
export function taskOrder(key, direction) {
  const order = Object.hasOwn(TASK_ORDER, key) ? TASK_ORDER[key] : TASK_ORDER.pid;
  const dir = direction < 0 ? -1 : 1;
  return (a, b) => order(a, b) * dir || a.pid - b.pid;
}

export function sortTasks(tasks, key, direction) {
  if (key === null || key === undefined || !Object.hasOwn(TASK_ORDER, key)) return tasks.slice();
  const dir = direction < 0 ? -1 : 1;
  if (key === 'command') {
    const sorted = byCommandRank(tasks, dir);
    if (sorted !== null) return sorted;
  }
  return tasks.slice().sort(taskOrder(key, dir));
}

// Threads share names (a program's threads, a kernel thread per CPU), and
// outside English a collation costs several times V8's fast path: the
// distinct names are collated once and the tasks sorted by their rank,
// which gives the same order. Names that collate equal share a rank. When
// most names are distinct this saves nothing, and null says so.
function byCommandRank(tasks, dir) {
  const n = tasks.length;
  const ranks = new Map();
  for (let i = 0; i < n; ++i) ranks.set(tasks[i].lower, 0);
  if (ranks.size * 2 > n) return null;
  const names = [...ranks.keys()].sort((a, b) => a.localeCompare(b));
  let rank = 0;
  for (let i = 0; i < names.length; ++i) {
    if (i > 0 && names[i - 1].localeCompare(names[i]) !== 0) rank += 1;
    ranks.set(names[i], rank);
  }
  const keys = new Float64Array(n);
  const index = new Array(n);
  for (let i = 0; i < n; ++i) {
    keys[i] = ranks.get(tasks[i].lower) * dir;
    index[i] = i;
  }
  index.sort((a, b) => keys[a] - keys[b] || tasks[a].pid - tasks[b].pid);
  const rows = new Array(n);
  for (let i = 0; i < n; ++i) rows[i] = tasks[index[i]];
  return rows;
}

export function groupByCommand(tasks) {
  const groups = new Map();
  for (let i = 0; i < tasks.length; ++i) {
    const t = tasks[i];
    let g = groups.get(t.command);
    if (g === undefined) {
      g = {
        command: t.command,
        lower: t.lower,
        threads: 0,
        states: Object.create(null),
        running: 0,
        cpu: 0,
        mem: 0,
        mem_shared: 0,
        members: [],
      };
      groups.set(t.command, g);
    }
    g.threads += 1;
    g.states[t.status] = (g.states[t.status] || 0) + 1;
    if (t.status === 'R') g.running += 1;
    g.cpu += t.cpu;
    // Every thread reports its process's memory and the list has no process
    // id: the largest member stands for the program, a sum would count one
    // process once per thread.
    if (t.mem > g.mem) g.mem = t.mem;
    if (t.mem_shared > g.mem_shared) g.mem_shared = t.mem_shared;
    g.members.push(t);
  }
  return [...groups.values()];
}

const GROUP_ORDER = orders('groupOrder');

// Ties go by command (any case), then by the exact command, which tells
// every two groups apart.
const groupTie = (a, b) => a.lower.localeCompare(b.lower) || byCode(a.command, b.command);

export function sortGroups(groups, key, direction) {
  const rows = groups.slice();
  if (key === null || key === undefined || !Object.hasOwn(GROUP_ORDER, key)) return rows;
  const order = GROUP_ORDER[key];
  const dir = direction < 0 ? -1 : 1;
  return rows.sort((a, b) => order(a, b) * dir || groupTie(a, b));
}

// A group's threads follow the group's sort where a task has that column;
// by state for the count by state, by id for the count of threads.
const MEMBER_KEY = Object.fromEntries(COLUMNS.map((c) => [c.key, c.memberKey]));

export function expandGroups(groups, expanded, key, direction) {
  if (!expanded || expanded.size === 0) return groups.slice();
  const memberKey = key !== null && key !== undefined && Object.hasOwn(MEMBER_KEY, key) ? MEMBER_KEY[key] : key;
  const rows = [];
  for (const g of groups) {
    rows.push(g);
    if (expanded.has(g.command)) {
      const members = sortTasks(g.members, memberKey, direction);
      for (let i = 0; i < members.length; ++i) rows.push(members[i]);
    }
  }
  return rows;
}

// options: { filter, key, direction, grouped, expanded (Set of commands) }.
// rows: what the table shows; tasks: the tasks that passed the filter.
export function buildView(tasks, options = {}) {
  const { filter = '', key = null, direction = 1, grouped = false, expanded = null } = options;
  const shown = filterTasks(tasks, filter);
  if (!grouped) return { rows: sortTasks(shown, key, direction), tasks: shown };
  const groups = sortGroups(groupByCommand(shown), key, direction);
  return { rows: expandGroups(groups, expanded, key, direction), tasks: shown };
}

function count(tasks) {
  let running = 0;
  let cpu = 0;
  for (let i = 0; i < tasks.length; ++i) {
    if (tasks[i].status === 'R') running += 1;
    cpu += tasks[i].cpu;
  }
  return { tasks: tasks.length, running, cpu };
}

// { shown: { tasks, running, cpu }, all: { tasks, running, cpu } }, cpu in
// tenths of a percent.
export function summarize(all, shown) {
  const total = count(all);
  return { shown: shown === all ? { ...total } : count(shown), all: total };
}

export function statesPresent(tasks) {
  const seen = new Set();
  for (let i = 0; i < tasks.length; ++i) seen.add(tasks[i].status);
  return [...seen].sort(compareStates);
}

export function diffTasks(previous, next) {
  const before = new Set();
  for (let i = 0; i < previous.length; ++i) before.add(previous[i].pid);
  const now = new Set();
  const added = new Set();
  for (let i = 0; i < next.length; ++i) {
    const pid = next[i].pid;
    now.add(pid);
    if (!before.has(pid)) added.add(pid);
  }
  const ended = [];
  for (let i = 0; i < previous.length; ++i) if (!now.has(previous[i].pid)) ended.push(previous[i]);
  return { added, ended };
}

export function isGroup(row) {
  return row !== null && typeof row === 'object' && Array.isArray(row.members);
}

export function rowKey(row) {
  return isGroup(row) ? 'g' + row.command : row.pid;
}

export function moduleOrder(a, b) {
  return b.cpu - a.cpu || b.mem - a.mem;
}

// The order held while a person looks at the list:
//   shown: the rows drawn last time, in their order;
//   next: the new rows, filtered, in the order they would have live;
//   live(key): whether a row's task or command is still in the answer
//     (null: none is);
//   keepEnded(key): whether a row whose task ended is still shown (null:
//     for as long as the order holds).
// Rows keep their places with the new values. A row missing from next
// whose task is still listed was filtered out or folded into its group,
// and goes; one whose task ended stays, with its last values, reported
// ended, while keepEnded says so. Rows new to the list follow below,
// in next's order, but a group's threads shown by expanding it follow the
// group. Result: { rows, ended: Set of keys, appended: keys in order }.
export function holdOrder(shown, next, live = null, keyOf = rowKey, keepEnded = null) {
  const byKey = new Map();
  for (let i = 0; i < next.length; ++i) byKey.set(keyOf(next[i]), next[i]);
  const rows = [];
  const ended = new Set();
  const placed = new Set();
  for (let i = 0; i < shown.length; ++i) {
    const key = keyOf(shown[i]);
    if (placed.has(key)) continue;
    const now = byKey.get(key);
    if (now !== undefined) {
      rows.push(now);
    } else if ((live !== null && live(key)) || (keepEnded !== null && !keepEnded(key))) {
      continue;
    } else {
      rows.push(shown[i]);
      ended.add(key);
    }
    placed.add(key);
  }
  const held = new Set(placed);
  const appended = [];
  const tail = [];
  const under = new Map(); // a held group's key: its threads new to the list
  let group = null; // the last group in next
  for (let i = 0; i < next.length; ++i) {
    const row = next[i];
    if (isGroup(row)) group = row;
    const key = keyOf(row);
    if (placed.has(key)) continue;
    placed.add(key);
    appended.push(key);
    const groupKey = group === null || isGroup(row) || group.command !== row.command ? null : keyOf(group);
    if (groupKey !== null && held.has(groupKey)) {
      if (!under.has(groupKey)) under.set(groupKey, []);
      under.get(groupKey).push(row);
    } else {
      tail.push(row);
    }
  }
  if (under.size === 0) return { rows: tail.length === 0 ? rows : rows.concat(tail), ended, appended };
  const out = [];
  for (let i = 0; i < rows.length; ++i) {
    out.push(rows[i]);
    // The end of a group's block: the group and the threads after it.
    const block = findBlock(rows, i, keyOf);
    if (block !== null && under.has(block)) {
      for (const member of under.get(block)) out.push(member);
    }
  }
  for (const row of tail) out.push(row);
  return { rows: out, ended, appended };
}

// The key of the group whose block (the group, then its threads) ends at
// rows[i], or null.
function findBlock(rows, i, keyOf) {
  const nextRow = rows[i + 1];
  let j = i;
  while (j >= 0 && !isGroup(rows[j])) {
    if (rows[j].command !== rows[i].command) return null;
    j -= 1;
  }
  if (j < 0 || rows[j].command !== rows[i].command) return null;
  if (nextRow !== undefined && !isGroup(nextRow) && nextRow.command === rows[i].command) return null;
  return keyOf(rows[j]);
}

// A step of one row or of one page, by action.
const MOVES = { up: [-1, 0], down: [1, 0], pageup: [0, -1], pagedown: [0, 1] };

// keys: the keys of the visible rows in their order; current: the selected
// key (or null). action: 'up', 'down', 'pageup', 'pagedown', 'home', 'end';
// pageSize: the rows a page moves (at least 1). With nothing selected, or
// the selection gone, every move lands on the first row ('end' on the last).
// Returns null when there are no rows, and current for an unknown action.
export function moveSelection(keys, current, action, pageSize = 1) {
  const n = keys.length;
  if (n === 0) return null;
  const known = Object.hasOwn(MOVES, action) || action === 'home' || action === 'end';
  if (!known) return current;
  const at = current === null || current === undefined ? -1 : keys.indexOf(current);
  if (at < 0) return action === 'end' ? keys[n - 1] : keys[0];
  if (action === 'home') return keys[0];
  if (action === 'end') return keys[n - 1];
  const page = Math.max(1, Math.floor(pageSize) || 1);
  const [step, pages] = MOVES[action];
  return keys[Math.min(n - 1, Math.max(0, at + step + pages * page))];
}
