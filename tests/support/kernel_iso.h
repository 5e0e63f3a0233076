// ISO 9660 images read by a real Linux kernel (isofs): Debian's kernel boots in QEMU (TCG, no
// KVM needed) with a busybox initramfs made at test time, each image in an ATAPI drive of its
// own. The guest mounts every disc read-only twice (Rock Ridge names; then "norock", which shows
// the Joliet names when the image has a Joliet tree) and lists every path with the MD5 sum of
// every file on its serial console.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace quarn::test {

class TempDir;

// What the kernel showed: per image (in the order given) and view, path ("/a/b.txt") -> the
// file's MD5 sum, or "<dir>" for folders.
struct KernelIsoListing {
    bool ran = false;     // the guest ran to its end
    bool skipped = false; // no kernel with modules is installed (why says so)
    std::string why;      // why it did not run; the guest's console otherwise
    std::vector<std::map<std::string, std::string>> rockRidge;
    std::vector<std::map<std::string, std::string>> joliet;
};

// Up to four images. `work` holds the initramfs and the console log.
KernelIsoListing ListWithKernel(const std::vector<std::string>& images, const TempDir& work);

// The same listing made on the host for a local folder (MD5 of every file, "<dir>" for folders).
std::map<std::string, std::string> LocalListing(const std::string& folder);

}  // namespace quarn::test
