"""Texts cross as str; the control converts them to the code page, and the
lengths the Pythonic methods fill in count bytes in that code page."""

import base64
import hashlib

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

import kr460
from conftest import USER_PIN

TEXT = "Grün é, 中文测试"  # every character also in GBK


def token_bytes(app, monkeypatch, offset, length):
    """The data file's bytes, read back through a code page that maps every
    byte to one character."""
    monkeypatch.setenv("KR460_CODEPAGE", "ISO-8859-1")
    try:
        return app.read_data(offset, length).encode("latin-1")
    finally:
        monkeypatch.undo()


@pytest.mark.parametrize("codepage,python_codec", [("UTF-8", "utf-8"), ("GBK", "gbk")])
def test_text_in_the_code_page(app, monkeypatch, codepage, python_codec):
    monkeypatch.setenv("KR460_CODEPAGE", codepage)
    assert kr460.codepage() == codepage
    app.write(0, TEXT)
    assert app.read_data(0, 100) == TEXT
    assert app.read(0, 100) == TEXT
    stored = TEXT.encode(python_codec)
    assert token_bytes(app, monkeypatch, 0, 100) == stored

    # The signature is over the text's bytes in the code page.
    monkeypatch.setenv("KR460_CODEPAGE", codepage)
    app.gen_rsa_key()
    n = int.from_bytes(base64.b64decode(app.export_pub_key(USER_PIN)), "big")
    pub = rsa.RSAPublicNumbers(65537, n).public_key()
    pub.verify(app.sign(TEXT), stored, padding.PKCS1v15(), hashes.SHA256())

    # Round trips through the token's programs.
    assert app.tdes_decrypt(app.tdes_encrypt(TEXT)) == TEXT
    assert app.rsa_decrypt(app.rsa_encrypt(TEXT)) == TEXT


def test_characters_outside_the_code_page(app, monkeypatch):
    monkeypatch.setenv("KR460_CODEPAGE", "GBK")
    app.write(0, "a\U0001F600b")               # no emoji in GBK: "?", and 3 bytes
    assert token_bytes(app, monkeypatch, 0, 10) == b"a?b"
    monkeypatch.setenv("KR460_CODEPAGE", "UTF-8")
    app.write(0, "a\U0001F600b")
    assert token_bytes(app, monkeypatch, 0, 10) == "a\U0001F600b".encode("utf-8")


def test_lengths_count_code_page_bytes(app, monkeypatch):
    monkeypatch.setenv("KR460_CODEPAGE", "GBK")
    app.Write(0, 5, "中文")                    # 4 bytes and the zero byte
    with pytest.raises(kr460.WrongLengthError):
        app.Write(0, 6, "中文")
    assert app.read_data(0, 10) == "中文"
    app.write(0, "ab\0cd")                    # the text ends at its NUL
    assert app.read_data(0, 10) == "ab"


@pytest.mark.parametrize("codepage,cls", [("GBK", kr460.PinRefusedError),
                                          ("UTF-8", kr460.WrongLengthError)])
def test_pins_are_converted_before_the_length_check(app, monkeypatch, codepage, cls):
    monkeypatch.setenv("KR460_CODEPAGE", codepage)
    with pytest.raises(cls):
        app.verify_pin(kr460.USER_PIN, "中文测试")    # 8 bytes in GBK, 12 in UTF-8


def test_customer_seed_in_gbk(app, monkeypatch):
    monkeypatch.setenv("KR460_CODEPAGE", "GBK")
    app.set_customer_name("客户")
    code = hashlib.sha256("客户".encode("gbk")).digest()[:4][::-1].hex().upper()
    app.close()
    app.open_device(0, code)
    assert app.get_customer_name() == code


def test_codepage_from_the_configuration_file(tmp_path, monkeypatch):
    conf = tmp_path / "kr460.conf"
    conf.write_text("# settings\ncodepage = GB18030\n")
    monkeypatch.setenv("KR460_CONFIG", str(conf))
    monkeypatch.delenv("KR460_CODEPAGE")
    assert kr460.codepage() == "GB18030"
    monkeypatch.setenv("KR460_CODEPAGE", "UTF-8")
    assert kr460.codepage() == "UTF-8"
