# Ponderix.dll: the COM object and its member table with the weight method, linked with the
# weight and wait windows (Windows.cmake); an in-process COM server that imports only system
# DLLs (static runtime).
# windres reads the script as UTF-8 and writes the 1251 strings of the version block.
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

add_library(Ponderix SHARED
  ${CMAKE_CURRENT_LIST_DIR}/AddInObj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vk_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ponderix.def
  ${CMAKE_CURRENT_LIST_DIR}/Ponderix.rc
)
set_target_properties(Ponderix PROPERTIES PREFIX "" OUTPUT_NAME Ponderix)
target_link_libraries(Ponderix PRIVATE px_addin_windows px_addin_client px_addin_portable px_win px_common ole32 oleaut32 uuid)
# DllEntry.cpp: the entry point that frees the static runtime's TLS slots at unload, and the
# runtime's TlsAlloc and TlsFree imports routed through it. The names are the linker's (i686
# decorates stdcall names and prefixes an underscore; --wrap takes the name without that
# underscore). A function, so that a test DLL can be linked the same way.
function(px_tracked_tls_entry target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/addin/DllEntry.cpp)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,-e,_PonderixEntry@12
                        -Wl,--wrap=_imp__TlsAlloc@0 -Wl,--wrap=_imp__TlsFree@4)
  else()
    target_link_options(${target} PRIVATE -Wl,-e,PonderixEntry -Wl,--wrap=__imp_TlsAlloc -Wl,--wrap=__imp_TlsFree)
  endif()
endfunction()
px_tracked_tls_entry(Ponderix)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The .def names the stdcall entry points without their @n decoration.
  target_link_options(Ponderix PRIVATE -Wl,--enable-stdcall-fixup)
endif()
