# cmake -DNM=<nm> -DEXE=<program> -P CheckNoEncrypt.cmake
# Fails when the program holds an enciphering symbol of TCryptLib, or lacks DecryptString.
execute_process(COMMAND ${NM} -C ${EXE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${EXE}")
endif()
if(NOT symbols MATCHES "TCryptLib::DecryptString")
  message(FATAL_ERROR "TCryptLib::DecryptString not found: cannot judge the symbol table")
endif()
if(symbols MATCHES "TCryptLib::EncryptString" OR symbols MATCHES "TCryptLib::EncodeBuffer")
  message(FATAL_ERROR "the enciphering half of TCryptLib was linked into ${EXE}")
endif()
