# Reads the export and import tables of ftreader.dll (objdump -p): exactly
# the nine FT_ functions, by their plain names, and imports of system DLLs
# only, so that the DLL loads on a bare Windows.
#   cmake -DDLL=ftreader.dll -DOBJDUMP=<triple>-objdump -P CheckDll.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" names "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" exports "${names}")
list(TRANSFORM exports REPLACE "^\\[ *[0-9]+\\] " "")
list(SORT exports)
set(expected FT_BeginCapture FT_CloseReader FT_CtrlReader FT_GetReaderInfo FT_ModifyPassword FT_OpenReader
    FT_ReadMemory FT_SetCommPassword FT_StopCapture)
if(NOT exports STREQUAL expected)
    message(FATAL_ERROR "exports of ${DLL}:\n  ${exports}\nexpected exactly:\n  ${expected}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
set(system advapi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll user32.dll)
foreach(dll ${imports})
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST system)
        message(FATAL_ERROR "${DLL} imports ${dll}, which is not a system DLL")
    endif()
endforeach()
message(STATUS "${DLL}: ${exports}; imports ${imports}")
