// The detail panel of the selected task or group: its name, its current
// state, whether it has ended, and its CPU share and RSS over the kept
// answers as a chart whose values hover names. Text only, never markup.

import { stateName } from './lib/columns.mjs';
import { visible, formatCpu, formatSize, formatClock, formatStates, formatCount } from './lib/format.mjs';
import { isGroup } from './lib/view.mjs';
import { SeriesChart } from './charts.mjs';

export class DetailPanel {
  constructor(section, history, onClose) {
    this.section = section;
    this.history = history;
    this.title = section.querySelector('#detail-title');
    this.stateLine = section.querySelector('#detail-state');
    this.hover = section.querySelector('#detail-hover');
    this.data = null;
    this.chart = new SeriesChart(section.querySelector('#detail-chart'), (i) => this.showHover(i));
    section.querySelector('#detail-close').addEventListener('click', () => {
      this.close();
      onClose();
    });
    section.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        this.close();
        onClose();
        e.stopPropagation();
      }
    });
  }

  isOpen() {
    return !this.section.hidden;
  }

  open() {
    this.section.hidden = false;
  }

  close() {
    this.section.hidden = true;
  }

  // row: the selected task or group as shown, { gone: true } when it is no
  // longer listed, or null for no selection. ended: whether it is drawn as ended.
  update(row, ended) {
    if (this.section.hidden) return;
    if (row === null) {
      this.close();
      return;
    }
    if (row.gone) {
      this.stateLine.textContent = 'Ended: no longer in the list.';
      return;
    }
    const times = this.history.machine();
    let series;
    if (isGroup(row)) {
      this.title.textContent = visible(row.command) + ' · ' + formatCount(row.threads, 'thread', 'threads');
      this.stateLine.textContent = (ended ? 'Ended. ' : '') + 'Threads by state: ' + formatStates(row.states) +
        ' · CPU ' + formatCpu(row.cpu) + ' % · largest RSS ' + formatSize(row.mem);
      series = this.history.group(row.command);
    } else {
      this.title.textContent = visible(row.command) + ' · PID ' + row.pid;
      this.stateLine.textContent = (ended ? 'Ended: last seen ' : 'State ') + visible(row.status) + ' (' +
        stateName(row.status) + ') · CPU ' + formatCpu(row.cpu) + ' % · RSS ' + formatSize(row.mem) + ' · SHR ' +
        formatSize(row.mem_shared);
      series = this.history.task(row.pid);
    }
    if (series === null) {
      this.data = null;
      this.chart.svg.textContent = '';
      return;
    }
    this.data = { times: times.times, gapBefore: times.gapBefore, cpu: series.cpu, mem: series.mem };
    this.chart.draw(this.data);
  }

  showHover(i) {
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
