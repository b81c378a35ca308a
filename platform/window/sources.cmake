# The toolkit-neutral side of the window layer, built into each window
# backend's library (it calls the backend, and the backend calls it).
set(quelvar_window_sources
  ${CMAKE_CURRENT_LIST_DIR}/application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application.h
  ${CMAKE_CURRENT_LIST_DIR}/controls.h
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.h
  ${CMAKE_CURRENT_LIST_DIR}/filecontrols.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filecontrols.h
  ${CMAKE_CURRENT_LIST_DIR}/form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form.h
)
