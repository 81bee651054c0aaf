"""examples/kr460_token.py (named so as not to hide the standard module token) from a factory-blank simulated token to a signature."""
import subprocess
import sys

from conftest import SOURCE, child_env


def test_token_example(world):
    world.add_token()
    r = subprocess.run([sys.executable, str(SOURCE / "examples" / "kr460_token.py"),
                        str(world.user_pin_file), str(world.dev_pin_file)],
                       env=child_env(), capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert "data: hello" in lines and "TDES decrypted: a secret" in lines
    assert "refused: library 0xF0000002 参数错误" in lines
    assert lines[-1] == "kr460_token.py: done"
