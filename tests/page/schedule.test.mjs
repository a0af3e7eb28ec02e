import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { nextCallDelay } from '../../platform/www/lib/schedule.mjs';

// The loop as the poller drives it, on a clock the test moves: each call
// starts when the delay asked at the end of the one before runs out, takes
// its duration, and may be refused with a Retry-After. Returns the starts.
function play(intervalMs, calls) {
  const loop = { inFlight: false, running: true, hidden: false, lastStartMs: -Infinity,
    lastDoneMs: -Infinity, intervalMs, retryAfterMs: 0 };
  let now = 1000;
  const starts = [];
  for (const { takesMs, retryAfterMs = 0 } of calls) {
    now += nextCallDelay(loop, now);
    starts.push(now);
    loop.lastStartMs = now;
    loop.retryAfterMs = 0;
    loop.inFlight = true;
    assert.equal(nextCallDelay(loop, now + takesMs / 2), null, 'a call while one is in flight');
    now += takesMs;
    loop.inFlight = false;
    loop.lastDoneMs = now;
    loop.retryAfterMs = retryAfterMs;
  }
  return starts;
}

describe('nextCallDelay spaces the calls', () => {
  const cases = [
    { name: 'the first call at once', interval: 3000, calls: [{ takesMs: 1000 }], starts: [1000] },
    {
      name: 'calls shorter than the interval start an interval apart',
      interval: 3000,
      calls: [{ takesMs: 1000 }, { takesMs: 1200 }, { takesMs: 900 }],
      starts: [1000, 4000, 7000],
    },
    {
      name: 'a call longer than the interval is followed at once',
      interval: 3000,
      calls: [{ takesMs: 4500 }, { takesMs: 1000 }, { takesMs: 1000 }],
      starts: [1000, 5500, 8500],
    },
    {
      name: 'a call that takes exactly the interval is followed at once',
      interval: 1000,
      calls: [{ takesMs: 1000 }, { takesMs: 1000 }],
      starts: [1000, 2000],
    },
    {
      name: 'a Retry-After counts from the end of the refused call',
      interval: 3000,
      calls: [{ takesMs: 500, retryAfterMs: 10000 }, { takesMs: 1000 }, { takesMs: 1000 }],
      starts: [1000, 11500, 14500],
    },
  ];
  for (const { name, interval, calls, starts } of cases) {
    test(name, () => assert.deepEqual(play(interval, calls), starts));
  }
});

describe('nextCallDelay makes no call', () => {
  const idle = { inFlight: false, running: true, hidden: false, lastStartMs: 0, lastDoneMs: 1000,
    intervalMs: 3000, retryAfterMs: 0 };
  const cases = [
    { name: 'while one is in flight', change: { inFlight: true } },
    { name: 'while paused or refused', change: { running: false } },
    { name: 'while the tab is hidden', change: { hidden: true } },
  ];
  for (const { name, change } of cases) {
    test(name, () => assert.equal(nextCallDelay({ ...idle, ...change }, 2000), null));
  }
  test('and a tab shown again catches up at once when an answer is overdue', () => {
    assert.equal(nextCallDelay(idle, 2000), 1000);
    assert.equal(nextCallDelay(idle, 9000), 0);
  });
});
