# Asks verline.exe, which lies beside this script, for the Windows version,
# reads the line and compares it with 6.1 (Windows 7). PowerShell 3.0 or later.
# %TEMP% in its short form: the long one may hold a character that the ANSI
# code page lacks (a user name), which verline.exe refuses with exit code 1113.
$temp = (New-Object -ComObject Scripting.FileSystemObject).GetFolder($env:TEMP).ShortPath
$file = Join-Path $temp 'winver.txt'
$verline = Join-Path $PSScriptRoot 'verline.exe'
$wow64 = Join-Path $env:SystemRoot 'SysWOW64\kernel32.dll'
if ([Environment]::Is64BitOperatingSystem -and -not (Test-Path $wow64)) {
    # 64-bit Windows that runs no 32-bit programs.
    $verline = Join-Path $PSScriptRoot 'x64\verline.exe'
}
$run = Start-Process -FilePath $verline -ArgumentList "`"$file`"" -Wait -PassThru
if ($run.ExitCode -ne 0) {
    throw "verline.exe failed with exit code $($run.ExitCode)"
}
$winver = Get-Content -Path $file -TotalCount 1
"Windows version $winver"
if ([version]$winver -ge [version]'6.1') {
    'Windows 7 or later'
} else {
    'older than Windows 7'
}
