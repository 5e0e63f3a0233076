// Saved zisofs images read by the Linux kernel's isofs: a small guest (Debian's kernel, an
// initramfs with busybox) boots in QEMU with two images as virtio disks — one opened, changed and
// saved in place, one saved into a new file — mounts each and prints the MD5 of every file and
// the target of every link on its console; the host compares them with the source tree.
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <unistd.h>

namespace quarn {
namespace {

using test::TempDir;

// The newest kernel under /boot that has its modules installed.
bool FindKernel(std::string& image, std::string& version) {
    // Each vmlinuz-<version> in /boot whose /lib/modules/<version> directory exists overwrites
    // image and version, so the last match in listing order is the one kept.
    std::vector<DirEntry> entries;
    if (!ListDirectory("/boot", entries)) return false;
    for (const auto& e : entries) {
        // A rfind at position 0 is a prefix test, and substr(8) drops the eight characters of
        // "vmlinuz-", leaving the version.
        if (e.name.rfind("vmlinuz-", 0) != 0) continue;
        const std::string v = e.name.substr(8);
        if (IsDirectory("/lib/modules/" + v)) {
            image = "/boot/" + e.name;
            version = v;
        }
    }
    // The caller passes an empty image, so an empty result means no kernel had its modules
    // installed.
    return !image.empty();
}

// Copies the module `name` (uncompressed) into `dir`; false when the kernel has none (built in).
bool CopyModule(const std::string& version, const std::string& name, const std::string& dir) {
    // Each modules.dep line starts with a module path relative to the version's module directory,
    // followed by a colon and its dependencies.
    const std::string deps = test::ReadFile("/lib/modules/" + version + "/modules.dep");
    std::istringstream lines(deps);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string path = line.substr(0, line.find(':'));
        const std::string base = BaseName(path);
        // The base name up to ".ko" must equal the module name, so "isofs.ko.xz" and "isofs.ko"
        // both match "isofs".
        if (base.substr(0, base.find(".ko")) != name) continue;
        const std::string from = "/lib/modules/" + version + "/" + path, to = dir + "/" + name + ".ko";
        std::string command = "cp '" + from + "' '" + to + "'";
        // Files ending in .xz or .zst are unpacked with xz or zstd, and any other file is copied
        // as is; either way the target is always name.ko.
        if (base.size() > 3 && base.substr(base.size() - 3) == ".xz") command = "xz -dc '" + from + "' > '" + to + "'";
        if (base.size() > 4 && base.substr(base.size() - 4) == ".zst") command = "zstd -qdc '" + from + "' > '" + to + "'";
        // Only the first matching line is used, so false means either that no line matched or that
        // the copy command failed.
        return test::Shell(command).exitCode == 0;
    }
    return false;
}

// md5sum prints the 32 hex digits before the path, so only the digest is kept.
std::string Md5(const std::string& path) { return test::Run({"md5sum", path}).output.substr(0, 32); }

TEST(ZisofsKernel, SavedImagesReadTheSameInTheKernel) {
    std::string kernel, version;
    if (!FindKernel(kernel, version))
        GTEST_SKIP() << "No Linux kernel with modules is installed (package linux-image-amd64): the kernel's "
                        "reading of saved zisofs images cannot be tried.";
    TempDir dir;
    const std::string src = dir / "src";
    MakeDirectories(src + "/sub");
    std::string text;
    // Lines are added until the text has at least 1,300,000 bytes, so the file spans many zisofs
    // compression blocks.
    for (int i = 0; text.size() < 1300000; ++i) text += "kernel line " + std::to_string(i) + "\n";
    test::WriteFile(src + "/big.txt", text);
    test::WriteFile(src + "/sub/small.txt", text.substr(0, 3000));
    test::WriteFile(src + "/zeros.bin", std::string(200000, '\0'));
    test::WritePatternFile(src + "/noise.bin", 50000, 5);
    // The relative target is compared literally with the readlink output from the guest.
    ASSERT_EQ(::symlink("../big.txt", (src + "/sub/link").c_str()), 0);
    const std::string inPlace = dir / "inplace.iso", asNew = dir / "new.iso";
    // The zisofs filter is applied to everything under "/", so every file in the image is stored
    // compressed.
    ASSERT_EQ(test::Run({"xorriso", "-outdev", inPlace, "-map", src, "/", "-set_filter_r", "--zisofs", "/", "--"}).exitCode,
              0);
    {
        // Saving in place first and then saving as a new file gives both disks the added folder.
        QuarnISOControl control;
        ASSERT_EQ(control.OpenImage(inPlace), kOk);
        QuarnISONodeTree* folder = nullptr;
        const std::string name = "added";
        ASSERT_EQ(control.root->CreateFolder(&name, &folder), kOk);
        ASSERT_EQ(control.SaveImage(nullptr, nullptr), kOk);
        ASSERT_EQ(control.SaveImageAs(asNew, nullptr, nullptr), kOk);
    }

    const std::string root = dir / "root";
    ASSERT_EQ(test::Shell("mkdir -p '" + root + "/bin' '" + root + "/modules' && cp /bin/busybox '" + root + "/bin/'").exitCode,
              0);
    std::string load;
    // The modules are loaded in this order so each one's dependencies come first; a module that
    // CopyModule cannot find (built in) gets no insmod line.
    for (const char* m : {"virtio_ring", "virtio", "virtio_pci_legacy_dev", "virtio_pci_modern_dev", "virtio_pci",
                          "virtio_blk", "cdrom", "isofs"})
        if (CopyModule(version, m, root + "/modules")) load += std::string("/bin/busybox insmod /modules/") + m + ".ko\n";
    // Each disk is awaited for at most 300 tries of 0.1 s, that is 30 s. Every file and link is
    // printed as a "KG" line, and poweroff -f ends the emulator.
    std::string init = "#!/bin/busybox sh\n"
                       "/bin/busybox mkdir -p /proc /dev /mnt\n"
                       "/bin/busybox mount -t proc proc /proc\n"
                       "/bin/busybox mount -t devtmpfs dev /dev\n" +
                       load +
                       "for d in vda vdb; do\n"
                       "  i=0; while [ ! -e /dev/$d ] && [ $i -lt 300 ]; do /bin/busybox sleep 0.1; i=$((i+1)); done\n"
                       "  /bin/busybox mkdir -p /mnt/$d\n"
                       "  /bin/busybox mount -t iso9660 -o ro /dev/$d /mnt/$d && echo \"KG MOUNTED $d\"\n"
                       "  cd /mnt/$d\n"
                       "  /bin/busybox find . -type f | while IFS= read -r f; do\n"
                       "    echo \"KG $d F $f $(/bin/busybox md5sum \"$f\" | /bin/busybox cut -c1-32)\"; done\n"
                       "  /bin/busybox find . -type l | while IFS= read -r f; do\n"
                       "    echo \"KG $d L $f $(/bin/busybox readlink \"$f\")\"; done\n"
                       "  cd /\n"
                       "done\n"
                       "echo KG DONE\n"
                       "/bin/busybox poweroff -f\n";
    test::WriteFile(root + "/init", init);
    // The archive is written in the newc cpio format, the one the kernel's initramfs unpacker
    // reads.
    ASSERT_EQ(test::Shell("chmod +x '" + root + "/init' && cd '" + root +
                          "' && find . | cpio -o -H newc 2>/dev/null | gzip -1 > '" + (dir / "initrd.gz") + "'")
                  .exitCode,
              0);
    // The first -drive becomes vda (the image saved in place) and the second vdb (the new image).
    // With -no-reboot and panic=-1, a restart or a panic ends the emulator instead of looping.
    const std::vector<std::string> argv = {
        "qemu-system-x86_64", "-M", "pc", "-m", "256", "-display", "none", "-nic", "none", "-no-reboot", "-kernel",
        kernel, "-initrd", dir / "initrd.gz", "-append", "console=ttyS0 loglevel=4 panic=-1 rdinit=/init",
        "-serial", "file:" + (dir / "console.log"), "-drive", "file=" + inPlace + ",if=virtio,format=raw,readonly=on",
        "-drive", "file=" + asNew + ",if=virtio,format=raw,readonly=on"};
    test::RunResult qemu = test::Run(argv, "", 500);
    std::string console = test::ReadFile(dir / "console.log");
    // A guest that never reached its init (the emulator restarted it before) is started once more.
    if (qemu.exitCode == 0 && console.find("KG ") == std::string::npos) {
        qemu = test::Run(argv, "", 500);
        console += "\n---- second start ----\n" + test::ReadFile(dir / "console.log");
    }
    ASSERT_EQ(qemu.exitCode, 0) << qemu.output << console;
    ASSERT_NE(console.find("KG DONE"), std::string::npos) << qemu.output << console;

    std::map<std::string, std::string> seen;  // "vda F ./big.txt" -> md5, "vdb L ./sub/link" -> target
    std::istringstream lines(console);
    std::string line;
    while (std::getline(lines, line)) {
        // Serial console lines can end in a carriage return, which would otherwise become part of
        // the digest.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Searching rather than matching at the start of the line tolerates kernel messages
        // printed in front. The value is split off at the last space, so "KG vda F ./big.txt
        // <md5>" gives the key "vda F ./big.txt".
        const size_t at = line.find("KG vd");
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + 3);
        const size_t last = rest.rfind(' ');
        seen[rest.substr(0, last)] = rest.substr(last + 1);
    }
    // Only files and links are listed, so the empty "added" folder produces no entry.
    const std::map<std::string, std::string> want = {
        {"F ./big.txt", Md5(src + "/big.txt")},     {"F ./sub/small.txt", Md5(src + "/sub/small.txt")},
        {"F ./zeros.bin", Md5(src + "/zeros.bin")}, {"F ./noise.bin", Md5(src + "/noise.bin")},
        {"L ./sub/link", "../big.txt"},
    };
    // A missing line reads as an empty string through operator[] and fails the comparison.
    for (const char* disk : {"vda", "vdb"}) {
        EXPECT_NE(console.find(std::string("KG MOUNTED ") + disk), std::string::npos) << console;
        for (const auto& [entry, value] : want)
            EXPECT_EQ(seen[std::string(disk) + " " + entry], value) << disk << " " << entry << "\n" << console;
    }
}

}  // namespace
}  // namespace quarn
