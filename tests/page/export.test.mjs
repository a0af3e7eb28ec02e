import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { COLUMNS, exportColumnsFor } from '../../platform/www/lib/columns.mjs';
import { safeCell, toCSV, toJSON, toTSV } from '../../platform/www/lib/export.mjs';
import { groupByCommand, shownLower } from '../../platform/www/lib/view.mjs';

function task(pid, status, command, cpu = 0, mem = 0, shr = 0) {
  return { pid, status, command, cpu, mem, mem_shared: shr, lower: shownLower(command) };
}

// RFC 4180 as a spreadsheet reads it: quoted fields may hold anything,
// doubled quotes are one quote, CRLF ends a record.
function parseCSV(text) {
  return parseDelimited(text, ',', '\r\n');
}

// The same reading with tabs between cells and '\n' after records, as a
// quote-aware spreadsheet pastes tab-separated text.
function parseTSV(text) {
  return parseDelimited(text, '\t', '\n');
}

function parseDelimited(text, separator, end) {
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
    if (c === separator) { record.push(field); field = ''; i += 1; continue; }
    if (text.startsWith(end, i)) { record.push(field); records.push(record); record = []; field = ''; i += end.length; continue; }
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
  ['a right-to-left override', 'evil\u202Etxt.exe', 'evil[U+202E]txt.exe'],
  ['every embedding and isolate control', '\u202A\u202B\u202C\u202D|\u2066\u2067\u2068\u2069',
    '[U+202A][U+202B][U+202C][U+202D]|[U+2066][U+2067][U+2068][U+2069]'],
  ['an override that starts a formula', '\u202E=1', '[U+202E]=1'],
  ['marks around the bidi controls kept as they are', 'a\u200Fb\u2065c\u206Ad', 'a\u200Fb\u2065c\u206Ad'],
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

const BOM = '\ufeff';
const CSV = (rows, view, ended) => {
  const text = toCSV(rows, view, ended);
  assert.ok(text.startsWith(BOM), 'a byte-order mark first');
  return parseCSV(text.slice(BOM.length));
};

describe('CSV and TSV', () => {
  for (const [format, read] of [['CSV', CSV], ['TSV', (rows, view, ended) => parseTSV(toTSV(rows, view, ended))]]) {
    for (const [name, command, want] of HOSTILE) {
      test(format + ': a command with ' + name + ' is one inert cell', () => {
        const records = read([task(7, 'S', command, 12, 2048, 16)], 'tasks');
        assert.equal(records.length, 2);
        assert.deepEqual(records[1], ['7', 'S', want, '1.2', '2048', '16', '']);
      });
    }
    test(format + ': a name that begins with a quote does not run into the next rows', () => {
      const records = read([task(1, 'S', '"quoted'), task(2, 'S', 'b"'), task(3, 'S', 'plain')], 'tasks');
      assert.deepEqual(records.slice(1).map((r) => [r[0], r[2]]), [['1', '"quoted'], ['2', 'b"'], ['3', 'plain']]);
    });
    test(format + ': the header names the units', () => {
      assert.deepEqual(read([], 'tasks'), [['PID', 'State', 'Command', 'CPU % of machine', 'RSS (KiB)', 'SHR (KiB)', 'Ended']]);
    });
    test(format + ': rows in the order given, ended ones marked', () => {
      const records = read([task(2, 'R', 'b'), task(1, 'S', 'a'), task(3, 'S', 'c')], 'tasks', new Set([1]));
      assert.deepEqual(records.slice(1).map((r) => [r[0], r[6]]), [['2', ''], ['1', 'ended'], ['3', '']]);
    });
  }
  test('TSV: no carriage return anywhere', () => {
    assert.doesNotMatch(toTSV(HOSTILE.map(([, command], i) => task(i, 'S', command)), 'tasks'), /\r/);
  });
  test('CSV: a name outside ASCII is UTF-8 after the mark', () => {
    const bytes = new TextEncoder().encode(toCSV([task(1, 'S', 'Grüße')], 'tasks'));
    assert.deepEqual(Array.from(bytes.slice(0, 3)), [0xef, 0xbb, 0xbf]);
  });
});

describe('JSON', () => {
  test('the rows given, raw names and values, ended ones marked, with what the caller says about them', () => {
    const rows = [task(2, 'R', 'b\tx', 15, 100, 7), task(1, 'S', '<i>a</i>', 0, 5, 1)];
    const got = JSON.parse(toJSON(rows, 'tasks', new Set([1]), { answer: 'past', time: '12:00:00', filter: 'a' }));
    assert.deepEqual(got, {
      answer: 'past', time: '12:00:00', filter: 'a', view: 'tasks', rows: [
        { pid: 2, status: 'R', command: 'b\tx', cpu: 15, mem: 100, mem_shared: 7 },
        { pid: 1, status: 'S', command: '<i>a</i>', cpu: 0, mem: 5, mem_shared: 1, ended: true },
      ],
    });
  });
  test('a bidi control stays escaped, not marked', () => {
    const text = toJSON([task(3, 'S', 'a\u202Eb')], 'tasks');
    assert.ok(text.includes('"a\\u202eb"'));
    assert.doesNotMatch(text, /\u202E/u);
    assert.equal(JSON.parse(text).rows[0].command, 'a\u202Eb');
  });
  test('groups with their counts beside their threads', () => {
    const tasks = [task(10, 'R', 'smbd', 50, 4000, 300), task(11, 'S', 'smbd', 20, 4100, 310)];
    const [group] = groupByCommand(tasks);
    const got = JSON.parse(toJSON([group, tasks[0]], 'groups', new Set()));
    assert.deepEqual(got.rows, [
      { command: 'smbd', threads: 2, states: { R: 1, S: 1 }, cpu: 70, mem: 4100, mem_shared: 310 },
      { pid: 10, status: 'R', command: 'smbd', cpu: 50, mem: 4000, mem_shared: 300 },
    ]);
  });
});

describe('the grouped view', () => {
  const tasks = [task(10, 'R', 'smbd', 50, 4000, 300), task(11, 'D', 'smbd', 20, 4100, 310), task(20, 'S', '-rf', 1, 5, 1)];
  const groups = groupByCommand(tasks);
  test('groups with their counts, an expanded group\'s threads with their PIDs', () => {
    const rows = [groups[0], tasks[0], tasks[1], groups[1]];
    assert.deepEqual(CSV(rows, 'groups'), [
      ['PID', 'Threads', 'States', 'Command', 'CPU % of machine', 'RSS (KiB)', 'SHR (KiB)', 'Ended'],
      ['', '2', '1 R · 1 D', 'smbd', '7.0', '4100', '310', ''],
      ['10', '1', '1 R', 'smbd', '5.0', '4000', '300', ''],
      ['11', '1', '1 D', 'smbd', '2.0', '4100', '310', ''],
      ['', '1', '1 S', "'-rf", '0.1', '5', '1', ''],
    ]);
  });
  test('a state letter that is a control character is made visible in both views', () => {
    const thread = task(1, '\n', 'a');
    assert.equal(CSV([thread], 'tasks')[1][1], '\u240a');
    assert.equal(CSV([groupByCommand([thread])[0], thread], 'groups')[2][2], '1 \u240a');
  });
});

// The exports take their columns, labels and cells from the column table:
// a column listed, named or written in the export module drifts from the
// list the way the widths once did.
describe('an export column is described in the column table only', () => {
  test('the exports carry what the table says, in its order, the sparkline and the share of one core left out', () => {
    assert.deepEqual(exportColumnsFor('tasks').map((c) => c.key), ['pid', 'status', 'command', 'cpu', 'mem', 'mem_shared', 'ended']);
    for (const view of ['tasks', 'groups']) {
      const labels = COLUMNS.filter((c) => c.exportViews.includes(view)).map((c) => c.exportLabel);
      assert.deepEqual(CSV([], view), [labels], view);
      assert.ok(labels.every((label) => label !== null), view);
    }
  });
  test('a column that exports has a cell writer, and JSON members are the keys of its columns', () => {
    for (const c of COLUMNS) assert.equal(c.exportViews.length > 0, typeof c.exportText === 'function', c.key);
    const row = task(5, 'R', 'x', 1, 2, 3);
    const members = exportColumnsFor('tasks').filter((c) => c.json !== null && c.key !== 'ended').map((c) => c.key);
    assert.deepEqual(Object.keys(JSON.parse(toJSON([row], 'tasks')).rows[0]), members);
  });

  const keys = COLUMNS.map((c) => c.key).join('|');
  const labels = COLUMNS.filter((c) => c.exportLabel !== null).map((c) => c.exportLabel.replace(/[()]/gu, '\\$&')).join('|');
  // A column's key as a string or a property, or its export label as a string.
  const describesColumn = new RegExp("(?:['\"`](?:" + keys + '|' + labels + ")['\"`])|\\.(?:" + keys + ')\\b', 'u');
  const code = (source) => source.replace(/\/\*[\s\S]*?\*\//gu, '').split('\n').map((l) => l.replace(/^\s*\/\/.*$/u, ''));
  for (const [name, source, want] of [
    ['a switch on the key', "switch (key) {\n  case 'cpu': return x;", ["  case 'cpu': return x;"]],
    ['a field read from a row', 'const n = String(row.mem_shared);', ['const n = String(row.mem_shared);']],
    ['a label of its own', "columns.unshift({ key: k, label: 'PID' });", ["columns.unshift({ key: k, label: 'PID' });"]],
    ['a comment naming a column is fine', "// the 'pid' of a thread\nconst a = rowKey(row);", []],
    ['a name that merely starts like a key is fine', 'const p = row.pidfd + c.exportLabel;', []],
  ]) {
    test('the check finds ' + name, () => assert.deepEqual(code(source).filter((l) => describesColumn.test(l)), want));
  }
  test('the export module names no column', () => {
    const source = readFileSync(new URL('../../platform/www/lib/export.mjs', import.meta.url), 'utf8');
    assert.deepEqual(code(source).filter((l) => describesColumn.test(l)), []);
  });
});
