# Run by CPack on the staging trees, after the install and before the
# packages are made: drops the .comment section (the compiler's version
# strings) and a plain .note section, which the plain strip of the install
# leaves in every ELF file, as Debian's own packaging does. The .note.*
# sections (the build ID, the ABI tag) stay.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  file(READ "${path}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(
      COMMAND "${CPACK_KELP_STRIP}" --remove-section=.comment --remove-section=.note "${path}"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "cannot strip the notes of ${path}")
    endif()
  endif()
endforeach()
