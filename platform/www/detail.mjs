// The detail panel of the selected task or group: its name, its current
// state, whether it has ended, and its CPU share and RSS over the kept
// answers as a chart whose values the pointer or the arrow keys name. Text
// only, never markup.
//
// Where the window has room it stands beside the list; where it has not,
// the style sheet lays it over the list's foot, and opening it moves the
// focus into it, so that it is never drawn out of sight below the list.

import { stateName } from './lib/states.mjs';
import { visible, formatCpu, formatCore, formatSize, formatClock, formatStates, formatCount } from './lib/format.mjs';
import { isGroup } from './lib/view.mjs';
import { SeriesChart } from './charts.mjs';

// The width from which the panel stands beside the list; the style sheet
// has the same figure.
const BESIDE = '(min-width: 1000px)';

export class DetailPanel {
  // hooks: { close() after the panel closed by itself, cpus() -> the CPU count or 0,
  // upTo() -> the kept answers to draw (Infinity: all), pastAt() -> the time of the
  // past answer shown, NaN when live }
  constructor(section, history, hooks) {
    this.section = section;
    this.history = history;
    this.hooks = hooks;
    this.title = section.querySelector('#detail-title');
    this.stateLine = section.querySelector('#detail-state');
    this.hover = section.querySelector('#detail-hover');
    this.data = null;
    this.chart = new SeriesChart(section.querySelector('#detail-chart'), (i) => this.showValues(i));
    section.querySelector('#detail-close').addEventListener('click', () => this.hooks.close());
    section.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        this.hooks.close();
        e.stopPropagation();
      }
    });
  }

  isOpen() {
    return !this.section.hidden;
  }

  // Whether the panel lies over the list (a narrow window), not beside it.
  overlays() {
    return !window.matchMedia(BESIDE).matches;
  }

  open(focus) {
    const was = this.isOpen();
    this.section.hidden = false;
    document.body.classList.add('with-detail');
    if (!was && (focus || this.overlays())) this.title.focus({ preventScroll: true });
  }

  close() {
    this.section.hidden = true;
    document.body.classList.remove('with-detail');
  }

  // row: the selected task or group as shown, { gone: true } when it is no
  // longer listed, or null for no selection. ended: whether it is drawn as ended.
  update(row, ended) {
    if (this.section.hidden) return;
    if (row === null) {
      this.hooks.close();
      return;
    }
    if (row.gone) {
      this.stateLine.textContent = 'Ended: no longer in the list.';
      return;
    }
    const cpus = this.hooks.cpus();
    const cpu = (tenths) => 'CPU ' + formatCpu(tenths) + ' % of machine' +
      (cpus > 0 ? ' (' + formatCore(tenths, cpus) + ' % of 1 core)' : '');
    const at = this.hooks.pastAt();
    // A past answer's figures say so, lest they pass for the live ones.
    const when = Number.isFinite(at) ? 'The past, at ' + formatClock(new Date(at)) + ': ' : '';
    const times = this.history.machine();
    let series;
    let name;
    if (isGroup(row)) {
      name = visible(row.command) + ' · ' + formatCount(row.threads, 'thread', 'threads');
      this.stateLine.textContent = when + (ended ? 'Ended. ' : '') + 'Threads by state: ' + formatStates(row.states) +
        ' · ' + cpu(row.cpu) + ' · largest RSS ' + formatSize(row.mem);
      series = this.history.group(row.command);
    } else {
      name = visible(row.command) + ' · PID ' + row.pid;
      this.stateLine.textContent = when + (ended ? 'Ended: last seen ' : 'State ') + visible(row.status) + ' (' +
        stateName(row.status) + ') · ' + cpu(row.cpu) + ' · RSS ' + formatSize(row.mem) + ' · SHR ' +
        formatSize(row.mem_shared);
      series = this.history.task(row.pid);
    }
    if (this.title.textContent !== name) this.title.textContent = name;
    if (series === null) {
      this.data = null;
      this.chart.svg.textContent = '';
      return;
    }
    const n = Math.min(times.times.length, this.hooks.upTo());
    this.data = {
      times: times.times.subarray(0, n), gapBefore: times.gapBefore.subarray(0, n), cpu: series.cpu.subarray(0, n),
      mem: series.mem.subarray(0, n),
    };
    this.chart.draw(this.data, name);
  }

  showValues(i) {
    if (i < 0 || !this.data) {
      this.hover.textContent = '';
      return;
    }
    const cpu = this.data.cpu[i];
    const mem = this.data.mem[i];
    this.hover.textContent = formatClock(new Date(this.data.times[i])) + ' · ' +
      (Number.isFinite(cpu) ? 'CPU ' + formatCpu(cpu) + ' % · RSS ' + formatSize(mem) : 'not in this answer');
  }
}
