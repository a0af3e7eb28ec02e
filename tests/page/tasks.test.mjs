import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { currentTasks, followGone, HeldEnded } from '../../platform/www/lib/tasks.mjs';
import { buildView, diffTasks, holdOrder, rowKey, shownLower } from '../../platform/www/lib/view.mjs';

function task(pid, status, command, cpu = 0, mem = 0) {
  return { pid, status, command, cpu, mem, mem_shared: 0, lower: shownLower(command) };
}
const pids = (rows) => rows.map((r) => r.pid);

describe('currentTasks', () => {
  const live = [task(1, 'R', 'a', 90), task(2, 'S', 'b', 10), task(3, 'S', 'c', 0)];
  const busyEnded = task(8, 'R', 'burner', 95);
  const idleEnded = task(9, 'S', 'idle', 0);
  const gone = task(7, 'S', 'selected', 50);
  for (const [name, from, want, extra] of [
    ['a past answer as it was, nothing ended added', { past: [task(5, 'S', 'p')], tasks: live, ended: [busyEnded] }, [5], []],
    ['the grouped view counts only what is listed', { tasks: live, grouped: true, ended: [busyEnded], gone }, [1, 2, 3], []],
    ['nothing ended: the answer itself', { tasks: live }, [1, 2, 3], []],
    ['ended tasks follow every live one, busiest first, however busy', { tasks: live, ended: [idleEnded, busyEnded] },
      [1, 2, 3, 8, 9], [9, 8]],
    ['the selected task stays after it ended', { tasks: live, ended: [], gone }, [1, 2, 3, 7], [7]],
    ['the selected task is not added twice', { tasks: live, ended: [gone], gone }, [1, 2, 3, 7], [7]],
  ]) {
    test(name, () => {
      const got = currentTasks(from);
      assert.deepEqual(pids(got.tasks), want);
      assert.deepEqual(pids(got.extra), extra);
    });
  }
  test('with nothing ended the answer is not copied', () => {
    assert.equal(currentTasks({ tasks: live }).tasks, live);
  });
  test('in the default order no ended row is drawn above a live one', () => {
    const { tasks } = currentTasks({ tasks: live, ended: [busyEnded] });
    const rows = buildView(tasks, { key: null }).rows;
    assert.deepEqual(pids(rows), [1, 2, 3, 8]);
  });
});

describe('followGone', () => {
  const a = task(1, 'S', 'a');
  const b = task(2, 'S', 'b');
  for (const [name, args, want] of [
    ['the selected task ends', [null, 1, [a], [b], false], { gone: a, ended: true }],
    ['another task ends', [null, 1, [b], [a], false], { gone: null, ended: false }],
    ['nothing is selected', [null, null, [a], [b], false], { gone: null, ended: false }],
    ['the grouped view selects commands', [null, 1, [a], [b], true], { gone: null, ended: false }],
    ['a gone task stays gone while its id is not listed', [a, 1, [], [b], false], { gone: a, ended: false }],
    ['a gone task whose id is listed again is live', [a, 1, [], [task(1, 'R', 'a2'), b], false], { gone: null, ended: false }],
  ]) {
    test(name, () => assert.deepEqual(followGone(...args), want));
  }
});

describe('HeldEnded', () => {
  test('a row stays for the answer that ended it, at every redraw, and goes with the next', () => {
    const held = new HeldEnded();
    assert.equal(held.keeps(5, 1), true);
    assert.equal(held.keeps(5, 1), true);
    assert.equal(held.keeps(5, 2), false);
    held.saw(6, 2);
    assert.equal(held.keeps(6, 3), false);
  });
  test('a row seen again after the order was let go starts afresh', () => {
    const held = new HeldEnded();
    held.saw(5, 1);
    held.clear();
    assert.equal(held.keeps(5, 4), true);
  });
});

// A busy machine whose busiest threads are the short-lived ones: at each
// answer a fifth of the rows in view end and as many new, busier ones start.
describe('a held list on a machine where the busy threads come and go', () => {
  const VIEW = 45;
  function run(keepEnded) {
    let next = 100000;
    let answer = Array.from({ length: 400 }, (_, i) => task(i + 1, 'R', 'w', 1000 - i));
    const held = new HeldEnded();
    let shown = buildView(answer, { key: null }).rows;
    for (let n = 1; n <= 5; ++n) {
      const ending = new Set(pids(shown.slice(0, VIEW)).filter((_, i) => i % 5 === n % 5));
      const started = [...ending].map(() => task(next++, 'R', 'w', 2000));
      const after = started.concat(answer.filter((t) => !ending.has(t.pid)));
      const diff = diffTasks(answer, after);
      answer = after;
      const { tasks, extra } = currentTasks({ tasks: answer, ended: diff.ended });
      for (const t of extra) held.saw(t.pid, n);
      const listed = new Set(pids(answer));
      const rows = buildView(tasks, { key: null }).rows;
      const result = holdOrder(shown, rows, (k) => listed.has(k), rowKey, keepEnded ? (k) => held.keeps(k, n) : null);
      shown = result.rows;
      const inView = shown.slice(0, VIEW);
      // The held rows never change their order among themselves.
      const order = pids(inView).filter((p) => p < 100000);
      assert.deepEqual(order, order.slice().sort((x, y) => x - y));
      if (n === 5) return inView.filter((t) => listed.has(t.pid)).length / VIEW;
    }
    return 0;
  }
  test('after five answers at least three quarters of the rows in view are live', () => {
    assert.ok(run(true) >= 0.75, String(run(true)));
  });
  test('kept for as long as the order holds, they would not be', () => {
    assert.ok(run(false) < 0.75, String(run(false)));
  });
});
