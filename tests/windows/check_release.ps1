# Checks the release on the Windows machine it runs on, as a user holds it:
# the download check of docs/download.md with certutil and Get-FileHash, on
# the archive as downloaded and on a copy with a byte changed; then, in the
# archive unpacked as Explorer's "Extract All" unpacks it, each recipe by its
# own client with the outcome that docs/recipes.md gives: winver.bat by cmd,
# winver.ps1 by Windows PowerShell 5.1 and by PowerShell 7, the NSIS
# installer built by makensis and run silently, the Inno Setup script
# compiled by ISCC and its setup run silently. Each recipe is run where
# verline.exe succeeds: a failing one shows its report where a user can see
# it, and waits, with the recipe, for a click (check_programs.bat reads and
# dismisses that box; the end-to-end tests run each recipe's failures).
#   check_release.ps1 -Release FOLDER -Work FOLDER [-Limit SECONDS]
# FOLDER holds the release as scripts/release.sh makes it (the archives and
# SHA256SUMS); Work is made anew. makensis and ISCC are those that
# $env:VERLINE_MAKENSIS and $env:VERLINE_ISCC name (find_installer_tools.ps1
# sets them). A process still running after Limit seconds (default 300)
# hangs: it is ended, and its case fails saying so.
# Prints "ok: CASE" or "FAIL: CASE: what differs" for each case, then a
# summary; ends with exit code 1 if a case failed.
#
# For Windows PowerShell 5.1 and PowerShell 7; these checks need Windows:
# Wine's powershell.exe and certutil.exe are stubs.
param(
    [Parameter(Mandatory = $true)][string]$Release,
    [Parameter(Mandatory = $true)][string]$Work,
    [int]$Limit = 300
)
$ErrorActionPreference = 'Stop'
$script:passed = 0
$script:failed = 0

function Report($case, [string[]]$faults) {
    if ($faults.Count -eq 0) {
        Write-Output "ok: $case"
        $script:passed += 1
    } else {
        Write-Output "FAIL: ${case}: $($faults -join '; ')"
        $script:failed += 1
    }
}

# Runs a program with its arguments as one command line, in a folder, with
# TEMP and TMP set to $temp where given; returns its exit code (-1 where it
# hung and was ended), standard output and standard error.
function Invoke-Program($program, $arguments, $folder, $temp) {
    $start = New-Object System.Diagnostics.ProcessStartInfo
    $start.FileName = $program
    $start.Arguments = $arguments
    $start.WorkingDirectory = $folder
    $start.UseShellExecute = $false
    $start.RedirectStandardOutput = $true
    $start.RedirectStandardError = $true
    if ($temp) {
        $start.EnvironmentVariables['TEMP'] = $temp
        $start.EnvironmentVariables['TMP'] = $temp
    }
    $process = [System.Diagnostics.Process]::Start($start)
    $output = $process.StandardOutput.ReadToEndAsync()
    $errors = $process.StandardError.ReadToEndAsync()
    $hung = -not $process.WaitForExit($Limit * 1000)
    if ($hung) {
        $process.Kill()
        $process.WaitForExit()
    }
    [pscustomobject]@{
        ExitCode = $(if ($hung) { -1 } else { $process.ExitCode })
        Hung     = $hung
        Output   = $output.Result
        Errors   = $errors.Result
    }
}

# The lines of a text, without the empty ones at its end.
function Lines($text) {
    return (([string]$text -replace "`r`n", "`n").TrimEnd("`n") -split "`n") -join ' | '
}

# What differs between a run and what it should give: its exit code, its
# output's lines (where $output is given) and a text on its standard error
# (where $errorText is given; '' for nothing there).
function Expect-Run($run, $exitCode, $output, $errorText) {
    $faults = @()
    if ($run.Hung) { return @("still running after $Limit s, which only a hang reaches: ended") }
    if ($run.ExitCode -ne $exitCode) { $faults += "exit code $($run.ExitCode), not $exitCode" }
    if ($null -ne $output -and (Lines $run.Output) -ne (Lines $output)) {
        $faults += "printed '$(Lines $run.Output)', not '$(Lines $output)'"
    }
    if ($errorText -eq '' -and $null -ne $errorText -and $run.Errors -ne '') {
        $faults += "said '$(Lines $run.Errors)' on standard error, where it says nothing"
    } elseif ($errorText -and -not $run.Errors.Contains($errorText)) {
        $faults += "said '$(Lines $run.Errors)' on standard error, not '$errorText'"
    }
    return $faults
}

function Fresh-Folder($path) {
    if (Test-Path -LiteralPath $path) { Remove-Item -LiteralPath $path -Recurse -Force }
    New-Item -ItemType Directory -Path $path | Out-Null
    return (Resolve-Path -LiteralPath $path).ProviderPath
}

# --- the line the system's version gives (README.md, "What it cannot tell")
$system = [version](Get-CimInstance Win32_OperatingSystem).Version
$line = if ($system -ge [version]'6.3') { '6.2' } else { "$($system.Major).$($system.Minor)" }
Write-Output "note: Windows $system, PowerShell $($PSVersionTable.PSVersion): README.md gives the line $line"

$Work = Fresh-Folder $Work
$archive = Get-ChildItem -LiteralPath $Release -Filter 'verline-*.zip' |
    Where-Object { $_.Name -notlike '*-symbols.zip' } | Select-Object -First 1
if (-not $archive) { throw "no release archive in $Release" }
$windowsPowerShell = Join-Path $env:SystemRoot 'System32\WindowsPowerShell\v1.0\powershell.exe'
$powerShell7 = (Get-Command pwsh -ErrorAction SilentlyContinue).Source

# --- the download check (docs/download.md) ---------------------------------
# The SHA-256 of each file of a SHA256SUMS: name -> digits.
function Read-Checksums($file) {
    $sums = @{}
    foreach ($entry in Get-Content -LiteralPath $file) {
        if ($entry -match '^([0-9a-f]{64})  (.+)$') { $sums[$Matches[2]] = $Matches[1] }
    }
    return $sums
}

# The digits that each client prints for a file, blanks dropped, upper case.
function Get-Digits($client, $file, $folder) {
    switch ($client) {
        'certutil' {
            $run = Invoke-Program 'certutil.exe' "-hashfile `"$file`" SHA256" $folder
            $digits = ($run.Output -split "`r?`n" | Where-Object { $_ -match '^[0-9a-fA-F ]{64,}$' } |
                Select-Object -First 1)
        }
        'Get-FileHash, Windows PowerShell' {
            $run = Invoke-Program $windowsPowerShell ("-NoProfile -Command `"(Get-FileHash " +
                "-Algorithm SHA256 -LiteralPath '$file').Hash`"") $folder
            $digits = $run.Output
        }
        'Get-FileHash, PowerShell 7' {
            $digits = (Get-FileHash -Algorithm SHA256 -LiteralPath (Join-Path $folder $file)).Hash
        }
    }
    return ([string]$digits -replace '\s', '').ToUpperInvariant()
}

$clients = @('certutil', 'Get-FileHash, Windows PowerShell', 'Get-FileHash, PowerShell 7')
# Each file as downloaded must give its digits; the copy of the archive
# with a byte changed must not.
function Check-Folder($what, $folder, $changed) {
    $sums = Read-Checksums (Join-Path $folder 'SHA256SUMS')
    foreach ($client in $clients) {
        $faults = @()
        foreach ($name in $sums.Keys) {
            $file = $name -replace '/', '\'
            $digits = Get-Digits $client $file $folder
            if ($digits -ne $sums[$name].ToUpperInvariant()) {
                $faults += "$file gives '$digits', not its line's $($sums[$name])"
            }
        }
        if ($sums.Count -eq 0) { $faults += 'SHA256SUMS lists no file' }
        if ($changed) {
            $digits = Get-Digits $client $changed.Name $changed.DirectoryName
            if ($digits -eq $sums[$changed.Name].ToUpperInvariant()) {
                $faults += "the copy with a byte changed gives the digits of $($changed.Name)"
            }
        }
        Report "the download check of $what by $client" $faults
    }
}

$changedFolder = Fresh-Folder (Join-Path $Work 'changed')
$changed = Copy-Item -LiteralPath $archive.FullName -Destination $changedFolder -PassThru
$bytes = [System.IO.File]::ReadAllBytes($changed.FullName)
$bytes[[int]($bytes.Length / 2)] = $bytes[[int]($bytes.Length / 2)] -bxor 1
[System.IO.File]::WriteAllBytes($changed.FullName, $bytes)
Check-Folder 'the archives' (Resolve-Path -LiteralPath $Release).ProviderPath $changed

# Unpacked into a folder named after the archive, as "Extract All" does.
$unpacked = Join-Path $Work $archive.BaseName
Expand-Archive -LiteralPath $archive.FullName -DestinationPath $unpacked
Check-Folder 'the unpacked files' $unpacked $null

# --- the batch file (docs/recipes.md, "In a batch file") --------------------
$expected = "Windows version $line`r`nWindows 7 or later`r`n"
$temp = Fresh-Folder (Join-Path $Work 'temp-bat')
$run = Invoke-Program 'cmd.exe' '/d /c winver.bat' $unpacked $temp
Report 'winver.bat by cmd, the line read' (Expect-Run $run 0 $expected '')

# --- PowerShell (docs/recipes.md, "In PowerShell") --------------------------
$shells = @(@{ Name = 'Windows PowerShell 5.1'; Program = $windowsPowerShell },
            @{ Name = 'PowerShell 7'; Program = $powerShell7 })
foreach ($shell in $shells) {
    if (-not $shell.Program) {
        Report "winver.ps1 by $($shell.Name)" @("$($shell.Name) is not on this image")
        continue
    }
    $temp = Fresh-Folder (Join-Path $Work "temp-ps-$($shell.Name -replace '\W', '')")
    $run = Invoke-Program $shell.Program '-NoProfile -ExecutionPolicy Bypass -File winver.ps1' `
        $unpacked $temp
    Report "winver.ps1 by $($shell.Name), the line read" (Expect-Run $run 0 $expected '')
}

# The execution policies of docs/recipes.md's table, for Windows PowerShell:
# none runs no script; RemoteSigned runs a downloaded one only when signed.
$run = Invoke-Program $windowsPowerShell '-NoProfile -ExecutionPolicy Restricted -File winver.ps1' `
    $unpacked $null
Report 'winver.ps1 where the execution policy runs no scripts' `
    (Expect-Run $run 1 $null 'cannot be loaded')
$marked = Join-Path $unpacked 'winver-downloaded.ps1'
Copy-Item -LiteralPath (Join-Path $unpacked 'winver.ps1') -Destination $marked
Set-Content -LiteralPath $marked -Stream Zone.Identifier -Value "[ZoneTransfer]`r`nZoneId=3"
$run = Invoke-Program $windowsPowerShell `
    '-NoProfile -ExecutionPolicy RemoteSigned -File winver-downloaded.ps1' $unpacked $null
Report 'winver.ps1 marked as downloaded, where the policy asks a signature' `
    (Expect-Run $run 1 $null 'is not digitally signed')
Remove-Item -LiteralPath $marked

# --- NSIS (docs/recipes.md, "In an NSIS installer") ------------------------
if (-not $env:VERLINE_MAKENSIS) {
    Report 'installer.nsi built and run silently' @('no makensis: VERLINE_MAKENSIS is not set')
} else {
    $folder = Fresh-Folder (Join-Path $Work 'nsis')
    Copy-Item -Path (Join-Path $unpacked '*') -Destination $folder -Recurse
    # The file verline.exe writes, kept where the check reads it.
    $file = Join-Path $folder 'winver.txt'
    $built = Invoke-Program $env:VERLINE_MAKENSIS "-V2 `"-DWINVER_FILE=$file`" installer.nsi" $folder
    $faults = @(Expect-Run $built 0 $null $null)
    if ($faults.Count -eq 0) {
        $run = Invoke-Program (Join-Path $folder 'example-setup.exe') '/S' $folder
        $faults = @(Expect-Run $run 0 $null $null)
        if ($faults.Count -eq 0) {
            $held = [System.IO.File]::ReadAllText($file)
            if ($held -ne "$line`r`n") { $faults += "winver.txt holds '$held', not $line" }
        }
    } else {
        $faults += "makensis said: $($built.Output.Trim()) $($built.Errors.Trim())"
    }
    Report 'installer.nsi built and run silently, the line read' $faults
}

# --- Inno Setup (docs/recipes.md, "In an Inno Setup installer") ------------
if (-not $env:VERLINE_ISCC) {
    Report 'setup.iss compiled and run silently' @('no ISCC: VERLINE_ISCC is not set')
} else {
    $folder = Fresh-Folder (Join-Path $Work 'inno')
    Copy-Item -Path (Join-Path $unpacked '*') -Destination $folder -Recurse
    $built = Invoke-Program $env:VERLINE_ISCC '/Q setup.iss' $folder
    $faults = @(Expect-Run $built 0 $null $null)
    if ($faults.Count -eq 0) {
        $log = Join-Path $folder 'setup.log'
        $setup = Join-Path (Join-Path $folder 'Output') 'mysetup.exe'
        $run = Invoke-Program $setup "/VERYSILENT /SUPPRESSMSGBOXES `"/LOG=$log`"" $folder
        $faults = @(Expect-Run $run 0 $null $null)
        $said = if (Test-Path -LiteralPath $log) { Get-Content -LiteralPath $log -Raw } else { '' }
        foreach ($wanted in @('verline.exe exit code: 0', "Windows version from verline.exe: $line")) {
            if (-not $said.Contains($wanted)) { $faults += "Setup's log lacks '$wanted'" }
        }
    } else {
        $faults += "ISCC said: $($built.Output.Trim()) $($built.Errors.Trim())"
    }
    Report 'setup.iss compiled and run silently, the line read' $faults
}

Write-Output "check_release: $script:passed passed, $script:failed failed"
exit ([int]($script:failed -gt 0))
