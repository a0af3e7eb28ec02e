import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { COLUMNS, DEFAULT_SORT, columnByKey, columnsFor, describeSort, sortKeys } from '../../platform/www/lib/columns.mjs';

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
  for (const [view, order, kept] of [
    ['tasks', ['mem_shared', 'core', 'history', 'mem', 'status'], ['pid', 'command', 'cpu']],
    ['groups', ['mem_shared', 'core', 'history', 'states', 'mem'], ['threads', 'command', 'cpu']],
  ]) {
    test('on a narrow ' + view + ' view SHR drops first, the sparkline next; the id, command and CPU never', () => {
      const columns = columnsFor(view);
      const dropping = columns.filter((c) => c.dropRank !== null).sort((a, b) => a.dropRank - b.dropRank);
      assert.deepEqual(keys(dropping), order);
      assert.deepEqual(keys(columns.filter((c) => c.dropRank === null)), kept);
    });
  }
  test("every header's name begins with its visible text, label then unit", () => {
    for (const c of COLUMNS) {
      if (c.key === 'status') continue; // "S" is the first letter of "State"
      assert.ok(c.name.startsWith(c.unit ? c.label + ' ' + c.unit : c.label), c.key);
    }
    assert.equal(columnByKey('status').name[0], columnByKey('status').label);
  });
  test('a column sorts in every view it is in exactly when it is sortable', () => {
    for (const c of COLUMNS) {
      assert.equal(c.views.includes('tasks') && c.sortable, c.taskOrder !== null, c.key + ' tasks');
      assert.equal(c.views.includes('groups') && c.sortable, c.groupOrder !== null, c.key + ' groups');
    }
  });
  test('every column shown has a positive width in em, a column only exported none', () => {
    for (const c of COLUMNS) {
      if (c.views.length === 0) assert.equal(c.width, null, c.key);
      else assert.ok(c.width > 0 && c.width < 20, c.key);
    }
  });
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

describe('describeSort', () => {
  for (const [name, key, direction, view, want] of [
    ['the default order names CPU', null, 1, 'tasks', 'Sorted by CPU % of machine, largest first, then memory (the default order)'],
    ['numbers largest first', 'cpu', -1, 'tasks', 'Sorted by CPU % of machine, largest first'],
    ['numbers smallest first', 'mem', 1, 'tasks', 'Sorted by RSS, smallest first'],
    ['text ascending', 'command', 1, 'groups', 'Sorted by Command, A to Z'],
    ['the state column by its name', 'status', -1, 'tasks', 'Sorted by State, Z to A'],
    ['a key of the other view is the default', 'threads', -1, 'tasks', 'Sorted by CPU % of machine, largest first, then memory (the default order)'],
  ]) {
    test(name, () => assert.equal(describeSort(key, direction, view), want));
  }
  test('the default order is CPU largest first', () => assert.deepEqual({ ...DEFAULT_SORT }, { key: 'cpu', direction: -1 }));
});

// A width written beside the column table drifts from it: the style sheet
// and the page's scripts may size what is inside a cell, never a column.
describe('a column width is given in one place', () => {
  const www = new URL('../../platform/www/', import.meta.url);
  const columnKeys = COLUMNS.map((c) => c.key).join('|');
  const cellClass = new RegExp('\\.(?:c|k)-(?:' + columnKeys + ')(?![\\w-])(?![^,{]*\\s)', 'u');
  const widthProperty = /(?:^|[;{\s])(?:min-|max-)?width\s*:/u;

  // Rules as [selector, body] of a style sheet without comments.
  const rules = (css) => [...css.replace(/\/\*[\s\S]*?\*\//gu, '').matchAll(/([^{}]+)\{([^{}]*)\}/gu)]
    .map((m) => [m[1].trim(), m[2]]);
  const sizesColumn = (css) => rules(css)
    .filter(([selector, body]) => widthProperty.test(body) && selector.split(',').some((s) => cellClass.test(s.trim())))
    .map(([selector]) => selector);
  const scripts = [...readdirSync(www).filter((f) => f.endsWith('.mjs')).map((f) => f),
    ...readdirSync(new URL('lib/', www)).filter((f) => f.endsWith('.mjs') && f !== 'columns.mjs').map((f) => 'lib/' + f)];
  // Two columns given numbers on one line: a table of sizes.
  const widthMap = new RegExp('\\b(?:' + columnKeys + ')\\s*:\\s*\\d[^,]*,.*\\b(?:' + columnKeys + ')\\s*:\\s*\\d', 'u');

  for (const [name, css, want] of [
    ['a column class with a width', '.list col.c-pid { width: 6em; }', ['.list col.c-pid']],
    ['a cell class with a width, in a list', '.a, .list td.k-cpu { min-width: 3px }', ['.a, .list td.k-cpu']],
    ['what is inside a cell may be sized', '.list td.k-history svg { width: 100%; }', []],
    ['a column class without a width', '.list col.c-pid { color: red; }', []],
  ]) {
    test('the check finds ' + name, () => assert.deepEqual(sizesColumn(css), want));
  }
  test('the style sheet sizes no column', () => {
    assert.deepEqual(sizesColumn(readFileSync(new URL('style.css', www), 'utf8')), []);
  });
  test('no script but the column table maps a column to a number', () => {
    const found = scripts.filter((f) => readFileSync(new URL(f, www), 'utf8').split('\n').some((l) => widthMap.test(l)));
    assert.deepEqual(found, []);
  });
  test('the check finds a map of widths, not a count set to zero', () => {
    assert.ok(widthMap.test('const WIDTH = { pid: 84, threads: 70 };'));
    assert.ok(!widthMap.test('        threads: 0,'));
  });
});
