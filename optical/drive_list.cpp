/*
 * Builds the optical drive list shown to the user. It initializes and rescans the device layer,
 * splits each registered device's identification into vendor and product, and judges access from
 * the mount table and from trial opens. Drive kind and medium are queried only for drives judged
 * usable. Afterwards it adds the sr nodes the layer did not register, each with a reason. The
 * mount table is read once per listing from a replaceable path, and FindMountPoint and
 * ClassifyDriveAccess take its text as a parameter, with a mount taking precedence over any open
 * error.
 */
#include "optical/drive_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "optical/cdc.h"
#include "platform/fs.h"

namespace quarn {

namespace {

std::string& MountTablePath() {
    // Replaceable through SetMountTablePath; read once per ListOpticalDrives call.
    static std::string path = "/proc/self/mountinfo";
    return path;
}

// Mount tables write space, tab, newline and backslash as three-digit octal escapes.
std::string DecodeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The first digit is limited to 0-3 so the value fits in a byte; "\040" gives 4*8+0 = 32,
        // a space. A backslash not followed by three such digits is copied as is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* d = &field[i + 1];
            if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
                out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::string Trim(const std::string& text) {
    // Only spaces are trimmed; an all-space text becomes empty.
    size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(' ');
    return text.substr(b, e - b + 1);
}

// Device number of a node; 0 when it is not a block or character device.
uint64_t DeviceNumber(const std::string& path) {
    struct stat st {};
    // A failed stat or a node that is not a device both give 0, which FindMountPoint treats as
    // "compare by path only".
    if (stat(path.c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) return 0;
    return st.st_rdev;
}

// errno of opening the node as the device layer does (read and write, else read only); when that
// works, of an exclusive open of a block node, which the kernel refuses (EBUSY) while the disc is
// mounted or another program (a burning tool) holds the drive exclusively. 0 when usable.
int OpenError(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    // The descriptor is closed at once; this open only tests access.
    close(fd);
    struct stat st {};
    // Character nodes (and failed stats) skip the exclusive test and count as usable.
    if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
    // Only EBUSY is reported from the exclusive open; any other failure here counts as usable.
    if (fd < 0) return errno == EBUSY ? EBUSY : 0;
    close(fd);
    return 0;
}

bool IsDvdWriteProfile(uint16_t p) {
    return (p >= 0x11 && p <= 0x16) || p == 0x1A || p == 0x1B || p == 0x2A || p == 0x2B;
}

DriveKind KindOf(CDC_HANDLE1* device) {
    CDC_CAPABILITIES caps;
    std::vector<CDC_WRITE_SPEED_DESC> speeds;
    bool haveCaps = cdcGetCapabilitiesAndSpeeds(device, caps, speeds);
    std::vector<CDC_DEVICE_PROFILE> profiles;
    uint16_t current = 0;
    bool haveProfiles = cdcGetConfiguration(device, profiles, current);
    // Unknown only when both the capabilities page and the profile list fail.
    if (!haveCaps && !haveProfiles) return DriveKind::Unknown;
    // Either source may show DVD writing; this test comes first, so a DVD writer is never reported
    // as a CD writer.
    bool dvdWriter = (haveCaps && (caps.writeDvdR || caps.writeDvdRam)) ||
                     std::any_of(profiles.begin(), profiles.end(),
                                 [](const CDC_DEVICE_PROFILE& p) { return IsDvdWriteProfile(p.profile); });
    if (dvdWriter) return DriveKind::DvdWriter;
    // The CD write flags come from the capabilities page when it was read, and from the profile
    // list only otherwise; CD-RW is checked before CD-R.
    bool cdrw = haveCaps ? caps.writeCdrw != 0
                         : std::any_of(profiles.begin(), profiles.end(),
                                       [](const CDC_DEVICE_PROFILE& p) { return p.profile == kProfileCdRw; });
    bool cdr = haveCaps ? caps.writeCdr != 0
                        : std::any_of(profiles.begin(), profiles.end(),
                                      [](const CDC_DEVICE_PROFILE& p) { return p.profile == kProfileCdR; });
    if (cdrw) return DriveKind::CdRwWriter;
    if (cdr) return DriveKind::CdRWriter;
    return DriveKind::Reader;
}

std::string ProfileName(uint16_t profile) {
    switch (profile) {
    case 0x08: return "CD-ROM";
    case 0x09: return "CD-R";
    case 0x0A: return "CD-RW";
    case 0x10: return "DVD-ROM";
    case 0x11: return "DVD-R";
    case 0x12: return "DVD-RAM";
    case 0x13:
    case 0x14: return "DVD-RW";
    case 0x1A: return "DVD+RW";
    case 0x1B: return "DVD+R";
    case 0x2B: return "DVD+R DL";
    case 0x40: return "BD-ROM";
    case 0x41: return "BD-R";
    case 0x43: return "BD-RE";
    default: break;
    }
    char text[32];
    // An unlisted profile is shown in hex, e.g. 0x0050 gives "disc (profile 0050h)".
    std::snprintf(text, sizeof text, "disc (profile %04Xh)", profile);
    return text;
}

std::string MountedReason(const std::string& path, const std::string& where) {
    return "a disc in " + path + " is mounted at " + where + "; unmount it first (umount '" + where + "')";
}

}  // namespace

const char* DriveKindText(DriveKind kind) {
    switch (kind) {
    case DriveKind::Reader: return "reader";
    case DriveKind::CdRWriter: return "CD-R writer";
    case DriveKind::CdRwWriter: return "CD-RW writer";
    case DriveKind::DvdWriter: return "DVD writer";
    default: return "unknown";
    }
}

void SetMountTablePath(const std::string& path) { MountTablePath() = path; }

std::string FindMountPoint(const std::string& mountInfo, const std::string& path, uint64_t rdev) {
    std::istringstream lines(mountInfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::vector<std::string> fields;
        // Fields are split on whitespace, which is why names with spaces arrive octal-escaped.
        for (std::string f; in >> f;) fields.push_back(f);
        // id parent major:minor root mount-point options [optional...] - type source super-options
        auto dash = std::find(fields.begin(), fields.end(), "-");
        // The line needs at least 6 fields before the "-" separator and the type and source after
        // it; malformed lines are skipped.
        if (dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3) continue;
        bool same = false;
        if (rdev != 0) {
            unsigned long major = 0, minor = 0;
            // The major:minor field is compared first when a device number is known; the decoded
            // source path is the fallback.
            if (std::sscanf(fields[2].c_str(), "%lu:%lu", &major, &minor) == 2)
                same = makedev(major, minor) == rdev;
        }
        if (!same && DecodeMountField(*(dash + 2)) == path) same = true;
        // The first matching line wins. For "36 25 11:0 / /mnt/cd ro - iso9660 /dev/sr0 ro" and
        // the device number makedev(11,0), the result is "/mnt/cd".
        if (same) return DecodeMountField(fields[4]);
    }
    return "";
}

DriveAccessVerdict ClassifyDriveAccess(const std::string& path, uint64_t rdev, int openError,
                                       const std::string& mountInfo) {
    DriveAccessVerdict v;
    v.mountPoint = FindMountPoint(mountInfo, path, rdev);
    // A mount is checked before the open error, since a mounted disc may also make the exclusive
    // open fail.
    if (!v.mountPoint.empty()) {
        v.access = DriveAccess::Mounted;
        v.reason = MountedReason(path, v.mountPoint);
        return v;
    }
    switch (openError) {
    // An open error of 0 keeps the default-constructed verdict.
    case 0: return v;
    case EACCES:
    case EPERM:
        v.access = DriveAccess::NoPermission;
        v.reason = "no permission to open " + path +
                   "; add yourself to the cdrom group (sudo usermod -aG cdrom $USER) and log in again";
        return v;
    case EBUSY:
        v.access = DriveAccess::Busy;
        v.reason = path + " is held by another program; close that program first (fuser -v " + path +
                   " shows which one)";
        return v;
    default:
        v.access = DriveAccess::Unreachable;
        v.reason = path + " cannot be opened (" + std::string(std::strerror(openError)) + ")";
        return v;
    }
}

std::string DescribeMedium(CDC_HANDLE1* device) {
    int ready = 0;
    // A failed TEST UNIT READY counts the same as not ready.
    if (!cdcTestUnitReady(device, ready) || ready != 1) return "no disc";
    std::vector<CDC_DEVICE_PROFILE> profiles;
    uint16_t current = 0;
    // A current profile of 0 counts as no profile.
    bool haveProfile = cdcGetConfiguration(device, profiles, current) && current != 0;
    CDC_DISC_INFO info;
    bool haveInfo = cdcReadDiscInfo(device, info);
    // Without a profile, the name falls back to "rewritable disc" when disc information marks the
    // disc erasable.
    std::string name = haveProfile ? ProfileName(current) : (haveInfo && info.erasable ? "rewritable disc" : "disc");
    // DVD+RW reports its state through the background format status instead of the disc status.
    if (haveProfile && current == kProfileDvdPlusRw)
        return name + (haveInfo && info.bgFormatStatus != 0 ? ", formatted" : ", unformatted");
    // Read-only profiles, and the case with no disc information, get only the name; a CD-R with
    // disc status 1 becomes "CD-R, written, appendable".
    if (!haveInfo || (haveProfile && (current == kProfileCdRom || current == 0x10 || current == 0x40)))
        return name;
    switch (info.discStatus) {
    case 0: return name + ", blank";
    case 1: return name + ", written, appendable";
    case 2: return name + ", written, closed";
    default: return name;
    }
}

std::vector<DriveEntry> ListOpticalDrives() {
    if (!cdcIsInitialized()) cdcInitialize();
    // The rescan runs even when already initialized, so newly attached drives appear.
    cdcRescanDriveLetters();
    std::vector<CDC_CDROM_INFO> devices;
    cdcGetDeviceList(devices);
    // /proc files report no size: read to the end.
    std::ifstream table(MountTablePath());
    // An unopenable table leaves the text empty, and then no drive is found mounted.
    std::string mountInfo((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());

    std::vector<DriveEntry> list;
    for (const auto& d : devices) {
        DriveEntry e;
        e.path = d.path;
        e.emulated = d.handle && d.handle->access == CDC_ACCESS_EMULATED;
        // The text is taken up to its first zero, within the 64-byte field.
        std::string ident(d.identification, strnlen(d.identification, sizeof d.identification));
        // Entries the layer listed without a descriptor, or under the fallback text, count as not
        // inquired and are not split.
        bool inquired = d.handle && (e.emulated || d.handle->device >= 0) && ident != "Unknown CD-ROM Driver";
        // The first 8 characters are the vendor and the next 16 the product; substr clips a
        // shorter text.
        if (inquired && ident.size() >= 8) {
            e.vendor = Trim(ident.substr(0, 8));
            e.product = Trim(ident.substr(8, 16));
            e.name = Trim(e.vendor + " " + e.product);
        } else {
            e.name = ident;
        }
        if (!e.emulated) {
            // The layer lists a node it may not open (fd -1) under a text that names the problem.
            int error = d.handle && d.handle->device >= 0 ? OpenError(d.path) : EACCES;
            e.verdict = ClassifyDriveAccess(d.path, DeviceNumber(d.path), error, mountInfo);
            if (!inquired) {
                e.vendor.clear();
                e.product.clear();
                // A permission problem gets an empty name, since the verdict's reason explains it.
                e.name = e.verdict.access == DriveAccess::NoPermission ? "" : ident;
            }
        }
        e.usable = e.verdict.access == DriveAccess::Usable;
        e.maxTransfer = d.maxTransfer;
        // Only usable drives receive the handle and get their kind and medium queried.
        if (e.usable) {
            e.handle = d.handle;
            e.kind = KindOf(d.handle);
            e.medium = DescribeMedium(d.handle);
        }
        list.push_back(std::move(e));
    }

    // The /dev/sr* nodes the layer did not take: unopenable ones and second drives of a model.
    const std::string& dir = cdcDeviceDirectory();
    std::vector<DirEntry> entries;
    std::vector<std::pair<long, std::string>> nodes;
    if (ListDirectory(dir, entries, false)) {
        for (const auto& en : entries) {
            const std::string& n = en.name;
            // The same sr-plus-digits filter as the layer's scan.
            if (n.size() <= 2 || n.compare(0, 2, "sr") != 0 ||
                !std::all_of(n.begin() + 2, n.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            nodes.emplace_back(std::strtol(n.c_str() + 2, nullptr, 10), n);
        }
    }
    std::sort(nodes.begin(), nodes.end());
    for (const auto& node : nodes) {
        std::string path = JoinPath(dir, node.second);
        // Paths already listed are skipped, leaving the sr nodes the layer did not register.
        if (std::any_of(list.begin(), list.end(), [&](const DriveEntry& e) { return e.path == path; })) continue;
        DriveEntry e;
        e.path = path;
        int error = OpenError(path);
        e.verdict = ClassifyDriveAccess(path, DeviceNumber(path), error, mountInfo);
        // A node that opens fine but was not registered is labeled a second drive of a model,
        // because the layer rejects entries whose identification is already listed.
        if (e.verdict.access == DriveAccess::Usable) {
            e.verdict.access = DriveAccess::SameModel;
            e.verdict.reason = path + " is a second drive of a model already listed; only the first one is used";
        }
        list.push_back(std::move(e));
    }
    return list;
}

}  // namespace quarn
