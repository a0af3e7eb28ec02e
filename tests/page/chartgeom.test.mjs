import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  hitTest, linePath, nearestIndex, niceCeiling, niceTicks, pathData, scale, segments, sparkPath, timeTicks,
} from '../../platform/www/lib/chartgeom.mjs';

const BOX = { x: 10, y: 5, width: 100, height: 50 };
const DOMAIN = { t0: 0, t1: 4000, v0: 0, v1: 100 };

describe('scale', () => {
  for (const [name, args, want] of [
    ['the low end', [0, 0, 10, 100, 200], 100],
    ['the middle', [5, 0, 10, 100, 200], 150],
    ['a reversed range (y downwards)', [25, 0, 100, 50, 0], 37.5],
    ['beyond the domain extrapolates', [20, 0, 10, 0, 1], 2],
    ['an empty domain maps to the range start', [3, 3, 3, 7, 9], 7],
  ]) {
    test(name, () => assert.equal(scale(...args), want));
  }
});

describe('segments and paths', () => {
  const times = [0, 1000, 2000, 3000, 4000];
  test('one run when nothing is missing; values upwards from the box bottom', () => {
    const runs = segments(times, [0, 50, 100, 50, 0], null, BOX, DOMAIN);
    assert.deepEqual(runs, [[[10, 55], [35, 30], [60, 5], [85, 30], [110, 55]]]);
  });
  test('a missing value breaks the line', () => {
    const runs = segments(times, [0, 50, NaN, 50, 0], null, BOX, DOMAIN);
    assert.deepEqual(runs, [[[10, 55], [35, 30]], [[85, 30], [110, 55]]]);
  });
  test('a recorded gap breaks the line before its answer', () => {
    const runs = segments(times, [0, 50, 100, 50, 0], new Uint8Array([0, 0, 0, 1, 0]), BOX, DOMAIN);
    assert.deepEqual(runs, [[[10, 55], [35, 30], [60, 5]], [[85, 30], [110, 55]]]);
  });
  test('a lone point between breaks is a dot, not nothing', () => {
    const d = linePath(times, [0, NaN, 100, NaN, 0], null, BOX, DOMAIN);
    assert.equal(d, 'M10 55h0 M60 5h0 M110 55h0');
  });
  test('path data: one move per run, lines within it', () => {
    assert.equal(pathData([[[0, 1], [2, 3], [4, 5]], [[6, 7], [8, 9]]]), 'M0 1L2 3L4 5 M6 7L8 9');
  });
  test('no values, no path', () => assert.equal(linePath([], [], null, BOX, DOMAIN), ''));
  test('coordinates are rounded to a tenth of a pixel', () => {
    const d = linePath([0, 1], [1, 2], null, { x: 0, y: 0, width: 1, height: 3 }, { t0: 0, t1: 3, v0: 0, v1: 3 });
    assert.equal(d, 'M0 2L0.3 1');
  });
});

describe('sparkPath', () => {
  test('answers spread over the width, 0 at the bottom, max at the top', () => {
    assert.equal(sparkPath(new Float64Array([0, 5, 10]), 3, 40, 10, 10), 'M0 10L20 5L40 0');
  });
  test('an absent answer breaks the sparkline', () => {
    assert.equal(sparkPath([1, NaN, 1, 1], 4, 30, 10, 2), 'M0 5h0 M20 5L30 5');
  });
  test('only the first count values are drawn', () => {
    assert.equal(sparkPath([0, 10, 99, 99], 2, 10, 10, 10), 'M0 10L10 0');
  });
  test('an all-idle row is a line along the bottom, not a division by zero', () => {
    assert.equal(sparkPath([0, 0], 2, 10, 10, 0), 'M0 10L10 10');
  });
});

describe('niceTicks', () => {
  for (const [name, min, max, count, step, ticks] of [
    ['0 to 100 in fifths', 0, 100, 5, 20, [0, 20, 40, 60, 80, 100]],
    ['steps of two', 0, 7.3, 5, 2, [0, 2, 4, 6]],
    ['tenths without rounding noise', 0, 0.35, 4, 0.1, [0, 0.1, 0.2, 0.3]],
    ['an offset range', 13, 97, 4, 20, [20, 40, 60, 80]],
    ['fives', 3, 21, 4, 5, [5, 10, 15, 20]],
    ['reversed bounds', 100, 0, 5, 20, [0, 20, 40, 60, 80, 100]],
    ['an empty range', 12, 12, 5, 1, [12]],
  ]) {
    test(name, () => assert.deepEqual(niceTicks(min, max, count), { step, ticks }));
  }
  test('bounds that are not numbers give no ticks', () => assert.deepEqual(niceTicks(0, NaN, 5).ticks, []));
});

describe('niceCeiling', () => {
  for (const [max, want] of [[734, 800], [100, 100], [101, 120], [1, 1], [0.3, 0.3], [0, 1], [-5, 1], [NaN, 1]]) {
    test(String(max), () => assert.equal(niceCeiling(max, 4), want));
  }
});

describe('timeTicks', () => {
  const t0 = new Date(2026, 11, 24, 20, 3, 17, 250).getTime();
  for (const [name, span, count, step, check] of [
    ['ten minutes in five: every 2 min on the minute', 600000, 5, 120000, (d) => d.getSeconds() === 0 && d.getMinutes() % 2 === 0],
    ['thirty seconds in six: every 5 s', 30000, 6, 5000, (d) => d.getMilliseconds() === 0 && d.getSeconds() % 5 === 0],
    ['three hours in four: every hour on the hour', 3 * 3600000, 4, 3600000, (d) => d.getMinutes() === 0 && d.getSeconds() === 0],
  ]) {
    test(name, () => {
      const { step: got, ticks } = timeTicks(t0, t0 + span, count);
      assert.equal(got, step);
      assert.ok(ticks.length >= count - 1 && ticks.length <= count + 1, 'tick count ' + ticks.length);
      for (const t of ticks) {
        assert.ok(t >= t0 && t <= t0 + span, 'inside the span');
        assert.ok(check(new Date(t)), 'a round time: ' + new Date(t).toString());
      }
      for (let i = 1; i < ticks.length; ++i) assert.equal(ticks[i] - ticks[i - 1], step);
      assert.ok(ticks[0] - t0 < step, 'the first tick is the first round time');
    });
  }
  test('an inverted or invalid span gives no ticks', () => {
    assert.deepEqual(timeTicks(t0, t0 - 1, 5).ticks, []);
    assert.deepEqual(timeTicks(NaN, t0, 5).ticks, []);
  });
});

describe('nearestIndex and hitTest', () => {
  const times = [1000, 4000, 7000, 13000];
  for (const [name, t, want] of [
    ['before the first', 0, 0],
    ['exactly one', 7000, 2],
    ['nearer the later', 5600, 2],
    ['nearer the earlier', 5400, 1],
    ['halfway goes to the earlier', 10000, 2],
    ['after the last', 99999, 3],
  ]) {
    test(name, () => assert.equal(nearestIndex(times, t), want));
  }
  test('no times, no answer', () => assert.equal(nearestIndex([], 5), -1));
  test('a pointer maps through the box to the nearest answer', () => {
    const domain = { t0: 1000, t1: 13000, v0: 0, v1: 1 };
    assert.equal(hitTest(times, BOX, domain, 10), 0);
    assert.equal(hitTest(times, BOX, domain, 10 + 30), 1); // 4600 ms
    assert.equal(hitTest(times, BOX, domain, 110), 3);
    assert.equal(hitTest(times, { ...BOX, width: 0 }, domain, 10), -1);
  });
});
