// NOT RUN HERE: Wine cannot run the .NET runtime these tests would need, so no
// test runs this file. It makes the same late-bound calls as token.js, which
// the tests run under Wine's cscript.
//
// Token.cs: a KR460 token from blank to signing, through the two controls,
// late-bound (dynamic), as a C# program without an interop assembly.
//   csc Token.cs && Token.exe USER_PIN DEV_PIN
// What the token must be: exactly one KR460 plugged in, factory-blank, with
// the given PINs. It is issued first (InitKR460, with the eight issuing
// files beside KeyIssuer.DLL); InitKR460 also gives 0 on a token issued
// before and rewrites its files: never run this on a token in use. Build for
// the controls' bitness (x86 for 32-bit DLLs).
//
// The methods return S_FALSE, not an error HRESULT, for "not done": no
// COMException is thrown; the status (or an empty string) says it.
using System;

static class Token {
  static void Must(string what, int status) {
    if (status != 0) throw new Exception(what + " failed: " + status);
  }

  [STAThread]
  static int Main(string[] args) {
    if (args.Length != 2) {
      Console.Error.WriteLine("usage: Token USER_PIN DEV_PIN");
      return 2;
    }
    string userPin = args[0], devPin = args[1];
    dynamic issuer = Activator.CreateInstance(Type.GetTypeFromProgID("KeyIssuer.KR460", true));
    Must("InitKR460", issuer.InitKR460(devPin));

    dynamic app = Activator.CreateInstance(Type.GetTypeFromProgID("KR460App.KR460", true));
    Must("Open", app.Open());
    Console.WriteLine("serial " + app.GetSN() + ", customer code " + app.GetCustomerName());
    Must("VerifyPIN(user)", app.VerifyPIN(0, userPin));
    Must("VerifyPIN(developer)", app.VerifyPIN(1, devPin));
    Must("GenRSAKey", app.GenRSAKey());  // once after issuing: Sign needs the key pair
    string data = "pay 100 to alice";
    string signature = app.Sign(data, data.Length);  // "" when it did not run
    if (string.IsNullOrEmpty(signature)) throw new Exception("Sign did not run");
    Console.WriteLine("signature: " + signature.Replace("\r\n", ""));
    app.Close();
    Console.WriteLine("Token.cs: done");
    return 0;
  }
}
