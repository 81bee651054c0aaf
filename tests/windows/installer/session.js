// A script session through the registered controls: Enum, Open, GetSN and
// Close of KR460App, then the creation of KeyIssuer (no method: its
// messages would need a desktop). Argument: the one token's serial.
// Prints its closing line "N passed, M failed"; the exit status is M.
var passed = 0, failed = 0;
function check(what, got, want) {
  if (got === want) {
    passed++;
  } else {
    failed++;
    WScript.Echo("FAIL " + what + ": got " + got + ", want " + want);
  }
}
var app = new ActiveXObject("KR460App.KR460");
check("Enum", app.Enum(), 1);
check("Open", app.Open(), 0);
check("GetSN", app.GetSN(), WScript.Arguments(0));
check("Close", app.Close(), 0);
check("GetSN after Close", app.GetSN(), "");
var issuer = new ActiveXObject("KeyIssuer.KR460");
check("KeyIssuer created", typeof issuer, "object");
WScript.Echo(passed + " passed, " + failed + " failed");
WScript.Quit(failed);
