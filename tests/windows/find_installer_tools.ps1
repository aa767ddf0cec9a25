# Finds the NSIS compiler (makensis.exe) and the Inno Setup compiler
# (ISCC.exe) on a Windows image, installing each that is missing with the
# image's package manager (Chocolatey, else winget), and tells the workflow's
# later steps where they are: VERLINE_MAKENSIS and VERLINE_ISCC in the file
# that $env:GITHUB_ENV names (printed only, where it is not set).
#   find_installer_tools.ps1
# Ends with exit code 1, saying which, when a compiler is neither there nor
# installable.
$ErrorActionPreference = 'Stop'

# Each tool: its file, the folders where its installer puts it, and its
# package for each package manager.
$tools = @(
    @{ Variable = 'VERLINE_MAKENSIS'; File = 'makensis.exe'; Folders = @('NSIS');
       Chocolatey = 'nsis'; Winget = 'NSIS.NSIS' },
    @{ Variable = 'VERLINE_ISCC'; File = 'ISCC.exe'; Folders = @('Inno Setup 6');
       Chocolatey = 'innosetup'; Winget = 'JRSoftware.InnoSetup' }
)

function Find-Tool($tool) {
    $command = Get-Command $tool.File -ErrorAction SilentlyContinue
    if ($command) { return $command.Source }
    $roots = @(${env:ProgramFiles(x86)}, $env:ProgramFiles,
               (Join-Path $env:LOCALAPPDATA 'Programs')) | Where-Object { $_ }
    foreach ($root in $roots) {
        foreach ($folder in $tool.Folders) {
            $path = Join-Path (Join-Path $root $folder) $tool.File
            if (Test-Path -LiteralPath $path -PathType Leaf) { return $path }
        }
    }
    return $null
}

function Install-Tool($tool) {
    if (Get-Command choco -ErrorAction SilentlyContinue) {
        Write-Output "installing $($tool.Chocolatey) with Chocolatey"
        & choco install $tool.Chocolatey --yes --no-progress | Out-Host
    } elseif (Get-Command winget -ErrorAction SilentlyContinue) {
        Write-Output "installing $($tool.Winget) with winget"
        & winget install --id $tool.Winget --exact --silent --accept-package-agreements `
            --accept-source-agreements | Out-Host
    } else {
        Write-Output "neither Chocolatey nor winget is on this image"
    }
}

$missing = 0
foreach ($tool in $tools) {
    $path = Find-Tool $tool
    if (-not $path) {
        Install-Tool $tool
        $path = Find-Tool $tool
    }
    if (-not $path) {
        Write-Output "$($tool.File) is not on this image and could not be installed"
        $missing += 1
        continue
    }
    Write-Output "$($tool.Variable)=$path"
    if ($env:GITHUB_ENV) {
        Add-Content -LiteralPath $env:GITHUB_ENV -Value "$($tool.Variable)=$path"
    }
}
exit ([int]($missing -gt 0))
