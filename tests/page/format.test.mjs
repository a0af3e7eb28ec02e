import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatAge, formatAxisTime, formatClock, formatCore, formatCount, formatCpu, formatKib, formatSize, formatStates, visible,
} from '../../platform/www/lib/format.mjs';

describe('visible', () => {
  for (const [name, input, want] of [
    ['plain text is unchanged', 'nginx: worker', 'nginx: worker'],
    ['a newline as its picture', 'a\nb', 'a\u240ab'],
    ['tab, carriage return, escape', '\t\r\u001b[31m', '\u2409\u240d\u241b[31m'],
    ['NUL and unit separator, the ends of the range', '\u0000\u001f', '\u2400\u241f'],
    ['DEL as U+2421', 'x\u007f', 'x\u2421'],
    ['markup stays text', '<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ['space and C1 controls are not touched', ' \u0085', ' \u0085'],
  ]) {
    test(name, () => assert.equal(visible(input), want));
  }
});

describe('numbers', () => {
  for (const [name, fn, input, want] of [
    ['CPU tenths to one decimal', formatCpu, 66, '6.6'],
    ['CPU zero', formatCpu, 0, '0.0'],
    ['CPU a whole machine', formatCpu, 1000, '100.0'],
    ['size below a MiB in KiB', formatSize, 1023, '1023 KiB'],
    ['size of one MiB', formatSize, 1024, '1.0 MiB'],
    ['size in MiB, one decimal', formatSize, 1536, '1.5 MiB'],
    ['size just below a GiB rounds into GiB', formatSize, 1024 * 1024 - 1, '1.0 GiB'],
    ['size the largest shown in MiB', formatSize, 1024 * 1024 - 52, '1023.9 MiB'],
    ['size in GiB', formatSize, 3 * 1024 * 1024 + 512 * 1024, '3.5 GiB'],
    ['size zero', formatSize, 0, '0 KiB'],
    ['exact KiB', formatKib, 1536, '1536 KiB'],
  ]) {
    test(name, () => assert.equal(fn(input), want));
  }
});

describe('formatAge', () => {
  for (const [ms, want] of [
    [0, '0 s old'],
    [999, '0 s old'],
    [42000, '42 s old'],
    [59999, '59 s old'],
    [60000, '1 min 0 s old'],
    [185000, '3 min 5 s old'],
    [2 * 3600000 + 10 * 60000 + 59000, '2 h 10 min old'],
    [26 * 3600000, '1 d 2 h old'],
    [-5000, '0 s old'],
  ]) {
    test(ms + ' ms', () => assert.equal(formatAge(ms), want));
  }
});

describe('clock times', () => {
  const at = new Date(2026, 11, 24, 9, 5, 7).getTime();
  test('a clock time has two digits each', () => assert.equal(formatClock(new Date(at)), '09:05:07'));
  test('a clock time of a number of ms', () => assert.equal(formatClock(at), '09:05:07'));
  for (const [name, step, want] of [
    ['whole minutes leave the seconds out', 60000, '09:05'],
    ['an hour step too', 3600000, '09:05'],
    ['steps of seconds show them', 30000, '09:05:07'],
    ['a step of 90 s is not whole minutes', 90000, '09:05:07'],
  ]) {
    test('axis: ' + name, () => assert.equal(formatAxisTime(at, step), want));
  }
});

test('formatCount says one or many', () => {
  assert.deepEqual([0, 1, 2].map((n) => formatCount(n, 'task', 'tasks')), ['0 tasks', '1 task', '2 tasks']);
});

describe('formatStates', () => {
  for (const [name, counts, want] of [
    ['legend order, not the order given', { S: 10, R: 2, D: 1 }, '2 R · 10 S · 1 D'],
    ['zero counts left out', { R: 0, S: 3 }, '3 S'],
    ['unknown letters last, a control letter made visible', { '\n': 1, S: 1, q: 2 }, '1 S · 1 \u240a · 2 q'],
    ['a Map as well', new Map([['Z', 1], ['R', 4]]), '4 R · 1 Z'],
    ['nothing', {}, ''],
  ]) {
    test(name, () => assert.equal(formatStates(counts), want));
  }
});

describe('formatCore', () => {
  for (const [name, tenths, cpus, want] of [
    ['one CPU: the machine is the core', 46, 1, '4.6'],
    ['15 CPUs: steps of 1.5', 46, 15, '69.0'],
    ['15 CPUs, one tick', 1, 15, '1.5'],
    ['20 CPUs: whole steps of 2', 46, 20, '92'],
    ['ten CPUs: whole', 7, 10, '7'],
    ['idle', 0, 4, '0.0'],
  ]) {
    test(name, () => assert.equal(formatCore(tenths, cpus), want));
  }
});
