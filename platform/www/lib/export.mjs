// The rows shown, as text for the clipboard (tab-separated), as a CSV file
// and as JSON: what the table shows, with exact sizes in KiB, each row
// marked when it is drawn as ended.
//
// A cell a spreadsheet would read as a formula (one starting with '=', '+',
// '-', '@', a tab or a carriage return) gets a leading "'", so a command
// named "=HYPERLINK(...)" stays text; control characters in names are shown
// as their pictures, so a name cannot split a row or a cell, and the bidi
// embedding, override and isolate controls (U+202A to U+202E, U+2066 to
// U+2069) as a visible mark such as "[U+202E]", so that a name cannot show
// reversed, nor turn the cells after it, in a spreadsheet. A cell that
// holds a double quote is quoted in both forms (quotes doubled), so that a
// quote-aware reader keeps a name starting with '"' in its own cell. The
// CSV starts with a byte-order mark: spreadsheets read a file without one in
// the local code page, not as UTF-8.
//
// Exports:
//   exportColumns(view)    the exported columns of 'tasks' or 'groups': { key, label }
//   cellText(row, key)     a row's cell as exported text (before any quoting)
//   safeCell(text)         text that no spreadsheet reads as a formula
//   markBidi(text)         the bidi controls of text as visible marks
//   toTSV(rows, view, ended)  header and rows, tab-separated, lines ending in '\n';
//                          ended: the keys of the rows drawn as ended (a Set, or absent)
//   toCSV(rows, view, ended)  header and rows as RFC 4180 CSV after a BOM, lines ending in CRLF
//   toJSON(rows, view, ended, about)  the rows as JSON text: { about..., rows: [...] }, each
//                          row with the module's member names and "ended" when it is

import { columnsFor } from './columns.mjs';
import { formatCpu, formatStates, visible } from './format.mjs';
import { isGroup, rowKey } from './view.mjs';

// The grouped view's export carries a PID column too, filled for the rows of
// an expanded group's threads, so that they read as threads, not groups.
export function exportColumns(view) {
  const columns = columnsFor(view)
    .filter((c) => c.exportLabel !== null)
    .map((c) => ({ key: c.key, label: c.exportLabel }));
  if (view === 'groups') columns.unshift({ key: 'pid', label: 'PID' });
  columns.push({ key: 'ended', label: 'Ended' });
  return columns;
}

export function cellText(row, key, ended) {
  const group = isGroup(row);
  switch (key) {
    case 'ended':
      return ended && ended.has(rowKey(row)) ? 'ended' : '';
    case 'pid':
      return group ? '' : String(row.pid);
    case 'status':
      return group ? '' : visible(row.status);
    case 'command':
      return visible(row.command);
    case 'threads':
      return group ? String(row.threads) : '1';
    case 'states':
      return group ? formatStates(row.states) : '1 ' + visible(row.status);
    case 'cpu':
      return formatCpu(row.cpu);
    case 'mem':
      return String(row.mem);
    case 'mem_shared':
      return String(row.mem_shared);
    default:
      return '';
  }
}

const BIDI = /[\u202a-\u202e\u2066-\u2069]/g;

export function markBidi(text) {
  return text.replace(BIDI, (c) => '[U+' + c.charCodeAt(0).toString(16).toUpperCase() + ']');
}

const FORMULA = /^[=+\-@\t\r]/;

export function safeCell(text) {
  return FORMULA.test(text) ? "'" + text : text;
}

const quoteWhen = (pattern) => (text) => (pattern.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text);

// visible() has already turned tabs and line ends into pictures: a quote is
// all that needs quoting.
const quoteTSV = quoteWhen(/"/);
const quoteCSV = quoteWhen(/[",\r\n]/);

function lines(rows, view, ended, quote) {
  const columns = exportColumns(view);
  const out = [columns.map((c) => quote(safeCell(visible(c.label))))];
  for (const row of rows) out.push(columns.map((c) => quote(safeCell(markBidi(cellText(row, c.key, ended))))));
  return out;
}

export function toTSV(rows, view, ended) {
  return lines(rows, view, ended, quoteTSV).map((cells) => cells.join('\t')).join('\n') + '\n';
}

export function toCSV(rows, view, ended) {
  return '\ufeff' + lines(rows, view, ended, quoteCSV).map((cells) => cells.join(',')).join('\r\n') + '\r\n';
}

// Names as they are (JSON escapes control characters itself, bidi controls
// are escaped here), values as
// the module gave them: CPU in tenths of a percent, sizes in KiB.
export function toJSON(rows, view, ended, about = {}) {
  const out = [];
  for (const row of rows) {
    const mark = ended && ended.has(rowKey(row)) ? { ended: true } : {};
    if (isGroup(row)) {
      out.push({ command: row.command, threads: row.threads, states: { ...row.states }, cpu: row.cpu, mem: row.mem,
        mem_shared: row.mem_shared, ...mark });
    } else {
      out.push({ pid: row.pid, status: row.status, command: row.command, cpu: row.cpu, mem: row.mem,
        mem_shared: row.mem_shared, ...mark });
    }
  }
  // JSON.stringify leaves the bidi controls raw; as escapes they cannot
  // turn the text around in an editor or a terminal, and still parse back.
  return JSON.stringify({ ...about, view, rows: out }, null, 1)
    .replace(BIDI, (c) => '\\u' + c.charCodeAt(0).toString(16)) + '\n';
}
