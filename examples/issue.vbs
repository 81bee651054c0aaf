' issue.vbs: issues a blank KR460 token and gives it its key pair.
'
'   cscript //nologo issue.vbs USER_PIN DEV_PIN
'
' What the token must be: exactly one KR460 plugged in, factory-blank, with
' the given PINs (a simulated one: examples/sim-token.sh). KeyIssuer.DLL
' reads the eight issuing files from its own folder. InitKR460 also gives 0
' on a token issued before and rewrites its files: never run this on a
' token in use. Then the developer PIN is verified and the token generates
' its RSA key pair, whose public modulus is shown (the user PIN verifies it).
Option Explicit
Dim userPin, devPin, issuer, app, status, key
If WScript.Arguments.Count <> 2 Then
  WScript.Echo "usage: cscript //nologo issue.vbs USER_PIN DEV_PIN"
  WScript.Quit 2
End If
userPin = WScript.Arguments(0)
devPin = WScript.Arguments(1)

Sub Must(what, result)
  If result <> 0 Then
    WScript.Echo what & " failed: " & result
    WScript.Quit 1
  End If
End Sub

Set issuer = WScript.CreateObject("KeyIssuer.KR460")
Must "InitKR460", issuer.InitKR460(devPin)
WScript.Echo "the token is issued"

Set app = WScript.CreateObject("KR460App.KR460")
' Enum returns an unsigned long, which VBScript converts with CLng.
WScript.Echo "tokens present: " & CLng(app.Enum())
Must "Open", app.Open()
Must "VerifyPIN(developer)", app.VerifyPIN(1, devPin)
Must "GenRSAKey", app.GenRSAKey()
' ExportPubKey gives a VARIANT: Empty when it did not run.
key = app.ExportPubKey(userPin)
If IsEmpty(key) Then
  WScript.Echo "ExportPubKey did not run"
  WScript.Quit 1
End If
WScript.Echo "public modulus: " & Replace(key, vbCrLf, "")
app.Close
WScript.Echo "issue.vbs: done"
