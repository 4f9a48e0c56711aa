#pragma once

// The repository sync protocol: one JSON request and one JSON reply over a byte stream, then
// the connection is closed. Serve answers a connection for a repository; Push sends a branch,
// Clone copies a whole server repository into an empty one and Pull fetches the server's
// branches and merges one into the current branch. Everything a peer sends is checked whole
// (sizes, ids against the bytes, head ids, branch names) before any of it is stored.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/budget.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/file.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "platform/vcs/repo.h"

namespace zelko::vcs {

// One object on the wire: its id and its stored bytes (base64 in the JSON).
struct ObjMsg {
    std::string Hash;
    std::string Data;
    bool operator==(const ObjMsg&) const = default;
};
ZELKO_JSON_FIELDS(ObjMsg, (Hash, "h"), (Data, "d", base::json::Base64))

// Every message of both directions; empty fields are left out.
struct NetMsg {
    std::string Op;  // "push" or "clone"; in replies "ok" or "repo"
    std::string Branch;
    std::string Head;
    std::map<std::string, std::string> Branches;
    std::vector<ObjMsg> Objs;
    std::string Err;
    std::string Msg;
    bool operator==(const NetMsg&) const = default;
};
ZELKO_JSON_FIELDS(NetMsg, (Op, "op", base::json::OmitEmpty),
                  (Branch, "branch", base::json::OmitEmpty), (Head, "head", base::json::OmitEmpty),
                  (Branches, "branches", base::json::OmitEmpty),
                  (Objs, "objs", base::json::OmitEmpty), (Err, "err", base::json::OmitEmpty),
                  (Msg, "msg", base::json::OmitEmpty))

// What one side accepts of its peer. A message is held whole in memory, so the message cap
// bounds what a peer can make this side allocate; the two time limits keep a slow or silent
// peer from holding a connection (and a server's task) without end.
struct SyncLimits {
    size_t MaxMessage = size_t{1} << 30;  // bytes of one encoded message
    // Bytes of one decoded object. The store keeps none over kMaxObject, so a larger figure
    // counts as kMaxObject: a server never acknowledges an object it could not serve.
    size_t MaxObject = kMaxObject;
    base::Duration Idle = std::chrono::seconds(60);  // no byte moved for this long
    // The whole request, from the connection's start (servers only): a peer that opens
    // connections and trickles or withholds its request holds each only this long.
    base::Duration Read = std::chrono::seconds(60);
};

// The bytes that the requests being read on all of a server's connections may hold
// together: each connection takes its share as bytes arrive and gives it back when its
// request is done, and a request that would pass the total is dropped unanswered.
using MessageBudget = base::Budget;

// Whether a server takes pushes, and whether a push may move a branch to a commit that does
// not descend from the branch's head. Both are the owner's settings.
enum class Pushes { Refused, Accepted };
enum class Rewinds { Refused, Allowed };

struct ServeOptions {
    Pushes pushes = Pushes::Refused;
    Rewinds rewinds = Rewinds::Refused;
    SyncLimits limits;
    // Held from the moment a request has been read until its reply is built, so that two
    // connections never interleave their work on one repository. May be null.
    base::Mutex* repoLock = nullptr;
    // Shared by every connection of the server; null: only the message cap bounds a request.
    MessageBudget* budget = nullptr;
    // Told once the request has been read whole, before it is answered; may be empty.
    std::function<void()> onRequest;
};

// The compact JSON of a message and one line feed.
base::Result<std::string> EncodeMessage(const NetMsg& msg);
// One message from the first JSON value of `bytes`; Malformed for anything else, OutOfRange
// past the message cap.
base::Result<NetMsg> DecodeMessage(std::string_view bytes, const SyncLimits& limits = {});
// What a received message is: a push request (its branch always checked) or the reply to a
// clone request (its branch checked when not empty).
enum class Received { PushRequest, CloneReply };
// The checks on what a peer sent, before anything of it is stored: object ids against their
// bytes (as a blob or a commit) and the object cap, head ids, branch names. InvalidArgument
// naming the first refused object, id or name.
base::Result<void> CheckReceived(const NetMsg& msg, Received kind, const SyncLimits& limits = {});
// True for a branch name whose ref file lies directly inside .git/refs/heads.
bool IsBranchName(std::string_view name);

// Answers one connection and closes it. A request that does not decode gets no reply and is
// the result; refusals are error replies, and the result is then the error of the write. A
// failure of the server's own repository is answered with the step that failed and no more
// (its text names the server's files) and, once that reply is sent, is the result.
base::Result<void> Serve(Repo& repo, base::Fd conn, const ServeOptions& options = {});
// Sends the branch (empty: the current one) with every object its head reaches; gives the
// server's message. "no branch \"x\" to push", or the server's error text.
base::Result<std::string> Push(Repo& repo, base::Fd conn, std::string_view branch,
                               const SyncLimits& limits = {});
// Copies the server's repository into `repo`, which must not be initialised; gives the branch
// checked out (or named by the server). "already a git repository".
base::Result<std::string> Clone(Repo& repo, base::Fd conn, const SyncLimits& limits = {});
// Fetches the server's branches and merges its `branch` (empty: the current branch) into the
// current branch, labelled "remote". "not a git repository", "detached HEAD; specify a branch
// to pull", "can only pull the current branch (on \"x\")", "remote has no branch \"x\"".
base::Result<MergeOutcome> Pull(Repo& repo, base::Fd conn, std::string_view branch, base::Time when,
                                const SyncLimits& limits = {});

// Every commit and blob reachable from `head`, each once, in the order the walk met them.
base::Result<std::vector<std::string>> reachableObjects(const Repo& repo, std::string_view head);
// The objects of reachableObjects with their stored bytes.
base::Result<std::vector<ObjMsg>> collect(const Repo& repo, std::string_view head);

}  // namespace zelko::vcs
