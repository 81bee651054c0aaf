# NOT RUN HERE: Wine cannot run PowerShell, so no test runs this file. It makes
# the same calls as token.js, which the tests run under Wine's cscript.
#
# token.ps1: a KR460 token from blank to signing, through the two controls.
#   powershell -File token.ps1 USER_PIN DEV_PIN
# What the token must be: exactly one KR460 plugged in, factory-blank, with
# the given PINs. It is issued first (InitKR460, with the eight issuing files
# beside KeyIssuer.DLL); InitKR460 also gives 0 on a token issued before and
# rewrites its files: never run this on a token in use. 32-bit controls need
# the 32-bit PowerShell, 64-bit ones the 64-bit PowerShell.
param([Parameter(Mandatory)][string]$UserPin, [Parameter(Mandatory)][string]$DevPin)
$ErrorActionPreference = "Stop"

# A status method returns 0 when done, a negative code otherwise; it never throws.
function Must([string]$What, [int]$Status) {
  if ($Status -ne 0) { Write-Error "$What failed: $Status" }
}

$issuer = New-Object -ComObject KeyIssuer.KR460
Must "InitKR460" $issuer.InitKR460($DevPin)

$app = New-Object -ComObject KR460App.KR460
Must "Open" $app.Open()
"serial $($app.GetSN()), customer code $($app.GetCustomerName())"
Must "VerifyPIN(user)" $app.VerifyPIN(0, $UserPin)
Must "VerifyPIN(developer)" $app.VerifyPIN(1, $DevPin)
Must "GenRSAKey" $app.GenRSAKey()          # once after issuing: Sign needs the key pair
Must "Write" $app.Write(0, 6, "hello")      # 5 bytes and the terminating zero
"data: " + $app.ReadData(0, 100)
$data = "pay 100 to alice"
$signature = $app.Sign($data, $data.Length)  # "" when it did not run
if (-not $signature) { Write-Error "Sign did not run" }
"signature: " + ($signature -replace "`r`n", "")
[void]$app.Close()
"token.ps1: done"
