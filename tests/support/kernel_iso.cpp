/*
 * Boots the installed Linux kernel under QEMU with a busybox initramfs built at test time,
 * attaches each image as an IDE CD-ROM, and collects what the guest's isofs driver lists.
 * ListWithKernel finds the kernel with FindKernel, copies the needed modules with CopyModules, and
 * writes an /init that loads them, mounts each disc twice and prints "KL" lines through
 * kListFunction. That tree is packed with cpio and gzip, QEMU writes the serial console to a log,
 * and ParseListing splits the log per image and view. LocalListing runs the same shell function on
 * the host, so guest and host listings compare key for key.
 */
#include "support/kernel_iso.h"

#include "platform/fs.h"
#include "support/test_util.h"

#include <sstream>

namespace quarn::test {

namespace {

// The newest kernel under /boot that has its modules installed.
bool FindKernel(std::string& image, std::string& version) {
    std::vector<DirEntry> entries;
    if (!ListDirectory("/boot", entries)) return false;
    for (const auto& e : entries) {
        // Only "vmlinuz-" files count; their version text (after the 8 prefix characters) must
        // have a module folder, and among these the largest by plain string comparison wins.
        if (e.name.rfind("vmlinuz-", 0) != 0) continue;
        const std::string v = e.name.substr(8);
        if (IsDirectory("/lib/modules/" + v) && (image.empty() || v > version)) {
            image = "/boot/" + e.name;
            version = v;
        }
    }
    return !image.empty();
}

// Copies the named modules (uncompressed) into `dir` in the order given; a module built into the
// kernel has no file and is left out. Returns the names copied.
std::vector<std::string> CopyModules(const std::string& version, const std::vector<std::string>& names,
                                     const std::string& dir, std::string& error) {
    // modules.dep lines start with a module path before ':'; the whole file is rescanned for each
    // name so copies follow the requested order.
    const std::string deps = ReadFile("/lib/modules/" + version + "/modules.dep");
    std::vector<std::string> copied;
    for (const auto& name : names) {
        std::istringstream lines(deps);
        std::string line;
        while (std::getline(lines, line)) {
            const std::string path = line.substr(0, line.find(':'));
            const std::string base = BaseName(path);
            // The stem is the file name before ".ko", with dashes turned into underscores to match
            // the underscore names asked for.
            std::string stem = base.substr(0, base.find(".ko"));
            for (char& c : stem)
                if (c == '-') c = '_';
            if (stem != name) continue;
            const std::string from = "/lib/modules/" + version + "/" + path, to = dir + "/" + name + ".ko";
            std::string command = "cp '" + from + "' '" + to + "'";
            // ".xz" and ".zst" modules are decompressed into the target; anything else is copied
            // as is.
            if (base.size() > 3 && base.substr(base.size() - 3) == ".xz") command = "xz -dc '" + from + "' > '" + to + "'";
            if (base.size() > 4 && base.substr(base.size() - 4) == ".zst")
                command = "zstd -qdc '" + from + "' > '" + to + "'";
            const RunResult r = Shell(command);
            // A failed command is added to error but the name is still listed as copied; only the
            // first matching line is used.
            if (r.exitCode != 0) error += command + ": " + r.output;
            copied.push_back(name);
            break;
        }
    }
    return copied;
}

// A shell function (busybox sh and bash alike): "KL <tag> D ./path" for folders,
// "KL <tag> F <md5> ./path" for everything else, below folder $1.
const char kListFunction[] =
    "list() { ( cd \"$1\" && find . | sort | while IFS= read -r p; do "
    "if [ -d \"$p\" ]; then echo \"KL $2 D $p\"; "
    "else echo \"KL $2 F $(md5sum < \"$p\" | cut -c1-32) $p\"; fi; done ); }\n";

// The "KL" lines of `text` with tag `tag`.
std::map<std::string, std::string> ParseListing(const std::string& text, const std::string& tag) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    const std::string head = "KL " + tag + " ";
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t at = line.find(head);
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + head.size());
        std::string value = "<dir>";
        // A file line is "F " plus 32 hex digits plus a space, 35 characters before the path, e.g.
        // "F <md5> ./a.txt" gives "/a.txt" -> <md5>; find rather than a prefix test tolerates
        // other console text before "KL".
        if (rest.rfind("F ", 0) == 0 && rest.size() > 35) {
            value = rest.substr(2, 32);
            rest = rest.substr(35);
        } else if (rest.rfind("D ", 0) == 0) {
            rest = rest.substr(2);
        } else {
            continue;
        }
        // "." is the mount point itself; "./x" becomes "/x".
        if (rest == ".") continue;
        if (rest.rfind("./", 0) == 0) rest = rest.substr(1);
        out[rest] = value;
    }
    return out;
}

}  // namespace

std::map<std::string, std::string> LocalListing(const std::string& folder) {
    // The folder is passed as $0 of bash -c, which the script hands to list as its first argument,
    // with tag "L".
    const RunResult r = Run({"bash", "-c", std::string(kListFunction) + "list \"$0\" L", folder});
    return ParseListing(r.output, "L");
}

KernelIsoListing ListWithKernel(const std::vector<std::string>& images, const TempDir& work) {
    KernelIsoListing result;
    std::string kernel, version;
    // skipped is set only here; every later failure leaves skipped and ran false and explains
    // itself in why.
    if (!FindKernel(kernel, version)) {
        result.skipped = true;
        result.why = "no Linux kernel with modules is installed (package linux-image-amd64)";
        return result;
    }
    const std::string root = work / "kernel-root";
    if (Shell("mkdir -p '" + root + "/bin' '" + root + "/modules' && cp /bin/busybox '" + root + "/bin/busybox'").exitCode != 0) {
        result.why = "busybox (package busybox-static) is missing";
        return result;
    }
    std::string error;
    const std::vector<std::string> modules = CopyModules(
        version, {"scsi_common", "scsi_mod", "cdrom", "sr_mod", "libata", "ata_piix", "isofs", "nls_utf8"},
        root + "/modules", error);
    if (!error.empty()) {
        result.why = error;
        return result;
    }
    std::string init = "#!/bin/busybox sh\n"
                       "/bin/busybox --install -s /bin\n"
                       "export PATH=/bin\n"
                       "mkdir -p /proc /sys /dev /m\n"
                       "mount -t proc proc /proc\n"
                       "mount -t sysfs sys /sys\n"
                       "mount -t devtmpfs dev /dev\n";
    // Modules are loaded in the order requested, so each one's dependencies come before it in the
    // list.
    for (const auto& m : modules) init += "insmod /modules/" + m + ".ko\n";
    init += kListFunction;
    // Waits up to 300 × 0.1 s = 30 s for the last drive to appear, e.g. /dev/sr1 for two images.
    const std::string last = std::to_string(images.size() - 1);
    init += "i=0\n"
            "while [ ! -e /dev/sr" + last + " ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n";
    for (size_t d = 0; d < images.size(); ++d) {
        const std::string n = std::to_string(d);
        // The first mount uses the defaults and is tagged R<n>; the second uses norock with utf8
        // names and is tagged J<n>; a disc that fails to mount prints no lines for that view.
        init += "mount -t iso9660 -o ro /dev/sr" + n + " /m && { list /m R" + n + "; umount /m; }\n";
        init += "mount -t iso9660 -o ro,norock,iocharset=utf8 /dev/sr" + n + " /m && { list /m J" + n + "; umount /m; }\n";
    }
    // "KL END" marks that the script finished; poweroff -f then stops the guest.
    init += "echo KL END\n"
            "poweroff -f\n";
    WriteFile(root + "/init", init);
    // The initramfs is a newc cpio archive built from inside the root folder so stored paths are
    // relative.
    if (Shell("chmod +x '" + root + "/init' && cd '" + root + "' && find . | cpio -o -H newc 2>/dev/null | gzip -1 > '" +
              (work / "kernel-initrd.gz") + "'")
            .exitCode != 0) {
        result.why = "cpio or gzip failed";
        return result;
    }
    // panic=-1 makes a panicking guest restart at once, which -no-reboot turns into QEMU exiting
    // instead of hanging.
    std::vector<std::string> argv = {"qemu-system-x86_64", "-M", "pc", "-m", "256", "-display", "none", "-nic", "none",
                                     "-no-reboot", "-kernel", kernel, "-initrd", work / "kernel-initrd.gz", "-append",
                                     "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init", "-serial",
                                     "file:" + (work / "kernel-console.log")};
    // IDE drives in order: the guest numbers them sr0, sr1, ...
    for (size_t d = 0; d < images.size(); ++d) {
        argv.push_back("-drive");
        argv.push_back("file=" + images[d] + ",media=cdrom,format=raw,readonly=on,if=ide,index=" + std::to_string(d));
    }
    const RunResult qemu = Run(argv, "", 400);
    const std::string console = ReadFile(work / "kernel-console.log");
    // On success why holds the guest console, useful when a listing is wrong.
    result.why = console;
    if (qemu.exitCode != 0) {
        result.why = "qemu: " + qemu.output + "\n" + console;
        return result;
    }
    // ran needs the end marker; listings are still parsed without it and may be partial.
    result.ran = console.find("KL END") != std::string::npos;
    for (size_t d = 0; d < images.size(); ++d) {
        result.rockRidge.push_back(ParseListing(console, "R" + std::to_string(d)));
        result.joliet.push_back(ParseListing(console, "J" + std::to_string(d)));
    }
    return result;
}

}  // namespace quarn::test
