# Writes DorvikVersion.cpp with the release number and the checkout's commit, at build time,
# touching the file only when its text changes (so a build without a new commit compiles
# nothing). Variables: SOURCE_DIR, OUTPUT, VERSION.
set(text "${VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=10 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND commit)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" diff --quiet HEAD --
                    RESULT_VARIABLE dirty ERROR_QUIET)
    set(suffix "")
    if(NOT dirty EQUAL 0)
      set(suffix "-dirty")
    endif()
    set(text "${VERSION} (git ${commit}${suffix})")
  endif()
endif()
set(content "#include \"version/DorvikVersion.h\"\n\nconst char *DorvikVersion() {\n    return \"${text}\";\n}\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
