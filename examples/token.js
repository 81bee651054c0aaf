// token.js: a KR460 token from blank to signing, through the two controls.
//
//   cscript //nologo token.js USER_PIN DEV_PIN
//
// What the token must be: exactly one KR460 plugged in, factory-blank, with
// the given PINs (a simulated one: examples/sim-token.sh). The script issues
// it first (KeyIssuer's InitKR460, which needs the eight issuing files beside
// KeyIssuer.DLL), then verifies both PINs and has the token generate its key
// pair (GenRSAKey): Sign, RSAEncrypt and RSADecrypt need one. InitKR460 also
// "succeeds" on a token issued before and rewrites its files (its data file
// and triple-DES key go back to the issuing set's): never run this on a
// token in use. docs/methods.md tells every method.
var args = WScript.Arguments;
if (args.length != 2) {
  WScript.Echo("usage: cscript //nologo token.js USER_PIN DEV_PIN");
  WScript.Quit(2);
}
var userPin = args(0), devPin = args(1);

// A status method returns 0 when done, a negative code otherwise.
function must(what, status) {
  if (status != 0) {
    WScript.Echo(what + " failed: " + status);
    WScript.Quit(1);
  }
}
// A string method returns "" when it did not run (no exception).
function text(what, value) {
  if (value === "" || value === undefined) {
    WScript.Echo(what + " did not run");
    WScript.Quit(1);
  }
  return value;
}

// 1. Issue the blank token: the programs and data files go onto it.
var issuer = new ActiveXObject("KeyIssuer.KR460");
must("InitKR460", issuer.InitKR460(devPin));

// 2. Open it and verify both PINs: the user PIN for reading, encrypting and
// signing, the developer PIN for writing and key generation.
var app = new ActiveXObject("KR460App.KR460");
must("Open", app.Open());
WScript.Echo("serial " + app.GetSN() + ", customer code " + app.GetCustomerName());
must("VerifyPIN(user)", app.VerifyPIN(0, userPin));
must("VerifyPIN(developer)", app.VerifyPIN(1, devPin));

// 3. The key pair: once after issuing.
must("GenRSAKey", app.GenRSAKey());

// 4. Data, triple-DES, RSA and a signature.
must("Write", app.Write(0, 6, "hello"));  // 5 bytes and the terminating zero
WScript.Echo("data: " + text("ReadData", app.ReadData(0, 100)));
var cipher = text("TDESEncrypt", app.TDESEncrypt("a secret"));
WScript.Echo("TDES decrypted: " + text("TDESDecrypt", app.TDESDecrypt(cipher)));
var rsa = text("RSAEncrypt", app.RSAEncrypt("short text"));
WScript.Echo("RSA decrypted: " + text("RSADecrypt", app.RSADecrypt(rsa)));
var data = "pay 100 to alice";
var signature = text("Sign", app.Sign(data, data.length));
var modulus = text("ExportPubKey", app.ExportPubKey(userPin));
WScript.Echo("signature: " + signature.replace(/\r\n/g, ""));
WScript.Echo("public modulus: " + modulus.replace(/\r\n/g, ""));
app.Close();
WScript.Echo("token.js: done");
