// The installer's self-check of its bridge, as a release pipeline runs it: the real window under
// Xvfb, no WebDriver, in a private mount namespace (sandbox.sh). The page starts as usual; the
// process says on one line how each start-up call travelled and was answered, and ends.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';

import { installer, kRecord, makeSandbox, sandboxScript } from './support.mjs';

function selfTest(sandbox) {
  const started = Date.now();
  const r = spawnSync(sandboxScript, ['--root', sandbox.root, '--installer', installer, '--', '--self-test'], {
    // As for the windows the driver starts: the toolkit's libraries keep allocations to the end
    // that no suppression can tell from ours.
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
    encoding: 'utf8',
    timeout: 90000,
  });
  if (r.error) throw r.error;
  assert.doesNotMatch(r.stderr, /runtime error:|AddressSanitizer|LeakSanitizer/, `sanitizer report:\n${r.stderr}`);
  const lines = r.stdout.split('\n').filter((l) => l !== '');
  assert.equal(lines.length, 1, `one line expected:\n${r.stdout}`);
  console.log(`self-check (${Date.now() - started} ms in all): ${lines[0]}`);
  return { status: r.status, line: JSON.parse(lines[0]) };
}

describe('--self-test', () => {
  test('passes through both routes of the real bridge and ends by itself', () => {
    // Without a record nothing is left to verify and every start-up call answers within its
    // synchronous request; with one, the check of the installed bytes runs on a worker and is
    // awaited. The check's own call takes the awaited route either way.
    const recorded = makeSandbox('self-test-recorded');
    mkdirSync(dirname(recorded.inside(kRecord)), { recursive: true });
    writeFileSync(
      recorded.inside(kRecord),
      JSON.stringify({ product: 'P', version: '1.0.0', installedAt: '2026-01-01T00:00:00Z', bundles: [] }),
    );
    for (const [sandbox, verifyRoute] of [
      [makeSandbox('self-test'), 'atOnce'],
      [recorded, 'awaited'],
    ]) {
      const { status, line } = selfTest(sandbox);
      assert.equal(line.selfTest, 'passed', JSON.stringify(line));
      assert.equal(status, 0);
      assert.ok(Number.isInteger(line.menuMs) && line.menuMs > 0, `menuMs ${line.menuMs}`);
      const byName = Object.fromEntries(line.calls.map((c) => [c.name, c]));
      for (const name of ['get_default_library_path', 'app.version', 'check_existing_plugins']) {
        assert.deepEqual(byName[name], { name, route: 'atOnce', answered: true, ok: true });
      }
      assert.deepEqual(byName.verify_installation, {
        name: 'verify_installation',
        route: verifyRoute,
        answered: true,
        ok: true,
      });
      assert.deepEqual(byName['self_test.awaited'], {
        name: 'self_test.awaited',
        route: 'awaited',
        answered: true,
        ok: true,
      });
      assert.ok(line.calls.every((c) => c.answered && c.ok), JSON.stringify(line.calls));
    }
  });

  test('a start-up call that fails fails the check, naming it', () => {
    const sandbox = makeSandbox('self-test-failing-call');
    // A damaged install record: the check of the installed bytes fails.
    mkdirSync(dirname(sandbox.inside(kRecord)), { recursive: true });
    writeFileSync(sandbox.inside(kRecord), '{ not json');
    const { status, line } = selfTest(sandbox);
    assert.equal(status, 1);
    assert.equal(line.selfTest, 'failed');
    assert.match(line.reason, /^verify_installation failed: The install record .* is damaged: /);
    const verify = line.calls.find((c) => c.name === 'verify_installation');
    assert.equal(verify.ok, false);
  });
});
