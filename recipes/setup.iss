; An Inno Setup script that asks verline.exe for the Windows version before
; Setup starts. verline.exe lies beside this script; Setup unpacks it into
; its own temporary folder {tmp}, runs it, waits for it and reads the line.
[Setup]
AppName=Example
AppVersion=1.0
DefaultDirName={autopf}\Example
PrivilegesRequired=lowest

[Files]
Source: "verline.exe"; Flags: dontcopy

[Code]
function InitializeSetup(): Boolean;
var
  VerFile, WinVer: String;
  Line: AnsiString;
  ResultCode, Dot, Major, Minor: Integer;
begin
  Result := False;
  ExtractTemporaryFile('verline.exe');
  // {tmp} in its short form: the long one may hold a character that the
  // ANSI code page lacks (a user name), which verline.exe refuses with exit
  // code 1113.
  VerFile := GetShortName(ExpandConstant('{tmp}')) + '\winver.txt';
  if not Exec(ExpandConstant('{tmp}\verline.exe'), '"' + VerFile + '"', '',
              SW_HIDE, ewWaitUntilTerminated, ResultCode) then
  begin
    // Shown unless Setup runs with /SUPPRESSMSGBOXES; written to Setup's
    // log (/LOG) either way.
    SuppressibleMsgBox('verline.exe could not be started: error ' +
                       IntToStr(ResultCode) + ', ' + SysErrorMessage(ResultCode),
                       mbError, MB_OK, IDOK);
    Exit;
  end;
  Log('verline.exe exit code: ' + IntToStr(ResultCode));
  if ResultCode <> 0 then
  begin
    SuppressibleMsgBox('verline.exe failed with exit code ' + IntToStr(ResultCode) + '.',
                       mbError, MB_OK, IDOK);
    Exit;
  end;
  if not LoadStringFromFile(VerFile, Line) then
  begin
    SuppressibleMsgBox('verline.exe wrote no file ' + VerFile + '.', mbError, MB_OK, IDOK);
    Exit;
  end;
  WinVer := Trim(Line);  // drops the CR LF
  Log('Windows version from verline.exe: ' + WinVer);
  Dot := Pos('.', WinVer);
  Major := StrToIntDef(Copy(WinVer, 1, Dot - 1), 0);
  Minor := StrToIntDef(Copy(WinVer, Dot + 1, 3), 0);
  if (Major < 6) or ((Major = 6) and (Minor < 1)) then
    SuppressibleMsgBox('Windows ' + WinVer + ' is older than Windows 7.',
                       mbInformation, MB_OK, IDOK);
  Result := True;
end;
