import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { History } from '../../platform/www/lib/history.mjs';
import { formatUptime, machineText, pastText, spacingMs, summaryText } from '../../platform/www/lib/status.mjs';
import { summarize, filterTasks, shownLower } from '../../platform/www/lib/view.mjs';
import { formatClock } from '../../platform/www/lib/format.mjs';

function task(pid, status, command, cpu = 0) {
  return { pid, status, command, cpu, mem: 0, mem_shared: 0, lower: shownLower(command) };
}

describe('summaryText', () => {
  const answer = [task(1, 'R', 'smbd', 100), task(2, 'S', 'smbd', 5), task(3, 'R', 'nfsd', 20)];
  const at = new Date(2026, 0, 2, 3, 4, 5).getTime();
  for (const [name, filter, options, want] of [
    ['the whole answer', '', {}, '3 threads, 2 running, CPU 12.5 % of the machine · snapshot 03:04:05'],
    ['filtered: the shown ones beside the machine', 'smbd', { filtered: true },
      'Shown: 2 threads, 1 running, CPU 10.5 % of the machine · machine: 3 threads, 2 running, CPU 12.5 % of the machine' +
      ' · snapshot 03:04:05'],
    ['a filter that passes all says it once', 'd', { filtered: true },
      '3 threads, 2 running, CPU 12.5 % of the machine · snapshot 03:04:05'],
    ['grouped, with the real spacing', '', { commands: 2, spacingMs: 3060 },
      '3 threads, 2 running, CPU 12.5 % of the machine · 2 commands · snapshot 03:04:05 · every 3.1 s'],
    ['a past answer has no spacing', '', { past: true, spacingMs: 3000 },
      '3 threads, 2 running, CPU 12.5 % of the machine · past answer 03:04:05'],
  ]) {
    test(name, () => {
      const counts = summarize(answer, filterTasks(answer, filter));
      assert.equal(summaryText(counts, { atMs: at, ...options }), want);
    });
  }
});

describe('pastText', () => {
  const h = new History(2);
  h.push([], 10000, 3000);
  h.push([], 13000, 3000);
  test('the time of the answer and its age, as of now', () => {
    const clock = formatClock(new Date(10000));
    assert.equal(pastText(h, 0, 15000), 'The past: the list as it was at ' + clock + ' (5 s ago)');
    assert.equal(pastText(h, 0, 75000), 'The past: the list as it was at ' + clock + ' (1 min 5 s ago)');
  });
  test('an answer the history no longer holds has no line', () => {
    h.push([], 16000, 3000);
    assert.equal(pastText(h, 0, 17000), null);
    assert.equal(pastText(h, -1, 17000), null);
  });
});

describe('spacingMs', () => {
  for (const [name, pushes, want] of [
    ['one answer: none', [[1000, 3000]], NaN],
    ['the median of the steps', [[0, 3000], [3000, 3000], [7600, 3000], [10600, 3000]], 3000],
    ['steps across a gap do not count', [[0, 1000], [1000, 1000], [60000, 1000], [61000, 1000]], 1000],
    ['answers by hand while paused: no spacing', [[0, 0], [15000, 0], [30000, 0]], NaN],
  ]) {
    test(name, () => {
      const h = new History(8);
      for (const [t, interval] of pushes) h.push([], t, interval);
      assert.deepEqual(spacingMs(h), want);
    });
  }
});

describe('the machine', () => {
  for (const [name, seconds, want] of [
    ['seconds', 42.9, 'up 42 s'],
    ['minutes', 125, 'up 2 min'],
    ['hours', 3 * 3600 + 5 * 60, 'up 3 h 5 min'],
    ['days', 3 * 86400 + 4 * 3600 + 59, 'up 3 d 4 h'],
  ]) {
    test('uptime in ' + name, () => assert.equal(formatUptime(seconds), want));
  }
  test('its facts, the uptime carried on from when they were read', () => {
    const facts = { hostname: '<b>nas</b>', cpus: 4, memTotalKiB: 8 * 1024 * 1024, uptimeSeconds: 100, atMs: 5000 };
    assert.equal(machineText(facts, 5000 + 3600 * 1000), '<b>nas</b> · 4 CPUs · 8.0 GiB memory · up 1 h 1 min');
    assert.equal(machineText({ ...facts, cpus: 1 }, 5000), '<b>nas</b> · 1 CPU · 8.0 GiB memory · up 1 min');
    assert.equal(machineText({ ...facts, hostname: 'a\nb' }, 5000), 'a\u240ab · 4 CPUs · 8.0 GiB memory · up 1 min');
  });
});
