// The rows shown, as text for the clipboard (tab-separated), as a CSV file
// and as JSON: the columns the column table exports, each cell written by
// its column, with exact sizes in KiB, each row marked when it is drawn as
// ended.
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
//   safeCell(text)         text that no spreadsheet reads as a formula
//   markBidi(text)         the bidi controls of text as visible marks
//   toTSV(rows, view, ended)  header and rows, tab-separated, lines ending in '\n';
//                          ended: the keys of the rows drawn as ended (a Set, or absent)
//   toCSV(rows, view, ended)  header and rows as RFC 4180 CSV after a BOM, lines ending in CRLF
//   toJSON(rows, view, ended, about)  the rows as JSON text: { about..., rows: [...] }, each
//                          row with the module's member names and "ended" when it is

import { exportColumnsFor } from './columns.mjs';
import { visible } from './format.mjs';
import { isGroup, rowKey } from './view.mjs';

const isEnded = (row, ended) => Boolean(ended && ended.has(rowKey(row)));

// The column's text with control characters as their pictures.
function written(column, row, ended) {
  return visible(column.exportText(row, isGroup(row), isEnded(row, ended)));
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
  const columns = exportColumnsFor(view);
  const out = [columns.map((c) => quote(safeCell(visible(c.exportLabel))))];
  for (const row of rows) out.push(columns.map((c) => quote(safeCell(markBidi(written(c, row, ended))))));
  return out;
}

export function toTSV(rows, view, ended) {
  return lines(rows, view, ended, quoteTSV).map((cells) => cells.join('\t')).join('\n') + '\n';
}

export function toCSV(rows, view, ended) {
  return '\ufeff' + lines(rows, view, ended, quoteCSV).map((cells) => cells.join(',')).join('\r\n') + '\r\n';
}

// A row's members, those of its own kind's view, in table order; a member
// whose value is undefined is left out.
function members(row, ended) {
  const group = isGroup(row);
  const out = {};
  for (const c of exportColumnsFor(group ? 'groups' : 'tasks')) {
    if (c.json === null) continue;
    const value = c.json(row, group, isEnded(row, ended));
    if (value !== undefined) out[c.key] = value;
  }
  return out;
}

// Names as they are (JSON escapes control characters itself, bidi controls
// are escaped here), values as the module gave them.
export function toJSON(rows, view, ended, about = {}) {
  const out = rows.map((row) => members(row, ended));
  // JSON.stringify leaves the bidi controls raw; as escapes they cannot
  // turn the text around in an editor or a terminal, and still parse back.
  return JSON.stringify({ ...about, view, rows: out }, null, 1)
    .replace(BIDI, (c) => '\\u' + c.charCodeAt(0).toString(16)) + '\n';
}
