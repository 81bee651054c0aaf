"""kr460_token.py: a KR460 token from blank to signing, through the kr460 package.

    python3 examples/kr460_token.py USER_PIN_FILE DEV_PIN_FILE

What the token must be: exactly one KR460 present, factory-blank, with the
PINs that the two files hold (a simulated one: examples/sim-token.sh makes
the token and both files; then KR460_BACKENDS=sim and KR460_SIM_DIR as it
prints). The script issues it first (Issuer.init_kr460, which reads the eight
issuing files beside libkr460issuer.so.1: KR460_LIBDIR names its folder, see
docs/python.md), verifies both PINs and has the token generate its key pair
(gen_rsa_key): sign, rsa_encrypt and rsa_decrypt need one. init_kr460 also
succeeds on a token issued before and rewrites its files: never run this on
a token in use. docs/methods.md tells every method.
"""
import sys

import kr460


def pin(path):
    with open(path, encoding="utf-8") as f:
        return f.read().rstrip("\n")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: kr460_token.py USER_PIN_FILE DEV_PIN_FILE")
    user_pin, dev_pin = pin(sys.argv[1]), pin(sys.argv[2])

    # 1. Issue the blank token.
    kr460.Issuer(on_progress=None).init_kr460(dev_pin)

    with kr460.App() as app:  # leaving the block closes the token
        # 2. Open it and verify both PINs.
        app.open()
        print("serial", app.get_sn(), "customer code", app.get_customer_name())
        app.verify_pin(kr460.USER_PIN, user_pin)
        app.verify_pin(kr460.DEV_PIN, dev_pin)
        # 3. The key pair: once after issuing.
        app.gen_rsa_key()
        # 4. Data, triple-DES and a signature.
        app.write(0, "hello")
        print("data:", app.read_data(0, 100))
        print("TDES decrypted:", app.tdes_decrypt(app.tdes_encrypt("a secret")))
        signature = app.sign("pay 100 to alice")
        print("signature:", signature.hex())
        # A call that is not done raises; the token library's code says why
        # (here the over-long text is refused before anything is sent).
        try:
            app.sign("x" * 256)
        except kr460.TokenError as e:
            print("refused: library 0x%08X %s" % (e.library_code, e.library_text))
    print("kr460_token.py: done")


if __name__ == "__main__":
    main()
