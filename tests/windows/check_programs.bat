@echo off
rem Checks a shipped verline.exe on the machine it runs on, against what
rem README.md says of it, with no person at the machine:
rem   check_programs.bat PROGRAM TOOLS WORK [LIMIT]
rem PROGRAM  the verline.exe to check
rem TOOLS    the folder of the test programs of the same build
rem          (box_watcher.exe, file_holder.exe, exception_probe.exe) and of
rem          the program's table of error sites, verline.sites.tsv
rem          (beside this script: device_names.tsv, the names of devices)
rem WORK     a folder for the cases, made anew (removed first if it exists)
rem LIMIT    the seconds after which a run counts as hung (default 300; a
rem          run takes a fraction of a second)
rem Prints a line for each case: "ok: CASE", or "FAIL: CASE: what differs",
rem or, under Wine, "left to Windows: CASE: why; here: what differs" for a
rem case where Wine is known to differ from Windows; for a name of a device
rem whose outcome Windows is to show, "answer: NAME (CASE): QUESTION:
rem OUTCOME", and for one that is not run, "not run: NAME (CASE): why"; then
rem a summary, and ends with exit code 1 if a case failed, 2 on bad
rem arguments, else 0.
rem
rem Every run goes through box_watcher.exe, which gives the exit code whole,
rem reads a message box of the run and dismisses it; whether a failing run
rem shows one follows from the session and the window station, as
rem docs\errors.md says under "When no box is shown".
rem
rem Written for the cmd of Windows and for Wine's: no exit code is read
rem after "call" (Wine's cmd loses it) or after a command of cmd's own
rem (Wine's mkdir leaves an earlier one), no "&&" or "||" (Wine's cmd runs
rem what follows either way), no file is compared with fc (Wine's finds no
rem difference), no substring of a variable is
rem taken with delayed expansion (Wine's cmd gives none), and no variable
rem set in a block is read in the same block.
setlocal EnableExtensions DisableDelayedExpansion

if "%~3"=="" goto usage
set "PROGRAM=%~f1"
set "TOOLS=%~f2"
set "WORK=%~f3"
set "LIMIT=%~4"
if "%LIMIT%"=="" set LIMIT=300
if not exist "%PROGRAM%" goto usage
for %%T in (box_watcher.exe file_holder.exe exception_probe.exe verline.sites.tsv) do (
  if not exist "%TOOLS%\%%T" (
    echo check_programs: %TOOLS%\%%T is missing
    exit /b 2
  )
)
set "DEVICE_NAMES=%~dp0device_names.tsv"
if not exist "%DEVICE_NAMES%" (
  echo check_programs: %DEVICE_NAMES% is missing
  exit /b 2
)
set "WATCHER=%TOOLS%\box_watcher.exe"
set "HOLDER=%TOOLS%\file_holder.exe"
set "PROBE=%TOOLS%\exception_probe.exe"
if exist "%WORK%" rmdir /s /q "%WORK%"
mkdir "%WORK%"
if not exist "%WORK%\" exit /b 2
set PASSED=0
set FAILED=0
set LEFT=0
set ANSWERED=0
set NOT_RUN=0

rem Wine keeps its own settings in the registry, under this key.
set UNDER_WINE=no
"%SystemRoot%\System32\reg.exe" query "HKLM\Software\Wine" >nul 2>&1
if not errorlevel 1 set UNDER_WINE=yes

rem The version the system gives of itself, the last word of "ver": 10.0.20348.2322
rem on Windows ("Microsoft Windows [Version 10.0.20348.2322]"), 6.1.7601 under Wine.
for /f "tokens=*" %%V in ('ver') do set "SYSTEM_VERSION=%%V"
set "SYSTEM_VERSION=%SYSTEM_VERSION:[=%"
set "SYSTEM_VERSION=%SYSTEM_VERSION:]=%"
for %%W in (%SYSTEM_VERSION%) do set "SYSTEM_VERSION=%%W"
for /f "tokens=1,2 delims=." %%A in ("%SYSTEM_VERSION%") do (
  set "SYSTEM_MAJOR=%%A"
  set "SYSTEM_MINOR=%%B"
)
rem README.md, "What it cannot tell": 8.1 and later report 6.2 to a program
rem without a manifest; earlier ones their own version.
set /a SYSTEM_NUMBER=SYSTEM_MAJOR*1000+SYSTEM_MINOR
set "LINE=%SYSTEM_MAJOR%.%SYSTEM_MINOR%"
if %SYSTEM_NUMBER% GEQ 6003 set LINE=6.2
rem The bytes of a file as the watcher shows them: the line, and the text
rem of a file that was there before.
set "LINE_BYTES=%LINE%{0D}{0A}"
set "OLD=an older and much longer content than any version line"
set "OLD_BYTES=%OLD%{0D}{0A}"

rem Where the run-time reports a failure to create the file.
set OPEN_SITE=
for /f "usebackq skip=1 tokens=1,2" %%A in ("%TOOLS%\verline.sites.tsv") do (
  if "%%B"=="open" set "OPEN_SITE=%%A"
)

echo check_programs: %PROGRAM%
echo note: Windows version %SYSTEM_VERSION%: README.md gives the line %LINE%

rem --- the line ------------------------------------------------------------
call :begin "the version line in a new file"
set RUN_LINE="%PROGRAM%" v.txt
call :run
call :expect_exit 0
call :expect_no_box
call :expect_only v.txt "%LINE_BYTES%"
call :end

rem The first run told where its boxes show.
set PREDICT_BOX=yes
if not "%RUN_SESSION%"=="0" if "%RUN_VISIBLE%"=="yes" goto box_predicted
set PREDICT_BOX=no
echo note: session %RUN_SESSION%, window station visible: %RUN_VISIBLE%: docs\errors.md predicts no box for a failing run and an end at once
goto box_told
:box_predicted
echo note: session %RUN_SESSION%, window station visible: %RUN_VISIBLE%: docs\errors.md predicts a box for each failing run, which this check reads and dismisses
:box_told

call :begin "an existing longer file is replaced by exactly the line"
>"%CASE%\v.txt" echo %OLD%
set RUN_LINE="%PROGRAM%" v.txt
call :run
call :expect_exit 0
call :expect_no_box
call :expect_only v.txt "%LINE_BYTES%"
call :end

rem --- no argument ---------------------------------------------------------
call :begin "no argument"
set RUN_LINE="%PROGRAM%"
call :run
call :expect_exit 0
call :expect_no_box
call :expect_empty
call :end

call :begin "an empty name"
set RUN_LINE="%PROGRAM%" ""
call :run
call :expect_exit 0
call :expect_no_box
call :expect_empty
call :end

call :begin "a name glued to the quoted program path"
set RUN_LINE="%PROGRAM%"v.txt
call :run
call :expect_exit 0
call :expect_no_box
call :expect_empty
call :end

rem --- names that are refused ----------------------------------------------
call :begin "a folder on the path does not exist"
set RUN_LINE="%PROGRAM%" missing\v.txt
call :run
call :expect_exit 3
call :expect_report 3 %OPEN_SITE%
call :expect_empty
call :end

call :begin "a folder as the name"
mkdir "%CASE%\sub"
set RUN_SHOW=sub
set RUN_LINE="%PROGRAM%" sub
call :run
call :expect_exit 5
call :expect_report 5 %OPEN_SITE%
call :expect_only sub folder
call :end

rem A slash and a question mark, as the watcher's escapes: cmd takes them,
rem written out, for a question to one of its own commands.
call :begin "a slash and a question mark as the name"
set RUN_LINE="%PROGRAM%" {U+002F}{U+003F}
call :run
call :expect_exit 123
call :expect_report 123 %OPEN_SITE%
call :expect_empty
call :end

set "NAME16=aaaaaaaaaaaaaaaa"
set "NAME256=%NAME16%%NAME16%%NAME16%%NAME16%%NAME16%%NAME16%%NAME16%%NAME16%"
set "NAME256=%NAME256%%NAME256%"
call :begin "a name of 257 bytes"
set RUN_LINE="%PROGRAM%" %NAME256%a
call :run
call :expect_exit 206
call :expect_report 206 %OPEN_SITE%
call :expect_empty
call :end

rem The L with stroke, U+0141: code page 1252 lacks it, and its best fit,
rem a plain L, would name another file.
call :begin "a name outside the ANSI code page"
set RUN_LINE="%PROGRAM%" "{U+0141}ukasz.txt"
call :run
call :expect_exit 1113
call :expect_report 1113 %OPEN_SITE%
call :expect_empty
call :end

rem --- files that are refused ----------------------------------------------
call :begin "the file in use"
>"%CASE%\v.txt" echo %OLD%
set "RUN_HOLDING=v.txt"
set RUN_LINE="%PROGRAM%" v.txt
call :run
call :expect_exit 32
call :expect_report 32 %OPEN_SITE%
call :expect_only v.txt "%OLD_BYTES%"
call :end

call :protected_file read-only +r "Wine lets root replace a read-only file"
call :protected_file hidden +h "Wine replaces a hidden file, which Windows refuses"
call :protected_file system +s "Wine replaces a system file, which Windows refuses"

rem --- processor exceptions, raised by a main routine on the same run-time -
call :begin "a processor exception, integer division by zero"
set RUN_LINE="%PROBE%" divide
call :run
call :expect_exit 200
call :expect_report 200 any
call :expect_empty
call :end "32-bit Wine through qemu-user dispatches a division by zero as C0000090 (error 207)"

call :begin "a processor exception, stack overflow"
set RUN_LINE="%PROBE%" recursion
call :run
call :expect_exit 202
call :expect_report 202 any
call :expect_empty
call :end "64-bit Wine ends a process whose stack overflows before any filter is called"

rem --- names of devices ------------------------------------------------------
rem The rows of tests\cases\device_names.json, as scripts\device_names_tsv.py
rem wrote them, fields divided by a tab: each name is argument 1 in a case
rem folder that holds the empty folder sub.
for /f "usebackq skip=1 tokens=1-6 delims=	" %%A in ("%DEVICE_NAMES%") do (
  call :device_name "%%A" "%%B" "%%C" "%%D" "%%E" "%%F"
)

echo check_programs: %PASSED% passed, %FAILED% failed, %LEFT% left to Windows, %ANSWERED% answered, %NOT_RUN% not run
if %FAILED% GTR 0 exit /b 1
exit /b 0

:usage
echo usage: check_programs.bat PROGRAM TOOLS WORK [LIMIT]
exit /b 2

rem ===========================================================================
rem A case: begin "NAME" (no colon in it: the verdict ends the name with one)
rem makes its empty folder, %CASE%; RUN_LINE is the
rem command line; the expect_ lines
rem add what differs to %FAULTS%; end ["WHY WINE DIFFERS"] prints the verdict.

:begin
set "CASE_NAME=%~1"
set "CASE=%WORK%\case"
set FAULTS=
set RUN_HOLDING=
set RUN_SHOW=v.txt
set RUN_LIST=
set RUN_UNLESS_DEVICE=
if exist "%CASE%" attrib -r -h -s "%CASE%\*" >nul 2>&1
if exist "%CASE%" rmdir /s /q "%CASE%"
mkdir "%CASE%"
goto :eof

:end
if "%FAULTS%"=="" goto end_ok
if "%UNDER_WINE%"=="yes" if not "%~1"=="" goto end_left
echo FAIL: %CASE_NAME%:%FAULTS%
set /a FAILED+=1
goto :eof
:end_left
echo left to Windows: %CASE_NAME%: %~1; here:%FAULTS%
set /a LEFT+=1
goto :eof
:end_ok
echo ok: %CASE_NAME%
set /a PASSED+=1
goto :eof

rem A file with an attribute that Windows refuses to replace: error 5.
:protected_file
call :begin "a %~1 file"
>"%CASE%\v.txt" echo %OLD%
attrib %~2 "%CASE%\v.txt"
set RUN_LINE="%PROGRAM%" v.txt
call :run
call :expect_exit 5
call :expect_report 5 %OPEN_SITE%
attrib -r -h -s "%CASE%\v.txt"
call :expect_only v.txt "%OLD_BYTES%"
call :end "%~3"
goto :eof

rem run: runs the command line %RUN_LINE% in %CASE% through the watcher,
rem which shows what %RUN_SHOW% (the case's file v.txt, or its folder) then
rem holds, with %RUN_HOLDING% held open where it is set; where RUN_LIST is
rem yes, what the case's folder holds but its folder sub, into RUN_CREATED
rem (" NAME holding BYTES;" for each file, " NAME\;" for each folder);
rem where RUN_UNLESS_DEVICE names a device, the run is made only if the
rem machine lacks it, and RUN_PRESENT says what it is otherwise. Reads what
rem the watcher said into RUN_EXIT, RUN_BOX_TITLE, RUN_BOX_TEXT, RUN_BOXES,
rem RUN_FILE, RUN_SESSION, RUN_VISIBLE, RUN_STILL and RUN_NOT_STARTED.
:run
set RUN_ATTEMPT=0
:run_again
set /a RUN_ATTEMPT+=1
for %%R in (EXIT BOX_TITLE BOX_TEXT FILE SESSION VISIBLE STILL NOT_STARTED CREATED PRESENT) do set RUN_%%R=
set RUN_BOXES=0
set RUN_WATCH="%WATCHER%" --limit %LIMIT% --show %RUN_SHOW%
if "%RUN_LIST%"=="yes" set RUN_WATCH=%RUN_WATCH% --list
if not "%RUN_UNLESS_DEVICE%"=="" set RUN_WATCH=%RUN_WATCH% --unless-device %RUN_UNLESS_DEVICE%
pushd "%CASE%"
if "%RUN_HOLDING%"=="" (
  >"%WORK%\run.txt" %RUN_WATCH% %RUN_LINE%
) else (
  >"%WORK%\run.txt" "%HOLDER%" "%RUN_HOLDING%" --while %RUN_WATCH% %RUN_LINE%
)
popd
for /f "usebackq tokens=1,* delims==" %%A in ("%WORK%\run.txt") do call :run_said "%%A" "%%B"
rem The watcher tells its session before it starts anything: without that
rem line it never ran, nor did the program (under load Wine fails a start
rem now and then), and the run is made again.
if not "%RUN_SESSION%"=="" goto run_read
if %RUN_ATTEMPT% GEQ 3 goto run_read
echo note: %CASE_NAME%: the watcher ended before it began (attempt %RUN_ATTEMPT% of 3)
goto run_again
:run_read
if "%RUN_SESSION%"=="" set "FAULTS=%FAULTS% the watcher never began, in 3 attempts;"
if not "%RUN_NOT_STARTED%"=="" set "FAULTS=%FAULTS% not started: %RUN_NOT_STARTED%"
if not "%RUN_STILL%"=="" set "FAULTS=%FAULTS% still running after %RUN_STILL%, which only a hang reaches: ended"
goto :eof

:run_said
if "%~1"=="exit code" set "RUN_EXIT=%~2"
if "%~1"=="box title" set "RUN_BOX_TITLE=%~2"
if "%~1"=="box title" set /a RUN_BOXES+=1
if "%~1"=="box text" set "RUN_BOX_TEXT=%~2"
if "%~1"=="file" set "RUN_FILE=%~2"
if "%~1"=="session" set "RUN_SESSION=%~2"
if "%~1"=="station visible" set "RUN_VISIBLE=%~2"
if "%~1"=="still running" set "RUN_STILL=%~2"
if "%~1"=="not started" set "RUN_NOT_STARTED=%~2"
if "%~1"=="device present" set "RUN_PRESENT=%~2"
if "%~1"=="found" if not "%~2"=="sub\" set "RUN_CREATED=%RUN_CREATED% %~2;"
goto :eof

:expect_exit
if not "%RUN_EXIT%"=="%~1" set "FAULTS=%FAULTS% exit code %RUN_EXIT%, not %~1;"
goto :eof

:expect_no_box
if not "%RUN_BOXES%"=="0" set "FAULTS=%FAULTS% a box %RUN_BOX_TITLE%: %RUN_BOX_TEXT%;"
goto :eof

rem expect_report NUMBER ADDRESS: the report of error NUMBER at ADDRESS
rem (eight hexadecimal digits, or "any"), where a box is predicted; no box
rem where none is.
:expect_report
if "%PREDICT_BOX%"=="no" goto expect_no_box
if not "%RUN_BOXES%"=="1" set "FAULTS=%FAULTS% %RUN_BOXES% boxes, not the one report;"
if not "%RUN_BOXES%"=="1" goto :eof
if not "%RUN_BOX_TITLE%"=="Error" set "FAULTS=%FAULTS% a box titled %RUN_BOX_TITLE%, not Error;"
rem "Runtime error", then the number right-aligned to column 17 over the
rem text, " at " and the address: 29 columns.
set "REPORT=Runtime error    "
set "DIGITS=%~1"
set "SHOWN=%RUN_BOX_TEXT%"
if %~1 GEQ 10 set "REPORT=%REPORT:~0,-1%"
if %~1 GEQ 100 set "REPORT=%REPORT:~0,-1%"
if %~1 GEQ 1000 set "REPORT=%REPORT:~0,-1%"
set "REPORT=%REPORT:~0,-1%%DIGITS% at %~2"
if "%~2"=="any" set "REPORT=%REPORT:~0,-3%"
if "%~2"=="any" set "SHOWN=%SHOWN:~0,-8%"
if not "%SHOWN%"=="%REPORT%" set "FAULTS=%FAULTS% the report %RUN_BOX_TEXT%, not %REPORT%;"
goto :eof

:expect_empty
for /f "delims=" %%F in ('dir /b /a "%CASE%" 2^>nul') do set "FAULTS=%FAULTS% %%F was created;"
goto :eof

rem expect_only NAME HOLDS: the case's folder holds NAME alone, which the
rem run left holding HOLDS: "folder", or a file's bytes as the watcher
rem shows them.
:expect_only
for /f "delims=" %%F in ('dir /b /a "%CASE%" 2^>nul') do (
  if not "%%F"=="%~1" set "FAULTS=%FAULTS% %%F was created;"
)
if not "%RUN_FILE%"=="%~2" set "FAULTS=%FAULTS% %~1 holds %RUN_FILE%, not %~2;"
goto :eof

rem device_name WHAT NAME EXIT_CODE REACHES PORT QUESTION: a row of
rem device_names.tsv (a field that the row leaves out is "-"), run as a
rem case named WHAT. The row's outcome is exact: its exit code and report,
rem and nothing created, or for REACHES "file" a file of that name holding
rem the line. A row with a QUESTION is not judged: it prints what the run
rem ended with, for the maintainer to read, as the same line under Wine.
rem No run writes to a port of the machine (a hosted runner may have a real
rem COM1, and a write there may block): a row whose line reaches a serial
rem port is not run, and one whose name may open a PORT is run only where
rem the machine lacks that port.
:device_name
set "DEVICE_WHAT=%~1"
set "DEVICE_NAME=%~2"
set "DEVICE_EXIT=%~3"
set "DEVICE_REACHES=%~4"
set "DEVICE_PORT=%~5"
set "DEVICE_QUESTION=%~6"
set "DEVICE_SHOWN=%DEVICE_NAME% (%DEVICE_WHAT%)"
if "%DEVICE_REACHES%"=="port" goto device_to_port
call :begin "%DEVICE_WHAT%"
mkdir "%CASE%\sub"
set RUN_LIST=yes
if not "%DEVICE_PORT%"=="-" set "RUN_UNLESS_DEVICE=%DEVICE_PORT%"
set RUN_LINE="%PROGRAM%" %DEVICE_NAME%
call :run
if not "%RUN_PRESENT%"=="" goto device_port_present
set "DEVICE_CREATED=nothing created"
if not "%RUN_CREATED%"=="" set "DEVICE_CREATED=created%RUN_CREATED:~0,-1%"
if not "%DEVICE_QUESTION%"=="-" goto device_answer
call :expect_exit %DEVICE_EXIT%
if "%DEVICE_EXIT%"=="0" call :expect_no_box
if not "%DEVICE_EXIT%"=="0" call :expect_report %DEVICE_EXIT% %OPEN_SITE%
set DEVICE_WANTED=
set "DEVICE_WANTED_TEXT=nothing created"
if "%DEVICE_REACHES%"=="file" set "DEVICE_WANTED= %DEVICE_NAME% holding %LINE_BYTES%;"
if "%DEVICE_REACHES%"=="file" set "DEVICE_WANTED_TEXT=created %DEVICE_NAME% holding %LINE_BYTES%"
if not "%RUN_CREATED%"=="%DEVICE_WANTED%" set "FAULTS=%FAULTS% %DEVICE_CREATED%, not %DEVICE_WANTED_TEXT%;"
if not "%FAULTS%"=="" set "FAULTS= the name %DEVICE_NAME%,%FAULTS%"
call :end
goto :eof
:device_answer
if not "%FAULTS%"=="" set "DEVICE_CREATED=%DEVICE_CREATED%;%FAULTS%"
echo answer: %DEVICE_SHOWN%: %DEVICE_QUESTION%: exit code %RUN_EXIT%, %DEVICE_CREATED%
set /a ANSWERED+=1
goto :eof
:device_to_port
echo not run: %DEVICE_SHOWN%: the line goes to a serial port, and the check writes to no port
set /a NOT_RUN+=1
goto :eof
:device_port_present
echo not run: %DEVICE_SHOWN%: the name may open %DEVICE_PORT%, a port of this machine (%RUN_PRESENT%), and the check writes to no port
set /a NOT_RUN+=1
goto :eof
