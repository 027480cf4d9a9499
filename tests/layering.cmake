# Checks the include direction between the project's folders.
set(rules
  "platform:qivutils/|communication/|periphery/|sim/|cli/"
  "qivutils:communication/|periphery/|sim/|cli/"
  "communication:periphery/|sim/|cli/"
  "periphery:sim/|cli/"
  "sim:qivutils/|communication/|periphery/|cli/")
set(failed FALSE)
foreach(rule ${rules})
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 dir)
  list(GET parts 1 banned)
  file(GLOB_RECURSE files ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${banned})")
    if(lines)
      message(SEND_ERROR "${f} includes across the layering: ${lines}")
      set(failed TRUE)
    endif()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "layering violated")
endif()
message(STATUS "layering ok")
