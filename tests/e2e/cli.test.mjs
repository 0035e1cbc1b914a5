// The installer without its window, run as a management tool runs it: the real executable with no
// display named, inside a private mount namespace (sandbox.sh) whose /Library, /Users and /private
// are folders of this test. Started by run.sh, which provides the environment below.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  appendFileSync,
  chmodSync,
  chownSync,
  existsSync,
  lstatSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';

import {
  installer,
  installerAsNobody,
  kBundles,
  kHome,
  kInfo,
  kLibrary,
  kLinkFile,
  kPayloadFormats,
  kRecord,
  makeSandbox,
  referenceBundle,
  sandboxScript,
  setInstalledVersion,
  snapshot,
  tree,
  withHostRunning,
} from './support.mjs';

const kNeedsRights = 'Administrator rights are needed: run this command with sudo.';
const kUsageLine = /^Usage: harmoloom-installer /;

// No display of any kind, as over SSH: a toolkit that tried to start would fail here.
function environment(extra = {}) {
  const env = { ...process.env, ASAN_OPTIONS: 'detect_leaks=1', ...extra };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  for (const [k, v] of Object.entries(extra)) if (v === undefined) delete env[k];
  return env;
}

// Runs the installer in the sandbox; `binary` may be a wrapper that starts it, `sandboxArgs` go
// to sandbox.sh (a small disk under a folder, say).
function run(sandbox, args, { env = {}, binary = installer, sandboxArgs = [] } = {}) {
  const r = spawnSync(sandboxScript, ['--root', sandbox.root, '--installer', binary, ...sandboxArgs, '--', ...args], {
    env: environment(env),
    encoding: 'utf8',
    timeout: 120000,
  });
  if (r.error) throw r.error;
  assert.doesNotMatch(r.stderr, /runtime error:|AddressSanitizer|LeakSanitizer/, `sanitizer report:\n${r.stderr}`);
  return r;
}

function jsonLines(stdout) {
  return stdout
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => JSON.parse(l));
}

const executable = (b) => `${b.folder}/${b.name}/Contents/MacOS/Harmoloom`;

describe('install, status, verify and uninstall without a display, as root', () => {
  const sandbox = makeSandbox('cycle');

  test('install --json: its steps as JSON lines, every bundle in place, the library, link file and record', () => {
    const r = run(sandbox, ['install', '--json']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr, '');
    const lines = jsonLines(r.stdout);
    assert.deepEqual(
      lines.map((l) => l.step),
      ['start', 'unpack', 'copy', 'done'],
    );
    assert.deepEqual(lines[0], {
      step: 'start',
      command: 'install',
      product: 'Harmoloom',
      version: '1.0.1',
      formats: ['vst3', 'au', 'aax'],
      destinations: Object.fromEntries(kBundles.map((b) => [b.format, b.folder])),
      library: kLibrary,
    });
    assert.deepEqual(
      lines[3].bundles,
      kBundles.map((b) => ({ format: b.format, path: `${b.folder}/${b.name}` })),
    );
    for (const b of kBundles) {
      assert.deepEqual(tree(sandbox.inside(`${b.folder}/${b.name}`)), tree(referenceBundle(b.name)), b.name);
    }
    assert.ok(lstatSync(sandbox.inside(kLibrary)).isDirectory());
    assert.equal(readFileSync(sandbox.inside(kLinkFile), 'utf8'), kLibrary);
    const record = JSON.parse(readFileSync(sandbox.inside(kRecord), 'utf8'));
    assert.equal(record.version, '1.0.1');
    assert.deepEqual(readdirSync(sandbox.inside('/private/tmp')), [], 'a staging folder was left');
  });

  test('status --json: the recorded version, each format with its path and state, the library', () => {
    // A display named but unreachable changes nothing: no toolkit is started.
    const r = run(sandbox, ['status', '--json'], { env: { DISPLAY: ':99999' } });
    assert.equal(r.status, 0, r.stderr);
    const lines = jsonLines(r.stdout);
    assert.deepEqual(
      lines.map((l) => l.step),
      ['start', 'done'],
    );
    const done = lines[1];
    assert.equal(done.installed, true);
    assert.equal(done.intact, true);
    assert.equal(done.version, '1.0.1');
    assert.equal(done.library, kLibrary);
    assert.deepEqual(
      done.bundles.map((b) => [b.format, b.path, b.state]),
      kBundles.map((b) => [b.format, `${b.folder}/${b.name}`, 'intact']),
    );
  });

  test('verify: exit 0 with one line per bundle for people, nothing on standard error', () => {
    const r = run(sandbox, ['verify']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr, '');
    const lines = r.stdout.trimEnd().split('\n');
    assert.match(lines[0], /^Harmoloom 1\.0\.1, installed \d{4}-\d\d-\d\dT/);
    assert.equal(lines.length, 1 + kBundles.length);
    for (const b of kBundles) assert.ok(lines.some((l) => /\bintact\b/.test(l) && l.endsWith(`${b.folder}/${b.name}`)), b.name);
  });

  test('verify finds a changed file and a missing bundle: exit 1, the first difference named', () => {
    appendFileSync(sandbox.inside(executable(kBundles[0])), 'changed');
    execFileSync('rm', ['-rf', sandbox.inside(`${kBundles[2].folder}/${kBundles[2].name}`)]);
    const r = run(sandbox, ['verify', '--json']);
    assert.equal(r.status, 1);
    assert.match(r.stderr, /^Harmoloom differs from what was installed/);
    const done = jsonLines(r.stdout).at(-1);
    assert.equal(done.step, 'done');
    assert.equal(done.intact, false);
    assert.deepEqual(
      done.bundles.map((b) => [b.format, b.state, b.firstDifference]),
      [
        ['vst3', 'differs', 'Contents/MacOS/Harmoloom'],
        ['au', 'intact', undefined],
        ['aax', 'missing', undefined],
      ],
    );
    const text = run(sandbox, ['verify']);
    assert.equal(text.status, 1);
    assert.ok(text.stdout.includes('differs') && text.stdout.includes('(first difference: Contents/MacOS/Harmoloom)'), text.stdout);
  });

  test('uninstall: every recorded bundle and the record go; the library folder and link file stay', () => {
    const r = run(sandbox, ['uninstall']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr, '');
    assert.match(r.stdout, /^Harmoloom was removed\.\n/);
    for (const b of kBundles) assert.ok(!existsSync(sandbox.inside(`${b.folder}/${b.name}`)), `${b.name} is still there`);
    assert.ok(!existsSync(sandbox.inside(kRecord)), 'the record is still there');
    assert.ok(lstatSync(sandbox.inside(kLibrary)).isDirectory());
    assert.equal(readFileSync(sandbox.inside(kLinkFile), 'utf8'), kLibrary);

    const status = run(sandbox, ['status', '--json']);
    assert.equal(status.status, 0, status.stderr);
    const done = jsonLines(status.stdout).at(-1);
    assert.deepEqual([done.installed, done.record, done.bundles], [false, false, []]);
    const verify = run(sandbox, ['verify']);
    assert.equal(verify.status, 1);
    assert.match(verify.stderr, /^Harmoloom has no install record/);
  });
});

describe('choices and refusals', () => {
  test('install with chosen formats and folders; a relative library folder is taken from the working folder', () => {
    const sandbox = makeSandbox('chosen');
    // A Mac has the system's logs folder: the install writes its log there and says where.
    mkdirSync(sandbox.inside('/Library/Logs'));
    const r = run(sandbox, [
      'install',
      '--formats',
      'au,vst3',
      '--vst3-path',
      '/Users/tester/My Plug-Ins',
      '--library=Users/tester/Sounds', // from the sandbox's working folder, /
    ]);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr, '', 'progress lines went to a standard error that is no terminal');
    assert.ok(existsSync(sandbox.inside('/Users/tester/My Plug-Ins/Harmoloom.vst3/Contents/MacOS/Harmoloom')));
    assert.ok(existsSync(sandbox.inside(executable(kBundles[1]))));
    assert.ok(!existsSync(sandbox.inside(`${kBundles[2].folder}/${kBundles[2].name}`)), 'AAX was not chosen');
    assert.equal(readFileSync(sandbox.inside(kLinkFile), 'utf8'), '/Users/tester/Sounds');
    assert.deepEqual(r.stdout.trimEnd().split('\n'), [
      'Harmoloom 1.0.1 is installed.',
      '  VST3  /Users/tester/My Plug-Ins/Harmoloom.vst3',
      '  AU    /Library/Audio/Plug-Ins/Components/Harmoloom.component',
      'Sound library folder: /Users/tester/Sounds',
      // As root the system's log.
      'Log: /Library/Logs/Orvellia/Harmoloom Installer.log',
    ]);
    const log = readFileSync(sandbox.inside('/Library/Logs/Orvellia/Harmoloom Installer.log'), 'utf8')
      .split('\n')
      .map((l) => l.replace(/^\S+ \[\d+\] /, ''));
    assert.match(log[0], /^install started from the command line by installer \d/);
    // Every format the payload offers, chosen or not.
    assert.match(
      log[1],
      /^options: library folder \/Users\/tester\/Sounds; VST3 into \/Users\/tester\/My Plug-Ins; AU into \/Library\/Audio\/Plug-Ins\/Components; AAX not chosen$/,
    );
    assert.match(log[2], /^before: \{"formats":/);
    assert.ok(log.includes('root command: asking for administrator rights'), log.join('\n'));
    assert.ok(log.includes('root command: exit status 0'), log.join('\n'));
    assert.equal(log.at(-2), 'install: done');
    // The next install without --library keeps the folder recorded in the link file.
    const again = run(sandbox, ['install', '--json', '--formats', 'au']);
    assert.equal(again.status, 0, again.stderr);
    assert.equal(jsonLines(again.stdout)[0].library, '/Users/tester/Sounds');
  });

  test('at a terminal, progress lines come on standard error as the steps begin', () => {
    const sandbox = makeSandbox('tty');
    const quote = (word) => `'${word.replaceAll("'", `'"'"'`)}'`;
    const command = [sandboxScript, '--root', sandbox.root, '--installer', installer, '--', 'install', '--formats', 'vst3'];
    // `script` gives the run a terminal; what it prints there is both of its outputs.
    const r = spawnSync('script', ['-q', '-e', '-c', command.map(quote).join(' '), '/dev/null'], {
      env: environment(),
      encoding: 'utf8',
      timeout: 120000,
    });
    assert.equal(r.status, 0, r.stdout);
    const lines = r.stdout.replaceAll('\r', '').trimEnd().split('\n');
    assert.deepEqual(lines.slice(0, 3), [
      'Installing Harmoloom 1.0.1 (VST3)...',
      'Unpacking...',
      'Copying the plug-ins into their folders...',
    ]);
    assert.equal(lines[3], 'Harmoloom 1.0.1 is installed.');
  });

  test('bad command lines: exit 2, one clear line and the usage line, nothing touched', () => {
    const sandbox = makeSandbox('bad');
    const before = snapshot(sandbox);
    const cases = [
      [['instal'], "harmoloom-installer: unknown subcommand 'instal'"],
      [['install', '--formats', 'vst3,clap'], "harmoloom-installer: unknown format 'clap' in --formats (the formats are vst3, au, aax)"],
      [['install', '--library'], 'harmoloom-installer: option --library needs a value'],
      [['install', '--library', ''], 'harmoloom-installer: option --library needs a non-empty path'],
      [['install', '--json', '--json'], 'harmoloom-installer: option --json was given twice'],
      [['status', '--au-path', '/x'], 'harmoloom-installer: option --au-path does not apply to status'],
    ];
    for (const [args, line] of cases) {
      const r = run(sandbox, args);
      assert.equal(r.status, 2, args.join(' '));
      assert.equal(r.stdout, '', args.join(' '));
      const err = r.stderr.trimEnd().split('\n');
      assert.equal(err.length, 2, r.stderr);
      assert.equal(err[0], line);
      assert.match(err[1], kUsageLine);
    }
    assert.deepEqual(snapshot(sandbox), before);
  });

  test('plug-in folders: one whose name is not UTF-8 is refused with exit 2; a roundabout one is used and recorded plainly', () => {
    const sandbox = makeSandbox('paths');
    const before = snapshot(sandbox);
    // Bytes that are not UTF-8 cannot travel through a JavaScript string: a wrapper adds them.
    const odd = join(sandbox.root, 'odd-folder');
    writeFileSync(odd, `#!/bin/sh\nexec "${installer}" "$@" --vst3-path "$(printf '/Library/Plug\\377ins')"\n`);
    chmodSync(odd, 0o755);
    const refused = run(sandbox, ['install', '--formats', 'vst3', '--json'], { binary: odd });
    assert.equal(refused.status, 2, refused.stderr);
    const text = 'The folder /Library/Plug\ufffdins cannot be used: its name is not valid UTF-8.';
    assert.equal(refused.stderr, `Installation failed: ${text}\n`);
    assert.deepEqual(jsonLines(refused.stdout).at(-1), {
      step: 'failed',
      command: 'install',
      error: text,
      errorKind: 'badInput',
    });
    assert.deepEqual(snapshot(sandbox), before);

    const r = run(sandbox, ['install', '--formats', 'vst3', '--vst3-path', '/Library/Audio/Plug-Ins/AAX/../VST3/.//', '--json']);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(jsonLines(r.stdout).at(-1).bundles, [
      { format: 'vst3', path: '/Library/Audio/Plug-Ins/VST3/Harmoloom.vst3' },
    ]);
    const verified = run(sandbox, ['verify']);
    assert.equal(verified.status, 0, verified.stderr);
  });

  test('--help and --version answer on standard output with exit 0', () => {
    const sandbox = makeSandbox('help');
    const help = run(sandbox, ['--help']);
    assert.equal(help.status, 0);
    assert.match(help.stdout, /^Usage: harmoloom-installer \[COMMAND\] \[OPTIONS\]\n/);
    for (const word of ['install', 'uninstall', 'verify', 'status', '--formats', '--library', '--vst3-path', '--au-path', '--aax-path', '--json', '--version']) {
      assert.ok(help.stdout.includes(word), word);
    }
    const version = run(sandbox, ['--version']);
    assert.deepEqual([version.status, version.stdout], [0, 'harmoloom-installer 1.0.1\n']);
  });

  test('not root and no display: install and uninstall stop before any step; status still answers', () => {
    const sandbox = makeSandbox('user');
    const asNobody = installerAsNobody(sandbox);
    const before = snapshot(sandbox);
    for (const args of [['install'], ['uninstall', '--json']]) {
      const r = run(sandbox, args, { binary: asNobody });
      assert.equal(r.status, 1, args.join(' '));
      assert.equal(r.stderr, `${kNeedsRights}\n`);
      if (args.includes('--json')) {
        assert.deepEqual(jsonLines(r.stdout), [
          { step: 'failed', command: 'uninstall', error: kNeedsRights, errorKind: 'noRights' },
        ]);
      } else {
        assert.equal(r.stdout, '');
      }
    }
    assert.deepEqual(snapshot(sandbox), before);
    const status = run(sandbox, ['status'], { binary: asNobody });
    assert.equal(status.status, 0, status.stderr);
    assert.equal(status.stdout, 'Harmoloom is not installed.\nSound library folder: none recorded\n');
  });
});

// For this user alone, as a user without administrator rights and without a display: nothing
// asks for a password (with the system's scope the same user is refused), the bundles go into
// the user's own folders and the record into the user's Application Support folder.
describe('an installation for this user alone', () => {
  test('installs, verifies and removes in the user\'s folders with no prompt; AAX stays for all users; an install for all users names the copies as strays', () => {
    const sandbox = makeSandbox('this-user');
    const asNobody = installerAsNobody(sandbox);
    chownSync(sandbox.inside(kHome), 65534, 65534);
    // As on a Mac: the shared folder, where the sound library goes, is open to every user.
    mkdirSync(sandbox.inside('/Users/Shared'));
    chmodSync(sandbox.inside('/Users/Shared'), 0o1777);
    const userFormats = kPayloadFormats.filter((f) => f.userFolder !== '');
    const userBundle = (f) => `${kHome}/${f.userFolder}/${f.bundle}`;
    const userRecord = `${kHome}/Library/Application Support/${kInfo.company}/${kInfo.product}/install-record.json`;

    const installed = run(sandbox, ['install', '--scope', 'user', '--json'], { binary: asNobody });
    assert.equal(installed.status, 0, installed.stderr);
    assert.deepEqual(jsonLines(installed.stdout)[0].formats, userFormats.map((f) => f.key));
    for (const f of userFormats) {
      const st = lstatSync(sandbox.inside(userBundle(f)));
      assert.equal(st.uid, 65534, `${f.bundle} is the user's`);
    }
    assert.ok(existsSync(sandbox.inside(userRecord)), 'the user\'s record');
    assert.ok(!existsSync(sandbox.inside(kRecord)), 'no record for all users');
    const verified = run(sandbox, ['verify', '--scope', 'user'], { binary: asNobody });
    assert.equal(verified.status, 0, verified.stdout + verified.stderr);

    for (const f of kPayloadFormats.filter((g) => g.userFolder === '')) {
      const refused = run(sandbox, ['install', '--scope', 'user', '--formats', f.key], { binary: asNobody });
      assert.equal(refused.status, 2, f.key);
      assert.ok(refused.stderr.includes(`${f.longLabel} is installed for all users only`), refused.stderr);
    }
    // Root with --scope user would leave root's files in the user's folders.
    assert.equal(run(sandbox, ['install', '--scope', 'user']).status, 2);

    // For all users, the user's copies are copies a host may load instead.
    assert.deepEqual(
      statusOf(sandbox).strays,
      userFormats.map((f) => ({ format: f.key, path: userBundle(f) })),
    );
    const removed = run(sandbox, ['uninstall', '--scope', 'user'], { binary: asNobody });
    assert.equal(removed.status, 0, removed.stderr);
    for (const f of userFormats) assert.ok(!existsSync(sandbox.inside(userBundle(f))), `${f.bundle} removed`);
    assert.ok(!existsSync(sandbox.inside(userRecord)), 'the user\'s record removed');
  });
});

function statusOf(sandbox) {
  const r = run(sandbox, ['status', '--json']);
  assert.equal(r.status, 0, r.stderr);
  return jsonLines(r.stdout).at(-1);
}

const comparisons = (done) => done.formats.map((f) => [f.format, f.installedVersion, f.comparison]);

describe('the reading before an install: versions, hosts, space and stray copies, without a window', () => {
  test('status --json tells each format\'s installed and offered version; an older one is updated, the same one reinstalled', () => {
    const sandbox = makeSandbox('versions');
    const before = statusOf(sandbox);
    assert.equal(before.payloadVersion, '1.0.1');
    assert.deepEqual(comparisons(before), kBundles.map((b) => [b.format, null, 'notInstalled']));
    assert.deepEqual([before.hostsRunning, before.strays], [[], []]);

    assert.equal(run(sandbox, ['install']).status, 0);
    setInstalledVersion(sandbox, kBundles[0], '1.0.0');
    const older = statusOf(sandbox);
    assert.deepEqual(Object.keys(older.formats[0]).sort(), ['bundlePath', 'comparison', 'format', 'installed', 'installedVersion', 'payloadVersion']);
    assert.deepEqual(older.formats[0], {
      format: 'vst3',
      bundlePath: kBundles[0].path,
      installed: true,
      installedVersion: '1.0.0',
      payloadVersion: '1.0.1',
      comparison: 'older',
    });
    assert.deepEqual(comparisons(older).slice(1), [
      ['au', '1.0.1', 'same'],
      ['aax', '1.0.1', 'same'],
    ]);
    const text = run(sandbox, ['status']);
    assert.ok(text.stdout.includes('  VST3  installed 1.0.0, this installer 1.0.1: install updates it\n'), text.stdout);
    assert.ok(text.stdout.includes('  AU    installed 1.0.1, this installer 1.0.1: the same version\n'), text.stdout);

    // The update, then a reinstall of the same version: both go ahead.
    for (const round of ['update', 'reinstall']) {
      const r = run(sandbox, ['install']);
      assert.equal(r.status, 0, `${round}: ${r.stderr}`);
      assert.equal(r.stderr, '', round);
      assert.deepEqual(comparisons(statusOf(sandbox)), kBundles.map((b) => [b.format, '1.0.1', 'same']), round);
    }
  });

  test('a newer version installed: install refuses, naming both versions and changing nothing, unless --allow-downgrade', () => {
    const sandbox = makeSandbox('downgrade');
    assert.equal(run(sandbox, ['install']).status, 0);
    setInstalledVersion(sandbox, kBundles[1], '1.2.0');
    const before = snapshot(sandbox);
    const refusal =
      'A newer version of Harmoloom (1.2.0) is installed: this installer has 1.0.1. Nothing was changed; to replace it, run install with --allow-downgrade.';
    const r = run(sandbox, ['install']);
    assert.equal(r.status, 1);
    assert.equal(r.stderr, `${refusal}\n`);
    assert.equal(r.stdout, '');
    const json = run(sandbox, ['install', '--json', '--formats', 'au']);
    assert.equal(json.status, 1);
    assert.deepEqual(jsonLines(json.stdout), [
      { step: 'failed', command: 'install', error: refusal, errorKind: 'newerInstalled' },
    ]);
    assert.deepEqual(snapshot(sandbox), before);
    // A format left out of the install is no downgrade.
    assert.equal(run(sandbox, ['install', '--formats', 'vst3']).status, 0);

    const allowed = run(sandbox, ['install', '--allow-downgrade']);
    assert.equal(allowed.status, 0, allowed.stderr);
    assert.deepEqual(comparisons(statusOf(sandbox))[1], ['au', '1.0.1', 'same']);
  });

  test('a host running: --if-hosts-running=fail stops before anything is written; by default the install goes on with a warning', async () => {
    const sandbox = makeSandbox('hosts');
    await withHostRunning('Logic Pro X', async (pid) => {
      const before = snapshot(sandbox);
      const stop = run(sandbox, ['install', '--if-hosts-running=fail']);
      assert.equal(stop.status, 1);
      assert.equal(stop.stderr, 'Logic Pro is running: quit it before installing Harmoloom, or run install with --if-hosts-running=continue.\n');
      assert.deepEqual(snapshot(sandbox), before);
      const stopJson = run(sandbox, ['install', '--json', '--if-hosts-running=fail']);
      assert.equal(stopJson.status, 1);
      assert.deepEqual(jsonLines(stopJson.stdout).map((l) => [l.step, l.errorKind]), [['failed', 'hostsRunning']]);

      const status = statusOf(sandbox);
      const logic = status.hostsRunning.find((h) => h.name === 'Logic Pro');
      // Another such process on this machine would have a lower number than ours.
      assert.ok(logic && logic.pid <= pid, JSON.stringify(status.hostsRunning));

      const r = run(sandbox, ['install', '--json']);
      assert.equal(r.status, 0, r.stderr);
      const lines = jsonLines(r.stdout);
      assert.deepEqual(
        lines.map((l) => l.step),
        ['start', 'warning', 'unpack', 'copy', 'done'],
      );
      const warning = 'Logic Pro is running: it keeps the old Harmoloom until it is opened again.';
      assert.deepEqual(lines[1], { step: 'warning', warning: 'hostsRunning', hostsRunning: status.hostsRunning, message: warning });
      assert.equal(r.stderr, `Warning: ${warning}\n`);
      for (const b of kBundles) assert.ok(existsSync(sandbox.inside(executable(b))), b.name);
    });
  });

  test('a small disk under a destination: exit 1 before anything is written, naming the disk and the megabytes', () => {
    const sandbox = makeSandbox('small-disk');
    // The disk's mount point, made beforehand so that the snapshot holds it.
    mkdirSync(sandbox.inside(kBundles[0].folder), { recursive: true });
    const before = snapshot(sandbox);
    const small = { sandboxArgs: ['--small-disk', '65536', kBundles[0].folder] };
    const text = /^Not enough free space on the disk of \/Library\/Audio\/Plug-Ins\/VST3: Harmoloom needs [1-9]\d* MB, 0 MB are free\.$/;
    const r = run(sandbox, ['install'], small);
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.match(r.stderr.trimEnd().replace(/^Installation failed: /, ''), text);
    assert.ok(r.stderr.startsWith('Installation failed: '), r.stderr);
    const json = run(sandbox, ['install', '--json'], small);
    assert.equal(json.status, 1);
    const lines = jsonLines(json.stdout);
    assert.deepEqual(lines.map((l) => l.step), ['failed']);
    assert.match(lines[0].error, text);
    assert.equal(lines[0].errorKind, 'noSpace');
    assert.deepEqual(snapshot(sandbox), before);
    assert.ok(!existsSync(sandbox.inside(kLibrary)), 'the library folder was made');
  });

  test('a stray copy in the other plug-in folder: status --json names it, both ways round', () => {
    const kUserVst3 = '/Users/tester/Library/Audio/Plug-Ins/VST3';
    const system = makeSandbox('stray-user');
    assert.equal(run(system, ['install']).status, 0);
    mkdirSync(system.inside(kUserVst3), { recursive: true });
    execFileSync('cp', ['-a', system.inside(kBundles[0].path), system.inside(kUserVst3)]);
    assert.deepEqual(statusOf(system).strays, [{ format: 'vst3', path: `${kUserVst3}/Harmoloom.vst3` }]);
    const text = run(system, ['status']);
    assert.ok(text.stdout.includes(`Another copy, which hosts may load instead: ${kUserVst3}/Harmoloom.vst3\n`), text.stdout);

    // Installed into the user's own folder, with a copy left in the system's.
    const user = makeSandbox('stray-system');
    const r = run(user, ['install', '--formats', 'vst3', '--vst3-path', kUserVst3]);
    assert.equal(r.status, 0, r.stderr);
    mkdirSync(user.inside(kBundles[0].folder), { recursive: true });
    execFileSync('cp', ['-a', user.inside(`${kUserVst3}/Harmoloom.vst3`), user.inside(kBundles[0].folder)]);
    const done = statusOf(user);
    assert.deepEqual(done.strays, [{ format: 'vst3', path: kBundles[0].path }]);
    assert.equal(done.formats[0].bundlePath, `${kUserVst3}/Harmoloom.vst3`);
  });
});

describe('what is not a file where a file should be', () => {
  test('a FIFO as the record or inside an installed bundle: status and verify answer at once, naming it', () => {
    const sandbox = makeSandbox('fifo');
    assert.equal(run(sandbox, ['install']).status, 0);
    // Inside a bundle: the walk opens each file without waiting for a writer and tells it apart.
    const plist = sandbox.inside(`${kBundles[1].folder}/${kBundles[1].name}/Contents/Info.plist`);
    execFileSync('rm', [plist]);
    execFileSync('mkfifo', [plist]);
    const verified = run(sandbox, ['verify', '--json']);
    assert.equal(verified.status, 1, verified.stderr);
    const au = jsonLines(verified.stdout).at(-1).bundles.find((b) => b.format === 'au');
    assert.deepEqual([au.state, au.firstDifference], ['differs', 'Contents/Info.plist']);
    // As the record: damaged, said at once, by both commands.
    execFileSync('rm', [sandbox.inside(kRecord)]);
    execFileSync('mkfifo', [sandbox.inside(kRecord)]);
    for (const command of ['status', 'verify']) {
      const r = run(sandbox, [command, '--json']);
      assert.notEqual(r.status, 0, command);
      assert.match(r.stdout + r.stderr, /is damaged: it is not a file/, command);
    }
  });
});
