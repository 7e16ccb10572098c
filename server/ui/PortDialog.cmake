# The port settings dialog: its portable model (values, key orders, OK checks) joins the
# portable server units; the Win32 form joins the server's windows.
target_sources(px_server_portable PRIVATE ${CMAKE_CURRENT_LIST_DIR}/AddEditCOMModel.cpp)
if(WIN32)
  target_sources(px_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/frmAddEditCOMU.cpp)
endif()
