@echo off
rem Asks verline.exe, which lies beside this batch file, for the Windows
rem version, reads the line and compares it with 6.1 (Windows 7). Where
rem 64-bit Windows runs no 32-bit programs, asks x64\verline.exe instead.
rem Ends with verline.exe's exit code when it fails, and with 9009 when it
rem is missing or cannot start.
rem Every path is set ("NAME=value") and used in double quotes, so that a
rem folder's name with & ( ) ^ or blanks stays whole; with delayed expansion
rem off, a ! in it stays too.
setlocal EnableExtensions DisableDelayedExpansion
set "WINVER="
rem %TEMP% in its short form: the long one may hold a character that the
rem ANSI code page lacks (a user name such as Lukasz with a stroke), which
rem verline.exe refuses with exit code 1113.
for %%I in ("%TEMP%") do set "VERFILE=%%~sI\winver.txt"
set "VERLINE=%~dp0verline.exe"
if /i "%PROCESSOR_ARCHITECTURE%"=="AMD64" if not exist "%SystemRoot%\SysWOW64\kernel32.dll" set "VERLINE=%~dp0x64\verline.exe"
if not exist "%VERLINE%" (
  >&2 echo "%VERLINE%" is missing
  exit /b 9009
)
"%VERLINE%" "%VERFILE%"
rem 9009: cmd could not start it; verline.exe never ends with that code.
if "%ERRORLEVEL%"=="9009" (
  >&2 echo "%VERLINE%" could not be started
  exit /b 9009
)
if not "%ERRORLEVEL%"=="0" (
  >&2 echo verline.exe failed with exit code %ERRORLEVEL%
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
