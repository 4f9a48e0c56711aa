# Outside libraries, all from Debian packages. Each becomes an INTERFACE target dep::<name>;
# a static build adds the archives those libraries pull in (tarmun links them in one group).

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

function(zelko_dep name)
  add_library(dep::${name} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::${name} INTERFACE ${ARGN})
endfunction()

# Header-only: nlohmann-json, fmt (FMT_HEADER_ONLY), Boost.Asio/Beast.
zelko_dep(json)
zelko_dep(fmt)
zelko_dep(boost Threads::Threads)
zelko_dep(openssl ssl crypto)
zelko_dep(zlib z)
zelko_dep(archive archive)
zelko_dep(re2 re2 Threads::Threads)
zelko_dep(utf8proc utf8proc)
# libssh is built with GSSAPI; the static link gets entry points that fail instead.
add_library(zelko_gssapi_off STATIC ${PROJECT_SOURCE_DIR}/deps/glue/gssapi_off.c)
zelko_dep(ssh ssh zelko_gssapi_off)
zelko_dep(png png16)
zelko_dep(jpeg jpeg)
zelko_dep(gif gif)
zelko_dep(freetype freetype)
target_include_directories(dep::freetype SYSTEM INTERFACE /usr/include/freetype2)

# A static link takes every outside archive in one rescanned group, with what those archives
# need when nothing is shared, so that the order of the archives does not matter.
set(zelko_static_libs
    ssh zelko_gssapi_off archive re2 utf8proc freetype png16 jpeg gif ssl crypto z
    nettle acl lzma zstd lz4 bz2 xml2 icui18n icuuc icudata brotlidec brotlicommon)
list(JOIN zelko_static_libs "," zelko_static_joined)
set(ZELKO_STATIC_GROUP "$<LINK_GROUP:RESCAN,${zelko_static_joined}>")
