; Put before the Inno Setup recipe by the end-to-end tests (ISCC's /J): lets
; Setup's command line choose the install mode, so that the tests can start
; it with /ALLUSERS. Under Wine, the recipe's default, an installation for
; the current user alone, cannot expand {autopf}: Wine has no per-user
; Program Files folder. The recipe itself stays as users get it.
[Setup]
PrivilegesRequiredOverridesAllowed=commandline
