// The list's drawing: the header from the column table, and only the rows
// in view (and a margin) as elements; the rest of the table is two spacer
// rows of the right height. The page scrolls as a whole, so the rows in view
// follow from the table's place in the window. A list of 10000 tasks thus
// costs a sort and a filter per refresh, not 10000 rows of layout.
//
// Everything a task carries is data: cells are set with textContent only,
// so a command such as "<img src=x onerror=...>" shows as those characters.

import { describeSort } from './lib/columns.mjs';
import { stateName } from './lib/states.mjs';
import { visible, formatCpu, formatCore, formatSize, formatKib, formatStates } from './lib/format.mjs';
import { isGroup, rowKey } from './lib/view.mjs';
import { sparkline } from './charts.mjs';

// Rows drawn beyond each edge of the window, so that a short scroll shows
// rows at once while the next frame draws the rest.
const OVERSCAN = 8;

export class ListTable {
  // elements: { table, head, cols, rows, caption }; hooks: { sparkFor(row, out) -> count,
  // cpus() -> the machine's CPU count, 0 while unknown }
  constructor(elements, hooks) {
    this.el = elements;
    this.hooks = hooks;
    this.columns = [];
    this.rows = [];
    this.selected = null; // a row key
    this.marks = { added: new Set(), ended: new Set(), expanded: new Set() };
    this.rowHeight = 0; // measured from a drawn row
    this.pool = []; // the rows built for the columns shown
    this.pools = new Map(); // the keys of a set of columns -> its rows
    this.drawn = { first: -1, last: -1, generation: -1 };
    this.generation = 0;
    this.sparks = []; // per drawn row: its CPU shares over the kept answers
    this.sparkCounts = [];
    this.sparkMax = 10;
    this.top = spacer();
    this.bottom = spacer();
  }

  // The columns of a view that fit `width` px at `emPx` px to the em: the
  // lowest drop rank goes first.
  static fitting(columns, width, emPx) {
    const kept = columns.slice();
    const need = () => kept.reduce((sum, c) => sum + c.width * emPx, 0);
    const droppable = columns.filter((c) => c.dropRank !== null).sort((a, b) => a.dropRank - b.dropRank);
    for (const column of droppable) {
      if (need() <= width) break;
      kept.splice(kept.indexOf(column), 1);
    }
    return kept;
  }

  // The px of the list's em, for fitting().
  emPx() {
    return parseFloat(window.getComputedStyle(this.el.table).fontSize) || 14;
  }

  // Builds the header for `columns`; the sort is shown by aria-sort and an
  // arrow kept out of the button's name.
  setColumns(columns, onSort, grouped) {
    const same = columns.length === this.columns.length && columns.every((c, i) => c === this.columns[i]);
    if (same) return;
    const hover = (column) => (grouped ? column.groupHover : column.hover);
    this.columns = columns;
    const { head, cols } = this.el;
    head.textContent = '';
    cols.textContent = '';
    for (const column of columns) {
      const col = document.createElement('col');
      col.className = 'c-' + column.key;
      // The command takes what the others leave.
      if (column.key !== 'command') col.style.width = column.width + 'em';
      cols.appendChild(col);
      const th = document.createElement('th');
      th.scope = 'col';
      th.dataset.key = column.key;
      if (column.numeric) th.className = 'num';
      if (column.sortable) {
        const button = document.createElement('button');
        button.type = 'button';
        button.title = hover(column);
        button.setAttribute('aria-label', column.name);
        const label = document.createElement('span');
        label.textContent = column.label;
        const arrow = document.createElement('span');
        arrow.className = 'arrow';
        arrow.setAttribute('aria-hidden', 'true');
        button.append(label, arrow);
        if (column.unit) {
          const unit = document.createElement('span');
          unit.className = 'unit';
          unit.textContent = column.unit;
          button.appendChild(unit);
        }
        button.addEventListener('click', () => onSort(column.key));
        th.appendChild(button);
      } else {
        th.title = hover(column);
        const label = document.createElement('span');
        label.textContent = column.label;
        label.className = 'plain';
        th.setAttribute('aria-label', column.name);
        th.appendChild(label);
      }
      head.appendChild(th);
    }
    this.top.firstChild.colSpan = columns.length;
    this.bottom.firstChild.colSpan = columns.length;
    // Rows are kept per set of columns, so that switching between the
    // views refills the rows built before instead of building and laying
    // out new ones; the spacers stay, so the page keeps its height.
    for (const tr of this.pool) if (tr.parentNode) tr.remove();
    const keys = columns.map((c) => c.key).join(' ');
    if (!this.pools.has(keys)) this.pools.set(keys, []);
    this.pool = this.pools.get(keys);
    // Groups that open onto their threads make a tree of rows.
    this.el.table.setAttribute('role', grouped ? 'treegrid' : 'grid');
    this.generation += 1;
  }

  // Shows the sort: key null is the module's order (CPU, largest first).
  showSort(key, direction, view, defaultSort) {
    const shownKey = key === null ? defaultSort.key : key;
    const shownDir = key === null ? defaultSort.direction : direction;
    for (const th of this.el.head.cells) {
      const arrow = th.querySelector('.arrow');
      if (th.dataset.key === shownKey) {
        th.setAttribute('aria-sort', shownDir > 0 ? 'ascending' : 'descending');
        if (arrow) arrow.textContent = shownDir > 0 ? ' \u25B2' : ' \u25BC';
      } else {
        th.removeAttribute('aria-sort');
        if (arrow) arrow.textContent = '';
      }
    }
    return describeSort(key, direction, view);
  }

  // rows: what the table shows, in order; marks: added (PIDs), ended (row
  // keys), expanded (commands).
  setRows(rows, marks) {
    this.rows = rows;
    this.marks = marks;
    this.generation += 1;
  }

  select(key) {
    this.selected = key;
    this.generation += 1;
  }

  // Draws every row again at the next draw (a unit changed, say).
  invalidate() {
    this.generation += 1;
  }

  indexOf(key) {
    for (let i = 0; i < this.rows.length; ++i) if (rowKey(this.rows[i]) === key) return i;
    return -1;
  }

  // The number of rows a page of the window holds.
  pageSize() {
    return Math.max(1, Math.floor(window.innerHeight / (this.rowHeight || 24)) - 2);
  }

  // Scrolls the window so that row `index` is in view.
  reveal(index) {
    const h = this.rowHeight || 24;
    const body = this.el.rows.getBoundingClientRect().top;
    const headHeight = this.el.head.getBoundingClientRect().height;
    const top = body + index * h;
    if (top < headHeight) window.scrollBy(0, top - headHeight);
    else if (top + h > window.innerHeight) window.scrollBy(0, top + h - window.innerHeight);
  }

  focusSelected() {
    for (const tr of this.el.rows.rows) {
      if (tr.getAttribute('aria-selected') === 'true') {
        tr.focus({ preventScroll: true });
        return;
      }
    }
  }

  // Draws the rows that the window shows. Cheap when nothing changed;
  // called on every scroll frame.
  draw() {
    const count = this.rows.length;
    const rowHeight = this.rowHeight || 24;
    const bodyTop = this.el.rows.getBoundingClientRect().top;
    const top = Math.max(0, -bodyTop);
    const inView = Math.ceil(window.innerHeight / rowHeight) + 1;
    const first = Math.max(0, Math.min(Math.floor(top / rowHeight) - OVERSCAN, count - inView - OVERSCAN));
    const last = Math.min(count, first + inView + 2 * OVERSCAN);
    const drawn = this.drawn;
    if (drawn.first === first && drawn.last === last && drawn.generation === this.generation) return;

    const wanted = Math.max(0, last - first);
    while (this.pool.length < wanted) this.pool.push(this.makeRow());
    const body = this.el.rows;
    if (body.firstChild !== this.top) {
      body.textContent = '';
      body.append(this.top, this.bottom);
    }
    // Rows past the view leave the table but stay in the pool.
    for (let i = wanted; i < this.pool.length && this.pool[i].parentNode; ++i) body.removeChild(this.pool[i]);
    if (this.columns.some((c) => c.key === 'history')) this.readSparks(first, wanted);
    const keyed = this.selected;
    let focusable = false;
    for (let i = 0; i < wanted; ++i) {
      const tr = this.pool[i];
      const row = this.rows[first + i];
      this.fill(tr, row, first + i, i);
      const selected = rowKey(row) === keyed;
      tr.setAttribute('aria-selected', selected ? 'true' : 'false');
      // One row at a time is in the Tab order: the selected one, else the first.
      tr.tabIndex = selected ? 0 : -1;
      focusable = focusable || selected;
      if (tr.parentNode !== body) body.insertBefore(tr, this.bottom);
    }
    if (!focusable && wanted > 0) this.pool[0].tabIndex = 0;
    this.el.table.setAttribute('aria-rowcount', String(count + 1));
    this.top.firstChild.style.height = first * rowHeight + 'px';
    this.bottom.firstChild.style.height = (count - last) * rowHeight + 'px';
    this.top.hidden = first === 0;
    this.bottom.hidden = last >= count;
    drawn.first = first;
    drawn.last = last;
    drawn.generation = this.generation;

    // Rows are as high as the style sheet and the font make them: measure
    // one, and draw again if the guess was off.
    if (wanted > 0) {
      const measured = this.pool[0].getBoundingClientRect().height;
      if (measured > 0 && Math.abs(measured - rowHeight) > 0.01) {
        this.rowHeight = measured;
        drawn.generation = -1;
        this.draw();
      }
    }
  }

  // The sparklines of the rows drawn share one scale, so that a taller one
  // is a busier thread; at least 1 % of the machine is full height, so that
  // idle threads lie flat. The detail panel's chart has a row's own scale.
  readSparks(first, wanted) {
    let max = 0;
    for (let i = 0; i < wanted; ++i) {
      if (this.sparks.length <= i) this.sparks.push(new Float64Array(256));
      const values = this.sparks[i];
      const n = this.hooks.sparkFor(this.rows[first + i], values);
      this.sparkCounts[i] = n;
      for (let j = 0; j < n; ++j) if (values[j] > max) max = values[j];
    }
    this.sparkMax = Math.max(max, 10);
  }

  makeRow() {
    const tr = document.createElement('tr');
    tr.className = 'row';
    for (const column of this.columns) {
      const td = document.createElement('td');
      td.className = 'k-' + column.key + (column.numeric ? ' num' : '');
      if (column.key === 'history') td.appendChild(sparkline.make());
      tr.appendChild(td);
    }
    return tr;
  }

  // slot: the row's place among those drawn, for its sparkline.
  fill(tr, row, index, slot) {
    const group = isGroup(row);
    const key = rowKey(row);
    const cells = tr.cells;
    for (let c = 0; c < this.columns.length; ++c) {
      const column = this.columns[c];
      const td = cells[c];
      switch (column.key) {
        case 'pid': setCell(td, String(row.pid)); break;
        // A group's threads show their own id in its place.
        case 'threads': setCell(td, group ? String(row.threads) : String(row.pid), group ? '' : 'Task (thread) id'); break;
        case 'status':
          setCell(td, group ? '' : visible(row.status), group ? '' : stateName(row.status));
          break;
        case 'states': setCell(td, group ? formatStates(row.states) : visible(row.status), group ? '' : stateName(row.status)); break;
        case 'command':
          if (group) setCell(td, (this.marks.expanded.has(row.command) ? '\u25BE ' : '\u25B8 ') + visible(row.command));
          else setCell(td, (this.marks.ended.has(key) ? 'ended \u00B7 ' : '') + visible(row.command));
          break;
        case 'cpu': setSpoken(td, formatCpu(row.cpu), column.spoken); break;
        case 'core': {
          const cpus = this.hooks.cpus();
          if (cpus > 0) setSpoken(td, formatCore(row.cpu, cpus), column.spoken);
          else setSpoken(td, '\u2013', 'not known yet');
          break;
        }
        case 'history': sparkline.draw(td.firstChild, this.sparks[slot], this.sparkCounts[slot], this.sparkMax); break;
        case 'mem': setCell(td, formatSize(row.mem), formatKib(row.mem)); break;
        case 'mem_shared': setCell(td, formatSize(row.mem_shared), formatKib(row.mem_shared)); break;
        default: break;
      }
    }
    // Screen readers learn the row's place in the whole view (the header is row 1).
    tr.setAttribute('aria-rowindex', String(index + 2));
    tr.dataset.key = String(key);
    const status = group ? '' : row.status;
    tr.className = 'row' + (index % 2 === 1 ? ' odd' : '') +
      (group ? ' group' : this.hasGroups() ? ' member' : '') +
      (group ? (row.running > 0 ? ' running' : '') : status === 'R' ? ' running' : '') +
      (status === 'D' ? ' s-D' : status === 'Z' ? ' s-Z' : status === 'T' || status === 't' ? ' s-T' : '') +
      (!group && this.marks.added.has(row.pid) ? ' new' : '') +
      (this.marks.ended.has(key) ? ' ended' : '');
    if (group) {
      tr.setAttribute('aria-expanded', this.marks.expanded.has(row.command) ? 'true' : 'false');
      tr.setAttribute('aria-level', '1');
    } else {
      tr.removeAttribute('aria-expanded');
      if (this.hasGroups()) tr.setAttribute('aria-level', '2');
      else tr.removeAttribute('aria-level');
    }
  }

  hasGroups() {
    return this.columns.length > 0 && this.columns[0].key === 'threads';
  }
}

// A figure with its unit as a screen reader says it; the header shows the unit once.
function setSpoken(td, text, unit) {
  if (td.textContent !== text) {
    td.textContent = text;
    td.setAttribute('aria-label', text + ' ' + unit);
  }
}

function setCell(td, text, title) {
  if (td.textContent !== text) td.textContent = text;
  if (title !== undefined && td.title !== title) td.title = title;
}

function spacer() {
  const tr = document.createElement('tr');
  tr.className = 'spacer';
  tr.setAttribute('aria-hidden', 'true');
  const td = document.createElement('td');
  td.colSpan = 12;
  tr.appendChild(td);
  return tr;
}
