// Which tasks the list works from, and how long a task that ended stays in
// it: the rules the page follows between one answer and the next. Pure
// functions of their arguments and one small object; nothing here reads the DOM.
//
// Exports:
//   currentTasks(from)    the tasks to filter, sort and draw: { tasks, extra (the ended ones added) }
//   followGone(gone, selected, ended, tasks, grouped)  the selected task once it ended: { gone, ended }
//   HeldEnded             how long a row stays, struck out, in a held order

import { moduleOrder } from './view.mjs';

// from: { past (a past answer's tasks, or null: live), tasks (the last
// answer's, in the module's order), grouped, ended (tasks of the answer
// before that the last one lacks), gone (the selected task once it ended,
// or null) }.
//
// A past answer is shown as it was; the grouped view counts what is
// listed. Live, ended tasks stay one answer, struck out, and the selected
// one stays until another is selected. In the module's order they follow
// every live task: their figures are the last they had, not news, and a
// list whose busiest threads come and go would otherwise start with rows
// that no longer exist. Under another sort they sort among the rest.
export function currentTasks(from) {
  const { past = null, tasks, grouped = false, ended = [], gone = null } = from;
  if (past !== null) return { tasks: past, extra: [] };
  if (grouped) return { tasks, extra: [] };
  let extra = ended;
  if (gone !== null && !extra.includes(gone)) extra = extra.concat([gone]);
  if (extra.length === 0) return { tasks, extra };
  return { tasks: tasks.concat(extra.slice().sort(moduleOrder)), extra };
}

// The selected task after an answer: gone is the task kept since it ended
// (or null), selected the selected task id (or null), ended the tasks the
// answer lacks, tasks the answer's. A task whose id is listed again is no
// longer gone; the grouped view selects commands, not tasks. Returns
// { gone, ended: whether the selected task ended with this answer }.
export function followGone(gone, selected, ended, tasks, grouped) {
  let kept = gone;
  if (kept !== null && !ended.includes(kept) && tasks.some((t) => t.pid === kept.pid)) kept = null;
  if (selected !== null && kept === null && !grouped) {
    const last = ended.find((t) => t.pid === selected);
    if (last !== undefined) return { gone: last, ended: true };
  }
  return { gone: kept, ended: false };
}

// While the order is held, a row whose task ended is shown struck out for
// the answer that ended it and leaves with the next: where 200 threads end
// each second the rows in view would otherwise soon be mostly ended ones.
// The rows left keep their order. Answers are counted by the caller.
export class HeldEnded {
  constructor() {
    this.since = new Map(); // row key: the answer that first lacked it
  }

  // Notes that a row was drawn ended at answer `answer`, unless it was before.
  saw(key, answer) {
    if (!this.since.has(key)) this.since.set(key, answer);
  }

  // Whether a row found ended at answer `answer` is still shown.
  keeps(key, answer) {
    this.saw(key, answer);
    return this.since.get(key) === answer;
  }

  // Forgets every row: the order is no longer held.
  clear() {
    this.since.clear();
  }
}
