"""What the package ships beside the code: the typing stub made from the
type information, and the typing marker."""

import ast
from pathlib import Path

import pytest

import kr460
from kr460 import _stubgen
from conftest import DEV_PIN

PACKAGE = Path(kr460.__file__).parent


def test_the_stub_matches_the_type_information():
    committed = (PACKAGE / "_generated.pyi").read_text(encoding="utf-8")
    assert committed == _stubgen.stub(), \
        "the method tables changed: run python -m kr460._stubgen > src/kr460/_generated.pyi"
    tree = ast.parse(committed)
    classes = {c.name: [f.name for f in c.body if isinstance(f, ast.FunctionDef)]
               for c in tree.body if isinstance(c, ast.ClassDef)}
    assert len(classes["AppMethods"]) == 42 and len(classes["IssuerMethods"]) == 4


def test_typed_marker():
    assert (PACKAGE / "py.typed").is_file()


def test_an_exception_in_a_handler_is_raised_after_the_call(world):
    world.add_token()

    def refuse(text):
        raise KeyError(text)

    with kr460.Issuer(on_message=refuse, on_progress=None) as issuer:
        with pytest.raises(KeyError) as e:
            issuer.reset_pin("short")
        if hasattr(e.value, "__notes__"):
            assert "during ResetPIN, which then returned S_FALSE" in e.value.__notes__[0]
        # The next call runs normally.
        issuer.reset_pin(DEV_PIN)


def test_version_is_the_projects():
    import re
    from conftest import SOURCE
    cmake = (SOURCE / "CMakeLists.txt").read_text()
    assert re.search(r"project\(kr460 VERSION ([0-9.]+)", cmake).group(1) == kr460.__version__
