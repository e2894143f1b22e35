# Profile-guided optimisation of the runtime (KRO_PGO, GCC only).
#
# An instrumented copy of the runtime library (kro_runtime_pgo_gen) gets its
# own first stage and boot data and runs the training (cmake/pgo-train.sh: the
# benchmark programs through a copy of kro_bench). GCC names a profile after
# its object file, so the training copies each .gcda from the instrumented
# objects' folder to the same place under the real library's, whose objects
# are then compiled with -fprofile-use.
#
# The real library waits for the training (an order-only dependency), but its
# objects do not depend on the profile's contents: after an edit the edited
# file is compiled twice and the training runs again (some 20 s of CPU on top
# of the two compiles), and only that file picks up the new profile. The others keep the
# profile they were built with; none of them is recompiled for it.

# Off unless asked for: timed on a quiet machine, whole processes pinned to
# one core, the profiled runtime ran the benchmark programs no faster (fib,
# return, break, parse_expr within 1%; loops 3% and map 7% slower), for a
# quarter more compile time and a training after every edit.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT KRO_SANITIZE)
  set(kro_pgo_possible ON)
else()
  set(kro_pgo_possible OFF)
endif()
option(KRO_PGO "Compile the runtime with a profile gathered from training runs (GCC Release builds)" OFF)
# the other kinds of build never get the profile
if(KRO_PGO AND NOT kro_pgo_possible)
  message(STATUS "KRO_PGO is for Release builds with GCC and without KRO_SANITIZE: off here")
  set(KRO_PGO OFF)
endif()

# kro_pgo_setup(<runtime>): with KRO_PGO, compiles the runtime library
# <runtime> with the profile of the training.
function(kro_pgo_setup runtime)
  if(NOT KRO_PGO)
    return()
  endif()
  set(gen ${runtime}_pgo_gen)
  set(dir ${CMAKE_BINARY_DIR}/pgo)
  kro_add_runtime(${gen})
  # one process at a time writes the counters: no atomic updates
  target_compile_options(${gen} PRIVATE -fprofile-generate -fprofile-update=single)
  set(whole "$<LINK_LIBRARY:WHOLE_ARCHIVE,${gen}>")
  # the build date is new at every configure: the instrumented copy has a
  # fixed one, or each configure would compile it again and rerun the training
  set_source_files_properties(foundation/print.cpp PROPERTIES COMPILE_DEFINITIONS
    "KRO_BUILD_DATE=\"$<IF:$<STREQUAL:$<TARGET_PROPERTY:NAME>,${gen}>,01-Jan-2000/00:00:00,${KRO_BUILD_DATE}>\"")

  add_executable(kro-pgo-first-stage foundation/first_stage_main.cpp)
  target_link_libraries(kro-pgo-first-stage PRIVATE ${whole})
  target_link_options(kro-pgo-first-stage PRIVATE -fprofile-generate)
  kro_add_boot_data(kro_pgo_boot_data kro-pgo-first-stage ${dir})

  add_executable(kro-pgo-train bench/kro_bench.cpp)
  target_link_libraries(kro-pgo-train PRIVATE ${whole} kro_pgo_boot_data)
  target_link_options(kro-pgo-train PRIVATE -fprofile-generate)

  file(GLOB programs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/programs/*.kro)
  set(stamp ${dir}/trained.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/pgo-train.sh
            ${CMAKE_BINARY_DIR}/CMakeFiles/${gen}.dir ${CMAKE_BINARY_DIR}/CMakeFiles/${runtime}.dir
            $<TARGET_FILE:kro-pgo-first-stage> $<TARGET_FILE:kro-pgo-train> ${dir} ${programs}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS kro-pgo-first-stage kro-pgo-train ${CMAKE_SOURCE_DIR}/cmake/pgo-train.sh ${programs}
    COMMENT "Training the runtime's profile"
    VERBATIM)
  add_custom_target(kro_pgo_profile DEPENDS ${stamp})
  add_dependencies(${runtime} kro_pgo_profile)

  # Code the training does not reach is compiled as without a profile
  # (-fprofile-partial-training), and GCC's warnings for each such function
  # (missing profile, missing counts of a called function) are noise. A
  # profile older than its source (the training failed, or was stopped) leaves
  # that file's changed functions without one: GCC's errors for the mismatch
  # or for inconsistent counts would stop the build.
  target_compile_options(${runtime} PRIVATE -fprofile-use -fprofile-partial-training
                         -fprofile-correction -Wno-missing-profile -Wno-coverage-mismatch)
endfunction()
