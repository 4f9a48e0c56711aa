#pragma once

// A fresh directory per test and the file helpers the log and checkpoint tests share, and
// the check that an engine's indexes hold what its rows say.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/db/engine.h"

namespace zelko::db::testing {

class DirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zelko-db-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string dir_;
};

// Whether every index of the engine's tables holds what one built afresh from the rows holds.
inline ::testing::AssertionResult IndexesAgree(Engine& e) {
    base::ReaderLock l(e.mu);
    for (const auto& [name, t] : e.tables) {
        Table fresh = t;
        fresh.RebuildIndexes();
        if (fresh.Indexes.size() != t.Indexes.size() || !(fresh.Indexes == t.Indexes))
            return ::testing::AssertionFailure() << "the index of table " << name << " is stale";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zelko::db::testing
