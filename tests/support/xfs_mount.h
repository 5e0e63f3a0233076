// An XFS file system with reflink (blocks shared between files) on a loop file, made and
// mounted for one test and unmounted after it. Needs root, loop devices and mkfs.xfs
// (xfsprogs); when any is missing, mounted() is false and why() says what failed.
#pragma once
#include <cstdint>
#include <string>

#include "support/test_util.h"

namespace quarn::test {

class XfsMount {
public:
    XfsMount();
    ~XfsMount();
    XfsMount(const XfsMount&) = delete;
    XfsMount& operator=(const XfsMount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string operator/(const std::string& name) const { return mount_ + "/" + name; }
    // Bytes in use on the file system (after a sync).
    uint64_t Used() const;

private:
    TempDir dir_;
    std::string mount_;
    std::string why_;
    bool mounted_ = false;
};

// True when `filefrag -v` lists a shared extent of the file.
bool HasSharedExtents(const std::string& path);

}  // namespace quarn::test

// Skips the test, with the reason, when the file system could not be mounted.
#define QUARN_REQUIRE_XFS(m)                                                   \
    do {                                                                       \
        if (!(m).mounted()) {                                                  \
            GTEST_SKIP() << "no XFS loop mount here: " << (m).why();           \
        }                                                                      \
    } while (0)
