; An installer that asks verline.exe for the Windows version before it
; starts. verline.exe lies beside this script, x64\verline.exe below it; the
; installer unpacks the one that runs wherever the installer itself runs into
; its own temporary folder, runs it, reads the line and drops its CR LF.
!include LogicLib.nsh
!include WordFunc.nsh

Name "Example"
OutFile "example-setup.exe"
RequestExecutionLevel user

; The file verline.exe writes: in the installer's temporary folder, named in
; its short form, unless makensis is given another with -DWINVER_FILE=...
!define /ifndef WINVER_FILE "$VerDir\winver.txt"

; An installer built for NSIS's 64-bit target (makensis -XTarget amd64-unicode),
; for 64-bit Windows that runs no 32-bit programs, carries the 64-bit one.
!if ${NSIS_PTR_SIZE} > 4
  !define VERLINE_EXE "x64\verline.exe"
!else
  !define VERLINE_EXE "verline.exe"
!endif

Var VerDir       ; the temporary folder in its short form
Var WinVer       ; the line without its CR LF, such as 6.1
Var VerlineExit  ; verline.exe's exit code
Var Before7      ; 1 on a Windows older than Windows 7 (6.1), else 0

Function .onInit
  InitPluginsDir
  ; The long name may hold a character that the ANSI code page lacks (a
  ; user name), which verline.exe refuses with exit code 1113.
  GetFullPathName /SHORT $VerDir $PLUGINSDIR
  File "/oname=$PLUGINSDIR\verline.exe" "${VERLINE_EXE}"
  ClearErrors
  ExecWait '"$PLUGINSDIR\verline.exe" "${WINVER_FILE}"' $VerlineExit
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "verline.exe could not be started." /SD IDOK
    Abort
  ${EndIf}
  ${If} $VerlineExit <> 0
    ; A silent installation ends with verline.exe's exit code.
    MessageBox MB_OK|MB_ICONSTOP "verline.exe failed with exit code $VerlineExit." /SD IDOK
    SetErrorLevel $VerlineExit
    Quit
  ${EndIf}
  FileOpen $0 "${WINVER_FILE}" r
  FileRead $0 $WinVer
  FileClose $0
  StrCpy $WinVer $WinVer -2  ; drop the CR LF
  ${VersionCompare} $WinVer "6.1" $0  ; 0 the same, 1 newer, 2 older
  ${If} $0 == 2
    StrCpy $Before7 1
  ${Else}
    StrCpy $Before7 0
  ${EndIf}
FunctionEnd

Section
  DetailPrint "Windows version $WinVer"
SectionEnd
