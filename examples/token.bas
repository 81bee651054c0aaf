' NOT RUN HERE: Wine cannot run VBA (Office), so no test runs this module. It
' makes the same calls as issue.vbs and token.js, which the tests run under
' Wine's cscript.
'
' token.bas: a VBA module (Excel, Word, Access): a KR460 token from blank to
' signing. Import it, then run IssueAndSign from the macro list.
' What the token must be: exactly one KR460 plugged in, factory-blank, with
' the PINs asked for below. It is issued first (InitKR460, with the eight
' issuing files beside KeyIssuer.DLL); InitKR460 also gives 0 on a token
' issued before and rewrites its files: never run this on a token in use.
' The controls' bitness must be Office's (32-bit Office: 32-bit DLLs).
Option Explicit

Private Sub Must(ByVal what As String, ByVal status As Long)
  If status <> 0 Then Err.Raise vbObjectError + 1, "token.bas", what & " failed: " & status
End Sub

Public Sub IssueAndSign()
  Dim userPin As String, devPin As String
  userPin = InputBox("User PIN (8 characters)")
  devPin = InputBox("Developer PIN (24 characters)")

  Dim issuer As Object, app As Object
  Set issuer = CreateObject("KeyIssuer.KR460")
  Must "InitKR460", issuer.InitKR460(devPin)

  Set app = CreateObject("KR460App.KR460")
  Must "Open", app.Open()
  Must "VerifyPIN(user)", app.VerifyPIN(0, userPin)
  Must "VerifyPIN(developer)", app.VerifyPIN(1, devPin)
  Must "GenRSAKey", app.GenRSAKey()        ' once after issuing: Sign needs the key pair

  Dim data As String, signature As String
  data = "pay 100 to alice"
  signature = app.Sign(data, Len(data))    ' "" when it did not run
  If signature = "" Then Err.Raise vbObjectError + 2, "token.bas", "Sign did not run"
  Debug.Print "signature: " & Replace(signature, vbCrLf, "")
  app.Close
  ' Enum returns an unsigned long: CLng converts it.
  Debug.Print "tokens present: " & CLng(app.Enum())
End Sub
