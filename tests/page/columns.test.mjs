import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { COLUMNS, DEFAULT_SORT, STATES, columnByKey, columnsFor, describeSort, sortKeys, stateName } from '../../platform/www/lib/columns.mjs';

const keys = (columns) => columns.map((c) => c.key);

describe('the column table', () => {
  test('the task view in table order', () => {
    assert.deepEqual(keys(columnsFor('tasks')), ['pid', 'status', 'command', 'cpu', 'core', 'history', 'mem', 'mem_shared']);
  });
  test('the grouped view in table order', () => {
    assert.deepEqual(keys(columnsFor('groups')), ['threads', 'states', 'command', 'cpu', 'core', 'history', 'mem', 'mem_shared']);
  });
  test('an unknown view is the task view', () => assert.equal(columnsFor('other'), columnsFor('tasks')));
  test('keys are unique', () => assert.equal(new Set(keys(COLUMNS)).size, COLUMNS.length));
  test('the state column is named State for assistive technology', () => {
    assert.equal(columnByKey('status').label, 'S');
    assert.equal(columnByKey('status').name, 'State');
  });
  for (const [key, direction] of [['pid', 1], ['command', 1], ['status', 1], ['cpu', -1], ['mem', -1], ['mem_shared', -1], ['threads', -1]]) {
    test('a first click on ' + key + ' sorts ' + (direction > 0 ? 'ascending' : 'descending'), () => {
      assert.equal(columnByKey(key).firstDirection, direction);
    });
  }
  test('the sparkline column cannot be sorted, every other one can', () => {
    assert.deepEqual(sortKeys('tasks'), ['pid', 'status', 'command', 'cpu', 'core', 'mem', 'mem_shared']);
    assert.deepEqual(sortKeys('groups'), ['threads', 'states', 'command', 'cpu', 'core', 'mem', 'mem_shared']);
  });
  for (const [view, order] of [
    ['tasks', ['mem_shared', 'core', 'history', 'pid', 'mem', 'status']],
    ['groups', ['mem_shared', 'core', 'history', 'states', 'threads', 'mem']],
  ]) {
    test('on a narrow ' + view + ' view SHR drops first, the sparkline next; command and CPU never', () => {
      const columns = columnsFor(view);
      const dropping = columns.filter((c) => c.dropRank !== null).sort((a, b) => a.dropRank - b.dropRank);
      assert.deepEqual(keys(dropping), order);
      assert.deepEqual(keys(columns.filter((c) => c.dropRank === null)), ['command', 'cpu']);
    });
  }
  test('both CPU columns say their unit in the header: the machine, or one core', () => {
    assert.equal(columnByKey('cpu').unit, 'of machine');
    assert.equal(columnByKey('core').unit, 'of 1 core');
    assert.match(columnByKey('cpu').hover, /all CPUs together/);
  });
  test('group memory says why it is the largest member, not a sum', () => {
    for (const key of ['mem', 'mem_shared']) assert.match(columnByKey(key).groupHover, /largest member/);
  });
  test('the table cannot be changed by a caller', () => {
    assert.throws(() => { COLUMNS[0].label = 'x'; }, TypeError);
    assert.throws(() => { COLUMNS.push({}); }, TypeError);
  });
});

describe('states', () => {
  test('letters are unique and named', () => {
    assert.equal(new Set(STATES.map(([l]) => l)).size, STATES.length);
    assert.equal(stateName('D'), 'sleeping, uninterruptible (usually I/O)');
    assert.equal(stateName('t'), 'stopped by a debugger (tracing)');
  });
  test('an unknown letter is said to be unknown', () => assert.equal(stateName('q'), 'unknown state'));
});

describe('describeSort', () => {
  for (const [name, key, direction, view, want] of [
    ['the default order names CPU', null, 1, 'tasks', 'Sorted by CPU % of the machine, largest first, then memory (the default order)'],
    ['numbers largest first', 'cpu', -1, 'tasks', 'Sorted by CPU % of the machine, largest first'],
    ['numbers smallest first', 'mem', 1, 'tasks', 'Sorted by RSS, smallest first'],
    ['text ascending', 'command', 1, 'groups', 'Sorted by Command, A to Z'],
    ['the state column by its name', 'status', -1, 'tasks', 'Sorted by State, Z to A'],
    ['a key of the other view is the default', 'threads', -1, 'tasks', 'Sorted by CPU % of the machine, largest first, then memory (the default order)'],
  ]) {
    test(name, () => assert.equal(describeSort(key, direction, view), want));
  }
  test('the default order is CPU largest first', () => assert.deepEqual({ ...DEFAULT_SORT }, { key: 'cpu', direction: -1 }));
});
