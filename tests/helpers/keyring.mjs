// A private session bus with its own keyring daemon, so tests never touch a
// real keyring. The bus has no activatable services: the only Secret
// Service on it is the daemon started here.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PASSWORD = 'tarnel-test-keyring';

async function waitFor(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    if (fn()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export async function startSessionBus(dir) {
  mkdirSync(dir, { recursive: true });
  const socket = join(dir, 'bus');
  writeFileSync(join(dir, 'bus.conf'), `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=${socket}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>\n`);
  const daemon = spawn('dbus-daemon', ['--nofork', `--config-file=${join(dir, 'bus.conf')}`], { stdio: 'ignore' });
  const address = `unix:path=${socket}`;
  await waitFor('the session bus', () => {
    try {
      execFileSync('dbus-send', [`--bus=${address}`, '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetId'], { stdio: 'ignore' });
      return true;
    } catch { return false; }
  });
  return { address, stop: () => daemon.kill('SIGTERM') };
}

function secretServiceReady(address) {
  try {
    const out = execFileSync('dbus-send', [`--bus=${address}`, '--print-reply', '--dest=org.freedesktop.secrets',
      '/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.ReadAlias', 'string:default'], { encoding: 'utf8' });
    return /object path "\/org\/freedesktop\/secrets\/collection\//.test(out);
  } catch { return false; }
}

// A keyring daemon keeping its keyrings under `dir`, unlocked.
export async function startKeyring(address, dir) {
  for (const d of ['home', 'data', 'run']) mkdirSync(join(dir, d), { recursive: true });
  chmodSync(join(dir, 'run'), 0o700);
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: {
      PATH: '/usr/bin:/bin', HOME: join(dir, 'home'), XDG_DATA_HOME: join(dir, 'data'),
      XDG_CONFIG_HOME: join(dir, 'home/.config'), XDG_RUNTIME_DIR: join(dir, 'run'), DBUS_SESSION_BUS_ADDRESS: address,
    },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  let ended = null;
  const exited = new Promise((r) => daemon.on('exit', (code, signal) => r((ended = signal || `exit ${code}`))));
  daemon.stdin.end(PASSWORD);
  // On a loaded machine the daemon can take many seconds to come up; one
  // that ends first has failed, and the bound only stops one that hangs.
  await waitFor('the keyring', () => {
    if (ended) throw new Error(`gnome-keyring-daemon ended before its keyring was ready (${ended})`);
    return secretServiceReady(address);
  }, 120000);
  return {
    async stop() {
      daemon.kill('SIGTERM');
      await exited;
      await waitFor('the keyring to leave the bus', () => !secretServiceReady(address), 60000);
    },
  };
}
