// Every outside library of the build, linked statically, answers one call.
#include <utility>  // before Asio: Boost 1.74 forgets it under g++ 12 in C++20 mode

#include <archive.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gif_lib.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <png.h>
#include <re2/re2.h>
#include <utf8proc.h>
#include <zlib.h>

#include <fmt/format.h>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

extern "C" {
#include <jpeglib.h>
}

// The checks run in turn and a failed one only adds to the count, so one run reports every
// library; the exit status is 1 if the count is above zero.
int main() {
    int failures = 0;
    auto check = [&](const char* what, bool ok) {
        std::printf("%-10s %s\n", what, ok ? "ok" : "FAILED");
        if (!ok) ++failures;
    };
    check("openssl", std::strlen(OpenSSL_version(OPENSSL_VERSION)) > 0);
    check("zlib", zlibVersion()[0] == '1');
    // libarchive packs its version as major * 1000000 + minor * 1000 + revision, so 3.6.2 gives
    // 3006002.
    check("archive", archive_version_number() > 3000000);
    check("re2", RE2::FullMatch("zelko-42", R"(\w+-\d+)"));
    check("utf8proc", utf8proc_charwidth(0x4E00) == 2);
    check("ssh", ssh_version(0) != nullptr && ssh_init() == 0);
    ssh_finalize();
    // The number is major * 10000 + minor * 100 + release: 10600 is libpng 1.6.0.
    check("png", png_access_version_number() >= 10600);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error manager has to be in place before the create call, which reports its failures
    // through it. The standard manager ends the process on a fatal error, so reaching the check is
    // the pass.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    check("jpeg", true);
    check("gif", GifErrorString(D_GIF_ERR_NOT_GIF_FILE) != nullptr);
    FT_Library ft;
    bool ftOk = FT_Init_FreeType(&ft) == 0;
    if (ftOk) FT_Done_FreeType(ft);
    check("freetype", ftOk);
    check("json", nlohmann::json::parse(R"({"a":[1,2]})")["a"][1] == 2);
    check("fmt", fmt::format("{:>4}", 7) == "   7");
    // Beast writes the HTTP version as major * 10 + minor, so 11 is HTTP/1.1.
    boost::beast::http::request<boost::beast::http::string_body> req{boost::beast::http::verb::get,
                                                                     "/", 11};
    check("beast", req.target() == "/");
    return failures == 0 ? 0 : 1;
}
