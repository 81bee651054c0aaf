"""kr460.tokens(), python -m kr460, and how the modules are found."""

import hashlib
import json
import os
import subprocess
import sys

import pytest

import kr460
from conftest import APP_DIR, child_env


def code_of(seed: str) -> str:
    return hashlib.sha256(seed.encode()).digest()[:4][::-1].hex().upper()


def test_tokens_lists_every_token_in_scan_order(world):
    assert kr460.tokens() == []
    world.add_token(serial="00000000000000A1")
    world.add_token(serial="00000000000000B2", seed="customer two")
    found = kr460.tokens()
    assert [(t.index, t.serial, t.customer_code) for t in found] == [
        (0, "00000000000000A1", code_of("")),
        (1, "00000000000000B2", code_of("customer two"))]
    assert found[1].path == "sim:%s" % (world.sim_dir / "t2.sock")
    # The listing's index and code open that token through the control.
    with kr460.App() as app:
        app.open_device(found[1].index, found[1].customer_code)
        assert app.get_sn() == found[1].serial


def test_tokens_leaves_the_open_token_alone(world):
    world.add_token()
    with kr460.App() as app:
        app.open()
        kr460.tokens()
        app.verify_pin(0, "12345678")   # a scan in this process would have broken it


def test_a_failing_scan_raises(world, monkeypatch):
    monkeypatch.setenv("KR460_BACKENDS", "bogus")
    with pytest.raises(kr460.DiscoveryError, match="backends"):
        kr460.tokens()


def run_module(*args, env=None):
    return subprocess.run([sys.executable, "-m", "kr460", *args], capture_output=True,
                          text=True, env=child_env(**(env or {})), encoding="utf-8")


def test_python_m_kr460_list(world):
    world.add_token(serial="00000000000000A1")
    r = run_module("list")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "0  serial 00000000000000A1  customer code %s  sim:%s\n" % (
        code_of(""), world.sim_dir / "t1.sock")
    r = run_module("list", "--json")
    assert json.loads(r.stdout)[0]["serial"] == "00000000000000A1"
    r = run_module("list", env={"KR460_BACKENDS": "bogus"})
    assert r.returncode == 1 and "kr460:" in r.stderr


def test_the_loader_search_and_its_override():
    code = "import kr460; print(kr460.App.module_path())"
    # The usual search (here LD_LIBRARY_PATH) when KR460_LIBDIR is not set.
    env = child_env(LD_LIBRARY_PATH=str(APP_DIR))
    env.pop("KR460_LIBDIR")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert r.returncode == 0, r.stderr
    assert os.path.realpath(r.stdout.strip()) == os.path.realpath(APP_DIR / "libkr460app.so.1")
    assert r.stdout.strip().endswith("/libkr460app.so.1")
    # A folder list that does not hold it, and no loader path: a clear failure.
    env = dict(env, KR460_LIBDIR="/nonexistent", LD_LIBRARY_PATH="")
    r = subprocess.run([sys.executable, "-c", "import kr460; kr460.App()"],
                       capture_output=True, text=True, env=env)
    assert r.returncode == 1
    assert "cannot load libkr460app.so.1 (looked in the folders of KR460_LIBDIR)" in r.stderr
