# quarn_library(NAME DEPS...) : a static library from every .cpp of the current folder
# (and of its subfolders named in EXTRA_DIRS), so new files need no CMake edit.
function(quarn_library name)
  cmake_parse_arguments(Q "" "" "DEPS;EXTRA_DIRS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d ${Q_EXTRA_DIRS})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${more})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${Q_DEPS} Threads::Threads)
endfunction()
