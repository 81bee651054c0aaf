"""A whole session on an issued simulated token, every result checked
against an independent computation (OpenSSL through `cryptography`)."""

import base64

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import kr460
from conftest import DEV_PIN, ISSUING, SERIAL, USER_PIN


def public_key(app):
    """The token's public key from ExportPubKey's Base64 modulus."""
    text = app.export_pub_key(USER_PIN)
    assert len(text) == 176 and text[76:78] == "\r\n" and text[154:156] == "\r\n"
    modulus = int.from_bytes(base64.b64decode(text), "big")
    return rsa.RSAPublicNumbers(65537, modulus).public_key()


def test_full_session(issued):
    with kr460.App() as app:
        assert app.enum() == 1
        assert app.open() is None
        assert app.get_sn() == SERIAL
        assert app.get_customer_name() == "42C4B0E3"  # a fresh token's code
        app.verify_pin(kr460.USER_PIN, USER_PIN)
        app.verify_pin(kr460.DEV_PIN, DEV_PIN)

        # The data file: text in, text out, in all three read methods.
        app.write(0, "hello")                       # 6 bytes: the text and its zero byte
        assert app.read(0, 5) == "hello"
        assert app.read_data(0, 100) == "hello"
        assert app.read_data2(0, 5) == "hello"
        assert app.Write(100, 3, "abcdef") == 0     # the control's own form
        assert app.ReadData(100, 3) == "abc"

        # Triple DES under a key of ours: the token's ciphertext is two-key
        # triple DES (ECB) of the text padded to 128 bytes.
        key = "0123456789ABCDEF"
        app.set_tdes_key(key)
        text = "triple DES on the token"
        cipher = app.tdes_encrypt(text)
        assert isinstance(cipher, bytes) and len(cipher) == 128
        pad = 128 - len(text)
        enc = Cipher(algorithms.TripleDES(key.encode()), modes.ECB()).encryptor()
        assert cipher == enc.update(text.encode() + bytes([pad]) * pad) + enc.finalize()
        assert app.tdes_decrypt(cipher) == text
        assert app.tdes_decrypt(cipher.hex()) == text          # hex text, lower case
        assert app.TDESEncrypt(text) == cipher.hex().upper()   # the control's hex text

        # RSA: a new pair; the ciphertext is the raw RSA of the block.
        app.gen_rsa_key()
        pub = public_key(app)
        n = pub.public_numbers().n
        cipher = app.rsa_encrypt("abc")
        assert len(cipher) == 128
        block = bytes([0, 3]) + b"abc" + bytes(123)
        assert int.from_bytes(cipher, "big") == pow(int.from_bytes(block, "big"), 65537, n)
        assert app.rsa_decrypt(cipher) == "abc"
        assert app.read_data(10000, 177) == app.export_pub_key(USER_PIN)

        # The signature verifies under the exported key (PKCS #1 v1.5, SHA-256).
        message = "sign me"
        signature = app.sign(message)
        assert len(signature) == 128
        pub.verify(signature, message.encode(), padding.PKCS1v15(), hashes.SHA256())
        partial = app.sign(message, 4)
        pub.verify(partial, b"sign", padding.PKCS1v15(), hashes.SHA256())
        assert base64.b64decode(app.Sign(message, 7)) == signature

        assert app.close() == 0
        with pytest.raises(kr460.NotDoneError):
            app.get_sn()
        assert app.close() == 0  # a second Close is fine


def test_issue_a_blank_token_with_progress(world):
    world.add_token(serial=SERIAL)
    steps, messages = [], []
    with kr460.Issuer(on_message=messages.append,
                      on_progress=lambda *step: steps.append(step)) as issuer:
        assert issuer.init_kr460(DEV_PIN) is None
    sizes = {p.stem.upper(): p.stat().st_size for p in ISSUING.iterdir() if p.stem != "libkr460issuer.so"}
    assert steps == [(fid, sizes[fid], i + 1, 8) for i, fid in enumerate(
        ["0001", "0003", "0004", "0005", "0006", "A082", "1006", "20AA"])]
    assert messages == []
    # The application control works on it now.
    with kr460.App() as app:
        app.open()
        app.verify_pin(0, USER_PIN)
        assert app.read_data(0, 10) == ""   # 20AA.dat is zeros
    # ResetPIN empties it again: the read program is gone.
    with kr460.Issuer(on_message=None, on_progress=None) as issuer:
        issuer.reset_pin(DEV_PIN)
    with kr460.App() as app:
        app.open()
        app.verify_pin(0, USER_PIN)
        with pytest.raises(kr460.NotDoneError):
            app.read_data(0, 10)


def test_default_handlers_print_to_stderr(world, capfd):
    world.add_token()
    with kr460.Issuer() as issuer:
        issuer.init_kr460(DEV_PIN)
        with pytest.raises(kr460.DevPinLengthError):
            issuer.reset_pin("short")
    err = capfd.readouterr().err
    assert "InitKR460: 0001 loaded, 256 bytes (1 of 8)" in err
    assert "InitKR460: 20AA loaded, 10240 bytes (8 of 8)" in err
    assert "开发商密码输入长度不合法，请检查" in err
