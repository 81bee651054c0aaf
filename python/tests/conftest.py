"""A private simulated world for the Python tests.

Every test gets its own store and sim dir (0700) served by a kr460-sim
process over its real socket transport; the settings see only that sim dir
(backends = sim, an empty configuration file). The initialization module is
a copy placed beside the simulator's issuing files, since it looks for them
beside itself; both modules load through KR460_LIBDIR.

The build folder comes from KR460_BUILD_DIR (CTest sets it), else
build/release of the source tree.
"""

from __future__ import annotations

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Optional

import pytest

SOURCE = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("KR460_BUILD_DIR") or SOURCE / "build" / "release")
SIM = BUILD / "simulator" / "kr460-sim"
KR460 = BUILD / "host" / "kr460"
APP_DIR = BUILD / "appcontrol"
ISSUER_MODULE = BUILD / "issuer" / "libkr460issuer.so.1"

USER_PIN = "12345678"
DEV_PIN = "abcdefghijklmnopqrstuvwx"  # 24 bytes
SERIAL = "0011223344556677"
ISSUING_IDS = ["0001", "0003", "0004", "0005", "0006", "A082", "1006", "20AA"]

# The package under test: the source tree's, unless the caller put another on
# the path (the install test runs these tests against an installed package).
INSTALLED = os.environ.get("KR460_TEST_INSTALLED") == "1"
if not INSTALLED:
    sys.path.insert(0, str(SOURCE / "python" / "src"))


def child_env(**extra: str) -> Dict[str, str]:
    """The environment of a Python child process that imports the same kr460."""
    env = dict(os.environ)
    if not INSTALLED:
        env["PYTHONPATH"] = str(SOURCE / "python" / "src")
    env.update(extra)
    return env


def _private_dir(path: Path) -> Path:
    path.mkdir(mode=0o700, parents=True, exist_ok=True)
    os.chmod(path, 0o700)
    return path


def _root() -> Path:
    base = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    return Path(tempfile.mkdtemp(prefix="kr460-py-", dir=base))


# ---- the session: settings, modules, issuing files -------------------------

SESSION_ROOT = _root()
ISSUING = _private_dir(SESSION_ROOT / "issuing")


def _session_setup() -> None:
    for p in (SIM, KR460, APP_DIR / "libkr460app.so.1", ISSUER_MODULE):
        if not p.exists():
            raise RuntimeError("%s is missing: build the release preset first" % p)
    subprocess.run([str(SIM), "issuing-files", str(ISSUING)], check=True,
                   stdout=subprocess.DEVNULL)
    shutil.copy2(ISSUER_MODULE, ISSUING / ISSUER_MODULE.name)
    conf = SESSION_ROOT / "kr460.conf"
    conf.write_text("")
    env = {
        "KR460_LIBDIR": "%s%s%s" % (APP_DIR, os.pathsep, ISSUING),
        "KR460_COMMAND": str(KR460),
        "KR460_CONFIG": str(conf),
        "KR460_BACKENDS": "sim",
        "KR460_SIM_DIR": str(SESSION_ROOT / "no-sim"),
        "KR460_REGISTRY": str(SESSION_ROOT / "registry"),
        "KR460_TIMEOUT_MS": "10000",
        "KR460_CODEPAGE": "UTF-8",
        "XDG_CONFIG_HOME": str(SESSION_ROOT / "config"),
        "XDG_DATA_HOME": str(SESSION_ROOT / "data"),
    }
    os.environ.update(env)
    for v in ("KR460_DEV_PIN_FILE", "KR460_WEB_ORIGINS", "KR460_FAMILY_KEY_MODULUS",
              "KR460_FAMILY_KEY_EXPONENT"):
        os.environ.pop(v, None)


_session_setup()


def pytest_sessionfinish(session, exitstatus):
    shutil.rmtree(SESSION_ROOT, ignore_errors=True)


# ---- one test's simulated tokens -------------------------------------------

class SimWorld:
    """A store and a sim dir served by one kr460-sim process."""

    def __init__(self, root: Path) -> None:
        self.root = root
        self.store = _private_dir(root / "store")
        self.sim_dir = _private_dir(root / "sim")
        pins = _private_dir(root / "pins")
        self.user_pin_file = pins / "user.pin"
        self.dev_pin_file = pins / "dev.pin"
        for f, pin in ((self.user_pin_file, USER_PIN), (self.dev_pin_file, DEV_PIN)):
            f.write_text(pin)
            os.chmod(f, 0o600)
        self.names: List[str] = []
        self.serials: Dict[str, str] = {}
        os.environ["KR460_SIM_DIR"] = str(self.sim_dir)
        self._server = subprocess.Popen(
            [str(SIM), "serve", "--store", str(self.store), "--sim-dir", str(self.sim_dir)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._wait_for(self.sim_dir / "kr460-sim.ctl")

    def _wait_for(self, path: Path, present: bool = True) -> None:
        deadline = time.monotonic() + 20
        while path.exists() != present:
            if self._server.poll() is not None:
                raise RuntimeError("kr460-sim serve ended: %s" % self._server.stderr.read())
            if time.monotonic() > deadline:
                raise RuntimeError("timed out waiting for %s" % path)
            time.sleep(0.01)

    def sim(self, *args: str) -> None:
        subprocess.run([str(SIM), *args], check=True, stdout=subprocess.DEVNULL)

    def add_token(self, serial: Optional[str] = None, seed: Optional[str] = None) -> str:
        """A factory-blank token ("t1", "t2", ...), plugged in."""
        name = "t%d" % (len(self.names) + 1)
        serial = serial or ("00112233445566%02X" % (0x77 + len(self.names)))
        args = ["create", "--store", str(self.store), name, "--user-pin-file",
                str(self.user_pin_file), "--dev-pin-file", str(self.dev_pin_file),
                "--serial", serial]
        if seed is not None:
            args += ["--customer-seed", seed]
        self.sim(*args)
        self.plug(name)
        self.names.append(name)
        self.serials[name] = serial
        return name

    def plug(self, name: str) -> None:
        self.sim("plug", "--sim-dir", str(self.sim_dir), name)
        self._wait_for(self.sim_dir / (name + ".sock"))

    def unplug(self, name: str) -> None:
        self.sim("unplug", "--sim-dir", str(self.sim_dir), name)
        self._wait_for(self.sim_dir / (name + ".sock"), present=False)

    def stop(self) -> None:
        if self._server.poll() is None:
            self._server.send_signal(signal.SIGTERM)
            try:
                self._server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self._server.kill()
                self._server.wait()
        if self._server.stderr:
            self._server.stderr.close()


@pytest.fixture
def world(tmp_path_factory):
    root = Path(tempfile.mkdtemp(prefix="w-", dir=SESSION_ROOT))
    os.chmod(root, 0o700)
    w = SimWorld(root)
    yield w
    import kr460
    # The module's token state outlives the test: leave it closed.
    with kr460.App():
        pass  # leaving the block closes the token
    w.stop()
    os.environ["KR460_SIM_DIR"] = str(SESSION_ROOT / "no-sim")
    os.environ["KR460_CODEPAGE"] = "UTF-8"
    shutil.rmtree(root, ignore_errors=True)


def _quiet_issuer():
    import kr460
    return kr460.Issuer(on_message=None, on_progress=None)


@pytest.fixture
def issued(world):
    """One token, issued by the initialization control."""
    world.add_token(serial=SERIAL)
    with _quiet_issuer() as issuer:
        issuer.init_kr460(DEV_PIN)
    return world


@pytest.fixture
def app(issued):
    """An App with the issued token open and both PINs verified."""
    import kr460
    with kr460.App() as a:
        a.open()
        a.verify_pin(kr460.USER_PIN, USER_PIN)
        a.verify_pin(kr460.DEV_PIN, DEV_PIN)
        yield a


def run_script(requests: List[dict]) -> List[dict]:
    """Runs `kr460 script` with one request per line; returns its output lines."""
    import json
    lines = "".join(json.dumps(dict({"jsonrpc": "2.0"}, id=i + 1, **r)) + "\n"
                    for i, r in enumerate(requests))
    out = subprocess.run([str(KR460), "script"], input=lines, capture_output=True, text=True,
                         check=True, encoding="utf-8")
    return [json.loads(line) for line in out.stdout.splitlines()]
