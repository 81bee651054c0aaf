"""The controls' failure codes, raised as their TokenError subclasses, with
the raw view giving the same call's (hr, retval)."""

import os

import pytest

import kr460
from conftest import DEV_PIN, ISSUING, USER_PIN

S_FALSE = kr460.S_FALSE

# (what is verified first, method, arguments, class, status). The calls use
# the control's names, so the raw view can make the same call.
APP_CASES = [
    ("closed", "VerifyPIN", (0, USER_PIN), kr460.NoTokenError, -3),
    ("closed", "Write", (0, 1, "a"), kr460.NoTokenError, -3),
    ("open", "VerifyPIN", (0, None), kr460.MissingTextError, -4),
    ("open", "VerifyPIN", (0, "1234567"), kr460.WrongLengthError, -9),
    ("open", "VerifyPIN", (1, USER_PIN), kr460.WrongLengthError, -9),
    ("open", "VerifyPIN", (2, USER_PIN), kr460.WrongLengthError, -9),
    ("open", "VerifyPIN", (0, "87654321"), kr460.PinRefusedError, -5),
    ("user", "Write", (0, 1, "a"), kr460.DevPinNotVerifiedError, -11),
    ("user", "GenRSAKey", (), kr460.DevPinNotVerifiedError, -11),
    ("user", "SetTDESKey", ("0123456789ABCDEF",), kr460.DevPinNotVerifiedError, -11),
    ("dev", "Write", (0, 3, "a"), kr460.WrongLengthError, -9),
    ("dev", "Write", (65535, 2, "ab"), kr460.WriteError, -6),
    ("dev", "Write", (0, 0, None), kr460.MissingTextError, -4),
    ("dev", "SetCustomerName", ("",), kr460.SeedRefusedError, -7),
    ("dev", "SetCustomerName", ("x" * 251,), kr460.WrongLengthError, -9),
    ("open", "ChangPIN", (0, "wrongold", "newpin12", 3), kr460.PinChangeRefusedError, -8),
    ("open", "ChangPIN", (0, USER_PIN, "short", 3), kr460.WrongLengthError, -9),
    ("closed", "OpenDevice", (0, "00000000"), kr460.CustomerCodeError, -2),
    ("closed", "OpenDevice", (0, None), kr460.CustomerCodeError, -2),
    ("closed", "OpenDevice", (1, "42C4B0E3"), kr460.NoTokenError, -3),
]

# Methods without a status: S_FALSE and nothing written.
NOT_DONE_CASES = [
    ("closed", "GetSN", ()),
    ("open", "Read", (0, 5)),                 # user PIN not verified
    ("dev", "ReadData", (0, 5)),              # the developer PIN is not the user PIN
    ("user", "ReadData", (10240, 1)),
    ("user", "Read", (0, 1)),                 # a one-byte reply is a refusal
    ("user", "RSADecrypt", ("00" * 127,)),    # not a multiple of 128 digits
    ("user", "Sign", ("abc", 5)),             # beyond the text and its zero byte
    ("open", "ExportPubKey", ("1234567",)),
]


def prepare(state):
    app = kr460.App()
    if state != "closed":
        app.open()
    if state == "user":
        app.verify_pin(0, USER_PIN)
    if state == "dev":
        app.verify_pin(1, DEV_PIN)
    return app


@pytest.mark.parametrize("state,method,args,cls,status", APP_CASES,
                         ids=["%s-%s-%d" % (c[1], c[0], i) for i, c in enumerate(APP_CASES)])
def test_status_codes(issued, state, method, args, cls, status):
    with prepare(state) as app:
        with pytest.raises(cls) as e:
            getattr(app, method)(*args)
        assert (e.value.method, e.value.status, e.value.hr) == (method, status, S_FALSE)
        assert e.value.retval == status
        assert kr460.errors.status_text("KR460App", status) in str(e.value)
        assert "status %d, S_FALSE" % status in str(e.value)
        assert app.raw.invoke(method, *args) == (S_FALSE, status)


@pytest.mark.parametrize("state,method,args", NOT_DONE_CASES,
                         ids=["%s-%s" % (c[1], c[0]) for c in NOT_DONE_CASES])
def test_not_done(issued, state, method, args):
    with prepare(state) as app:
        with pytest.raises(kr460.NotDoneError) as e:
            getattr(app, method)(*args)
        assert (e.value.status, e.value.hr, e.value.retval) == (None, S_FALSE, None)
        assert getattr(app.raw, method)(*args) == (S_FALSE, None)


def test_open_without_tokens_and_a_failing_scan(world, monkeypatch):
    with kr460.App() as app:
        with pytest.raises(kr460.NoTokenError):
            app.open()
        assert app.enum() == 0
        # A malformed setting fails every scan: -1, and Enum's S_FALSE.
        monkeypatch.setenv("KR460_BACKENDS", "sim,bogus")
        with pytest.raises(kr460.DiscoveryError) as e:
            app.open()
        assert e.value.status == -1
        with pytest.raises(kr460.NotDoneError) as e:
            app.enum()
        assert e.value.retval == 0


def test_error_hresults(world):
    with kr460.App() as app:
        with pytest.raises(kr460.InterfaceError) as e:
            app.invoke(99)
        assert e.value.hr == kr460._native.DISP_E_MEMBERNOTFOUND
        assert "0x80020003 (DISP_E_MEMBERNOTFOUND)" in str(e.value)
        assert app.raw.invoke(99) == (kr460._native.DISP_E_MEMBERNOTFOUND, None)


# The initialization control: (how many tokens, PIN, class, status, message shown).
MANY = "检测到多支KR460，初始化时要求电脑上只能插1支KR460"
LENGTH = "开发商密码输入长度不合法，请检查"
ISSUER_CASES = [
    (0, DEV_PIN, kr460.TokenCountError, -12, MANY),
    (2, DEV_PIN, kr460.TokenCountError, -12, MANY),
    (1, None, kr460.MissingTextError, -4, None),
    (1, DEV_PIN[:23], kr460.DevPinLengthError, -11, LENGTH),
    (1, DEV_PIN + "y", kr460.DevPinLengthError, -11, LENGTH),
    (1, "x" * 24, kr460.PinRefusedError, -5, None),
]


@pytest.mark.parametrize("tokens,pin,cls,status,shown", ISSUER_CASES)
@pytest.mark.parametrize("method", ["InitKR460", "ResetPIN"])
def test_issuer_codes(world, method, tokens, pin, cls, status, shown):
    for _ in range(tokens):
        world.add_token()
    shown_texts = []
    with kr460.Issuer(on_message=shown_texts.append, on_progress=None) as issuer:
        with pytest.raises(cls) as e:
            getattr(issuer, method)(pin)
        assert (e.value.status, e.value.hr) == (status, S_FALSE)
        assert shown_texts == ([shown] if shown else [])
        assert e.value.control_messages == tuple(shown_texts)
        if shown:
            assert shown in str(e.value)
        assert isinstance(e.value, kr460.TokenError)
        assert issuer.raw.invoke(method, pin) == (S_FALSE, status)


def test_missing_issuing_file(world):
    """A missing 0005.bin: the loads before it stay, the rest are not tried."""
    world.add_token()
    moved = ISSUING / "0005.bin.away"
    os.rename(ISSUING / "0005.bin", moved)
    try:
        steps = []
        with kr460.Issuer(on_progress=lambda fid, *rest: steps.append(fid)) as issuer:
            with pytest.raises(kr460.IssuingFileError) as e:
                issuer.init_kr460(DEV_PIN)
    finally:
        os.rename(moved, ISSUING / "0005.bin")
    assert e.value.status == -13
    assert steps == ["0001", "0003", "0004"]


def test_library_messages_match_the_token_library():
    """The package's copy of the library's message table is the list the
    library's tables are made from (tokenlib/error_messages.def)."""
    import re
    from conftest import SOURCE
    source = (SOURCE / "tokenlib" / "error_messages.def").read_text(encoding="utf-8")
    texts = re.findall(r'^KR460_MESSAGE\([^,]+, "([^"]*)"\)$', source, re.M)
    assert len(texts) == 28
    assert [kr460.library_message(0)] + \
        [kr460.library_message(0xF0000000 + k) for k in range(1, 27)] + \
        [kr460.library_message(0xF000001B)] == texts
    assert kr460.library_message(-(0x100000000 - 0xF0000019)) == "KRContext 参数错误"
    assert kr460.library_message(0x6E00) == "未知的错误"


# The token library's result beside the status: the same -5 for a wrong PIN,
# a locked one and a token gone; argument refusals of the control's own.
def test_library_result_tells_the_causes_apart(issued):
    with prepare("open") as app:
        with pytest.raises(kr460.PinRefusedError) as e:
            app.verify_pin(0, "87654321")
        assert (e.value.status, e.value.library_code) == (-5, 0xF0000CC9)
        assert "library 0xF0000CC9" in str(e.value)
        app.verify_pin(0, USER_PIN)
        with pytest.raises(kr460.NotDoneError) as e:
            app.sign("s" * 256, 1)
        assert (e.value.library_code, e.value.library_text) == (0xF0000002, "参数错误")
        issued.unplug("t1")
        with pytest.raises(kr460.PinRefusedError) as e:
            app.verify_pin(0, USER_PIN)
        assert e.value.library_code in (0xFFFFFFFF, 0xF0000003, 0xF0000001)
