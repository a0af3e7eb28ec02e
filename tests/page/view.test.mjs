import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildView, diffTasks, expandGroups, filterTasks, groupByCommand, holdOrder, isGroup, moveSelection,
  readTasks, rowKey, shownLower, sortGroups, sortTasks, statesPresent, summarize, taskOrder,
} from '../../platform/www/lib/view.mjs';

// A task as readTasks makes it.
function task(pid, status, command, cpu = 0, mem = 0, shr = 0) {
  return { pid, status, command, cpu, mem, mem_shared: shr, lower: shownLower(command) };
}
const pids = (rows) => rows.map((r) => r.pid);

describe('readTasks', () => {
  test('reads the members as numbers and text, with the command lowered', () => {
    const tasks = readTasks({ process: [{ pid: '12', status: 'R', command: 'Kworker', cpu: 66, mem: 1024, mem_shared: '8' }] });
    assert.deepEqual(tasks, [task(12, 'R', 'Kworker', 66, 1024, 8)]);
  });
  for (const [name, data] of [
    ['null', null],
    ['no process member', { list: [] }],
    ['process not an array', { process: {} }],
    ['an entry that is not an object', { process: [{ pid: 1, status: 'S', command: 'a', cpu: 0, mem: 0, mem_shared: 0 }, 7] }],
    ['a null entry', { process: [null] }],
  ]) {
    test('refuses ' + name, () => assert.equal(readTasks(data), null));
  }
});

describe('filterTasks', () => {
  const tasks = [task(1, 'S', 'systemd'), task(123, 'S', 'nginx'), task(7, 'R', 'x123y'), task(40, 'S', 'İstanbul')];
  for (const [name, text, want] of [
    ['blank passes everything', '  ', [1, 123, 7, 40]],
    ['a piece of the command, any case', 'GIN', [123]],
    ['digits match a PID exactly or a piece of a command', '123', [123, 7]],
    ['a part of a PID alone does not match', '12', [7]],
    ['surrounding blanks are ignored', ' systemd ', [1]],
    ['a name whose lower case is longer still matches as typed', 'İst', [40]],
    ['nothing', 'zzz', []],
  ]) {
    test(name, () => assert.deepEqual(pids(filterTasks(tasks, text)), want));
  }
});

describe('sortTasks', () => {
  const tasks = [
    task(5, 'S', 'beta', 10, 300),
    task(2, 'R', 'Alpha', 30, 100),
    task(9, 't', 'alpha', 10, 200),
    task(1, 'S', 'gamma', 0, 300),
    task(4, 'S', 'alpha', 30, 100),
  ];
  for (const [name, key, direction, want] of [
    ['command ignores case, ties by id', 'command', 1, [2, 4, 9, 5, 1]],
    ['command descending keeps ties ascending by id', 'command', -1, [1, 5, 2, 4, 9]],
    ['CPU largest first, ties by id', 'cpu', -1, [2, 4, 5, 9, 1]],
    ['CPU smallest first, ties by id', 'cpu', 1, [1, 5, 9, 2, 4]],
    ['RSS ascending', 'mem', 1, [2, 4, 9, 1, 5]],
    ['PID descending', 'pid', -1, [9, 5, 4, 2, 1]],
    ['state letters by code unit: R, S, t', 'status', 1, [2, 1, 4, 5, 9]],
    ['null keeps the given order', null, 1, [5, 2, 9, 1, 4]],
    ['an unknown key keeps the given order', 'toString', 1, [5, 2, 9, 1, 4]],
  ]) {
    test(name, () => assert.deepEqual(pids(sortTasks(tasks, key, direction)), want));
  }
  test('returns a copy and leaves its argument alone', () => {
    const before = pids(tasks);
    const sorted = sortTasks(tasks, 'pid', 1);
    assert.notEqual(sorted, tasks);
    assert.deepEqual(pids(tasks), before);
  });
  for (const [name, names] of [
    ['few names, many threads each', ['smbd', 'SMBD', 'nfsd', 'kworker/0:1', 'Kworker/0:1', 'éclair', 'eclair', 'zfs']],
    ['every name its own', null],
  ]) {
    test('a long list sorted by command matches localeCompare with id ties: ' + name, () => {
      const rows = [];
      for (let i = 0; i < 600; ++i) {
        const pid = (i * 7919) % 10007;
        rows.push(task(pid, 'S', names ? names[(i * 31) % names.length] : 'thread-' + ((i * 131) % 997)));
      }
      for (const direction of [1, -1]) {
        const want = rows.slice().sort((a, b) => a.lower.localeCompare(b.lower) * direction || a.pid - b.pid);
        assert.deepEqual(pids(sortTasks(rows, 'command', direction)), pids(want));
      }
    });
  }
  test('the command order is that of the shown text: control characters as their pictures', () => {
    // Raw, a tab (0x09) and an escape (0x1b) sort before a blank and '@';
    // shown as U+2409 and U+241B they sort after them, as a person reads them.
    const rows = [task(1, 'S', '\tTAB'), task(2, 'S', '\x1b[31mred'), task(3, 'S', '   spaces   '), task(4, 'S', '@SUM(7)'),
      task(5, 'S', '\u2409tab'), task(6, 'S', '\u2409TAB')];
    const sorted = pids(sortTasks(rows, 'command', 1));
    assert.ok(sorted.indexOf(3) < sorted.indexOf(1), 'blanks before the tab picture: ' + sorted);
    assert.ok(sorted.indexOf(4) < sorted.indexOf(2), "'@' before the escape picture: " + sorted);
    // A raw tab and its picture show alike, so they tie, and go by id.
    assert.deepEqual(sorted.filter((p) => p === 1 || p === 5 || p === 6), [1, 5, 6]);
    // The comparator the page exports gives the same order.
    assert.deepEqual(pids(rows.slice().sort(taskOrder('command', 1))), sorted);
  });
  test('the command order follows the collation, not the code units', () => {
    // In code units '_' (0x5f) sorts after 'Z' and 'é' after 'z'.
    const rows = [task(1, 'S', 'zeta'), task(2, 'S', 'éclair'), task(3, 'S', 'eagle'), task(4, 'S', 'Fox')];
    assert.deepEqual(pids(sortTasks(rows, 'command', 1)), [3, 2, 4, 1]);
  });
});

describe('groupByCommand', () => {
  const tasks = [
    task(10, 'R', 'smbd', 50, 4000, 300),
    task(11, 'S', 'smbd', 20, 4100, 310),
    task(20, 'D', 'md0_raid5', 5, 0, 0),
    task(12, 'D', 'smbd', 1, 3900, 320),
    task(13, 'R', 'smbd', 9, 4100, 300),
    task(30, 'S', 'SMBD', 1, 10, 1),
  ];
  const groups = groupByCommand(tasks);
  test('one group per exact command, in the order of its first task', () => {
    assert.deepEqual(groups.map((g) => g.command), ['smbd', 'md0_raid5', 'SMBD']);
  });
  test('counts threads and states, sums CPU, takes the largest RSS and SHR', () => {
    const g = groups[0];
    assert.equal(g.threads, 4);
    assert.deepEqual({ ...g.states }, { R: 2, S: 1, D: 1 });
    assert.equal(g.running, 2);
    assert.equal(g.cpu, 80);
    assert.equal(g.mem, 4100);
    assert.equal(g.mem_shared, 320);
    assert.deepEqual(pids(g.members), [10, 11, 12, 13]);
  });
  test('a group is a group, a task is not', () => {
    assert.equal(isGroup(groups[0]), true);
    assert.equal(isGroup(tasks[0]), false);
    assert.equal(rowKey(groups[0]), 'gsmbd');
    assert.equal(rowKey(tasks[0]), 10);
  });
  for (const [name, key, direction, want] of [
    ['threads, most first', 'threads', -1, ['smbd', 'md0_raid5', 'SMBD']],
    ['CPU, least first', 'cpu', 1, ['SMBD', 'md0_raid5', 'smbd']],
    ['the running count, most first, ties by command', 'states', -1, ['smbd', 'md0_raid5', 'SMBD']],
    ['command: groups equal but for case in code-unit order', 'command', 1, ['md0_raid5', 'SMBD', 'smbd']],
    ['RSS, largest first', 'mem', -1, ['smbd', 'SMBD', 'md0_raid5']],
    ['null keeps the first-appearance order', null, 1, ['smbd', 'md0_raid5', 'SMBD']],
    ['a task-only key keeps the given order', 'pid', 1, ['smbd', 'md0_raid5', 'SMBD']],
  ]) {
    test('sortGroups: ' + name, () => assert.deepEqual(sortGroups(groups, key, direction).map((g) => g.command), want));
  }
  test('an expanded group is followed by its threads in the group sort', () => {
    const rows = expandGroups(sortGroups(groups, 'cpu', -1), new Set(['smbd']), 'cpu', -1);
    assert.deepEqual(rows.map(rowKey), ['gsmbd', 10, 11, 13, 12, 'gmd0_raid5', 'gSMBD']);
  });
  for (const [name, key, want] of [
    ['by state for the count by state', 'states', [12, 10, 13, 11]],
    ['by id for the count of threads', 'threads', [10, 11, 12, 13]],
  ]) {
    test('expanded threads sort ' + name, () => {
      const rows = expandGroups(groups.slice(0, 1), new Set(['smbd']), key, 1);
      assert.deepEqual(rows.slice(1).map(rowKey), want);
    });
  }
});

describe('buildView', () => {
  const tasks = [task(1, 'R', 'nfsd', 30, 10), task(2, 'S', 'nfsd', 10, 10), task(3, 'S', 'sshd', 5, 20), task(4, 'R', 'nfsd', 1, 10)];
  test('filters before grouping, so the counts are of the rows that pass', () => {
    const { rows, tasks: shown } = buildView(tasks, { filter: '2', grouped: true });
    assert.deepEqual(pids(shown), [2]);
    assert.equal(rows.length, 1);
    assert.equal(rows[0].threads, 1);
    assert.equal(rows[0].cpu, 10);
  });
  test('the task view filters and sorts', () => {
    assert.deepEqual(pids(buildView(tasks, { filter: 'NFS', key: 'cpu', direction: 1 }).rows), [4, 2, 1]);
  });
  test('the grouped view sorts groups and expands the chosen ones', () => {
    const { rows } = buildView(tasks, { key: 'cpu', direction: -1, grouped: true, expanded: new Set(['sshd']) });
    assert.deepEqual(rows.map(rowKey), ['gnfsd', 'gsshd', 3]);
  });
});

describe('summarize', () => {
  const all = [task(1, 'R', 'a', 100), task(2, 'S', 'b', 25), task(3, 'R', 'ab', 5), task(4, 'D', 'c', 0)];
  test('counts the shown rows beside the whole list', () => {
    assert.deepEqual(summarize(all, filterTasks(all, 'b')), {
      shown: { tasks: 2, running: 1, cpu: 30 },
      all: { tasks: 4, running: 2, cpu: 130 },
    });
  });
  test('an unfiltered list counts the same twice, as separate records', () => {
    const s = summarize(all, all);
    assert.deepEqual(s.shown, s.all);
    assert.notEqual(s.shown, s.all);
  });
});

test('statesPresent lists the letters present in legend order, unknown ones last', () => {
  const tasks = [task(1, 'S', 'a'), task(2, 'Z', 'b'), task(3, 'R', 'c'), task(4, 'S', 'd'), task(5, 'q', 'e'), task(6, 'D', 'f')];
  assert.deepEqual(statesPresent(tasks), ['R', 'S', 'D', 'Z', 'q']);
});

test('diffTasks reports the new ids and the tasks gone', () => {
  const before = [task(1, 'S', 'a'), task(2, 'S', 'b'), task(3, 'S', 'c')];
  const after = [task(3, 'R', 'c'), task(4, 'S', 'd'), task(1, 'S', 'a')];
  const { added, ended } = diffTasks(before, after);
  assert.deepEqual([...added], [4]);
  assert.deepEqual(pids(ended), [2]);
});

describe('holdOrder', () => {
  const shown = [task(1, 'S', 'a', 50), task(2, 'S', 'b', 40), task(3, 'S', 'c', 30)];
  test('rows keep their places with the new values, whatever the new order', () => {
    const next = [task(3, 'R', 'c', 90), task(1, 'S', 'a', 1), task(2, 'S', 'b', 40)];
    const held = holdOrder(shown, next);
    assert.deepEqual(pids(held.rows), [1, 2, 3]);
    assert.equal(held.rows[2].cpu, 90);
    assert.equal(held.rows[2].status, 'R');
    assert.deepEqual([...held.ended], []);
    assert.deepEqual(held.appended, []);
  });
  test('new rows wait below in the order given; ended rows stay with their last values', () => {
    const next = [task(5, 'S', 'e', 99), task(3, 'S', 'c', 31), task(4, 'S', 'd', 98), task(1, 'S', 'a', 50)];
    const held = holdOrder(shown, next);
    assert.deepEqual(pids(held.rows), [1, 2, 3, 5, 4]);
    assert.equal(held.rows[1], shown[1]);
    assert.deepEqual([...held.ended], [2]);
    assert.deepEqual(held.appended, [5, 4]);
  });
  test('an ended row keeps its place at every refresh while the order holds', () => {
    const next = [task(3, 'S', 'c'), task(1, 'S', 'a')];
    let held = holdOrder(shown, next);
    for (let refresh = 0; refresh < 3; ++refresh) held = holdOrder(held.rows, next);
    assert.deepEqual(pids(held.rows), [1, 2, 3]);
    assert.deepEqual([...held.ended], [2]);
  });
  test('a row filtered out while its task is still listed goes; an ended one stays', () => {
    const live = (key) => key === 1 || key === 3;
    const held = holdOrder(shown, [task(3, 'S', 'c')], live);
    assert.deepEqual(pids(held.rows), [2, 3]);
    assert.deepEqual([...held.ended], [2]);
  });
  test('a task that comes back after being shown ended takes its place again', () => {
    const first = holdOrder(shown, [task(1, 'S', 'a'), task(3, 'S', 'c')]);
    const second = holdOrder(first.rows, [task(2, 'S', 'b', 7), task(1, 'S', 'a'), task(3, 'S', 'c')]);
    assert.deepEqual(pids(second.rows), [1, 2, 3]);
    assert.equal(second.rows[1].cpu, 7);
    assert.deepEqual([...second.ended], []);
  });
  test('groups and their threads hold by their keys side by side', () => {
    const g = (command, cpu) => ({ ...groupByCommand([task(100, 'S', command, cpu)])[0] });
    const before = [g('nfsd', 1), task(7, 'S', 'nfsd', 1), g('smbd', 9)];
    const next = [g('smbd', 50), g('nfsd', 2), task(7, 'S', 'nfsd', 2)];
    const held = holdOrder(before, next);
    assert.deepEqual(held.rows.map(rowKey), ['gnfsd', 7, 'gsmbd']);
    assert.equal(held.rows[2].cpu, 50);
  });
  test('expanding a group in a held list puts its threads under it and moves no other row', () => {
    const tasks = [task(1, 'S', 'smbd', 9), task(2, 'S', 'smbd', 1), task(3, 'S', 'nfsd', 5), task(4, 'S', 'zfs', 7)];
    const groups = groupByCommand(tasks);
    // Held in an order the live one no longer has.
    const before = [groups[2], groups[1], groups[0]].map((x) => x);
    const live = () => true;
    const next = expandGroups(sortGroups(groups, 'cpu', -1), new Set(['nfsd', 'smbd']), 'cpu', -1);
    const held = holdOrder(before, next, live);
    assert.deepEqual(held.rows.map(rowKey), ['gzfs', 'gnfsd', 3, 'gsmbd', 1, 2]);
    // Folded again: its threads go, the groups stay where they were.
    const folded = holdOrder(held.rows, sortGroups(groups, 'cpu', -1), live);
    assert.deepEqual(folded.rows.map(rowKey), ['gzfs', 'gnfsd', 'gsmbd']);
    assert.deepEqual([...folded.ended], []);
  });
});

describe('moveSelection', () => {
  const keys = [11, 12, 13, 14, 15, 16, 17];
  for (const [name, current, action, page, want] of [
    ['down one', 12, 'down', 3, 13],
    ['up one', 12, 'up', 3, 11],
    ['up stops at the first row', 11, 'up', 3, 11],
    ['down stops at the last row', 17, 'down', 3, 17],
    ['page down by the page size', 12, 'pagedown', 3, 15],
    ['page down stops at the last row', 15, 'pagedown', 3, 17],
    ['page up stops at the first row', 13, 'pageup', 3, 11],
    ['a page is at least one row', 13, 'pagedown', 0, 14],
    ['home', 15, 'home', 3, 11],
    ['end', 12, 'end', 3, 17],
    ['nothing selected: down lands on the first row', null, 'down', 3, 11],
    ['nothing selected: up lands on the first row', null, 'up', 3, 11],
    ['nothing selected: end lands on the last row', null, 'end', 3, 17],
    ['a selection no longer shown starts again at the first row', 99, 'pagedown', 3, 11],
    ['an unknown action keeps the selection', 13, 'left', 3, 13],
  ]) {
    test(name, () => assert.equal(moveSelection(keys, current, action, page), want));
  }
  test('no rows: no selection', () => assert.equal(moveSelection([], 12, 'down', 3), null));
});
