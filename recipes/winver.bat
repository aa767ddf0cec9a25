@echo off
rem Asks verline.exe, which lies beside this batch file, for the Windows
rem version, reads the line and compares it with 6.1 (Windows 7).
set WINVER=
set VERFILE=%TEMP%\winver.txt
"%~dp0verline.exe" "%VERFILE%"
if errorlevel 1 (
  echo verline.exe failed with exit code %ERRORLEVEL%
  exit /b %ERRORLEVEL%
)
set /p WINVER=<"%VERFILE%"
for /f "tokens=1,2 delims=." %%a in ("%WINVER%") do (
  set WINMAJOR=%%a
  set WINMINOR=%%b
)
set /a WINNUMBER=WINMAJOR*1000+WINMINOR
echo Windows version %WINVER%
if %WINNUMBER% GEQ 6001 (
  echo Windows 7 or later
) else (
  echo older than Windows 7
)
