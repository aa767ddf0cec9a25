# Asks verline.exe, which lies beside this script, for the Windows version,
# reads the line and compares it with 6.1 (Windows 7). Where 64-bit Windows
# runs no 32-bit programs, asks x64\verline.exe instead. Windows PowerShell
# 2.0 or later. Ends with verline.exe's exit code when it fails, and with
# 9009 when it is missing or cannot start.
#
# The script's folder: PowerShell 2.0 sets no $PSScriptRoot, and lines
# pasted into a console belong to no script: they take the current folder.
$here = (Get-Location).ProviderPath
if ($MyInvocation.MyCommand.Path) {
    $here = Split-Path -Parent $MyInvocation.MyCommand.Path
}
# %TEMP% in its short form: the long one may hold a character that the ANSI
# code page lacks (a user name), which verline.exe refuses with exit code 1113.
$temp = (New-Object -ComObject Scripting.FileSystemObject).GetFolder($env:TEMP).ShortPath
$file = Join-Path $temp 'winver.txt'
$verline = Join-Path $here 'verline.exe'
$wow64 = Join-Path $env:SystemRoot 'SysWOW64\kernel32.dll'
if ($env:PROCESSOR_ARCHITECTURE -eq 'AMD64' -and -not (Test-Path -LiteralPath $wow64)) {
    # 64-bit Windows that runs no 32-bit programs.
    $verline = Join-Path $here 'x64\verline.exe'
}
if (-not (Test-Path -LiteralPath $verline -PathType Leaf)) {
    [Console]::Error.WriteLine("$verline is missing")
    exit 9009
}
$start = New-Object System.Diagnostics.ProcessStartInfo
$start.FileName = $verline
$start.Arguments = '"' + $file + '"'
$start.UseShellExecute = $false
try {
    $run = [System.Diagnostics.Process]::Start($start)
} catch {
    [Console]::Error.WriteLine("$verline could not be started: $($_.Exception.Message)")
    exit 9009
}
$run.WaitForExit()
if ($run.ExitCode -ne 0) {
    [Console]::Error.WriteLine("verline.exe failed with exit code $($run.ExitCode)")
    exit $run.ExitCode
}
$winver = Get-Content -LiteralPath $file -TotalCount 1
"Windows version $winver"
if ([version]$winver -ge [version]'6.1') {
    'Windows 7 or later'
} else {
    'older than Windows 7'
}
