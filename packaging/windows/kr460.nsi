; The kr460 installer for 64-bit Windows: KR460App.dll, KeyIssuer.DLL (in a
; folder of its own, where an issuing station puts its issuing files),
; kr460.exe, treecopy.exe, the browser extension, the type libraries, IDL files
; and C/C++ headers of the controls, README.txt, docs\ and LICENSE.
;
; It installs either for every user, into %ProgramFiles%\kr460 (needs
; administrator rights; controls registered under HKLM\Software\Classes,
; browser host under HKLM), or for the current user alone, into
; %LOCALAPPDATA%\Programs\kr460 (controls under HKCU\Software\Classes,
; browser host under HKCU), and enters its uninstaller in "Apps & features".
;
; Command line:
;   /S            silent
;   /AllUsers     for every user (the default for an administrator)
;   /CurrentUser  for the current user only (the default for other users)
;   /D=FOLDER     another install folder (last on the line, unquoted); for
;                 every user it gets the machine-wide security (kr460.exe
;                 secure-folder) before anything is put into it
; Exit status: 0 installed; 1 cancelled; 2 failed (the failed step and its
; output in %TEMP%\kr460-setup.log). A failed install takes
; back what it had done (over an earlier install in the same folder, that
; one goes too: its files were replaced).
;
; The uninstaller finds its mode from the "Apps & features" entry that
; names its folder. It first undoes the registrations; if one of them
; fails it stops there, keeps every file and the entry (so it can run
; again) and exits 2. Then it deletes exactly the files it installed. The
; issuing files a station put beside KeyIssuer.DLL are the station's: they
; and their folders stay.
;
; makensis -DVERSION=x.y.z -DOUTFILE=setup.exe -DFILES=files.nsh -DSTAGE=folder
;          -DKR460_EXE=kr460.exe [-DSIGN=sign.nsh] kr460.nsi
; (files.nsh: the KR460_INSTALL_FILES and KR460_REMOVE_FILES macros, which
; packaging/windows/CMakeLists.txt writes; package.sh runs makensis.)

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh

!ifndef VERSION
  !error "VERSION must be defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE must be defined"
!endif
!ifndef FILES
  !error "FILES must be defined"
!endif
!ifndef COPYRIGHT
  !define COPYRIGHT "see LICENSE"
!endif
!ifndef OUTNAME
  !define OUTNAME "kr460-setup-${VERSION}.exe"
!endif
!ifndef KR460_EXE
  !error "KR460_EXE (the kr460.exe to install) must be defined"
!endif
!ifndef STAGE
  !error "STAGE (the folder of the files to install) must be defined"
!endif
; SIGN: what package.sh has NSIS run on the uninstaller and on the installer
; (!uninstfinalize, !finalize), empty when not signing.
!ifdef SIGN
  !include "${SIGN}"
!endif

!define PRODUCT "kr460"
!define PUBLISHER "kr460"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kr460"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel highest
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey "OriginalFilename" "${OUTNAME}"

DirText "Setup will install ${PRODUCT} ${VERSION} $ModeText in the following folder. \
  (/AllUsers or /CurrentUser on the command line chooses who gets it.)"
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Mode        ; AllUsers or CurrentUser
Var Failed      ; 1 once a step failed
Var SystemFlag  ; "--system " machine-wide, else ""
Var UserFlag    ; "--user " per user, else ""
Var ModeText    ; the mode in words, for the folder page

; Sets $Failed when a file is still there after its Delete.
!macro KR460_CHECK_GONE path
  IfFileExists "${path}" 0 +3
    DetailPrint "cannot remove ${path}"
    StrCpy $Failed 1
!macroend

!include "${FILES}"

; Runs a command line hidden; $Failed on a non-zero exit status or a
; program that did not start. A failure's command and output go to the
; details and, since a silent run shows no details, to %TEMP%\kr460-setup.log.
!macro KR460_RUN cmdline
  nsExec::ExecToStack '${cmdline}'
  Pop $0
  Pop $R9
  ${If} $0 != "0"
    DetailPrint `failed ($0): ${cmdline}: $R9`
    StrCpy $Failed 1
    ClearErrors
    FileOpen $R8 "$TEMP\kr460-setup.log" a
    ${IfNot} ${Errors}
      FileSeek $R8 0 END
      FileWrite $R8 `failed ($0): ${cmdline}$\r$\n$R9$\r$\n`
      FileClose $R8
    ${EndIf}
  ${EndIf}
!macroend

!macro KR460_SET_MODE mode
  StrCpy $Mode ${mode}
  ${If} ${mode} == AllUsers
    SetShellVarContext all
    StrCpy $SystemFlag "--system "
    StrCpy $UserFlag ""
    StrCpy $ModeText "for every user"
  ${Else}
    SetShellVarContext current
    StrCpy $SystemFlag ""
    StrCpy $UserFlag "--user "
    StrCpy $ModeText "for the current user only"
  ${EndIf}
!macroend

!macro KR460_FAIL_EARLY text
  MessageBox MB_ICONSTOP|MB_OK "${text}" /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

; What the uninstaller undoes and a failed install takes back. In the
; uninstaller a failed registration step stops it before any file goes.
!macro KR460_UNDO un
Function ${un}Undo
  StrCpy $Failed 0
  !insertmacro KR460_RUN '"$INSTDIR\kr460.exe" uninstall-browser-host $SystemFlag--browser all'
  !insertmacro KR460_RUN '"$INSTDIR\kr460.exe" unregister $UserFlag"$INSTDIR\issuer\KeyIssuer.DLL"'
  !insertmacro KR460_RUN '"$INSTDIR\kr460.exe" unregister $UserFlag"$INSTDIR\KR460App.dll"'
  !if "${un}" == "un."
    ${If} $Failed == 1
      Return
    ${EndIf}
  !endif
  ; The browsers' parent keys that install-browser-host made, once empty.
  ${If} $Mode == AllUsers
    !insertmacro KR460_REMOVE_EMPTY_KEYS HKLM
  ${Else}
    !insertmacro KR460_REMOVE_EMPTY_KEYS HKCU
  ${EndIf}
  ; Out of the install folder, which a working directory would keep.
  SetOutPath "$TEMP"
  !insertmacro KR460_REMOVE_FILES
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  ; An uninstall that could not delete a file keeps its entry, to run again.
  !if "${un}" == "un."
    ${If} $Failed == 1
      Return
    ${EndIf}
  !endif
  ${If} $Mode == AllUsers
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${Else}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; The user's parent keys that the entry and the registration made.
    DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
    DeleteRegKey /ifempty HKCU "Software\Classes\CLSID"
  ${EndIf}
FunctionEnd
!macroend

; /ifempty: only a key without subkeys and without values.
!macro KR460_REMOVE_EMPTY_KEYS root
  DeleteRegKey /ifempty ${root} "Software\Google\Chrome\NativeMessagingHosts"
  DeleteRegKey /ifempty ${root} "Software\Google\Chrome"
  DeleteRegKey /ifempty ${root} "Software\Google"
  DeleteRegKey /ifempty ${root} "Software\Microsoft\Edge\NativeMessagingHosts"
  DeleteRegKey /ifempty ${root} "Software\Microsoft\Edge"
  DeleteRegKey /ifempty ${root} "Software\Mozilla\NativeMessagingHosts"
  DeleteRegKey /ifempty ${root} "Software\Mozilla"
!macroend

!insertmacro KR460_UNDO ""
!insertmacro KR460_UNDO "un."

Function .onInit
  SetRegView 64
  UserInfo::GetAccountType
  Pop $1
  ${GetParameters} $2
  ClearErrors
  ${GetOptions} $2 "/AllUsers" $3
  ${IfNot} ${Errors}
    ${If} $1 != "Admin"
      !insertmacro KR460_FAIL_EARLY "Installing for every user (/AllUsers) needs administrator rights."
    ${EndIf}
    !insertmacro KR460_SET_MODE AllUsers
  ${Else}
    ClearErrors
    ${GetOptions} $2 "/CurrentUser" $3
    ${If} ${Errors}
    ${AndIf} $1 == "Admin"
      !insertmacro KR460_SET_MODE AllUsers
    ${Else}
      !insertmacro KR460_SET_MODE CurrentUser
    ${EndIf}
  ${EndIf}
  ; /D= fills $INSTDIR before this function runs.
  ${If} $INSTDIR == ""
    ${If} $Mode == AllUsers
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${Else}
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
    ${EndIf}
  ${EndIf}
  ; One installation per mode: another folder's must be removed first.
  ${If} $Mode == AllUsers
    ReadRegStr $3 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${Else}
    ReadRegStr $3 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $3 != ""
  ${AndIf} $3 != $INSTDIR
    !insertmacro KR460_FAIL_EARLY "${PRODUCT} is installed in $3 already: uninstall it first."
  ${EndIf}
FunctionEnd

; The "Apps & features" entry; $1: the size in KiB.
!macro KR460_WRITE_ENTRY root
  WriteRegStr ${root} "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr ${root} "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr ${root} "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr ${root} "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kr460.exe"
  WriteRegStr ${root} "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr ${root} "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr ${root} "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD ${root} "${UNINSTALL_KEY}" "EstimatedSize" $1
  WriteRegDWORD ${root} "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD ${root} "${UNINSTALL_KEY}" "NoRepair" 1
!macroend

Section "kr460"
  StrCpy $Failed 0
  ; A machine-wide folder is closed to everyone but Administrators and SYSTEM
  ; (Users may read and run) before any file goes in, whatever its parent
  ; would hand down: a folder of its own outside Program Files inherits
  ; "Authenticated Users: Modify" from a drive's root. The step runs the
  ; kr460.exe of this installer from its private $PLUGINSDIR.
  ${If} $Mode == AllUsers
    CreateDirectory "$INSTDIR"
    InitPluginsDir
    File "/oname=$PLUGINSDIR\kr460.exe" "${KR460_EXE}"
    !insertmacro KR460_RUN '"$PLUGINSDIR\kr460.exe" secure-folder "$INSTDIR"'
    Delete "$PLUGINSDIR\kr460.exe"
  ${EndIf}
  ClearErrors
  ${If} $Failed == 0
    !insertmacro KR460_INSTALL_FILES
  ${EndIf}
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  ${If} ${Errors}
    StrCpy $Failed 1
  ${EndIf}
  ${If} $Failed == 0
    !insertmacro KR460_RUN '"$INSTDIR\kr460.exe" register $UserFlag"$INSTDIR\KR460App.dll"'
  ${EndIf}
  ${If} $Failed == 0
    !insertmacro KR460_RUN '"$INSTDIR\kr460.exe" register $UserFlag"$INSTDIR\issuer\KeyIssuer.DLL"'
  ${EndIf}
  ${If} $Failed == 0
    !insertmacro KR460_RUN '"$INSTDIR\kr460.exe" install-browser-host $SystemFlag--browser all'
  ${EndIf}
  ${If} $Failed == 0
    ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
    ClearErrors
    ${If} $Mode == AllUsers
      !insertmacro KR460_WRITE_ENTRY HKLM
    ${Else}
      !insertmacro KR460_WRITE_ENTRY HKCU
    ${EndIf}
    ${If} ${Errors}
      DetailPrint "cannot write the Apps & features entry"
      StrCpy $Failed 1
    ${EndIf}
  ${EndIf}
  ${If} $Failed == 1
    DetailPrint "installation failed: taking back what was done"
    Call Undo
    SetErrorLevel 2
    Abort "Installation failed."
  ${EndIf}
SectionEnd

Function un.onInit
  SetRegView 64
  ; The entry whose InstallLocation is this folder tells the mode.
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 != ""
  ${AndIf} $1 == $INSTDIR
    !insertmacro KR460_SET_MODE CurrentUser
  ${ElseIf} $2 != ""
  ${AndIf} $2 == $INSTDIR
    UserInfo::GetAccountType
    Pop $3
    ${If} $3 != "Admin"
      !insertmacro KR460_FAIL_EARLY "Removing ${PRODUCT} for every user needs administrator rights."
    ${EndIf}
    !insertmacro KR460_SET_MODE AllUsers
  ${Else}
    !insertmacro KR460_FAIL_EARLY "No ${PRODUCT} installation is entered for $INSTDIR."
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.Undo
  ${If} $Failed == 1
    SetErrorLevel 2
    Abort "Uninstalling failed (see the details): run the uninstaller again once that is mended."
  ${EndIf}
SectionEnd
