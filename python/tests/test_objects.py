"""Objects, their lifetime and the methods made from the method table."""

import inspect

import pytest

import kr460
from conftest import DEV_PIN, SERIAL, USER_PIN


def test_two_apps_share_the_module_state(issued):
    a, b = kr460.App(), kr460.App()
    try:
        a.open()
        a.verify_pin(0, USER_PIN)
        assert b.get_sn() == SERIAL            # open for b too
        assert b.read_data(0, 5) == ""         # and verified for b
        b.verify_pin(1, DEV_PIN)
        a.write(0, "shared")                   # b's developer PIN counts for a
        assert b.read(0, 6) == "shared"
        b.close()                              # Close through either closes for both
        with pytest.raises(kr460.NotDoneError):
            a.get_sn()
    finally:
        a.release()
        b.release()


def test_with_block_closes_and_releases_on_an_exception(issued):
    other = kr460.App()
    try:
        with pytest.raises(ZeroDivisionError):
            with kr460.App() as app:
                app.open()
                assert other.get_sn() == SERIAL
                1 / 0
        assert app.released
        with pytest.raises(ValueError, match="released"):
            app.get_sn()
        with pytest.raises(kr460.NotDoneError):
            other.get_sn()                     # the token was closed on the way out
    finally:
        other.release()
    with pytest.raises(RuntimeError):
        with kr460.Issuer(on_message=None, on_progress=None) as issuer:
            raise RuntimeError
    assert issuer.released
    issuer.release()                           # again: nothing happens


def test_release_keeps_the_token_open(issued):
    a = kr460.App()
    a.open()
    a.release()
    with kr460.App() as b:
        assert b.get_sn() == SERIAL


def test_close_returns_the_library_result(issued):
    with kr460.App() as app:
        app.open()
        app.enum()   # a scan returns the library's entries to the closed state
        rc = app.close()
        assert rc & 0xFFFFFFFF == 0xF0000019
        assert kr460.library_message(rc) == "KRContext 参数错误"
        app.open()   # and Open works again
        assert app.get_sn() == SERIAL


def test_method_names_come_from_the_type_information():
    info = kr460.App.type_info()
    assert [m.dispid for m in info.methods] == list(range(1, 22))
    assert (info.progid, info.version_independent_progid) == ("KR460App.KR460.1",
                                                              "KR460App.KR460")
    for m in info.methods:
        original = getattr(kr460.App, m.name)
        snake = getattr(kr460.App, m.snake_name)
        assert m.help.endswith(".") and " " in m.help  # one sentence (appcontrol/methods.txt)
        assert m.help in original.__doc__ and m.help in snake.__doc__
        for p in m.params:
            assert p.declaration() in original.__doc__
        assert list(inspect.signature(original).parameters)[1:] == [p.name for p in m.inputs]
    assert [m.snake_name for m in info.methods][:6] == [
        "get_sn", "enum", "open", "verify_pin", "write", "read"]
    assert kr460.App.change_pin is kr460.App.chang_pin
    assert str(inspect.signature(kr460.App.verify_pin)) == \
        "(self, flags: int, pin: Optional[str]) -> None"
    assert str(inspect.signature(kr460.App.write)) == \
        "(self, offset: int, data: str, length: Optional[int] = None) -> None"
    assert str(inspect.signature(kr460.App.rsa_encrypt)) == "(self, text: str) -> bytes"
    issuer = kr460.Issuer.type_info()
    assert [(m.dispid, m.name, m.snake_name) for m in issuer.methods] == [
        (1, "InitKR460", "init_kr460"), (2, "ResetPIN", "reset_pin")]
    assert "verify_pin" in dir(kr460.App) and "reset_pin" in dir(kr460.Issuer)


ARGUMENT_CASES = [
    ("VerifyPIN", (0,), TypeError, "takes 2 arguments, got 1|VerifyPIN..: missing .* 'pbPIN'"),
    ("VerifyPIN", ("0", USER_PIN), TypeError, "dwFlags must be an int"),
    ("VerifyPIN", (True, USER_PIN), TypeError, "dwFlags must be an int"),
    ("VerifyPIN", (-1, USER_PIN), ValueError, r"out of range for unsigned long \(0..4294967295\)"),
    ("VerifyPIN", (0, b"12345678"), TypeError, "pbPIN must be a str or None"),
    ("Read", (65536, 1), ValueError, "unsigned short"),
    ("Read", (0, 256), ValueError, r"unsigned char \(0..255\)"),
    ("ReadData", (2 ** 31, 1), ValueError, "for long"),
]


@pytest.mark.parametrize("method,args,cls,text", ARGUMENT_CASES)
def test_arguments_are_checked_before_the_call(world, method, args, cls, text):
    with kr460.App() as app:
        with pytest.raises(cls, match=text):
            getattr(app, method)(*args)
        with pytest.raises(cls, match=text):
            app.raw.invoke(method, *args)


def test_keyword_arguments_and_pin_types(issued):
    with kr460.App() as app:
        app.open()
        app.verify_pin(pin=USER_PIN, flags=kr460.PinType.USER)
        assert app.ReadData(lOffset=0, lLen=3) == ""
        with pytest.raises(TypeError):
            app.verify_pin(0, USER_PIN, 1)


def test_threads(issued):
    """Calls from several threads: the module's lock keeps them apart, and
    each Issuer's handlers get the messages of its own calls."""
    from concurrent.futures import ThreadPoolExecutor

    app = kr460.App()
    app.open()
    app.verify_pin(0, USER_PIN)
    app.verify_pin(1, DEV_PIN)
    for i in range(4):
        app.write(100 * i, "thread %d" % i)
    app.release()   # the token stays open for the threads' objects

    def reader(i):
        a = kr460.App()
        try:
            return [a.read_data(100 * i, 20) for _ in range(10)]
        finally:
            a.release()

    def issuer(i):
        seen = []
        with kr460.Issuer(on_message=lambda t: seen.append((i, t)), on_progress=None) as s:
            for _ in range(3):
                with pytest.raises(kr460.DevPinLengthError):
                    s.reset_pin("short")
        return seen

    with ThreadPoolExecutor(8) as pool:
        reads = [pool.submit(reader, i) for i in range(4)]
        shown = [pool.submit(issuer, i) for i in range(4)]
        for i, f in enumerate(reads):
            assert f.result() == ["thread %d" % i] * 10
        for i, f in enumerate(shown):
            assert f.result() == [(i, "开发商密码输入长度不合法，请检查")] * 3
