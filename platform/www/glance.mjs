// The machine at a glance, drawn: a line per figure with its label, a bar
// and its value as text, the cores in a grid of their own. Values are set
// with textContent; the bars are pictures of the text beside them and are
// hidden from assistive technology.

import { glanceLines } from './lib/glance.mjs';

export class GlanceView {
  // root: the element the lines go into (emptied here).
  constructor(root) {
    this.root = root;
    this.lines = new Map(); // key: { row, bar, value }
    root.textContent = '';
    const heading = document.createElement('p');
    heading.className = 'g-head';
    heading.textContent = 'CPU busy, per core';
    this.cores = document.createElement('div');
    this.cores.className = 'g-cores';
    this.rest = document.createElement('div');
    this.rest.className = 'g-rest';
    root.append(heading, this.cores, this.rest);
  }

  // Draws `glance` (readGlance's), or hides the view when it is null.
  draw(glance) {
    this.root.hidden = glance === null;
    this.root.parentElement.classList.toggle('with-glance', glance !== null);
    if (glance === null) return;
    const seen = new Set();
    for (const line of glanceLines(glance)) {
      seen.add(line.key);
      const shown = this.lines.get(line.key) || this.make(line);
      if (shown.value.textContent !== line.text) shown.value.textContent = line.text;
      if (line.share !== null) shown.bar.style.width = (line.share * 100).toFixed(1) + '%';
    }
    // A CPU taken offline leaves.
    for (const [key, shown] of this.lines) {
      if (!seen.has(key)) {
        shown.row.remove();
        this.lines.delete(key);
      }
    }
  }

  make(line) {
    const row = document.createElement('div');
    row.className = 'g-line';
    const label = document.createElement('span');
    label.className = 'g-label';
    label.textContent = line.label;
    const track = document.createElement('span');
    track.className = 'g-track';
    track.setAttribute('aria-hidden', 'true');
    const bar = document.createElement('span');
    bar.className = 'g-bar';
    track.appendChild(bar);
    const value = document.createElement('span');
    value.className = 'g-value';
    row.append(label, ' ', line.share === null ? '' : track, value);
    const core = line.key.startsWith('cpu');
    (core ? this.cores : this.rest).appendChild(row);
    const shown = { row, bar, value };
    this.lines.set(line.key, shown);
    return shown;
  }
}
