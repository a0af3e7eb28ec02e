import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cellText, exportColumns, safeCell, toCSV, toTSV } from '../../platform/www/lib/export.mjs';
import { groupByCommand, shownLower } from '../../platform/www/lib/view.mjs';

function task(pid, status, command, cpu = 0, mem = 0, shr = 0) {
  return { pid, status, command, cpu, mem, mem_shared: shr, lower: shownLower(command) };
}

// RFC 4180 as a spreadsheet reads it: quoted fields may hold anything,
// doubled quotes are one quote, CRLF ends a record.
function parseCSV(text) {
  const records = [];
  let record = [];
  let field = '';
  let i = 0;
  let quoted = false;
  while (i < text.length) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i += 2; continue; }
      if (c === '"') { quoted = false; i += 1; continue; }
      field += c; i += 1; continue;
    }
    if (c === '"' && field === '') { quoted = true; i += 1; continue; }
    if (c === ',') { record.push(field); field = ''; i += 1; continue; }
    if (c === '\r' && text[i + 1] === '\n') { record.push(field); records.push(record); record = []; field = ''; i += 2; continue; }
    field += c; i += 1;
  }
  assert.equal(field, '', 'the text ends with a record end');
  assert.equal(record.length, 0, 'the text ends with a record end');
  return records;
}

const HOSTILE = [
  ['a formula', '=HYPERLINK("http://x","y")', "'=HYPERLINK(\"http://x\",\"y\")"],
  ['a plus', '+1+1', "'+1+1"],
  ['a minus', '-2+3', "'-2+3"],
  ['an at sign', '@SUM(A1)', "'@SUM(A1)"],
  ['a leading tab, made visible', '\t=1', '\u2409=1'],
  ['a leading carriage return, made visible', '\r=1', '\u240d=1'],
  ['a comma and quotes', 'a,"b"', 'a,"b"'],
  ['a newline inside', 'a\nb', 'a\u240ab'],
  ['markup', '<script>x</script>', '<script>x</script>'],
  ['a formula after a space is left as text', ' =1', ' =1'],
];

describe('safeCell', () => {
  for (const [name, input, want] of [
    ['=', '=1', "'=1"],
    ['+', '+1', "'+1"],
    ['-', '-1', "'-1"],
    ['@', '@x', "'@x"],
    ['tab', '\tx', "'\tx"],
    ['carriage return', '\rx', "'\rx"],
    ['a sign later on is fine', 'a=1', 'a=1'],
    ['empty', '', ''],
  ]) {
    test(name, () => assert.equal(safeCell(input), want));
  }
});

describe('CSV', () => {
  for (const [name, command, want] of HOSTILE) {
    test('a command with ' + name + ' is one inert cell', () => {
      const records = parseCSV(toCSV([task(7, 'S', command, 12, 2048, 16)], 'tasks'));
      assert.equal(records.length, 2);
      assert.deepEqual(records[1], ['7', 'S', want, '1.2', '2048', '16']);
    });
  }
  test('the header names the units', () => {
    assert.deepEqual(parseCSV(toCSV([], 'tasks')), [['PID', 'State', 'Command', 'CPU %', 'RSS (KiB)', 'SHR (KiB)']]);
  });
  test('rows in the order given', () => {
    const records = parseCSV(toCSV([task(2, 'R', 'b'), task(1, 'S', 'a')], 'tasks'));
    assert.deepEqual(records.slice(1).map((r) => r[0]), ['2', '1']);
  });
});

describe('TSV', () => {
  for (const [name, command, want] of HOSTILE) {
    test('a command with ' + name + ' stays in its cell', () => {
      const text = toTSV([task(7, 'S', command, 12, 2048, 16)], 'tasks');
      const lines = text.split('\n');
      assert.equal(lines.length, 3);
      assert.equal(lines[2], '');
      assert.deepEqual(lines[1].split('\t'), ['7', 'S', want, '1.2', '2048', '16']);
    });
  }
  test('no carriage return anywhere', () => {
    assert.doesNotMatch(toTSV(HOSTILE.map(([, command], i) => task(i, 'S', command)), 'tasks'), /\r/);
  });
});

describe('the grouped view', () => {
  const tasks = [task(10, 'R', 'smbd', 50, 4000, 300), task(11, 'D', 'smbd', 20, 4100, 310), task(20, 'S', '-rf', 1, 5, 1)];
  const groups = groupByCommand(tasks);
  test('groups with their counts, an expanded group\'s threads with their PIDs', () => {
    const rows = [groups[0], tasks[0], tasks[1], groups[1]];
    assert.deepEqual(parseCSV(toCSV(rows, 'groups')), [
      ['PID', 'Threads', 'States', 'Command', 'CPU %', 'RSS (KiB)', 'SHR (KiB)'],
      ['', '2', '1 R · 1 D', 'smbd', '7.0', '4100', '310'],
      ['10', '1', '1 R', 'smbd', '5.0', '4000', '300'],
      ['11', '1', '1 D', 'smbd', '2.0', '4100', '310'],
      ['', '1', '1 S', "'-rf", '0.1', '5', '1'],
    ]);
  });
  test('the export columns leave out the sparkline', () => {
    assert.deepEqual(exportColumns('tasks').map((c) => c.key), ['pid', 'status', 'command', 'cpu', 'mem', 'mem_shared']);
  });
  test('a state letter that is a control character is made visible', () => {
    assert.equal(cellText(task(1, '\n', 'a'), 'status'), '\u240a');
  });
});
