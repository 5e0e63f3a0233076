/*
 * Builds and mounts a reflink XFS image inside a TempDir. It stops at the first failing step and
 * keeps that step's output in why_; only a successful mount sets mounted_.
 */
#include "support/xfs_mount.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quarn::test {

XfsMount::XfsMount() {
    const std::string file = dir_ / "fs.img";
    mount_ = dir_ / "mnt";
    ::mkdir(mount_.c_str(), 0755);
    // 512 MiB: recent mkfs.xfs refuses file systems under 300 MB; the file stays sparse.
    RunResult r = Run({"truncate", "-s", "512M", file});
    if (r.exitCode == 0) r = Run({"mkfs.xfs", "-q", "-m", "reflink=1", file});
    if (r.exitCode != 0) {
        why_ = "mkfs.xfs -m reflink=1 failed (xfsprogs missing?): " + r.output;
        return;
    }
    r = Run({"mount", "-o", "loop", file, mount_});
    if (r.exitCode != 0) {
        why_ = "mounting a loop file failed (root and loop devices are needed): " + r.output;
        return;
    }
    mounted_ = true;
}

// Runs before dir_ is destroyed, so the image is unmounted before its folder is removed.
XfsMount::~XfsMount() {
    if (mounted_) Run({"umount", mount_});
}

uint64_t XfsMount::Used() const {
    ::sync();
    struct statvfs s {};
    if (::statvfs(mount_.c_str(), &s) != 0) return 0;
    // Blocks in use times the fragment size; 0 when statvfs fails.
    return uint64_t(s.f_blocks - s.f_bfree) * s.f_frsize;
}

bool HasSharedExtents(const std::string& path) {
    const RunResult r = Run({"filefrag", "-v", path});
    return r.exitCode == 0 && r.output.find("shared") != std::string::npos;
}

}  // namespace quarn::test
