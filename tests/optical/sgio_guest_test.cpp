// The SG_IO path against a real Linux kernel: a small guest (Debian's kernel, an initramfs with
// busybox and a statically linked test program) boots in QEMU with a CD image in its ATAPI drive
// and a floppy image in its floppy drive. The program enumerates the drives, sends INQUIRY,
// TEST UNIT READY, READ TOC, READ DISC INFORMATION and MODE SENSE 2Ah to /dev/sr0 (and INQUIRY
// to its SCSI generic node /dev/sg0), reads the disc and its boot image with the disc reader,
// copies /dev/fd0 with the floppy reader, and sends the files back over a serial line; the host
// compares them with the originals. The console tool qdisc, also linked statically, lists the
// guest's drives and reads the disc; the host compares its list and the checksum of its image.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "optical_test_util.h"
#include "platform/fs.h"

namespace quarn {
namespace {

using test::MustRun;

// The newest kernel under /boot that has its modules installed.
bool FindKernel(std::string& image, std::string& version) {
    std::vector<DirEntry> entries;
    if (!ListDirectory("/boot", entries)) return false;
    for (const auto& e : entries) {
        if (e.name.rfind("vmlinuz-", 0) != 0) continue;
        std::string v = e.name.substr(8);
        if (IsDirectory("/lib/modules/" + v)) {
            image = "/boot/" + e.name;
            version = v;
        }
    }
    return !image.empty();
}

// Copies the named modules (uncompressed) into `dir`; a module the kernel has built in has no
// file and is left out. Returns the names copied, in load order.
std::vector<std::string> CopyModules(const std::string& version, const std::vector<std::string>& names,
                                     const std::string& dir) {
    std::string deps = test::ReadFile("/lib/modules/" + version + "/modules.dep");
    std::vector<std::string> copied;
    for (const auto& name : names) {
        std::istringstream lines(deps);
        std::string line;
        while (std::getline(lines, line)) {
            std::string path = line.substr(0, line.find(':'));
            std::string base = BaseName(path);
            std::string stem = base.substr(0, base.find(".ko"));
            for (char& c : stem)
                if (c == '-') c = '_';
            if (stem != name) continue;
            std::string from = "/lib/modules/" + version + "/" + path;
            std::string to = dir + "/" + name + ".ko";
            std::string command;
            if (base.size() > 3 && base.substr(base.size() - 3) == ".xz")
                command = "xz -dc '" + from + "' > '" + to + "'";
            else if (base.size() > 4 && base.substr(base.size() - 4) == ".zst")
                command = "zstd -qdc '" + from + "' > '" + to + "'";
            else
                command = "cp '" + from + "' '" + to + "'";
            MustRun(command);
            copied.push_back(name);
            break;
        }
    }
    return copied;
}

// "FILE <name> <size>\n<bytes>" records of the guest's serial line.
std::map<std::string, std::string> SplitFiles(const std::string& data) {
    std::map<std::string, std::string> files;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) break;
        std::istringstream header(data.substr(pos, nl - pos));
        std::string tag, name;
        size_t size = 0;
        if (!(header >> tag >> name >> size) || tag != "FILE" || nl + 1 + size > data.size()) break;
        files[name] = data.substr(nl + 1, size);
        pos = nl + 1 + size;
    }
    return files;
}

TEST(SgIoGuest, DriveCommandsAndReadersAgainstTheKernelsDrivers) {
    std::string kernel, version;
    if (!FindKernel(kernel, version))
        GTEST_SKIP() << "No Linux kernel with modules is installed (package linux-image-amd64), so the SG_IO "
                        "path cannot be tried in a guest.";
    test::TempDir dir;
    const std::string root = dir / "root";
    MustRun("mkdir -p '" + root + "/bin' '" + root + "/modules' && cp /bin/busybox '" + root + "/bin/busybox'");
    std::vector<std::string> modules = CopyModules(
        version, {"scsi_common", "scsi_mod", "cdrom", "sr_mod", "sg", "libata", "ata_piix", "floppy"}, root + "/modules");

    // The test program, linked statically and without sanitizers.
    const std::string src = QUARN_SOURCE_DIR;
    std::string sources = src + "/tests/optical/guest/sg_guest.cpp";
    for (const char* f : {"optical/cdc_layer.cpp", "optical/cdc_commands.cpp", "optical/cdc_parse.cpp",
                          "optical/emulated_drive.cpp", "optical/cd_read_worker.cpp", "diskimage/floppy_reader.cpp",
                          "platform/file_replace.cpp", "platform/fs.cpp", "platform/local_file.cpp", "platform/text.cpp",
                          "platform/time_util.cpp"})
        sources += " " + src + "/" + f;
    MustRun("g++ -static -O1 -std=c++20 -I" + src + " -o '" + root + "/sg_guest' " + sources);
    // qdisc: the sources it needs compiled into one archive, so that only what it calls is
    // linked (the engine's containers and status texts, the platform, the optical layer).
    const std::string objects = dir / "objects";
    std::string qdiscSources = src + "/console/qiso/console_io.cpp " + src + "/platform/*.cpp " + src + "/optical/*.cpp";
    for (const char* f : {"bin_file", "cif_file", "container", "iso_file", "raw_sector", "status"})
        qdiscSources += " " + src + "/engine/" + f + ".cpp";
    MustRun("mkdir -p '" + objects + "' && cd '" + objects + "' && ls " + qdiscSources +
            " | xargs -P2 -n4 g++ -c -O1 -std=c++20 -I" + src + " && ar rcs libq.a *.o");
    MustRun("g++ -static -O1 -std=c++20 -I" + src + " -o '" + root + "/qdisc' " + src +
            "/console/qdisc/main.cpp '" + objects + "/libq.a'");

    std::string init = "#!/bin/busybox sh\n"
                       "/bin/busybox mkdir -p /proc /sys /dev /tmp\n"
                       "/bin/busybox mount -t proc proc /proc\n"
                       "/bin/busybox mount -t sysfs sys /sys\n"
                       "/bin/busybox mount -t devtmpfs dev /dev\n";
    for (const auto& m : modules) init += "/bin/busybox insmod /modules/" + m + ".ko\n";
    init += "i=0\n"
            "while [ ! -e /dev/sr0 ] && [ $i -lt 300 ]; do /bin/busybox sleep 0.1; i=$((i+1)); done\n"
            "/qdisc list 2>&1 | while IFS= read -r l; do echo \"QD LIST $l\"; done\n"
            "/qdisc read /dev/sr0 /tmp/q.iso >/dev/null 2>&1; echo \"QD READ $?\"\n"
            "echo \"QD MD5 $(/bin/busybox md5sum /tmp/q.iso)\"\n"
            "/sg_guest /dev/ttyS1\n"
            "/bin/busybox poweroff -f\n";
    test::WriteFile(root + "/init", init);
    MustRun("chmod +x '" + root + "/init' && cd '" + root + "' && find . | cpio -o -H newc 2>/dev/null | gzip -1 > '" +
            (dir / "initrd.gz") + "'");

    // A bootable disc and a FAT floppy, both made by independent tools.
    MustRun("mkdir -p '" + (dir / "tree") + "' && echo hello > '" + (dir / "tree/a.txt") + "'");
    test::WritePatternFile(dir / "tree/data.bin", 300000, 11);
    test::WritePatternFile(dir / "tree/boot.bin", 2048, 12);
    MustRun("xorriso -as mkisofs -quiet -R -b boot.bin -no-emul-boot -boot-load-size 4 -o '" + (dir / "disc.iso") +
            "' '" + (dir / "tree") + "'");
    MustRun("mkfs.fat -C '" + (dir / "floppy.img") + "' 1440 >/dev/null && mcopy -i '" + (dir / "floppy.img") +
            "' '" + (dir / "tree/a.txt") + "' ::A.TXT");

    test::RunResult qemu = test::Run(
        {"qemu-system-x86_64", "-M", "pc", "-m", "256", "-display", "none", "-nic", "none", "-no-reboot", "-kernel", kernel, "-initrd",
         dir / "initrd.gz", "-append", "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init", "-serial",
         "file:" + (dir / "console.log"), "-serial", "file:" + (dir / "serial.bin"), "-drive",
         "file=" + (dir / "disc.iso") + ",media=cdrom,format=raw,readonly=on", "-drive",
         "file=" + (dir / "floppy.img") + ",if=floppy,format=raw"},
        "", 400);
    std::string console = test::ReadFile(dir / "console.log");
    ASSERT_EQ(qemu.exitCode, 0) << qemu.output << console;

    std::map<std::string, std::string> results;
    std::string qdiscList, qdiscRead, qdiscMd5;
    std::istringstream lines(console);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (size_t q = line.find("QD "); q != std::string::npos) {
            std::string rest = line.substr(q + 3);
            if (rest.rfind("LIST ", 0) == 0) qdiscList += rest.substr(5) + "\n";
            if (rest.rfind("READ ", 0) == 0) qdiscRead = rest.substr(5);
            if (rest.rfind("MD5 ", 0) == 0) qdiscMd5 = rest.substr(4, 32);
            continue;
        }
        size_t at = line.find("QG ");
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + 3);
        if (!rest.empty() && rest.back() == '\r') rest.pop_back();
        std::string key = rest.substr(0, rest.find(' '));
        if (key == "DEV" || key == "TRACK") key = rest;
        results.emplace(key, rest);
    }
    ASSERT_TRUE(results.count("DONE")) << console;

    std::string disc = test::ReadFile(dir / "disc.iso");
    size_t sectors = disc.size() / 2048;
    EXPECT_TRUE(results.count("DEV /dev/sr0|QEMU    QEMU DVD-ROM    |65536")) << console;
    EXPECT_EQ(results["INQUIRY"], "INQUIRY 1 5 QEMU    QEMU DVD-ROM    ");
    EXPECT_EQ(results["SG"], "SG 1 5 QEMU    QEMU DVD-ROM    ");
    EXPECT_EQ(results["TUR"], "TUR 1 1");
    EXPECT_EQ(results["TOC"], "TOC 1 1 1 1 " + std::to_string(sectors));
    EXPECT_TRUE(results.count("TRACK 1 4 0 0 2 0")) << console;   // data track at 00:02:00
    EXPECT_EQ(results["DISCINFO"], "DISCINFO 1 2 3 0 1 1");        // complete, not erasable
    EXPECT_EQ(results["CAPS"].substr(0, 11), "CAPS 1 1 1 ") << results["CAPS"];
    EXPECT_EQ(results["READ"], "READ 0");
    EXPECT_EQ(results["BOOT"], "BOOT 0");
    EXPECT_EQ(results["FLOPPY"], "FLOPPY 0");

    // qdisc: the drive with its kind and disc, and an image equal to the disc.
    EXPECT_NE(qdiscList.find("0: /dev/sr0  QEMU QEMU DVD-ROM\n   kind: reader, medium: "), std::string::npos) << qdiscList;
    EXPECT_EQ(qdiscList.find("no disc"), std::string::npos) << qdiscList;
    // QEMU's second (empty) drive of the same model is named, not dropped.
    EXPECT_NE(qdiscList.find("1: /dev/sr1\n   not usable: /dev/sr1 is a second drive of a model already listed"),
              std::string::npos)
        << qdiscList;
    EXPECT_EQ(qdiscRead, "0") << console;
    test::RunResult md5 = test::Run({"md5sum", dir / "disc.iso"});
    EXPECT_EQ(qdiscMd5, md5.output.substr(0, 32)) << console;

    std::map<std::string, std::string> files = SplitFiles(test::ReadFile(dir / "serial.bin"));
    ASSERT_EQ(files.count("disc.iso"), 1u);
    EXPECT_EQ(files["disc.iso"].size(), disc.size());
    EXPECT_TRUE(files["disc.iso"] == disc) << "the image read through SG_IO differs from the disc";
    EXPECT_TRUE(files["boot.bif"] == test::ReadFile(dir / "tree/boot.bin"));
    EXPECT_TRUE(files["floppy.bif"] == test::ReadFile(dir / "floppy.img"));
}

}  // namespace
}  // namespace quarn
