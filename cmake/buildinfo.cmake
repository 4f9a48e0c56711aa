# Build-time settings stamped into the executable (core/buildinfo). The self-build passes
# them on with -D.
string(TIMESTAMP zelko_now "%Y%m%d.%H%M")
cmake_host_system_information(RESULT zelko_host QUERY HOSTNAME)

set(ZELKO_BUILD "dev-${zelko_now}" CACHE STRING "build id")
set(ZELKO_BUILD_NUMBER "0" CACHE STRING "build number")
set(ZELKO_CHANNEL "quillmere" CACHE STRING "release channel")
set(ZELKO_EDITION "core" CACHE STRING "edition")
set(ZELKO_BUILDER "${zelko_host}" CACHE STRING "name of the building machine")
set(ZELKO_DEFAULT_PRODUCT "base" CACHE STRING "default product")
set(ZELKO_DEFAULT_ACTION "desktop" CACHE STRING "default boot-menu action")

# The kernel image the build is made for: the first twelve hex digits of its SHA-256, a
# middle dot and its size in bytes.
if(NOT DEFINED CACHE{ZELKO_KERNEL_IMAGE})
  file(GLOB zelko_kernels /boot/vmlinuz-*)
  set(zelko_kimage "000000000000·0")
  if(zelko_kernels)
    list(SORT zelko_kernels)
    list(GET zelko_kernels -1 zelko_k)
    file(SHA256 ${zelko_k} zelko_ksum)
    file(SIZE ${zelko_k} zelko_ksize)
    string(SUBSTRING ${zelko_ksum} 0 12 zelko_ksum)
    set(zelko_kimage "${zelko_ksum}·${zelko_ksize}")
  endif()
  set(ZELKO_KERNEL_IMAGE "${zelko_kimage}" CACHE STRING "kernel image identity")
endif()

# A C++ string literal of `value`, every byte written as an escape: quotes, backslashes,
# line ends or anything else in a setting stay data. Octal escapes end after three digits,
# so a following byte can never extend one.
function(zelko_cxx_literal out value)
  string(HEX "${value}" hex)
  string(LENGTH "${hex}" len)
  set(lit "")
  set(i 0)
  while(i LESS len)
    string(SUBSTRING "${hex}" ${i} 2 byte)
    math(EXPR code "0x${byte}" OUTPUT_FORMAT DECIMAL)
    math(EXPR d1 "${code} / 64")
    math(EXPR d2 "(${code} / 8) % 8")
    math(EXPR d3 "${code} % 8")
    string(APPEND lit "\\${d1}${d2}${d3}")
    math(EXPR i "${i} + 2")
  endwhile()
  set(${out} "\"${lit}\"" PARENT_SCOPE)
endfunction()

foreach(setting BUILD BUILD_NUMBER CHANNEL EDITION BUILDER KERNEL_IMAGE DEFAULT_PRODUCT
                DEFAULT_ACTION)
  zelko_cxx_literal(ZELKO_${setting}_LIT "${ZELKO_${setting}}")
endforeach()
set(ZELKO_BUILDINFO_CPP ${PROJECT_BINARY_DIR}/gen/core/buildinfo/settings.cpp)
configure_file(${PROJECT_SOURCE_DIR}/src/core/buildinfo/settings.cpp.in ${ZELKO_BUILDINFO_CPP}
               @ONLY)
