// The two controls through Wine's JScript, as a page or a local script
// drives them: KeyIssuer issues the blank token, then every method of
// KR460App with its results and failure codes, the state rules, and
// KeyIssuer's ResetPIN. Run by run_script.sh in two phases:
//   one       a single factory-blank token;
//   two CODE  a second token beside it, whose customer code is CODE.
// Prints "SIGN data signature modulus" for the OpenSSL check and, in phase
// one, "CODE code" for phase two; ends with "N passed, M failed".
var passed = 0, failed = 0;
var USER_PIN = "12345678", DEV_PIN = "DDDDDDDDDDDDDDDDDDDDDDDD";
var KR_ERR_CONTEXT = 0xF0000019 - 0x100000000;  // as a long

function show(v) { return typeof v == "string" ? '"' + v + '"' : String(v); }
function check(name, got, want) {
  if (got === want) { passed++; return; }
  failed++;
  WScript.Echo("FAIL " + name + ": got " + show(got) + ", want " + show(want));
}
function repeat(c, n) { var s = ""; while (s.length < n) s += c; return s; }
function hexOf(text) {
  var h = "";
  for (var i = 0; i < text.length; i++) h += (text.charCodeAt(i) < 16 ? "0" : "") + text.charCodeAt(i).toString(16);
  return h.toUpperCase();
}
function oneLine(b64) { return b64.replace(/\r\n/g, ""); }

var app = new ActiveXObject("KR460App.KR460");
var issuer = new ActiveXObject("KeyIssuer.KR460");

function phaseOne() {
  // Issuing the blank token.
  check("InitKR460 short PIN", issuer.InitKR460("short"), -11);
  check("InitKR460 wrong PIN", issuer.InitKR460(repeat("E", 24)), -5);
  check("InitKR460", issuer.InitKR460(DEV_PIN), 0);

  // Before Open: status methods give -3, string methods nothing.
  check("Enum", app.Enum(), 1);
  check("VerifyPIN before Open", app.VerifyPIN(0, USER_PIN), -3);
  check("Write before Open", app.Write(0, 1, "a"), -3);
  check("GenRSAKey before Open", app.GenRSAKey(), -3);
  check("GetSN before Open", app.GetSN(), "");
  check("ReadData2 before Open", app.ReadData2(0, 5), undefined);
  check("Close without a token", app.Close(), 0);

  check("Open", app.Open(), 0);
  check("GetSN", app.GetSN(), "0000000000000000");
  var code = app.GetCustomerName();
  check("GetCustomerName is 8 hex digits", /^[0-9A-F]{8}$/.test(code), true);

  // PINs.
  check("VerifyPIN 7 bytes", app.VerifyPIN(0, "1234567"), -9);
  check("VerifyPIN type 2", app.VerifyPIN(2, USER_PIN), -9);
  check("VerifyPIN user PIN as type 1", app.VerifyPIN(1, USER_PIN), -9);
  check("VerifyPIN refused", app.VerifyPIN(0, "87654321"), -5);
  check("Read before the user PIN", app.Read(0, 5), "");
  check("VerifyPIN user", app.VerifyPIN(0, USER_PIN), 0);
  check("Write before the developer PIN", app.Write(0, 5, "hello"), -11);
  check("VerifyPIN developer", app.VerifyPIN(1, DEV_PIN), 0);

  // The data file.
  check("Write", app.Write(0, 5, "hello"), 0);
  check("Read", app.Read(0, 5), "hello");
  check("ReadData", app.ReadData(0, 5), "hello");
  var v = app.ReadData2(0, 5);
  check("ReadData2 is a string", typeof v, "string");
  check("ReadData2", v, "hello");
  check("Write with the terminator", app.Write(0, 6, "hello"), 0);
  check("ReadData stops at the zero byte", app.ReadData(0, 100), "hello");
  check("Write nothing", app.Write(0, 0, "x"), 0);
  check("Write past the text and its terminator", app.Write(0, 7, "hello"), -9);
  check("Write past offset 65535", app.Write(65535, 2, "ab"), -6);
  check("Read one byte is refused", app.Read(0, 1), "");
  check("ReadData beyond the readable range", app.ReadData(10240, 1), "");
  check("ReadData negative length", app.ReadData(0, -1), "");
  // Texts cross in the thread's ANSI code page (1252 here): e-acute is one
  // byte, a Chinese character becomes "?".
  check("Write a code page text", app.Write(100, 4, "\u00e9\u4e2dz"), 0);
  check("ReadData the code page text", app.ReadData(100, 3), "\u00e9?z");

  // Triple DES.
  check("SetTDESKey", app.SetTDESKey("0123456789abcdef"), 0);
  check("SetTDESKey short", app.SetTDESKey("0123456789abcde"), -9);
  var cipher = app.TDESEncrypt("secret");
  check("TDESEncrypt length", cipher.length, 256);
  check("TDESEncrypt hex", /^[0-9A-F]+$/.test(cipher), true);
  check("TDESDecrypt", app.TDESDecrypt(cipher), "secret");
  check("TDESDecrypt lower case", app.TDESDecrypt(cipher.toLowerCase()), "secret");
  check("TDESDecrypt 64 digits", app.TDESDecrypt(repeat("0", 64)), "");
  check("TDESEncrypt empty text", app.TDESEncrypt("").length, 256);

  // RSA, signing and the public key.
  check("GenRSAKey", app.GenRSAKey(), 0);
  var key = app.ExportPubKey(USER_PIN);
  check("ExportPubKey length", key.length, 176);
  check("ExportPubKey line breaks", key.substr(76, 2) + key.substr(154, 2), "\r\n\r\n");
  check("ExportPubKey padding", key.indexOf("="), 175);
  check("ReadData of the key text", app.ReadData(10000, 177), key);
  check("ExportPubKey with the mark set ignores the text", app.ExportPubKey("x"), key);
  var rsa = app.RSAEncrypt("abc");
  check("RSAEncrypt length", rsa.length, 256);
  check("RSADecrypt", app.RSADecrypt(rsa), "abc");
  check("RSADecrypt 255 digits", app.RSADecrypt(repeat("0", 255)), "");
  check("RSAEncrypt 127 bytes", app.RSAEncrypt(repeat("r", 127)), "");
  var text = "pay 100 to alice";
  var cases = [[16, text], [5, text.substr(0, 5)], [0, ""]];
  for (var i = 0; i < cases.length; i++) {
    var sig = app.Sign(text, cases[i][0]);
    check("Sign " + cases[i][0] + " length", sig.length, 176);
    WScript.Echo("SIGN " + (hexOf(cases[i][1]) || "-") + " " + oneLine(sig) + " " + oneLine(key));
  }
  check("Sign 256 bytes", app.Sign(text, 256), "");
  check("Sign negative length", app.Sign(text, -1), "");

  // Customer seed: the held code is the one read at open.
  check("SetCustomerName empty", app.SetCustomerName(""), -7);
  check("SetCustomerName 251 bytes", app.SetCustomerName(repeat("s", 251)), -9);
  check("SetCustomerName", app.SetCustomerName("acme"), 0);
  check("GetCustomerName after SetCustomerName", app.GetCustomerName(), code);

  // Changing the user PIN, and back.
  check("ChangPIN short", app.ChangPIN(0, USER_PIN, "1234567", 0), -9);
  check("ChangPIN lengths differ", app.ChangPIN(0, "123456789", "87654321", 0), -8);
  check("ChangPIN", app.ChangPIN(0, USER_PIN, "87654321", 0), 0);
  check("VerifyPIN the old PIN", app.VerifyPIN(0, USER_PIN), -5);
  check("VerifyPIN the new PIN", app.VerifyPIN(0, "87654321"), 0);
  check("ChangPIN back", app.ChangPIN(0, "87654321", USER_PIN, 0), 0);

  // Close and Open clear the marks; the new customer code shows.
  check("Close", app.Close(), 0);
  check("GetSN after Close", app.GetSN(), "");
  check("Open again", app.Open(), 0);
  check("Read after reopening", app.Read(0, 5), "");
  check("Write after reopening", app.Write(0, 1, "a"), -11);
  var acme = app.GetCustomerName();
  check("the new customer code", acme != code && /^[0-9A-F]{8}$/.test(acme), true);
  WScript.Echo("CODE " + acme);

  // Enum while a token is open: the record answers, commands fail.
  check("Enum while open", app.Enum(), 1);
  check("GetSN after Enum", app.GetSN(), "0000000000000000");
  check("VerifyPIN after Enum", app.VerifyPIN(0, USER_PIN), -5);
  check("Close after Enum", app.Close(), KR_ERR_CONTEXT);

  // Two instances share the module's state.
  var other = new ActiveXObject("KR460App.KR460");
  check("Open through one", app.Open(), 0);
  check("VerifyPIN through the other", other.VerifyPIN(0, USER_PIN), 0);
  check("Read through the first", app.Read(0, 5), "hello");
  check("Close through the other", other.Close(), 0);
  check("GetSN through the first", app.GetSN(), "");

  // OpenDevice with the customer code.
  check("OpenDevice", app.OpenDevice(0, acme), 0);
  check("OpenDevice GetSN", app.GetSN(), "0000000000000000");
  check("OpenDevice longer text", app.OpenDevice(0, acme + "xyz"), 0);
  check("OpenDevice 7 characters", app.OpenDevice(0, acme.substr(0, 7)), -2);
  if (acme.toLowerCase() != acme) check("OpenDevice lower case", app.OpenDevice(0, acme.toLowerCase()), -2);
  check("OpenDevice no token at 1", app.OpenDevice(1, acme), -3);
  check("Close", app.Close(), 0);

  // Resetting the token, then issuing it again.
  check("ResetPIN short PIN", issuer.ResetPIN("short"), -11);
  check("ResetPIN wrong PIN", issuer.ResetPIN(repeat("E", 24)), -5);
  check("ResetPIN", issuer.ResetPIN(DEV_PIN), 0);
  check("Open the reset token", app.Open(), 0);
  app.VerifyPIN(0, USER_PIN);
  check("Read on the reset token", app.Read(0, 5), "");
  check("Close", app.Close(), 0);
  check("InitKR460 again", issuer.InitKR460(DEV_PIN), 0);
}

function phaseTwo(code) {
  check("Enum two tokens", app.Enum(), 2);
  check("InitKR460 with two tokens", issuer.InitKR460(DEV_PIN), -12);
  check("ResetPIN with two tokens", issuer.ResetPIN(DEV_PIN), -12);
  check("Open opens the first", app.Open(), 0);
  check("GetSN of the first", app.GetSN(), "0000000000000000");
  check("OpenDevice the second", app.OpenDevice(1, code), 0);
  check("GetSN of the second", app.GetSN(), "1111111111111111");
  check("GetCustomerName of the second", app.GetCustomerName(), code);
  // Its counting scan has returned the held token's entry to closed.
  check("OpenDevice no token at 2", app.OpenDevice(2, code), -3);
  check("GetSN of the held record", app.GetSN(), "1111111111111111");
  check("Close the held record", app.Close(), KR_ERR_CONTEXT);
}

var args = WScript.Arguments;
if (args.length > 0 && args(0) == "one") phaseOne();
else if (args.length > 1 && args(0) == "two") phaseTwo(args(1));
else { failed++; WScript.Echo("FAIL usage: suite.js one | two CODE"); }
WScript.Echo(passed + " passed, " + failed + " failed");
WScript.Quit(failed == 0 ? 0 : 1);
