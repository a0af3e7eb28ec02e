import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_VIEW, decodeView, encodeView } from '../../platform/www/lib/urlstate.mjs';

const view = (fields) => ({ ...DEFAULT_VIEW, ...fields });

describe('round trips', () => {
  for (const [name, fields] of [
    ['the default view', {}],
    ['a sort and its direction', { sort: 'mem', direction: 1 }],
    ['a sort against its first direction', { sort: 'cpu', direction: 1 }],
    ['URL syntax in the filter', { filter: 'a&b=c#d%25e+f?g/h' }],
    ['spaces, quotes and markup in the filter', { filter: ' "<img src=x>" \'x\' ' }],
    ['control characters in the filter', { filter: 'a\nb\tc\u0000' }],
    ['letters beyond ASCII and astral ones', { filter: 'größe 日本 \u{1F600}' }],
    ['a filter of percent signs', { filter: '%%%41' }],
    ['paused', { interval: 0 }],
    ['every 10 s', { interval: 10 }],
    ['grouped, sorted by threads', { grouped: true, sort: 'threads', direction: -1 }],
    ['a selected task', { task: 4194303 }],
    ['task 0', { task: 0 }],
    ['a selected group with URL syntax in its name', { grouped: true, command: 'kworker/0:1H&x=#' }],
    ['expanded groups whose names hold commas and URL syntax', { grouped: true, expanded: ['smbd', 'a,b', 'x&y=%2C#', ''] }],
    ['the detail panel open', { task: 7, detail: true }],
    ['everything at once', { sort: 'command', direction: -1, filter: 'sm', interval: 1, grouped: true, task: 12, command: 'smbd',
      expanded: ['smbd'], detail: true }],
  ]) {
    test(name, () => {
      const v = view(fields);
      const fragment = encodeView(v);
      assert.deepEqual(decodeView(fragment), v);
      // Only characters a fragment carries as they are.
      assert.match(fragment, /^(#[A-Za-z0-9\-_.!~*'()%=&,]*)?$/);
    });
  }
  test('the default view is a bare address', () => assert.equal(encodeView(DEFAULT_VIEW), ''));
  test('a token is never written', () => {
    const fragment = encodeView({ ...view({ filter: 'x' }), token: 'secret' });
    assert.equal(fragment, '#filter=x');
  });
  test('half of a surrogate pair cannot go in a URL: it becomes U+FFFD', () => {
    assert.equal(decodeView(encodeView(view({ filter: 'a\ud800b' }))).filter, 'a\ufffdb');
    assert.equal(decodeView(encodeView(view({ filter: 'a\udc00' }))).filter, 'a\ufffd');
  });
});

describe('malformed fragments fall back field by field', () => {
  for (const [name, fragment, want] of [
    ['empty', '', {}],
    ['a bare hash', '#', {}],
    ['separators only', '#&&=&==', {}],
    ['a broken percent escape in the filter', '#filter=%E0%A4%A&sort=pid&dir=asc', { sort: 'pid', direction: 1 }],
    ['a stray percent sign', '#filter=100%', {}],
    ['an unknown sort key', '#sort=__proto__&dir=asc', {}],
    ['a sort of the grouped view without grouping', '#sort=threads', {}],
    ['a task column in the grouped view', '#group=1&sort=pid', { grouped: true }],
    ['no direction: the column\'s first', '#sort=cpu', { sort: 'cpu', direction: -1 }],
    ['a bad direction: the column\'s first', '#sort=command&dir=up', { sort: 'command', direction: 1 }],
    ['an interval not offered', '#interval=7', {}],
    ['an interval that is not a number', '#interval=3s', {}],
    ['a negative task id', '#task=-1', {}],
    ['a task id with an exponent', '#task=1e3', {}],
    ['a task id with a leading zero', '#task=012', {}],
    ['a task id too long', '#task=12345678901', {}],
    ['grouping other than 1', '#group=yes', {}],
    ['unknown names are ignored', '#theme=dark&filter=a', { filter: 'a' }],
    ['a token in the fragment is ignored', '#token=abc&filter=a', { filter: 'a' }],
    ['the first of a repeated name counts', '#filter=first&filter=second', { filter: 'first' }],
    ['an encoded name counts as its name', '#%66ilter=x', { filter: 'x' }],
    ['a value holding "="', '#filter=a=b', { filter: 'a=b' }],
    ['"+" is a plus, as the page writes spaces as %20', '#filter=a+b', { filter: 'a+b' }],
    ['without the leading hash', 'filter=a', { filter: 'a' }],
    ['a broken escape in one expanded name drops the list', '#expand=a,%E0%A4', {}],
    ['an expanded name twice counts once', '#expand=a,a', { expanded: ['a'] }],
    ['detail other than 1', '#detail=yes', {}],
  ]) {
    test(name, () => assert.deepEqual(decodeView(fragment), view(want)));
  }
  test('the intervals offered can be given', () => {
    assert.equal(decodeView('#interval=30', [3, 30]).interval, 30);
    assert.equal(decodeView('#interval=1', [3, 30]).interval, 3);
  });
});
