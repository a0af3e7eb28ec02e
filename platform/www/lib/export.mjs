// The rows shown, as text for the clipboard (tab-separated) and as a CSV
// file: what the table shows, with exact sizes in KiB.
//
// A cell a spreadsheet would read as a formula (one starting with '=', '+',
// '-', '@', a tab or a carriage return) gets a leading "'", so a command
// named "=HYPERLINK(...)" stays text; control characters in names are shown
// as their pictures, so a name cannot split a row or a cell.
//
// Exports:
//   exportColumns(view)    the exported columns of 'tasks' or 'groups': { key, label }
//   cellText(row, key)     a row's cell as exported text (before any quoting)
//   safeCell(text)         text that no spreadsheet reads as a formula
//   toTSV(rows, view)      header and rows, tab-separated, lines ending in '\n'
//   toCSV(rows, view)      header and rows as RFC 4180 CSV, lines ending in CRLF

import { columnsFor } from './columns.mjs';
import { formatCpu, formatStates, visible } from './format.mjs';
import { isGroup } from './view.mjs';

// The grouped view's export carries a PID column too, filled for the rows of
// an expanded group's threads, so that they read as threads, not groups.
export function exportColumns(view) {
  const columns = columnsFor(view)
    .filter((c) => c.exportLabel !== null)
    .map((c) => ({ key: c.key, label: c.exportLabel }));
  if (view === 'groups') columns.unshift({ key: 'pid', label: 'PID' });
  return columns;
}

export function cellText(row, key) {
  const group = isGroup(row);
  switch (key) {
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

const FORMULA = /^[=+\-@\t\r]/;

export function safeCell(text) {
  return FORMULA.test(text) ? "'" + text : text;
}

// visible() has already turned tabs and line ends into pictures.
export function toTSV(rows, view) {
  const columns = exportColumns(view);
  const lines = [columns.map((c) => safeCell(visible(c.label))).join('\t')];
  for (const row of rows) lines.push(columns.map((c) => safeCell(cellText(row, c.key))).join('\t'));
  return lines.join('\n') + '\n';
}

const NEEDS_QUOTES = /[",\r\n]/;
const quote = (text) => (NEEDS_QUOTES.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text);

export function toCSV(rows, view) {
  const columns = exportColumns(view);
  const lines = [columns.map((c) => quote(safeCell(c.label))).join(',')];
  for (const row of rows) lines.push(columns.map((c) => quote(safeCell(cellText(row, c.key)))).join(','));
  return lines.join('\r\n') + '\r\n';
}
