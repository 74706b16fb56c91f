# The WebAssembly modules, built with emscripten (scripts/web-build.sh):
#   veltrane.js               threads (pthreads on SharedArrayBuffer), SIMD
#   veltrane-plain.js         threads, plain code for browsers without SIMD
#   veltrane-single.js        one thread, SIMD: for pages that are not
#                             cross-origin isolated and so have no
#                             SharedArrayBuffer
#   veltrane-single-plain.js  one thread, plain code
# Each is a .js file with its .wasm beside it (and, with threads, the
# .worker.js its threads start from). VELTRANE_WEB_MODULES lists the ones
# to build (default: all four).
#
# The vector network code is the SSE2 one, which emscripten translates to
# WebAssembly SIMD; the plain modules run the scalar code. Node runs every
# module as a program: node veltrane.js [command line].

set(VELTRANE_WEB_MODULES "threads-simd;threads-plain;single-simd;single-plain" CACHE STRING
    "WebAssembly modules to build")
set(WEB_PRE_JS ${CMAKE_SOURCE_DIR}/src/platform/web/pre.js)

# The module's memory starts at 64 MB and grows up to 2 GB (hash tables and
# thread stacks come from it); the protocol loop's thread has the stack a
# search thread has.
set(WEB_LINK -O3 -sENVIRONMENT=web,worker,node -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=64MB
    -sMAXIMUM_MEMORY=2GB -sTOTAL_STACK=8MB -sEXIT_RUNTIME=1 -sFORCE_FILESYSTEM=1 -lnodefs.js
    "-sEXPORTED_FUNCTIONS=_main,_malloc,_free" --pre-js ${WEB_PRE_JS})

foreach(module ${VELTRANE_WEB_MODULES})
  if(module STREQUAL "threads-simd")
    set(name veltrane)
  elseif(module STREQUAL "threads-plain")
    set(name veltrane-plain)
  elseif(module STREQUAL "single-simd")
    set(name veltrane-single)
  elseif(module STREQUAL "single-plain")
    set(name veltrane-single-plain)
  else()
    message(FATAL_ERROR "unknown WebAssembly module '${module}'")
  endif()
  # Link-time optimisation as in the native programs (CMake does not offer
  # it for emscripten).
  set(flags ${COMMON_FLAGS} -flto)
  set(link ${WEB_LINK} -flto)
  if(module MATCHES "simd$")
    list(APPEND flags -msimd128 -msse2)
  endif()
  if(module MATCHES "^threads")
    # The protocol loop runs on a thread of its own, so the browser's
    # thread never blocks; a few threads are started with the module.
    list(APPEND flags -pthread)
    list(APPEND link -pthread -sPROXY_TO_PTHREAD=1 -sPTHREAD_POOL_SIZE=4 -sPTHREAD_POOL_SIZE_STRICT=0
         --js-library ${CMAKE_SOURCE_DIR}/src/platform/web/library.js)
  else()
    # The wait for input gives the thread back to the browser.
    list(APPEND link -sASYNCIFY=1 -sASYNCIFY_IGNORE_INDIRECT=1 -sASYNCIFY_STACK_SIZE=65536)
  endif()

  add_library(fathom_${name} STATIC ${VELTRANE_FATHOM_SOURCE}/src/tbprobe.c)
  target_include_directories(fathom_${name} PRIVATE ${VELTRANE_FATHOM_SOURCE}/src)
  # Its byte-order header knows emscripten's C library only by the Linux
  # name (the same headers, endian.h and byteswap.h).
  target_compile_options(fathom_${name} PRIVATE -std=gnu99 -w -D__linux__ ${flags})
  target_compile_definitions(fathom_${name} PRIVATE TB_NO_THREADS TB_NO_HW_POP_COUNT)

  add_library(veltrane_core_${name} STATIC ${CORE_SOURCES})
  target_include_directories(veltrane_core_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${FATHOM_INCLUDE_DIR})
  target_compile_options(veltrane_core_${name} PUBLIC ${flags})
  target_compile_definitions(veltrane_core_${name} PUBLIC VELTRANE_GENERIC ${NETWORK_DEFS})
  target_link_libraries(veltrane_core_${name} PUBLIC fathom_${name})

  add_executable(${name} ${CMAKE_SOURCE_DIR}/src/uci/main.cpp)
  set_target_properties(${name} PROPERTIES SUFFIX ".js" LINK_DEPENDS ${WEB_PRE_JS})
  target_link_libraries(${name} PRIVATE veltrane_core_${name})
  target_link_options(${name} PRIVATE ${link})
endforeach()

# The assembler's copy of the network is module-level assembly, which
# link-time optimisation cannot carry.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/platform/embedded.cpp APPEND PROPERTY COMPILE_OPTIONS -fno-lto)
