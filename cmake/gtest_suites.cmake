# Writes a CTest file with one test per GoogleTest suite of a test executable:
# each suite runs in a process of its own (as the runtime is initialised once
# per process), and a few hundred processes start in place of one per test.
#   cmake -DEXE=<test executable> -DOUT=<file to write> -DKRO_EXE=<kro> -P gtest_suites.cmake
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${EXE} failed (${status})")
endif()
string(REPLACE "\n" ";" lines "${listing}")
# A suite of more than SHARD tests runs as several tests of at most SHARD
# each (GoogleTest's own sharding): the long suites of terminal sessions
# stay well under a minute under the sanitizers on a slow machine.
set(SHARD 12)
# the console's piped sessions each start the console several times: under the
# sanitizers twelve of them took a minute and a half
set(SHARD_ConsolePipe 6)
set(suites "")
foreach(line IN LISTS lines)
  # a suite's line is not indented: "Suite." (tests follow, indented)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [A-Za-z0-9_/]")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()
set(content "")
foreach(suite IN LISTS suites)
  set(command "[=[${EXE}]=] [=[--gtest_filter=${suite}.*]=]")
  set(env "KRO_EXE=${KRO_EXE}")
  set(shard ${SHARD})
  if(DEFINED SHARD_${suite})
    set(shard ${SHARD_${suite}})
  endif()
  if(count_${suite} GREATER shard)
    math(EXPR shards "(${count_${suite}} + ${shard} - 1) / ${shard}")
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      math(EXPR n "${i} + 1")
      string(APPEND content
        "add_test([=[unit.${suite}.${n}]=] ${command})\n"
        "set_tests_properties([=[unit.${suite}.${n}]=] PROPERTIES ENVIRONMENT "
        "[=[${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}]=])\n")
    endforeach()
  else()
    string(APPEND content
      "add_test([=[unit.${suite}]=] ${command})\n"
      "set_tests_properties([=[unit.${suite}]=] PROPERTIES ENVIRONMENT [=[${env}]=])\n")
  endif()
endforeach()
if(content STREQUAL "")
  message(FATAL_ERROR "no test suites found in ${EXE}")
endif()
file(WRITE "${OUT}" "${content}")
