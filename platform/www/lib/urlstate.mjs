// The view in the address's fragment and back, so that a reload, a bookmark
// or a link shows the same view. The token never goes in: it is not a field
// of the view, and a `token` in a fragment is ignored.
//
// A view is { sort, direction, filter, interval, grouped, task, command,
// expanded, detail }: sort a column key or null (the module's order),
// direction 1 or -1, interval in seconds (0: paused), task the selected
// task's id or null, command the selected group's command or null,
// expanded the commands whose groups show their threads (an array), detail
// whether the detail panel is open.
//
// Exports:
//   INTERVALS              the refresh intervals a fragment may name, in seconds
//   DEFAULT_VIEW           the view of a bare address
//   encodeView(view)       the fragment ('#...') for a view, '' for the default view
//   decodeView(fragment, intervals)  the view a fragment names; a missing, unknown or
//                          malformed value falls back to its default, field by field

import { columnByKey, sortKeys } from './columns.mjs';

export const INTERVALS = Object.freeze([1, 3, 5, 10, 0]);

export const DEFAULT_VIEW = Object.freeze({
  sort: null,
  direction: 1,
  filter: '',
  interval: 3,
  grouped: false,
  task: null,
  command: null,
  expanded: Object.freeze([]),
  detail: false,
});

// A PID is below 2^22 on Linux; ten digits leave room and stay exact.
const PID = /^(0|[1-9][0-9]{0,9})$/;

// encodeURIComponent refuses a lone surrogate (half of a character, which
// an input field can hold but no URL can): it becomes U+FFFD.
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
const encode = (text) => encodeURIComponent(String(text).replace(LONE_SURROGATE, '\ufffd'));

export function encodeView(view) {
  const v = { ...DEFAULT_VIEW, ...view };
  const parts = [];
  if (v.sort !== null && v.sort !== undefined) {
    parts.push('sort=' + encode(v.sort));
    parts.push('dir=' + (v.direction < 0 ? 'desc' : 'asc'));
  }
  if (v.filter !== '') parts.push('filter=' + encode(v.filter));
  if (v.interval !== DEFAULT_VIEW.interval) parts.push('interval=' + encode(v.interval));
  if (v.grouped) parts.push('group=1');
  if (v.task !== null && v.task !== undefined) parts.push('task=' + encode(v.task));
  if (v.command !== null && v.command !== undefined) parts.push('command=' + encode(v.command));
  // Each name encoded on its own: encodeURIComponent writes a comma in a
  // name as %2C, so a bare comma separates names.
  if (v.expanded && v.expanded.length > 0) parts.push('expand=' + v.expanded.map(encode).join(','));
  if (v.detail) parts.push('detail=1');
  return parts.length === 0 ? '' : '#' + parts.join('&');
}

function decode(text) {
  try {
    return decodeURIComponent(text);
  } catch (e) {
    return null; // a stray '%' or bytes that are not UTF-8
  }
}

// The first of a repeated name counts, as the page wrote only one. Values
// are kept as written (decoded when read), as a list is split first.
function fields(fragment) {
  const out = new Map();
  const text = String(fragment || '').replace(/^#/, '');
  if (text === '') return out;
  for (const part of text.split('&')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    const name = decode(part.slice(0, eq));
    const raw = part.slice(eq + 1);
    if (name === null || out.has(name)) continue;
    out.set(name, raw);
  }
  return out;
}

// The decoded values of `fields`; a value that does not decode is absent.
function decoded(raw) {
  const out = new Map();
  for (const [name, value] of raw) {
    const text = decode(value);
    if (text !== null) out.set(name, text);
  }
  return out;
}

export function decodeView(fragment, intervals = INTERVALS) {
  const raw = fields(fragment);
  const f = decoded(raw);
  const view = { ...DEFAULT_VIEW };
  if (f.get('group') === '1') view.grouped = true;
  const sort = f.get('sort');
  if (sort !== undefined && sortKeys(view.grouped ? 'groups' : 'tasks').includes(sort)) {
    view.sort = sort;
    const dir = f.get('dir');
    view.direction = dir === 'asc' ? 1 : dir === 'desc' ? -1 : columnByKey(sort).firstDirection;
  }
  if (f.has('filter')) view.filter = f.get('filter');
  const interval = f.get('interval');
  if (interval !== undefined && /^[0-9]{1,4}$/.test(interval) && intervals.includes(Number(interval))) {
    view.interval = Number(interval);
  }
  const task = f.get('task');
  if (task !== undefined && PID.test(task)) view.task = Number(task);
  if (f.has('command')) view.command = f.get('command');
  if (raw.has('expand') && raw.get('expand') !== '') {
    const names = raw.get('expand').split(',').map(decode);
    if (names.every((n) => n !== null)) view.expanded = [...new Set(names)];
  }
  if (f.get('detail') === '1') view.detail = true;
  return view;
}
