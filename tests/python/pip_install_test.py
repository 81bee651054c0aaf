#!/usr/bin/env python3
"""`pip install` of python/ as a user does it on a machine without network:
into a fresh virtual environment that sees Debian's setuptools
(--system-site-packages), with no index and no build isolation. Then the
package's tests run against the installed copy (KR460_TEST_INSTALLED=1).

Usage: pip_install_test.py PYTHON_SOURCE_DIR   (KR460_BUILD_DIR in the environment)
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


def run(*args, **kw):
    print("+", " ".join(str(a) for a in args), flush=True)
    return subprocess.run([str(a) for a in args], check=True, **kw)


def main() -> int:
    source = Path(sys.argv[1]).resolve()
    with tempfile.TemporaryDirectory(prefix="kr460-pip-") as tmp:
        tmp = Path(tmp)
        # pip builds in the source folder: a copy keeps the tree clean.
        copy = tmp / "python"
        shutil.copytree(source, copy, ignore=shutil.ignore_patterns(
            "__pycache__", "build", "*.egg-info", ".pytest_cache"))
        venv = tmp / "venv"
        run(sys.executable, "-m", "venv", "--system-site-packages", venv)
        py = venv / "bin" / "python"
        env = dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1")
        run(py, "-m", "pip", "install", "--no-index", "--no-build-isolation",
            "--no-cache-dir", "--root-user-action=ignore", "-q", copy, env=env)

        where = run(py, "-c", "import kr460, os; print(os.path.dirname(kr460.__file__))",
                    cwd=tmp, capture_output=True, text=True).stdout.strip()
        installed = Path(where)
        if venv not in installed.parents:
            print("kr460 imported from %s, not from the environment" % installed)
            return 1
        for name in ("py.typed", "_generated.pyi", "__main__.py"):
            if not (installed / name).is_file():
                print("the installed package lacks %s" % name)
                return 1

        # The suite of the source tree, importing the installed package.
        env = dict(os.environ, KR460_TEST_INSTALLED="1", PYTHONDONTWRITEBYTECODE="1")
        result = subprocess.run([str(py), "-m", "pytest", "-p", "no:cacheprovider", "-q",
                                 str(source / "tests")], cwd=tmp, env=env)
        return result.returncode


if __name__ == "__main__":
    sys.exit(main())
