# The bad-input regression corpus (tests/corpus) and the fuzz targets in
# their replay form. Included at the end of tests/CMakeLists.txt.

set(VARNOCK_HOSTILE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/corpus)

# The generator of the corpus. `cmake --build <dir> --target
# regenerate_hostile_corpus` rewrites the committed files; the test below
# fails when they are not what it writes.
add_executable(make_hostile_corpus make_hostile_corpus.cpp)
target_include_directories(make_hostile_corpus PRIVATE ${PROJECT_SOURCE_DIR})
add_custom_target(regenerate_hostile_corpus
  COMMAND make_hostile_corpus ${VARNOCK_HOSTILE_DIR}
  COMMENT "Writing the bad-input corpus into tests/corpus")
add_test(NAME corpus.generated
  COMMAND bash ${VARNOCK_HOSTILE_DIR}/run_case.sh --generated $<TARGET_FILE:make_hostile_corpus> ${VARNOCK_HOSTILE_DIR})

# One test per file: the real binary, exact standard output, status and
# files, under the file's own time limit (a hang guard, not a timing).
# Files marked "release" legitimately need gigabytes (a 3.6 GB merged image,
# a 4 GiB layer buffer); they are registered but disabled in sanitizer
# builds, where that memory would be multiplied by the shadow and guards.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  set(VARNOCK_SANITIZED_BUILD TRUE)
else()
  set(VARNOCK_SANITIZED_BUILD FALSE)
endif()
set(VARNOCK_CORPUS_LISTS ${VARNOCK_HOSTILE_DIR}/manifest.tsv ${VARNOCK_HOSTILE_DIR}/found.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VARNOCK_CORPUS_LISTS})
foreach(list ${VARNOCK_CORPUS_LISTS})
  if(NOT EXISTS ${list})
    continue()
  endif()
  file(STRINGS ${list} rows REGEX "^[^#]")
  foreach(row ${rows})
    string(REPLACE "\t" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 status)
    list(GET fields 2 build)
    list(GET fields 3 prefix)
    list(GET fields 4 timeout)
    # Further options (such as -full) before the description; "none", or
    # rows without the column, run the tool without any.
    list(LENGTH fields field_count)
    set(options none)
    if(field_count GREATER 6)
      list(GET fields 5 options)
    endif()
    add_test(NAME corpus.${name}
      COMMAND bash ${VARNOCK_HOSTILE_DIR}/run_case.sh $<TARGET_FILE:varnock> ${VARNOCK_HOSTILE_DIR} ${name} ${status} ${prefix} ${options})
    set_tests_properties(corpus.${name} PROPERTIES TIMEOUT ${timeout} LABELS corpus)
    if(build STREQUAL "release" AND VARNOCK_SANITIZED_BUILD)
      set_tests_properties(corpus.${name} PROPERTIES DISABLED TRUE)
      message(STATUS "corpus.${name}: needs gigabytes, run in the release build only (disabled here)")
    endif()
  endforeach()
endforeach()

# The fuzz targets with a plain main instead of libFuzzer, so that every
# build replays the files through the same harnesses (pixel budget included).
foreach(target fuzz_load fuzz_export fuzz_pipe fuzz_render fuzz_document)
  add_executable(${target}_replay ${PROJECT_SOURCE_DIR}/fuzz/${target}.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_include_directories(${target}_replay PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target}_replay PRIVATE varnock_app)
  add_test(NAME replay.${target}.hostile COMMAND ${target}_replay ${VARNOCK_HOSTILE_DIR})
  set_tests_properties(replay.${target}.hostile PROPERTIES TIMEOUT 120 LABELS replay)
endforeach()
add_test(NAME replay.fuzz_load.fuzz_corpus COMMAND fuzz_load_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/load)
add_test(NAME replay.fuzz_export.fuzz_corpus COMMAND fuzz_export_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/export)
# The pipe and document targets have no corpus of their own: they read what
# fuzz_load reads;
# the renderer's reads what the export reads.
add_test(NAME replay.fuzz_pipe.fuzz_corpus COMMAND fuzz_pipe_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/load)
add_test(NAME replay.fuzz_document.fuzz_corpus COMMAND fuzz_document_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/load)
add_test(NAME replay.fuzz_render.fuzz_corpus COMMAND fuzz_render_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/export)
set_tests_properties(replay.fuzz_load.fuzz_corpus replay.fuzz_export.fuzz_corpus replay.fuzz_pipe.fuzz_corpus
  replay.fuzz_render.fuzz_corpus replay.fuzz_document.fuzz_corpus PROPERTIES TIMEOUT 300 LABELS replay)

# The renderer's own seeds (effects, adjustments, gradients, patterns),
# written by fuzz/make_render_seeds: `cmake --build <dir> --target
# regenerate_render_seeds` rewrites them; the test fails when the committed
# files are not what it writes.
set(VARNOCK_RENDER_SEEDS ${PROJECT_SOURCE_DIR}/fuzz/corpus/render)
add_executable(make_render_seeds ${PROJECT_SOURCE_DIR}/fuzz/make_render_seeds.cpp)
target_include_directories(make_render_seeds PRIVATE ${PROJECT_SOURCE_DIR})
add_custom_target(regenerate_render_seeds
  COMMAND make_render_seeds ${VARNOCK_RENDER_SEEDS}
  COMMENT "Writing fuzz_render's seeds into fuzz/corpus/render")
add_test(NAME fuzz.render_seeds.generated
  COMMAND bash -c "work=$(mktemp -d) && trap 'rm -rf \"$work\"' EXIT && \"$0\" \"$work\" && diff -r \"$work\" \"$1\""
    $<TARGET_FILE:make_render_seeds> ${VARNOCK_RENDER_SEEDS})
add_test(NAME replay.fuzz_render.render_seeds COMMAND fuzz_render_replay ${VARNOCK_RENDER_SEEDS})
set_tests_properties(replay.fuzz_render.render_seeds PROPERTIES TIMEOUT 300 LABELS replay)

# Real files made by other programs, when they are there.
if(EXISTS ${VARNOCK_CORPUS_DIR}/files)
  foreach(target fuzz_load fuzz_export fuzz_pipe fuzz_render fuzz_document)
    add_test(NAME replay.${target}.shared_corpus COMMAND ${target}_replay ${VARNOCK_CORPUS_DIR}/files)
    set_tests_properties(replay.${target}.shared_corpus PROPERTIES TIMEOUT 600 LABELS replay)
  endforeach()
else()
  message(STATUS "replay.*.shared_corpus: skipped, ${VARNOCK_CORPUS_DIR}/files is absent")
endif()
