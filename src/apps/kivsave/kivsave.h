#pragma once

// The save store of the games: one JSON value under a text key inside one bucket of the
// bucket-and-key object store, kept by that store's file-backed implementation in a save
// folder private to this user. The store adds no lock and no task of its own: a caller that
// must not wait for the disk runs Save and Load on a task.

#include <memory>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "storage/objstore/store.h"

namespace zelko::kivsave {

// What Load gives for a key that was never saved: the object store's own not-found error
// ("disk: object not found"), compared by identity.
const base::Error& ErrNotFound();

class Store {
  public:
    Store(std::unique_ptr<objstore::Store> store, std::string bucket);

    // The value as one compact JSON object, put under the key; an encoding error comes back
    // unchanged and nothing is written, as does any error of the object store.
    template <typename T>
    base::Result<void> Save(std::string_view key, const T& value) {
        const std::string data = TRY(base::json::Marshal(value));
        return put(key, data);
    }

    // The saved value decoded into `out`: the object store's error unchanged (ErrNotFound for
    // a key never saved), else the JSON decoder's. On a decoding error `out` may be partly
    // filled, so callers decode into a fresh value.
    template <typename T>
    base::Result<void> Load(std::string_view key, T& out) {
        const std::string data = TRY(get(key));
        return base::json::Unmarshal(data, out);
    }

    // Every put keeps the replaced version in the bucket's history, so a game that saves
    // every few seconds would fill the disk: this gives the bucket a history window of
    // `keep` when it has none configured and drops the versions older than it.
    base::Result<void> TrimHistory(base::Duration keep, base::Time now);

    const std::string& Bucket() const { return bucket_; }

  private:
    base::Result<void> put(std::string_view key, std::string_view data);
    base::Result<std::string> get(std::string_view key);

    std::unique_ptr<objstore::Store> store_;
    std::string bucket_;
};

// A store over `store` (never null) writing to `bucket`.
Store New(std::unique_ptr<objstore::Store> store, std::string bucket);

// The save folder, worked out afresh at each call: "saves" under the state directory when
// the process knows one (ZELKO_STATE_DIR); otherwise "/zelko-data/.zelko/saves", under the
// installed system's state directory, when "/zelko-data" is a directory, else TMPDIR (or "/tmp"
// when unset or empty) joined as text with "/zelko-save".
std::string SaveFolder();

// The save folder, made ready for this user: created with mode 0700 when missing (its
// parents too), opened without following a symbolic link, refused when it is not a directory
// or belongs to another user, and narrowed to 0700 when others may read or enter it. Errors
// read "kivsave: save folder <path>: <cause>".
base::Result<std::string> PrivateSaveFolder();

// The same check on a given folder.
base::Result<void> MakePrivate(const std::string& folder);

namespace internal {

// SaveFolder's rule over its inputs: the state directory ("" when unknown), whether
// "/zelko-data" is a directory, and TMPDIR ("" when unset).
std::string saveFolderFor(std::string_view stateDir, bool dataDirIsDir, std::string_view tmpdir);

}  // namespace internal

}  // namespace zelko::kivsave
