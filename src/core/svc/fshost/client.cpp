/*
 * Turns each file operation into a request to the file host and its reply into a typed result.
 * Operations that only succeed or fail go through callStatus; those that return something go
 * through callFor with the type to decode. Views are copied into owned strings or argument structs
 * for the request, and paths travel as given, since the file host cleans them. Binary content is
 * base64 on the wire in both directions. ReplaceMakingFolder alone strings several requests
 * together, so other clients' requests may fall between its steps.
 */
#include "core/svc/fshost/client.h"

#include "base/encoding.h"

namespace zelko::svc {

namespace {

// The same text that FsHost::Name returns.
constexpr std::string_view kService = "fshost";

}  // namespace

base::Result<std::vector<DirEntry>> FsClient::List(std::string_view path) {
    return callFor<std::vector<DirEntry>>(caller_, kService,
                                          request(ops::fshost::kReadDir, std::string(path)));
}

base::Result<std::string> FsClient::ReadFile(std::string_view path) {
    return callFor<std::string>(caller_, kService,
                                request(ops::fshost::kReadFile, std::string(path)));
}

base::Result<std::string> FsClient::ReadBinary(std::string_view path) {
    auto encoded = callFor<std::string>(caller_, kService,
                                        request(ops::fshost::kReadBinary, std::string(path)));
    if (!encoded.ok()) {
        // A refusal goes back untouched, with the file host's text; only a reply that did not
        // decode gets the fixed text.
        if (encoded.error().Code() != base::ErrorCode::Malformed) return encoded;
        return base::Error::New("malformed reply", base::ErrorCode::Malformed);
    }
    auto bytes = base::Base64Decode(encoded.value());
    // Keeps the decoder's message but sets the code, so a caller can tell a bad reply from a
    // refusal by code alone.
    if (!bytes.ok()) return bytes.error().WithCode(base::ErrorCode::Malformed);
    return bytes;
}

base::Result<void> FsClient::WriteFile(std::string_view path, std::string_view content,
                                       Append append) {
    return callStatus(
        caller_, kService,
        request(ops::fshost::kWriteFile,
                writeArg{std::string(path), std::string(content), append == Append::Yes}));
}

base::Result<void> FsClient::WriteBinary(std::string_view path, std::string_view bytes) {
    // The append flag stays false, so this replaces the file. The single byte "x" travels as
    // "eA==".
    return callStatus(caller_, kService,
                      request(ops::fshost::kWriteBinary,
                              writeArg{std::string(path), base::Base64Encode(bytes), false}));
}

base::Result<void> FsClient::ReplaceMakingFolder(std::string_view path, std::string_view content,
                                                 Content how) {
    // Both branches replace rather than append, so running this twice cannot double the content.
    auto write = [&] {
        return how == Content::Binary ? WriteBinary(path, content) : WriteFile(path, content);
    };
    auto written = write();
    if (written.ok()) return written;
    const size_t slash = path.rfind('/');
    // For "/etc/nuvel/a" the last slash is at 10 and the folder is "/etc/nuvel". A bare "a" has no
    // slash, and "/a" has it at 0, where the folder is the root: neither leaves a folder to make.
    if (slash == std::string_view::npos || slash == 0) return written;
    const std::string_view dir = path.substr(0, slash);
    // If the folder exists, the write failed for another reason and a retry would not help. When
    // Mkdir fails, the caller still gets the first write's error, not Mkdir's.
    if (Stat(dir).ok() || !Mkdir(dir).ok()) return written;
    return write();
}

base::Result<void> FsClient::Mkdir(std::string_view path) {
    return callStatus(caller_, kService, request(ops::fshost::kMkdir, std::string(path)));
}

base::Result<void> FsClient::Remove(std::string_view path) {
    return callStatus(caller_, kService, request(ops::fshost::kRemove, std::string(path)));
}

base::Result<StatInfo> FsClient::Stat(std::string_view path) {
    return callFor<StatInfo>(caller_, kService, request(ops::fshost::kStat, std::string(path)));
}

base::Result<void> FsClient::Move(std::string_view src, std::string_view dst) {
    // The struct is filled by position and both fields are strings, so swapped arguments would
    // still compile.
    return callStatus(caller_, kService,
                      request(ops::fshost::kMove, pairArg{std::string(src), std::string(dst)}));
}

base::Result<void> FsClient::Copy(std::string_view src, std::string_view dst) {
    return callStatus(caller_, kService,
                      request(ops::fshost::kCopy, pairArg{std::string(src), std::string(dst)}));
}

base::Result<diskUsageReply> FsClient::DiskUsage(std::string_view path) {
    return callFor<diskUsageReply>(caller_, kService,
                                   request(ops::fshost::kDiskUsage, std::string(path)));
}

base::Result<void> FsClient::Touch(std::string_view path) {
    return callStatus(caller_, kService, request(ops::fshost::kTouch, std::string(path)));
}

base::Result<std::vector<std::string>> FsClient::Find(std::string_view path,
                                                      std::string_view pattern) {
    return callFor<std::vector<std::string>>(
        caller_, kService,
        request(ops::fshost::kFind, findArg{std::string(path), std::string(pattern)}));
}

base::Result<void> FsClient::Chmod(std::string_view path, std::string_view perm) {
    return callStatus(caller_, kService,
                      request(ops::fshost::kChmod, chmodArg{std::string(path), std::string(perm)}));
}

base::Result<void> FsClient::Symlink(std::string_view target, std::string_view link) {
    return callStatus(
        caller_, kService,
        request(ops::fshost::kSymlink, symlinkArg{std::string(target), std::string(link)}));
}

base::Result<std::string> FsClient::Readlink(std::string_view path) {
    return callFor<std::string>(caller_, kService,
                                request(ops::fshost::kReadlink, std::string(path)));
}

base::Result<void> FsClient::Link(std::string_view target, std::string_view link) {
    // The existing file goes in as the source and the new name as the destination, the order in
    // which the file host hands them to its tree's Link.
    return callStatus(caller_, kService,
                      request(ops::fshost::kLink, pairArg{std::string(target), std::string(link)}));
}

}  // namespace zelko::svc
