# qmx_header_names(<header> <variable>): the names of the functions and data
# a C header declares, comments, preprocessor lines and bodies of braces
# left out. Read by the scripts that compare the libraries with the header.
function(qmx_header_names header variable)
  file(READ ${header} header_text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" header_text "${header_text}")
  string(REGEX REPLACE "#[^\n]*" "" header_text "${header_text}")
  string(REGEX REPLACE "{[^{}]*}" "" header_text "${header_text}")
  string(REPLACE "[" "(" header_text "${header_text}")
  string(REPLACE "]" ")" header_text "${header_text}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t\n]*\\(" decls "${header_text}")
  set(names "")
  foreach(decl IN LISTS decls)
    string(REGEX REPLACE "[ \t\n]*\\($" "" name "${decl}")
    list(APPEND names ${name})
  endforeach()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()
