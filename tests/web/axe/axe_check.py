"""axe-core on the page a Selenium browser shows: the script is read from
this folder's node_modules (installed by `scripts/setup --browser`, at the
version package-lock.json pins) and run in the page; the violations are
returned as short lines, one per rule and element."""

import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
AXE = os.path.join(HERE, 'node_modules', 'axe-core', 'axe.min.js')

RUN = """
const done = arguments[arguments.length - 1];
axe.run(document, { resultTypes: ['violations'] })
  .then((r) => done(JSON.stringify(r.violations.map((v) => ({
    id: v.id, impact: v.impact,
    nodes: v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary) })))))
  .catch((e) => done(JSON.stringify(
    [{ id: 'axe-error', impact: 'critical', nodes: [String(e)] }])));
"""


def installed():
    """Whether setup could install axe-core here: `npm ci` needs the npm
    registry, which a machine without a way out to it cannot reach."""
    return os.path.isfile(AXE)


def axe_script():
    """The text of axe.min.js; raises when setup has not installed it."""
    with open(AXE, encoding='utf-8') as f:
        return f.read()


def violations(browser, script=None):
    """axe-core's violations on the page shown: ['rule (impact): element: why', ...]."""
    if not browser.execute_script('return typeof axe !== "undefined";'):
        browser.execute_script(script or axe_script())
    found = json.loads(browser.execute_async_script(RUN))
    return ['%s (%s): %s' % (v['id'], v['impact'], node) for v in found for node in v['nodes']]
