"""The raw view answers as the script host does, and the method tables are
the ones the script host reads from the same modules."""

import kr460
from conftest import DEV_PIN, USER_PIN, run_script

# One session of calls, each (method, arguments); codes and texts of every
# kind: statuses, S_FALSE with nothing written, strings, numbers.
CALLS = [
    ("GetSN", []),
    ("Enum", []),
    ("Open", []),
    ("GetSN", []),
    ("GetCustomerName", []),
    ("VerifyPIN", [0, "1234567"]),
    ("Read", [0, 5]),
    ("VerifyPIN", [0, USER_PIN]),
    ("Write", [0, 6, "hello"]),
    ("GenRSAKey", []),
    ("VerifyPIN", [1, DEV_PIN]),
    ("Write", [0, 6, "hello"]),
    ("Write", [0, 9, "hello"]),
    ("ReadData", [0, 100]),
    ("ReadData2", [0, 5]),
    ("Read", [0, 1]),
    ("SetTDESKey", ["0123456789ABCDEF"]),
    ("TDESEncrypt", ["abc"]),
    ("TDESDecrypt", ["00" * 63]),
    ("RSAEncrypt", [None]),
    ("Sign", ["message", 7]),
    ("ExportPubKey", [None]),
    ("ExportPubKey", [USER_PIN]),
    ("SetCustomerName", [""]),
    ("ChangPIN", [0, None, USER_PIN, 0]),
    ("OpenDevice", [0, "00000000"]),
    ("Close", []),
    ("Close", []),
]


def test_raw_view_agrees_with_the_script_host(issued):
    with kr460.App() as app:  # one key pair for both sessions to sign with
        app.open()
        app.verify_pin(1, DEV_PIN)
        app.gen_rsa_key()
    with kr460.App() as app:
        ours = [list(app.raw.invoke(name, *args)) for name, args in CALLS]
        assert app.raw.Close() == (0, 0)
    answers = run_script(
        [{"method": "create", "params": {"progid": "KR460App.KR460", "instance": "a"}}] +
        [{"method": "invoke", "params": {"instance": "a", "method": name, "args": args}}
         for name, args in CALLS])
    theirs = [[a["result"]["hr"], a["result"]["retval"]] for a in answers[1:]]
    assert ours == theirs
    # Both forms of a name reach the same method.
    with kr460.App() as app:
        assert app.raw.get_sn() == app.raw.GetSN() == (1, None)


def test_method_tables_agree_with_the_script_host(world):
    answers = run_script([{"method": "methods", "params": {"progid": p}}
                          for p in ("KR460App.KR460", "KeyIssuer.KR460")])
    assert [m.as_dict() for m in kr460.App.type_info().methods] == answers[0]["result"]
    assert [m.as_dict() for m in kr460.Issuer.type_info().methods] == answers[1]["result"]
