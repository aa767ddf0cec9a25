// The one seam between the program and Windows.
//
// On Windows this is <windows.h>. On the host (Linux, for the unit tests) it
// declares just the types, constants and calls the program uses, with the
// same names and meanings; a scripted fake in the tests defines the calls.
#pragma once

#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#else

#include <stddef.h>
#include <stdint.h>

#define WINAPI

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef uintptr_t ULONG_PTR;
typedef uint64_t DWORD64;
typedef void* HANDLE;
typedef void* HWND;
typedef void* HMODULE;
typedef void* HWINSTA;
typedef intptr_t(WINAPI* FARPROC)(void);
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef char16_t WCHAR;  // a UTF-16 unit, as on Windows
typedef WCHAR* LPWSTR;
typedef void* LPVOID;
typedef void* PVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

#define TRUE 1
#define FALSE 0

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define CREATE_ALWAYS 2u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_DISK 1u
#define FILE_TYPE_CHAR 2u
#define FILE_TYPE_PIPE 3u
#define MB_OK 0u
#define UOI_FLAGS 1
#define WSF_VISIBLE 0x0001u
#define CP_ACP 0u
#define HEAP_ZERO_MEMORY 0x00000008u

#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)
#define EXCEPTION_MAXIMUM_PARAMETERS 15

// The host is x86-64, so its context holds the 64-bit register names.
typedef struct _CONTEXT {
    DWORD64 Rsp;
    DWORD64 Rip;
} CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    struct _EXCEPTION_RECORD* ExceptionRecord;
    void* ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

typedef struct _EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

typedef struct tagUSEROBJECTFLAGS {
    BOOL fInherit;
    BOOL fReserved;
    DWORD dwFlags;
} USEROBJECTFLAGS;

typedef LONG(WINAPI* LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS* info);

// The leading part of the image headers, as far as the base of code.
typedef struct _IMAGE_DOS_HEADER {
    WORD e_magic;
    BYTE e_unused[58];
    LONG e_lfanew;
} IMAGE_DOS_HEADER;

typedef struct _IMAGE_FILE_HEADER {
    WORD Machine;
    WORD NumberOfSections;
    DWORD TimeDateStamp;
    DWORD PointerToSymbolTable;
    DWORD NumberOfSymbols;
    WORD SizeOfOptionalHeader;
    WORD Characteristics;
} IMAGE_FILE_HEADER;

typedef struct _IMAGE_OPTIONAL_HEADER {
    WORD Magic;
    BYTE MajorLinkerVersion;
    BYTE MinorLinkerVersion;
    DWORD SizeOfCode;
    DWORD SizeOfInitializedData;
    DWORD SizeOfUninitializedData;
    DWORD AddressOfEntryPoint;
    DWORD BaseOfCode;
} IMAGE_OPTIONAL_HEADER;

typedef struct _IMAGE_NT_HEADERS {
    DWORD Signature;
    IMAGE_FILE_HEADER FileHeader;
    IMAGE_OPTIONAL_HEADER OptionalHeader;
} IMAGE_NT_HEADERS;

extern "C" {
LPSTR WINAPI GetCommandLineA(void);
DWORD WINAPI GetVersion(void);
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file);
DWORD WINAPI GetFileType(HANDLE file);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
                      LPOVERLAPPED overlapped);
BOOL WINAPI CloseHandle(HANDLE object);
DWORD WINAPI GetLastError(void);
[[noreturn]] void WINAPI ExitProcess(UINT exit_code);
// Not imported: the program reaches these through GetProcAddress. On the
// error path: MessageBoxA, and what tells whether anyone can see it.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
HWINSTA WINAPI GetProcessWindowStation(void);
BOOL WINAPI GetUserObjectInformationA(HANDLE object, int index, PVOID information, DWORD length,
                                      LPDWORD length_needed);
DWORD WINAPI GetCurrentProcessId(void);
BOOL WINAPI ProcessIdToSessionId(DWORD process_id, DWORD* session_id);
// On the Windows NT family only: the Unicode command line and the conversion.
LPWSTR WINAPI GetCommandLineW(void);
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR bytes, int byte_count,
                               LPWSTR units, int unit_count);
HMODULE WINAPI LoadLibraryA(LPCSTR name);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
HANDLE WINAPI HeapCreate(DWORD options, size_t initial_size, size_t maximum_size);
BOOL WINAPI HeapDestroy(HANDLE heap);
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, size_t size);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block);
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
}

#endif

#if defined(_WIN32)
// The first byte of the code section, where the base of code points: a symbol
// of the layout script (cmake/pe-layout.ld), under the same name in the 32-bit
// and the 64-bit build.
extern "C" const char verline_code_start[] asm("_verline_code_start");
#else
// The image headers of the running program, which the host's fake provides.
const IMAGE_DOS_HEADER* image_headers();
#endif
