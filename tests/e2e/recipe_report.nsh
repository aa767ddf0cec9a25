; Added by the end-to-end tests after the installer recipe, as makensis's
; last command: a section after the recipe's own that writes what the
; installer read into REPORT_FILE, the line without its CR LF, whether it is
; older than Windows 7, and verline.exe's exit code.
Section "-report"
  FileOpen $9 "${REPORT_FILE}" w
  FileWrite $9 "$WinVer $Before7 $VerlineExit"
  FileClose $9
SectionEnd
