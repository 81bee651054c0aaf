' The two controls through Wine's VBScript: KeyIssuer issues the blank
' token, then every method of KR460App with its results and failure codes,
' the state rules, and KeyIssuer's ResetPIN. (Wine's VBScript passes
' vbNullString as an empty string, not as the null string: the null-string
' cases are the C++ client test's.) Run by run_script.sh in two phases:
'   one       a single factory-blank token;
'   two CODE  a second token beside it, whose customer code is CODE.
' Prints "SIGN data signature modulus" for the OpenSSL check and, in phase
' one, "CODE code" for phase two; ends with "N passed, M failed".
Option Explicit
Dim passed, failed
passed = 0
failed = 0
Const USER_PIN = "12345678"
Const DEV_PIN = "DDDDDDDDDDDDDDDDDDDDDDDD"
Const KR_ERR_CONTEXT = &HF0000019

' Numbers compare by value whatever their width; a string never equals a
' number or Empty. VBScript computes nothing with an unsigned long (Enum's
' count, VT_UI4) but converts it with CLng.
Sub Check(name, got, want)
  If VarType(got) = 19 Then got = CLng(got)
  If (VarType(got) = vbString) = (VarType(want) = vbString) And IsEmpty(got) = IsEmpty(want) Then
    If got = want Then
      passed = passed + 1
      Exit Sub
    End If
  End If
  failed = failed + 1
  WScript.Echo "FAIL " & name & ": got " & Show(got) & ", want " & Show(want)
End Sub

Function Show(v)
  If IsEmpty(v) Then
    Show = "Empty"
  ElseIf VarType(v) = vbString Then
    Show = """" & v & """"
  Else
    Show = CStr(v) & " (type " & VarType(v) & ")"
  End If
End Function

Function HexOf(text)
  Dim i, h
  h = ""
  For i = 1 To Len(text)
    h = h & Right("0" & Hex(Asc(Mid(text, i, 1))), 2)
  Next
  If h = "" Then h = "-"
  HexOf = h
End Function

Function OneLine(b64)
  OneLine = Replace(b64, vbCrLf, "")
End Function

Function IsHexCode(s)
  Dim i, c
  IsHexCode = (Len(s) = 8)
  For i = 1 To Len(s)
    c = Mid(s, i, 1)
    If InStr("0123456789ABCDEF", c) = 0 Then IsHexCode = False
  Next
End Function

' The host's WScript.CreateObject: Wine 8's VBScript CreateObject cannot
' create any object that has IObjectWithSite when the host's site offers no
' IServiceProvider, as Wine's cscript's does not (Windows' VBScript can).
Dim app, issuer
Set app = WScript.CreateObject("KR460App.KR460")
Set issuer = WScript.CreateObject("KeyIssuer.KR460")

Sub PhaseOne()
  Dim code, acme, v, cipher, key, rsa, sig, text, other, pin
  ' Issuing the blank token.
  Check "InitKR460 23 characters", issuer.InitKR460(String(23, "D")), -11
  Check "InitKR460 wrong PIN", issuer.InitKR460(String(24, "E")), -5
  Check "InitKR460", issuer.InitKR460(DEV_PIN), 0

  ' Before Open.
  Check "Enum", app.Enum(), 1
  Check "SetTDESKey before Open", app.SetTDESKey("0123456789abcdef"), -3
  Check "SetCustomerName before Open", app.SetCustomerName("x"), -3
  Check "ChangPIN before Open", app.ChangPIN(0, USER_PIN, USER_PIN, 0), -3
  Check "GetCustomerName before Open", app.GetCustomerName(), ""
  Check "ExportPubKey before Open", IsEmpty(app.ExportPubKey(USER_PIN)), True

  Check "Open", app.Open(), 0
  Check "GetSN", app.GetSN(), "0000000000000000"
  code = app.GetCustomerName()
  Check "GetCustomerName is 8 hex digits", IsHexCode(code), True

  ' PINs; a variable passed by reference works like a literal.
  Check "VerifyPIN 9 bytes", app.VerifyPIN(0, "123456789"), -9
  Check "VerifyPIN developer PIN as type 0", app.VerifyPIN(0, DEV_PIN), -9
  Check "VerifyPIN refused", app.VerifyPIN(0, "87654321"), -5
  pin = USER_PIN
  Check "VerifyPIN user", app.VerifyPIN(0, pin), 0
  Check "VerifyPIN developer", app.VerifyPIN(1, DEV_PIN), 0

  ' The data file.
  Check "Write", app.Write(0, 5, "hello"), 0
  Check "Read", app.Read(0, 5), "hello"
  Check "ReadData", app.ReadData(0, 5), "hello"
  v = app.ReadData2(0, 5)
  Check "ReadData2", v, "hello"
  Check "ReadData2 one byte is refused", IsEmpty(app.ReadData2(0, 1)), True
  Check "Write with the terminator", app.Write(0, 6, "hello"), 0
  Check "ReadData stops at the zero byte", app.ReadData(0, 100), "hello"
  Check "Write past offset 65535", app.Write(65535, 2, "ab"), -6

  ' Triple DES.
  Check "SetTDESKey", app.SetTDESKey("0123456789abcdefWXYZ"), 0
  cipher = app.TDESEncrypt("secret")
  Check "TDESEncrypt length", Len(cipher), 256
  Check "TDESDecrypt", app.TDESDecrypt(cipher), "secret"
  Check "TDESDecrypt 130 digits", app.TDESDecrypt(String(130, "0")), ""

  ' RSA, signing and the public key.
  Check "GenRSAKey", app.GenRSAKey(), 0
  key = app.ExportPubKey(USER_PIN)
  Check "ExportPubKey length", Len(key), 176
  Check "ExportPubKey line breaks", Mid(key, 77, 2) & Mid(key, 155, 2), vbCrLf & vbCrLf
  Check "ReadData of the key text", app.ReadData(10000, 177), key
  rsa = app.RSAEncrypt("abc")
  Check "RSAEncrypt length", Len(rsa), 256
  Check "RSADecrypt", app.RSADecrypt(rsa), "abc"
  Check "RSADecrypt lower case", app.RSADecrypt(LCase(rsa)), "abc"
  text = "pay 100 to alice"
  sig = app.Sign(text, 16)
  Check "Sign length", Len(sig), 176
  WScript.Echo "SIGN " & HexOf(text) & " " & OneLine(sig) & " " & OneLine(key)
  sig = app.Sign(text, 17)
  WScript.Echo "SIGN " & HexOf(text) & "00 " & OneLine(sig) & " " & OneLine(key)
  Check "Sign beyond the terminator", app.Sign(text, 18), ""
  Check "Sign a 256-byte text", app.Sign(String(256, "s"), 1), ""

  ' Customer seed and PIN change.
  Check "SetCustomerName", app.SetCustomerName("acme"), 0
  Check "GetCustomerName after SetCustomerName", app.GetCustomerName(), code
  Check "ChangPIN type 2", app.ChangPIN(2, USER_PIN, USER_PIN, 0), -9
  Check "ChangPIN developer PIN", app.ChangPIN(1, DEV_PIN, String(24, "F"), 0), 0
  Check "VerifyPIN the new developer PIN", app.VerifyPIN(1, String(24, "F")), 0
  Check "ChangPIN developer PIN back", app.ChangPIN(1, String(24, "F"), DEV_PIN, 0), 0

  ' Close and Open clear the marks.
  Check "Close", app.Close(), 0
  Check "Close again", app.Close(), 0
  Check "Open again", app.Open(), 0
  Check "Read after reopening", app.Read(0, 5), ""
  Check "GenRSAKey after reopening", app.GenRSAKey(), -11
  acme = app.GetCustomerName()
  Check "the new customer code", acme <> code And IsHexCode(acme), True
  WScript.Echo "CODE " & acme

  ' Enum while a token is open.
  Check "Enum while open", app.Enum(), 1
  Check "VerifyPIN after Enum", app.VerifyPIN(0, USER_PIN), -5
  Check "Close after Enum", app.Close(), KR_ERR_CONTEXT

  ' Two instances share the module's state.
  Set other = WScript.CreateObject("KR460App.KR460")
  Check "OpenDevice through one", app.OpenDevice(0, acme), 0
  Check "VerifyPIN through the other", other.VerifyPIN(0, USER_PIN), 0
  Check "ReadData through the first", app.ReadData(0, 5), "hello"
  Check "Close through the other", other.Close(), 0
  Check "GetSN through the first", app.GetSN(), ""
  Check "OpenDevice 7 characters", app.OpenDevice(0, Left(acme, 7)), -2
  Set other = Nothing

  ' Resetting the token, then issuing it again.
  Check "ResetPIN 25 characters", issuer.ResetPIN(String(25, "D")), -11
  Check "ResetPIN", issuer.ResetPIN(DEV_PIN), 0
  Check "InitKR460 again", issuer.InitKR460(DEV_PIN), 0
End Sub

Sub PhaseTwo(code)
  Check "Enum two tokens", app.Enum(), 2
  Check "InitKR460 with two tokens", issuer.InitKR460(DEV_PIN), -12
  Check "ResetPIN with two tokens", issuer.ResetPIN(DEV_PIN), -12
  Check "OpenDevice the second", app.OpenDevice(1, code), 0
  Check "GetSN of the second", app.GetSN(), "1111111111111111"
  Check "Open opens the first", app.Open(), 0
  Check "GetSN of the first", app.GetSN(), "0000000000000000"
  Check "Close", app.Close(), 0
End Sub

Dim args
Set args = WScript.Arguments
If args.Count > 0 Then
  If args(0) = "one" Then
    PhaseOne
  ElseIf args(0) = "two" And args.Count > 1 Then
    PhaseTwo args(1)
  Else
    failed = failed + 1
  End If
Else
  failed = failed + 1
End If
WScript.Echo passed & " passed, " & failed & " failed"
If failed = 0 Then
  WScript.Quit 0
Else
  WScript.Quit 1
End If
