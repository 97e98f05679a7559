# Fails unless every option `PROGRAM --help` lists is the head of an item
# (.It Fl ...) in the mdoc page PAGE, and every such item is an option --help
# lists, so the page and the program cannot drift apart.
#   cmake -DPROGRAM=quillox -DPAGE=quillox.1 -P check_manual_options.cmake
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help exited ${status}")
endif()
# Options are the lines that start with two spaces and a dash; a short form
# comes first ("  -j, --jobs N").
string(REGEX MATCHALL "\n  (-[A-Za-z], )?--[a-z][a-z-]*" lines "${help}")
set(listed)
foreach(line IN LISTS lines)
  string(REGEX MATCHALL "--?[A-Za-z][a-z-]*" names "${line}")
  list(APPEND listed ${names})
endforeach()
list(LENGTH listed count)
if(count LESS 10)
  message(FATAL_ERROR "read only ${count} options from --help:\n${help}")
endif()

# Item heads of the page: ".It Fl j , Fl \-jobs Ar n" gives -j and --jobs.
file(STRINGS ${PAGE} items REGEX "^\\.It Fl ")
set(documented)
foreach(item IN LISTS items)
  string(REGEX MATCHALL "Fl (\\\\?-)?[A-Za-z][a-z-]*" flags "${item}")
  foreach(flag IN LISTS flags)
    string(REGEX REPLACE "^Fl \\\\?" "" flag "${flag}")
    list(APPEND documented "-${flag}")
  endforeach()
endforeach()

set(missing ${listed})
list(REMOVE_ITEM missing ${documented})
set(unknown ${documented})
list(REMOVE_ITEM unknown ${listed})
if(missing OR unknown)
  message(FATAL_ERROR "options --help lists that ${PAGE} has no item for: ${missing}\n"
                      "items of ${PAGE} that --help does not list: ${unknown}")
endif()
message(STATUS "${count} options, each with its item in ${PAGE}")
