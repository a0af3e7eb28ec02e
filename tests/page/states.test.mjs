import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { STATES, compareStates, stateName } from '../../platform/www/lib/states.mjs';

describe('states', () => {
  test('letters are unique and named', () => {
    assert.equal(new Set(STATES.map(([l]) => l)).size, STATES.length);
    assert.equal(stateName('D'), 'sleeping, uninterruptible (usually I/O)');
    assert.equal(stateName('t'), 'stopped by a debugger (tracing)');
  });
  test('an unknown letter is said to be unknown', () => assert.equal(stateName('q'), 'unknown state'));
  test('unknown letters come after the known ones, by code unit', () => {
    assert.deepEqual(['q', 'Z', 'A', 'R'].sort(compareStates), ['R', 'Z', 'A', 'q']);
  });
});
