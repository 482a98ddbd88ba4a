# Fails unless every DLL that the given file imports is part of Windows itself:
# a plug-in file that needs the compiler's runtime DLLs, or any other library
# next to it, does not load on a user's machine.
#   cmake -DOBJDUMP=<objdump> -DFILE=<file> -P CheckSystemImports.cmake

cmake_minimum_required(VERSION 3.22)

set(system_dlls
    advapi32 comctl32 comdlg32 crypt32 d2d1 dwrite dxgi gdi32 imm32 kernel32 msvcrt ole32 oleaut32
    opengl32 rpcrt4 shell32 shlwapi user32 uxtheme version winhttp wininet winmm ws2_32 wsock32)

execute_process(COMMAND "${OBJDUMP}" -p "${FILE}"
    OUTPUT_VARIABLE headers RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${FILE}: ${error}")
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
if(NOT imports)
    message(FATAL_ERROR "${FILE} imports nothing: not a Windows DLL?")
endif()

set(foreign)
foreach(import IN LISTS imports)
    string(REGEX REPLACE "DLL Name: (.+)\\.[dD][lL][lL]" "\\1" name "${import}")
    string(TOLOWER "${name}" name)
    if(NOT name IN_LIST system_dlls)
        list(APPEND foreign "${name}.dll")
    endif()
endforeach()

string(REPLACE "DLL Name: " "" imports "${imports}")
message(STATUS "${FILE} imports ${imports}")
if(foreign)
    message(FATAL_ERROR "${FILE} needs ${foreign}, which Windows does not ship")
endif()
