// The device list, drive discovery on Linux and request execution (SG_IO or the emulated drive).
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "optical/cdc.h"
#include "optical/emulated_drive.h"
#include "platform/fs.h"
#include "platform/local_file.h"

namespace quarn {

namespace {

// Keeps one process-wide registry of optical devices: a list of entries that is copied out to
// callers, and the owned handles those entries point to. The list is filled by rescans of the
// device directory and by an optional emulated drive named in an environment variable.
// Initialization clears any earlier state, adds the emulated drive, then scans sr block nodes
// before sg generic nodes. A node already listed is skipped, and a new entry whose identification
// matches an existing one is rejected. Each request goes to its handle's access path: SG_IO for
// pass-through descriptors, or the target's Execute for the emulated drive.
struct LayerState {
    std::vector<CDC_CDROM_INFO> devices;
    std::vector<std::unique_ptr<CDC_HANDLE1>> handles;
    int initialized = 0;
    std::string deviceDir = "/dev";
};

// A function-local static, created on first use and shared by every function of the layer.
LayerState& State() {
    static LayerState state;
    return state;
}

// Compares at most 24 characters, the vendor and product width, folding only ASCII a-z to upper
// case; "abc" and "ABC" match, and anything after the 24th character is ignored.
bool SameIdentification(const char* a, const char* b) {
    for (int i = 0; i < 24; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
        // x equals y at this point, so both texts end here and are equal.
        if (x == 0) return true;
    }
    return true;
}

void SetIdentification(CDC_CDROM_INFO& entry, const std::string& text) {
    std::memset(entry.identification, 0, sizeof entry.identification);
    // At most 63 bytes are copied after zeroing, so the last byte stays zero and the text is
    // always terminated; longer text is cut off.
    std::memcpy(entry.identification, text.data(), std::min<size_t>(text.size(), 63));
}

// Node names "<prefix><digits>" of the device directory, in numeric order.
std::vector<std::string> NumberedNodes(const std::string& prefix) {
    std::vector<DirEntry> entries;
    std::vector<std::pair<long, std::string>> found;
    // An unreadable directory yields an empty list rather than an error.
    if (!ListDirectory(State().deviceDir, entries)) return {};
    for (const auto& e : entries) {
        const std::string& n = e.name;
        // The name must be strictly longer than the prefix, so a bare "sr" node is skipped.
        if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
        if (!std::all_of(n.begin() + static_cast<long>(prefix.size()), n.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Sorting by the parsed number puts "sr10" after "sr2", which plain string order would
        // not.
        found.emplace_back(std::strtol(n.c_str() + prefix.size(), nullptr, 10), n);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

int OpenDrive(const std::string& path, int& error) {
    // Falls back to read-only only for permission or read-only-filesystem errors; `error` receives
    // errno of the last attempt, or 0 when a descriptor was obtained.
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
    return fd;
}

// Probes one node. Returns false when it is not an optical drive (or cannot be reached for a
// reason other than permissions).
bool ProbeNode(const std::string& path, bool genericNode, CDC_CDROM_INFO& entry, int& fd) {
    int error = 0;
    fd = OpenDrive(path, error);
    // The entry is reset on every call and starts with a 64 KiB transfer limit.
    entry = {};
    entry.path = path;
    entry.maxTransfer = 0x10000;
    if (fd < 0) {
        // A node refused for permission is still listed, with fd -1 and a text naming the problem;
        // any other open failure drops the node.
        if (error != EACCES && error != EPERM) return false;
        SetIdentification(entry, path + ": no permission (join group cdrom)");
        return true;
    }
    // A temporary handle on the stack, used only for the INQUIRY and never registered.
    CDC_HANDLE1 probe;
    probe.access = CDC_ACCESS_PASSTHROUGH;
    probe.device = fd;
    char ident[64];
    uint8_t type = 0x1F;
    bool ok = cdcInquiry(&probe, ident, &type);
    // Generic nodes are kept only when INQUIRY succeeds and reports type 5; block nodes stay
    // listed even when INQUIRY fails, under a fallback text. The descriptor is closed here because
    // nothing else will own it.
    if (genericNode && (!ok || type != 5)) {
        close(fd);
        fd = -1;
        return false;
    }
    // The kernel may take less than 64 KiB in one request.
    std::string limit;
    // Only block nodes have this sysfs file. For example, 32 KiB gives 32768 bytes, below 65536,
    // so the limit becomes 32768; 3 KiB gives 3072 & ~2047 = 2048. Values under 2 are ignored so
    // the limit never reaches 0, and 64 or more leaves 64 KiB.
    if (!genericNode && ReadWholeFile("/sys/block/" + BaseName(path) + "/queue/max_sectors_kb", limit)) {
        long kb = std::atol(limit.c_str());
        if (kb >= 2 && kb * 1024 < static_cast<long>(entry.maxTransfer))
            entry.maxTransfer = static_cast<uint32_t>(kb * 1024) & ~2047u;
    }
    if (ok)
        std::memcpy(entry.identification, ident, sizeof ident);
    else
        SetIdentification(entry, "Unknown CD-ROM Driver");
    return true;
}

// A SCSI generic node whose device also has a block node is reached through that node.
bool GenericNodeHasBlockDevice(const std::string& name) {
    return IsDirectory("/sys/class/scsi_generic/" + name + "/device/block");
}

bool GenericNodeIsOptical(const std::string& name) {
    std::string type;
    // A missing type file counts as optical, leaving the decision to the INQUIRY in ProbeNode.
    if (!ReadWholeFile("/sys/class/scsi_generic/" + name + "/device/type", type)) return true;
    return std::atoi(type.c_str()) == 5;
}

bool ExecuteSgIo(int fd, CDC_SCSI_REQUEST& r) {
    // False means the request was not delivered; true means the device answered, and the status
    // field tells GOOD from an error. The CDB must be 1 to 16 bytes, the size of the request's cdb
    // array.
    if (fd < 0 || r.cdbLength == 0 || r.cdbLength > 16) return false;
    // Sense data is captured here, then copied into the caller's buffer, truncated to its length.
    uint8_t sense[32] = {};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmd_len = static_cast<unsigned char>(r.cdbLength);
    h.cmdp = r.cdb;
    h.mx_sb_len = sizeof sense;
    h.sbp = sense;
    // A zero length or a null buffer means no data phase, whatever the requested direction.
    if (r.dataLength == 0 || r.data == nullptr)
        h.dxfer_direction = SG_DXFER_NONE;
    else
        h.dxfer_direction = r.direction == 0 ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    if (h.dxfer_direction != SG_DXFER_NONE) {
        h.dxfer_len = r.dataLength;
        h.dxferp = r.data;
    }
    // A timeout of 0 selects kCdcTimeout. Seconds become milliseconds in 64 bits and are clamped
    // to 32 bits; 7200 s gives 7,200,000 ms.
    uint64_t ms = static_cast<uint64_t>(r.timeout ? r.timeout : kCdcTimeout) * 1000;
    h.timeout = static_cast<unsigned>(std::min<uint64_t>(ms, 0xFFFFFFFFu));
    int rc;
    // Retried while a signal interrupts the ioctl.
    do {
        rc = ioctl(fd, SG_IO, &h);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return false;
    // Transport errors (time-out, lost connection, aborted by the host) mean no completion.
    if (h.host_status != 0) return false;
    unsigned driver = h.driver_status & 0x0F;
    if (driver != 0 && driver != 0x08 /* DRIVER_SENSE */) return false;
    r.scsiStatus = h.status;
    // Any non-zero SCSI status, such as 2 for check condition, is reported as an error completion.
    r.status = h.status == 0 ? CDC_STATUS_COMPLETED : CDC_STATUS_ERROR;
    // resid is the byte count not moved. Clamping keeps the result between 0 and dxfer_len; for
    // example, 2048 requested with resid 48 gives 2000.
    int moved = static_cast<int>(h.dxfer_len) - h.resid;
    r.transferred = h.dxfer_direction == SG_DXFER_NONE ? 0 : static_cast<uint32_t>(std::clamp(moved, 0, static_cast<int>(h.dxfer_len)));
    if (r.sense && r.senseLength) {
        // The caller's buffer is zeroed first, so bytes the device did not write read as 0; the
        // copy is the smallest of the caller's length, the bytes written and 32.
        std::memset(r.sense, 0, r.senseLength);
        std::memcpy(r.sense, sense, std::min<size_t>({r.senseLength, h.sb_len_wr, sizeof sense}));
    }
    return true;
}

void AddConfiguredEmulatedDrive() {
    // An unset or empty variable adds nothing; a bad setting prints the error to stderr and
    // initialization goes on without the drive.
    const char* setting = std::getenv("QUARN_EMULATED_DRIVE");
    if (!setting || !*setting) return;
    std::string error;
    auto drive = EmulatedDrive::FromSetting(setting, error);
    if (!drive) {
        std::fprintf(stderr, "QUARN_EMULATED_DRIVE: %s\n", error.c_str());
        return;
    }
    cdcAddEmulatedDrive(drive);
}

}  // namespace

void cdcSetDeviceDirectory(const std::string& dir) { State().deviceDir = dir; }

const std::string& cdcDeviceDirectory() { return State().deviceDir; }

bool cdcIsInitialized() { return State().initialized != 0; }

bool cdcInitialize() {
    // A second initialization first shuts down, closing descriptors and dropping entries, so the
    // list is rebuilt; the emulated drive is added before the scan and so comes first.
    if (State().initialized) cdcShutdown();
    State().initialized = 256;
    AddConfiguredEmulatedDrive();
    cdcRescanDriveLetters();
    return true;
}

bool cdcShutdown() {
    auto& s = State();
    s.initialized = 0;
    // Only pass-through descriptors are closed; emulated targets are released with their handles.
    // Entries copied out earlier keep pointers to the handles cleared here.
    for (auto& h : s.handles)
        if (h->access == CDC_ACCESS_PASSTHROUGH && h->device >= 0) close(h->device);
    s.handles.clear();
    s.devices.clear();
    return true;
}

bool cdcAddDevice(uint32_t access, int fd, std::shared_ptr<ScsiTarget> target, CDC_CDROM_INFO& entry) {
    auto& s = State();
    // On a duplicate the handle is not created and the descriptor is not taken, so the caller must
    // close it, as the rescan does.
    for (const auto& d : s.devices)
        if (SameIdentification(d.identification, entry.identification)) return false;
    auto handle = std::make_unique<CDC_HANDLE1>();
    handle->access = access;
    handle->device = fd;
    handle->target = std::move(target);
    // The handle is set before the entry is copied in, so the stored entry and the caller's entry
    // both point to it.
    entry.handle = handle.get();
    s.handles.push_back(std::move(handle));
    s.devices.push_back(entry);
    return true;
}

bool cdcAddEmulatedDrive(std::shared_ptr<ScsiTarget> drive) {
    if (!drive) return false;
    CDC_CDROM_INFO entry;
    SetIdentification(entry, drive->Identification());
    entry.maxTransfer = 0x10000;
    entry.path = drive->Description();
    return cdcAddDevice(CDC_ACCESS_EMULATED, -1, std::move(drive), entry);
}

bool cdcRescanDriveLetters() {
    auto scan = [](const std::string& prefix, bool generic) {
        for (const auto& name : NumberedNodes(prefix)) {
            // A generic node is skipped when it has a block node or when sysfs says it is not
            // optical.
            if (generic && (GenericNodeHasBlockDevice(name) || !GenericNodeIsOptical(name))) continue;
            std::string path = JoinPath(State().deviceDir, name);
            // A node already open from an earlier rescan stays as it is.
            bool listed = std::any_of(State().devices.begin(), State().devices.end(),
                                      [&](const CDC_CDROM_INFO& d) { return d.path == path; });
            if (listed) continue;
            CDC_CDROM_INFO entry;
            int fd = -1;
            if (!ProbeNode(path, generic, entry, fd)) continue;
            // A rejected entry (same identification as one already listed) leaves its descriptor
            // with the caller, so it is closed here.
            if (!cdcAddDevice(CDC_ACCESS_PASSTHROUGH, fd, nullptr, entry) && fd >= 0) close(fd);
        }
    };
    // Block nodes are scanned first, so they precede standalone generic nodes in the list.
    scan("sr", false);
    scan("sg", true);
    return true;
}

bool cdcCloseDriveLetterDevices() {
    auto& s = State();
    // Walks backwards so that erasing index i does not shift entries still to be visited; emulated
    // entries are kept.
    for (size_t i = s.devices.size(); i-- > 0;) {
        CDC_HANDLE1* h = s.devices[i].handle;
        if (!h || h->access != CDC_ACCESS_PASSTHROUGH) continue;
        if (h->device >= 0) close(h->device);
        s.handles.erase(std::remove_if(s.handles.begin(), s.handles.end(),
                                       [h](const std::unique_ptr<CDC_HANDLE1>& p) { return p.get() == h; }),
                        s.handles.end());
        s.devices.erase(s.devices.begin() + static_cast<long>(i));
    }
    return true;
}

bool cdcGetDeviceList(std::vector<CDC_CDROM_INFO>& list) {
    // A copy: callers share the handle pointers, which stay valid only until the entries are
    // removed.
    list = State().devices;
    return true;
}

bool cdcExecute(CDC_HANDLE1* device, CDC_SCSI_REQUEST* request) {
    if (!device || !request) return false;
    // Outputs are reset first, so a request that is not delivered leaves them at zero.
    request->status = 0;
    request->transferred = 0;
    request->scsiStatus = 0;
    switch (device->access) {
    case CDC_ACCESS_PASSTHROUGH:
        return ExecuteSgIo(device->device, *request);
    case CDC_ACCESS_EMULATED:
        // The emulated path applies the same CDB length bounds as SG_IO.
        if (!device->target || request->cdbLength == 0 || request->cdbLength > 16) return false;
        return device->target->Execute(*request);
    default:
        return false;   // the driver and ASPI paths exist only on Windows
    }
}

}  // namespace quarn
