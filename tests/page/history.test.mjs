import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { History, WINDOW, isGap } from '../../platform/www/lib/history.mjs';
import { shownLower } from '../../platform/www/lib/view.mjs';

function task(pid, status, command, cpu = 0, mem = 0, shr = 0) {
  return { pid, status, command, cpu, mem, mem_shared: shr, lower: shownLower(command) };
}
const list = (typed) => Array.from(typed);

// Answers 3 s apart, as the page sends them.
function filled(capacity, answers) {
  const h = new History(capacity);
  answers.forEach((tasks, i) => h.push(tasks, 1000 + 3000 * i, 3000));
  return h;
}

test('the default window is 200 answers', () => {
  assert.equal(WINDOW, 200);
  assert.equal(new History().capacity, 200);
});

test('a capacity that is not a positive integer is refused', () => {
  for (const capacity of [0, -1, 2.5, NaN]) assert.throws(() => new History(capacity), RangeError);
});

describe('window', () => {
  test('an empty history has no answers', () => {
    const h = new History(3);
    assert.deepEqual([h.count, h.oldest, h.newest], [0, -1, -1]);
    assert.equal(h.snapshot(0), null);
    assert.equal(h.machine().times.length, 0);
  });
  test('keeps the last capacity answers, oldest first', () => {
    const h = filled(3, [[], [], [], [], []]);
    assert.deepEqual([h.count, h.oldest, h.newest], [3, 2, 4]);
    assert.deepEqual(list(h.machine().seqs), [2, 3, 4]);
    assert.deepEqual(list(h.machine().times), [7000, 10000, 13000]);
    assert.ok(Number.isNaN(h.timeAt(1)));
    assert.equal(h.timeAt(2), 7000);
    assert.equal(h.snapshot(1), null);
    assert.equal(h.snapshot(5), null);
  });
  test('a task gone is kept while an answer of it is in the window, then dropped', () => {
    const a = task(1, 'S', 'a', 7);
    const b = task(2, 'S', 'b', 1);
    const h = filled(3, [[a, b], [b], [b]]);
    assert.equal(h.has(1), true);
    assert.deepEqual(list(h.task(1).present), [1, 0, 0]);
    h.push([b], 10000, 3000);
    assert.equal(h.has(1), false);
    assert.equal(h.task(1), null);
    assert.equal(h.taskCount, 1);
  });
  test('a command gone is dropped with its last task', () => {
    const h = filled(2, [[task(1, 'S', 'a')], [task(2, 'S', 'b')]]);
    assert.equal(h.groupCount, 2);
    h.push([task(2, 'S', 'b')], 7000, 3000);
    assert.equal(h.group('a'), null);
    assert.equal(h.groupCount, 1);
  });
  test('a task that comes after another has gone shows none of its values', () => {
    const h = new History(2);
    h.push([task(1, 'R', 'old', 900, 5000, 50)], 1000);
    h.push([], 4000);
    h.push([], 7000); // task 1 dropped, its buffer spare
    h.push([task(2, 'S', 'new', 3, 10, 1)], 10000);
    assert.deepEqual(list(h.task(2).cpu), [NaN, 3]);
    assert.deepEqual(list(h.task(2).mem), [NaN, 10]);
    assert.deepEqual(h.snapshot(2), []);
  });
});

describe('bounds', () => {
  test('the typed arrays of 200 answers of 10000 tasks stay under 50 MB', () => {
    const h = new History();
    const tasks = [];
    for (let i = 0; i < 10000; ++i) tasks.push(task(i + 1, 'S', 'c' + (i % 500), i % 1000, 4 * i, i));
    for (let a = 0; a < 200; ++a) h.push(tasks, 3000 * a, 3000);
    const bytes = h.byteLength();
    // At least the rows themselves: 15 bytes a task and answer.
    assert.ok(bytes >= 200 * 10000 * 15, String(bytes));
    assert.ok(bytes <= 50 * 1024 * 1024, String(bytes));
  });
  test('with every task new at every answer, only the window\'s ids are kept', () => {
    const h = new History(3);
    for (let a = 0; a < 10; ++a) {
      h.push([0, 1, 2, 3, 4].map((i) => task(100 * a + i, 'S', 'worker-' + (100 * a + i))), 1000 + 3000 * a, 3000);
    }
    assert.equal(h.taskCount, 15);
    assert.equal(h.groupCount, 15);
    assert.equal(h.has(699), false);
    assert.equal(h.has(700), true);
  });
  test('a large answer in any order: each id finds its own row', () => {
    const count = 5000;
    const tasks = [];
    for (let i = 0; i < count; ++i) {
      const pid = (i * 7919) % 100003; // distinct, scattered
      tasks.push(task(pid, 'S', 'c' + (i % 50), i % 1000, pid, i));
    }
    const h = new History(2);
    h.push(tasks, 1000);
    const out = new Float64Array(1);
    for (const t of [tasks[0], tasks[1], tasks[2500], tasks[count - 1]]) {
      h.fillTaskCpu(t.pid, out);
      assert.equal(out[0], t.cpu, 'task ' + t.pid);
      assert.equal(h.task(t.pid).mem[0], t.mem);
    }
    assert.equal(h.snapshot(0).length, count);
    assert.equal(h.group('c7').threads[0], 100);
  });
  test('ids that are not task ids are left out; the rest are kept', () => {
    const h = new History(2);
    const odd = [-1, 1.5, NaN, 2 ** 31, '12'].map((pid) => ({ ...task(0, 'S', 'odd', 500), pid }));
    h.push([...odd, task(12, 'S', 'even', 5)], 1000);
    assert.deepEqual(h.snapshot(0).map((t) => t.pid), [12]);
    assert.deepEqual(Array.from(h.machine().cpu), [5]);
  });
  test('a state that is not one ASCII letter is kept as "?"', () => {
    const h = new History(2);
    h.push([task(1, '', 'a'), task(2, '\u00e9', 'b'), task(3, 'D', 'c')], 1000);
    assert.deepEqual(h.snapshot(0).map((t) => t.status), ['?', '?', 'D']);
  });
});

describe('task series', () => {
  const h = filled(4, [
    [task(2, 'S', 'b', 1, 50, 2)],
    [task(1, 'R', 'a', 10, 100, 5), task(2, 'S', 'b', 2, 51, 2)],
    [task(1, 'S', 'a', 30, 120, 6), task(2, 'D', 'b', 3, 52, 3)],
  ]);
  test('values per answer, NaN where the task was not in the answer', () => {
    const s = h.task(1);
    assert.deepEqual(list(s.cpu), [NaN, 10, 30]);
    assert.deepEqual(list(s.mem), [NaN, 100, 120]);
    assert.deepEqual(list(s.mem_shared), [NaN, 5, 6]);
    assert.deepEqual(list(s.present), [0, 1, 1]);
  });
  test('fillTaskCpu writes the same series into a given array', () => {
    const out = new Float64Array(4).fill(-1);
    assert.equal(h.fillTaskCpu(1, out), 3);
    assert.deepEqual(list(out), [NaN, 10, 30, -1]);
    assert.equal(h.fillTaskCpu(99, out), 3);
    assert.deepEqual(list(out).slice(0, 3), [NaN, NaN, NaN]);
  });
  test('fillTaskCpu writes no further than the array holds', () => {
    const out = new Float64Array(2);
    assert.equal(h.fillTaskCpu(2, out), 2);
    assert.deepEqual(list(out), [1, 2]);
  });
});

describe('values out of range saturate, never wrap', () => {
  for (const [name, input, want] of [
    ['CPU above 16 bits', { cpu: 70000 }, { cpu: 65535 }],
    ['RSS above 32 bits', { mem: 2 ** 33 }, { mem: 2 ** 32 - 1 }],
    ['SHR above 32 bits', { mem_shared: 2 ** 40 }, { mem_shared: 2 ** 32 - 1 }],
    ['negative and missing values', { cpu: -5, mem: NaN, mem_shared: undefined }, { cpu: 0, mem: 0, mem_shared: 0 }],
    ['fractions round down', { cpu: 6.9, mem: 10.5 }, { cpu: 6, mem: 10 }],
  ]) {
    test(name, () => {
      const h = new History(2);
      h.push([{ ...task(1, 'S', 'a', 1, 1, 1), ...input }], 1000);
      const s = h.task(1);
      const got = { cpu: s.cpu[0], mem: s.mem[0], mem_shared: s.mem_shared[0] };
      for (const key of Object.keys(want)) assert.equal(got[key], want[key], key);
    });
  }
});

describe('a task id reused', () => {
  // Linux reuses ids: an id absent from an answer, or under another name,
  // may be another task, whose chart must not carry the first one's values.
  for (const [name, answers, want] of [
    ['absent from an answer, then back', [[task(7, 'S', 'a', 300, 9000)], [], [task(7, 'S', 'a', 5, 10)]], [NaN, NaN, 5]],
    ['renamed from one answer to the next', [[task(7, 'S', 'a', 300, 9000)], [task(7, 'S', 'b', 5, 10)]], [NaN, 5]],
    ['in every answer under one name', [[task(7, 'S', 'a', 300)], [task(7, 'S', 'a', 5)]], [300, 5]],
  ]) {
    test('a new series begins when ' + name, () => {
      const h = filled(4, answers);
      assert.deepEqual(list(h.task(7).cpu), want);
      const out = new Float64Array(4);
      h.fillTaskCpu(7, out);
      assert.deepEqual(list(out).slice(0, want.length), want);
    });
  }
  test('the past still shows the first task under its own name', () => {
    const h = filled(4, [[task(7, 'S', 'a', 300)], [task(7, 'S', 'b', 5)]]);
    assert.equal(h.snapshot(0)[0].command, 'a');
    assert.equal(h.snapshot(0)[0].cpu, 300);
  });
});

describe('machine series and gaps', () => {
  test('sums CPU, counts running and tasks per answer', () => {
    const h = filled(3, [
      [task(1, 'R', 'a', 100), task(2, 'R', 'b', 20), task(3, 'S', 'c', 3)],
      [task(1, 'S', 'a', 5)],
    ]);
    const m = h.machine();
    assert.deepEqual(list(m.cpu), [123, 5]);
    assert.deepEqual(list(m.running), [2, 0]);
    assert.deepEqual(list(m.tasks), [3, 1]);
  });
  test('the same id twice in one answer counts once', () => {
    const h = new History(2);
    h.push([task(1, 'R', 'a', 10, 5), task(1, 'R', 'a', 99, 7)], 1000);
    assert.deepEqual(list(h.machine().cpu), [10]);
    assert.deepEqual(list(h.task(1).mem), [5]);
    assert.deepEqual(list(h.group('a').threads), [1]);
  });
  for (const [name, elapsed, interval, want] of [
    ['an answer an interval and a call later', 4000, 3000, false],
    ['twice the interval and the allowance', 8000, 3000, false],
    ['beyond twice the interval and the allowance', 8001, 3000, true],
    ['a minute at 1 s', 60000, 1000, true],
    ['paused (no interval): never detected', 600000, 0, false],
  ]) {
    test('isGap: ' + name, () => assert.equal(isGap(elapsed, interval), want));
  }
  test('a long silence between answers is recorded as a gap', () => {
    const h = new History(4);
    h.push([], 1000, 3000);
    h.push([], 5000, 3000);
    h.push([], 65000, 3000);
    h.push([], 69000, 3000);
    assert.deepEqual(list(h.machine().gapBefore), [0, 0, 1, 0]);
  });
  test('markGap marks the next answer only, however soon it comes', () => {
    const h = new History(4);
    h.push([], 1000, 3000);
    h.markGap();
    h.push([], 2000, 3000);
    h.push([], 5000, 3000);
    assert.deepEqual(list(h.machine().gapBefore), [0, 1, 0]);
  });
  test('after a change to a shorter interval the longer one sets the spacing', () => {
    const h = new History(4);
    h.push([], 1000, 10000);
    h.push([], 11000, 10000);
    h.push([], 21000, 1000); // asked at 1 s, ten seconds after the last
    h.push([], 22000, 1000);
    assert.deepEqual(list(h.machine().gapBefore), [0, 0, 0, 0]);
  });
  test('answers asked for by hand while paused are not joined', () => {
    const h = new History(4);
    h.push([], 1000, 3000);
    h.push([], 16000, 0);
    h.push([], 31000, 0);
    assert.deepEqual(list(h.machine().gapBefore), [0, 1, 1]);
  });
  test('a gap stays with its answer as the ring wraps', () => {
    const h = new History(2);
    h.push([], 1000, 3000);
    h.markGap();
    h.push([], 4000, 3000);
    h.push([], 7000, 3000);
    assert.deepEqual(list(h.machine().gapBefore), [1, 0]);
    assert.deepEqual(list(h.machine().times), [4000, 7000]);
  });
});

describe('group series', () => {
  const h = filled(3, [
    [task(1, 'R', 'smbd', 40, 4000, 10), task(2, 'S', 'smbd', 2, 4100, 12), task(3, 'S', 'nfsd', 1, 5)],
    [task(3, 'S', 'nfsd', 2, 6)],
    [task(2, 'S', 'smbd', 7, 4200, 11)],
  ]);
  test('per answer: summed CPU, largest RSS and SHR, thread count; NaN when none ran', () => {
    const g = h.group('smbd');
    assert.deepEqual(list(g.cpu), [42, NaN, 7]);
    assert.deepEqual(list(g.mem), [4100, NaN, 4200]);
    assert.deepEqual(list(g.mem_shared), [12, NaN, 11]);
    assert.deepEqual(list(g.threads), [2, 0, 1]);
  });
  test('fillGroupCpu writes the same series', () => {
    const out = new Float64Array(3);
    assert.equal(h.fillGroupCpu('nfsd', out), 3);
    assert.deepEqual(list(out), [1, 2, NaN]);
  });
  test('an unknown command has no series', () => assert.equal(h.group('zzz'), null));
});

describe('snapshot', () => {
  const h = filled(5, [
    [task(1, 'S', 'a', 5, 10), task(2, 'R', 'b', 50, 20), task(3, 'S', 'c', 5, 30)],
    [task(1, 'R', 'renamed', 70, 11), task(4, 'D', 'd', 0, 1)],
    [task(1, 'S', 'renamed', 1, 12)],
  ]);
  test('the tasks of a past answer, CPU then RSS largest first, with their values then', () => {
    assert.deepEqual(h.snapshot(0), [task(2, 'R', 'b', 50, 20), task(3, 'S', 'c', 5, 30), task(1, 'S', 'a', 5, 10)]);
  });
  test('a task that renamed itself shows the name it had', () => {
    assert.deepEqual(h.snapshot(1), [task(1, 'R', 'renamed', 70, 11), task(4, 'D', 'd', 0, 1)]);
    assert.equal(h.snapshot(0).find((t) => t.pid === 1).command, 'a');
  });
  test('several renames: each answer shows its own name', () => {
    const r = filled(4, [[task(1, 'S', 'one')], [task(1, 'S', 'two')], [task(1, 'S', 'three')], [task(1, 'S', 'three')]]);
    assert.deepEqual([0, 1, 2, 3].map((seq) => r.snapshot(seq)[0].command), ['one', 'two', 'three', 'three']);
  });
  test('asked again, the same answer gives the same list; once out of the window, none', () => {
    const r = filled(2, [[task(1, 'S', 'a', 3)], [task(1, 'S', 'a', 4)]]);
    const first = r.snapshot(0);
    assert.equal(r.snapshot(0), first);
    assert.equal(r.snapshot(1)[0].cpu, 4);
    assert.equal(r.snapshot(0)[0].cpu, 3);
    r.push([task(1, 'S', 'a', 5)], 7000, 3000);
    assert.equal(r.snapshot(0), null);
    assert.equal(r.snapshot(2)[0].cpu, 5);
  });
  test('a task absent from an answer is not in its snapshot', () => {
    assert.deepEqual(h.snapshot(2).map((t) => t.pid), [1]);
  });
});
