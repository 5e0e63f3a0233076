#include "optical/emulated_drive.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "optical/cdc_parse.h"
#include "optical/mmc_layout.h"
#include "platform/fs.h"

namespace quarn {

namespace {

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kCdCapacity = 359849;     // 80-minute CD-R/RW
constexpr uint32_t kDvdCapacity = 2295104;   // single-layer DVD+RW
constexpr uint32_t kSessionGap = 11400;      // lead-out 6750 + lead-in 4500 + pregap 150

// Writes a block address as minutes, seconds and frames, 75 frames to the second, after adding a
// 150-block offset; minutes are capped at 255. Block 0 gives 00:02:00. kCdCapacity (359849) gives
// 359999 frames, which is 79:59:74.
void PutMsf(uint8_t* p, uint64_t blocksFromZero) {
    uint64_t x = blocksFromZero + 150;
    uint64_t m = x / 4500;
    p[0] = static_cast<uint8_t>(std::min<uint64_t>(m, 0xFF));
    p[1] = static_cast<uint8_t>((x / 75) % 60);
    p[2] = static_cast<uint8_t>(x % 75);
}

// Allocation length of the commands that carry one, else 0xFFFFFFFF.
uint32_t AllocationLength(const uint8_t* cdb) {
    // The command mapped to Inquiry keeps its length at another offset than the 10-byte commands
    // listed below. Execute caps data-in copies by this value, so for any other opcode only the
    // reply size and the caller's buffer limit the copy.
    switch (cdb[0]) {
    case 0x12: return bytes::GetBe16(cdb + mmc::kInquiryLength);
    case 0x5A: case 0x51: case 0x43: case 0x23: case 0x46:
        return bytes::GetBe16(cdb + mmc::kCdb10Length);
    default: return 0xFFFFFFFFu;
    }
}

}  // namespace

// Lower-cases ASCII letters first, so "CD-RW" and "cdrw" match. On an unknown name it returns
// false and leaves `kind` as it was.
bool ParseEmulatedMedium(const std::string& text, EmulatedMedium& kind) {
    std::string t;
    for (char c : text) t += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (t == "cdrom" || t == "cd-rom") kind = EmulatedMedium::CdRom;
    else if (t == "cdr" || t == "cd-r") kind = EmulatedMedium::CdR;
    else if (t == "cdrw" || t == "cd-rw") kind = EmulatedMedium::CdRw;
    else if (t == "dvd+rw" || t == "dvdrw" || t == "dvdplusrw") kind = EmulatedMedium::DvdPlusRw;
    else if (t == "none") kind = EmulatedMedium::None;
    else return false;
    return true;
}

const char* EmulatedMediumName(EmulatedMedium kind) {
    switch (kind) {
    case EmulatedMedium::CdRom: return "cdrom";
    case EmulatedMedium::CdR: return "cdr";
    case EmulatedMedium::CdRw: return "cdrw";
    case EmulatedMedium::DvdPlusRw: return "dvd+rw";
    default: return "none";
    }
}

struct EmulatedDrive::Reply {
    std::vector<uint8_t> bytes;
};

EmulatedDrive::EmulatedDrive(EmulatedDriveModel model) : model_(std::move(model)) {}
EmulatedDrive::~EmulatedDrive() = default;

// Splits the setting at its first colon, so any further colons stay in the path; with no colon the
// whole text is the kind. "none" gives a drive without a medium. Every other kind needs a file:
// "cdr:/tmp/disc.iso" loads that file as a CD-R. On failure the result is null and `error` says
// why.
std::shared_ptr<EmulatedDrive> EmulatedDrive::FromSetting(const std::string& setting, std::string& error) {
    std::string kindText = setting, path;
    size_t colon = setting.find(':');
    if (colon != std::string::npos) {
        kindText = setting.substr(0, colon);
        path = setting.substr(colon + 1);
    }
    EmulatedMedium kind;
    if (!ParseEmulatedMedium(kindText, kind)) {
        error = "unknown medium kind \"" + kindText + "\" (cdrom, cdr, cdrw, dvd+rw or none)";
        return nullptr;
    }
    auto drive = std::make_shared<EmulatedDrive>();
    if (kind != EmulatedMedium::None) {
        if (path.empty()) {
            error = "no medium file given (\"<kind>:<file>\")";
            return nullptr;
        }
        if (!drive->LoadMedium(kind, path, error)) return nullptr;
    }
    return drive;
}

// Pads or cuts the vendor to 8 characters and the product to 16, 24 in all. This is the field
// Inquiry copies into bytes 8 to 31.
std::string EmulatedDrive::Identification() const {
    char text[25];
    std::snprintf(text, sizeof text, "%-8.8s%-16.16s", model_.vendor.c_str(), model_.product.c_str());
    return text;
}

std::string EmulatedDrive::Description() const {
    return "emulated:" + (path_.empty() ? std::string("(no medium)") : path_);
}

// Guesses the disc from the file size alone; a layout file may override the guess afterwards. A
// CD-ROM gets one data track the size of the file and disc status 2 (closed). An empty CD-R/RW
// file is blank; a non-empty one is one track in a completed session, with status 1 (appendable).
// A DVD+RW with data counts as formatted, with one track over its whole capacity. Example: 4096000
// bytes give a CD-R track 1 at 0 of 2000 blocks.
void EmulatedDrive::DefaultLayout(uint64_t fileBytes) {
    uint32_t blocks = static_cast<uint32_t>((fileBytes + kBlock - 1) / kBlock);
    tracks_.clear();
    trackOpen_ = false;
    formatted_ = false;
    switch (kind_) {
    case EmulatedMedium::CdRom:
        capacity_ = blocks;
        tracks_.push_back({1, false, 0, blocks});
        discStatus_ = 2;
        sessionState_ = 3;
        break;
    case EmulatedMedium::CdR:
    case EmulatedMedium::CdRw:
        capacity_ = kCdCapacity;
        if (blocks) tracks_.push_back({1, false, 0, blocks});
        discStatus_ = blocks ? 1 : 0;
        sessionState_ = blocks ? 3 : 0;
        break;
    case EmulatedMedium::DvdPlusRw:
        capacity_ = kDvdCapacity;
        formatted_ = blocks != 0;
        if (blocks) tracks_.push_back({1, false, 0, capacity_});
        discStatus_ = blocks ? 2 : 0;
        sessionState_ = blocks ? 3 : 0;
        break;
    default:
        break;
    }
}

// Applies a layout line by line. Text after '#' is dropped and empty lines are skipped; every
// other line must be a known key with valid values, else `error` names the line. Scalar keys take
// effect as they are read. Tracks are gathered and replace tracks_ only after the checks at the
// end, so a layout without track lines leaves no tracks. LoadMedium resets the medium when this
// fails.
bool EmulatedDrive::LoadLayout(const std::string& text, std::string& error) {
    std::istringstream in(text);
    std::string line;
    std::vector<EmulatedTrack> tracks;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        auto bad = [&]() {
            error = "line " + std::to_string(lineNo) + " of the disc layout is not understood: " + line;
            return false;
        };
        if (key == "medium") {
            std::string k;
            EmulatedMedium kind;
            // A layout may change the kind given at load time, but not to none.
            if (!(words >> k) || !ParseEmulatedMedium(k, kind) || kind == EmulatedMedium::None) return bad();
            kind_ = kind;
        } else if (key == "capacity") {
            uint64_t c;
            if (!(words >> c) || c == 0 || c > 0x7FFFFFFF) return bad();
            capacity_ = static_cast<uint32_t>(c);
        } else if (key == "status") {
            unsigned d, s;
            // Disc status 0 to 2 and session state 0, 1 or 3, the values the handlers below set.
            if (!(words >> d >> s) || d > 2 || (s != 0 && s != 1 && s != 3)) return bad();
            discStatus_ = static_cast<uint8_t>(d);
            sessionState_ = static_cast<uint8_t>(s);
        } else if (key == "formatted") {
            unsigned f;
            if (!(words >> f)) return bad();
            formatted_ = f != 0;
        } else if (key == "open") {
            unsigned f;
            if (!(words >> f)) return bad();
            trackOpen_ = f != 0;
        } else if (key == "track") {
            unsigned session;
            std::string type;
            uint64_t start, length;
            // The fields are session, data or audio, start block and length. Sessions run from 1
            // to 99, and a track must end at or below 0x7FFFFFFF.
            if (!(words >> session >> type >> start >> length) || session == 0 || session > 99 ||
                (type != "data" && type != "audio") || start + length > 0x7FFFFFFF)
                return bad();
            tracks.push_back({static_cast<uint8_t>(session), type == "audio", static_cast<uint32_t>(start),
                              static_cast<uint32_t>(length)});
        } else if (key == "unreadable") {
            // Marks `count` blocks from `lba` as unreadable; when no count follows, only that
            // block is marked.
            uint64_t lba, count = 1;
            if (!(words >> lba)) return bad();
            words >> count;
            if (lba + count > 0x7FFFFFFF) return bad();
            for (uint64_t i = 0; i < count; ++i) unreadable_[static_cast<uint32_t>(lba + i)] = true;
        } else {
            return bad();
        }
    }
    if (tracks.size() > 99) {
        error = "a disc holds at most 99 tracks";
        return false;
    }
    // Each track must start at or after the end of the one before it, in the same session or the
    // next. Example: after session 1 at 0 for 1000 blocks, a track at 1000 in session 2 passes;
    // one at 900, or one in session 3, fails.
    for (size_t i = 1; i < tracks.size(); ++i) {
        const auto& a = tracks[i - 1];
        const auto& b = tracks[i];
        if (b.start < a.start + a.length || b.session < a.session || b.session > a.session + 1) {
            error = "tracks of the disc layout overlap or are out of order";
            return false;
        }
    }
    tracks_ = std::move(tracks);
    // A pressed disc has no fixed capacity, so its capacity grows to the end of its last track
    // before the capacity check.
    if (kind_ == EmulatedMedium::CdRom && !tracks_.empty())
        capacity_ = std::max(capacity_, tracks_.back().start + tracks_.back().length);
    if (!tracks_.empty() && tracks_.back().start + tracks_.back().length > capacity_) {
        error = "the tracks run past the capacity of the disc";
        return false;
    }
    return true;
}

// Writes the keys that LoadLayout reads, so the saved file reloads to the same disc. Unreadable
// blocks are not written out, and "formatted" is written only for a DVD+RW.
std::string EmulatedDrive::LayoutText() const {
    std::ostringstream out;
    out << "# Disc in the emulated drive of QuarnISO; block N of the data is at N x 2048 of the medium file\n";
    out << "medium " << EmulatedMediumName(kind_) << "\n";
    out << "capacity " << capacity_ << "\n";
    out << "status " << unsigned(discStatus_) << " " << unsigned(sessionState_) << "\n";
    if (kind_ == EmulatedMedium::DvdPlusRw) out << "formatted " << (formatted_ ? 1 : 0) << "\n";
    if (trackOpen_) out << "open 1\n";
    for (const auto& t : tracks_)
        out << "track " << unsigned(t.session) << (t.audio ? " audio " : " data ") << t.start << " " << t.length << "\n";
    return out.str();
}

void EmulatedDrive::SaveLayout() {
    if (!Writable() || path_.empty()) return;
    WriteWholeFile(path_ + ".disc", LayoutText());
}

// Resets first, so a failed load leaves the drive empty. A CD-ROM file is opened read-only; other
// kinds are opened for update, or created when missing. The file must hold whole 2048-byte blocks.
// DefaultLayout runs before the layout file, so the file's keys override the size-based guess. A
// layout file that cannot be read keeps the guess; one that fails to parse fails the load.
bool EmulatedDrive::LoadMedium(EmulatedMedium kind, const std::string& path, std::string& error) {
    RemoveMedium();
    if (kind == EmulatedMedium::None) return true;
    kind_ = kind;
    path_ = path;
    bool exists = PathExists(path);
    bool ok = kind == EmulatedMedium::CdRom ? file_.Open(path, "rb")
                                            : (exists ? file_.Open(path, "rb+") : file_.Open(path, "wb"));
    if (!ok) {
        error = "cannot open the medium file " + path;
        RemoveMedium();
        return false;
    }
    int64_t bytes = std::max<int64_t>(file_.Size(), 0);
    // A medium file holds whole blocks; anything else is a damaged or foreign file.
    if (bytes % kBlock != 0) {
        error = "the medium file " + path + " is " + std::to_string(bytes) +
                " bytes, not a whole number of 2048-byte blocks";
        RemoveMedium();
        return false;
    }
    DefaultLayout(static_cast<uint64_t>(bytes));
    std::string layout;
    if (ReadWholeFile(path + ".disc", layout) && !LoadLayout(layout, error)) {
        error = path + ".disc: " + error;
        RemoveMedium();
        return false;
    }
    // Checked after the layout, because a layout can leave a pressed disc without tracks.
    if (kind_ == EmulatedMedium::CdRom && tracks_.empty()) {
        error = "a pressed disc needs data: " + path + " is empty";
        RemoveMedium();
        return false;
    }
    // Loading a medium also closes a tray that StartStop opened.
    trayOpen_ = false;
    return true;
}

// Clears the medium and all disc state. It keeps the tray state, the set speeds, queued failures,
// answer overrides and the command log.
void EmulatedDrive::RemoveMedium() {
    file_.Close();
    kind_ = EmulatedMedium::None;
    path_.clear();
    tracks_.clear();
    trackOpen_ = false;
    discStatus_ = sessionState_ = 0;
    formatted_ = false;
    capacity_ = 0;
    unreadable_.clear();
    pageSet_ = false;
}

void EmulatedDrive::InjectReadError(uint32_t lba, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) unreadable_[lba + i] = true;
}

// Queues a one-time failure: `skip` matching commands pass first, then the next one fails with
// `key` and `asc`. Execute describes how several entries for the same opcode interact.
void EmulatedDrive::FailCommand(uint8_t opcode, uint32_t skip, uint8_t key, uint8_t asc) {
    failures_.push_back({opcode, skip, {key, asc, 0}});
}

// Every later command with this opcode answers `bytes` with success. The handler still runs first,
// so its state changes still happen.
void EmulatedDrive::OverrideAnswer(uint8_t opcode, std::vector<uint8_t> bytes) {
    overrides_[opcode] = std::move(bytes);
}

size_t EmulatedDrive::CountCommands(uint8_t opcode) const {
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(),
                                             [&](const EmulatedCommand& c) { return c.cdb[0] == opcode; }));
}

// This is the profile GetConfiguration reports as current. It is 0 while the tray is open or the
// drive has no medium.
uint16_t EmulatedDrive::CurrentProfile() const {
    if (trayOpen_) return 0;
    switch (kind_) {
    case EmulatedMedium::CdRom: return kProfileCdRom;
    case EmulatedMedium::CdR: return kProfileCdR;
    case EmulatedMedium::CdRw: return kProfileCdRw;
    case EmulatedMedium::DvdPlusRw: return kProfileDvdPlusRw;
    default: return 0;
    }
}

uint8_t EmulatedDrive::SessionCount() const { return tracks_.empty() ? 0 : tracks_.back().session; }

uint32_t EmulatedDrive::LeadOut() const {
    return tracks_.empty() ? 0 : tracks_.back().start + tracks_.back().length;
}

// Gives the block where the next sequential write must start. A closed disc has none (0xFFFFFFFF)
// and a blank disc starts at 0. While a session is being written (state 1), it is the end of the
// last track. Otherwise it lies past the gap after the finished session: a last track ending at
// 1000 gives 1000 + 11400 = 12400.
uint32_t EmulatedDrive::NextWritable() const {
    if (discStatus_ == 2) return 0xFFFFFFFFu;
    if (tracks_.empty()) return 0;
    if (sessionState_ == 1) return LeadOut();
    return LeadOut() + kSessionGap;
}

// Tray open (ascq 2) is checked before no medium (ascq 1); with a medium present the key is 0.
EmulatedDrive::Sense EmulatedDrive::NeedMedium() const {
    if (trayOpen_) return {2, 0x3A, 2};
    if (kind_ == EmulatedMedium::None) return {2, 0x3A, 1};
    return {};
}

// Returns false only for a command block length of 0 or above 16. Every other command is answered
// through `r` and logged with its sense key and ASC.
bool EmulatedDrive::Execute(CDC_SCSI_REQUEST& r) {
    if (r.cdbLength == 0 || r.cdbLength > 16) return false;
    const uint8_t* cdb = r.cdb;
    EmulatedCommand entry;
    std::memcpy(entry.cdb, r.cdb, 16);
    entry.cdbLength = r.cdbLength;
    entry.direction = r.direction;
    entry.dataLength = r.data ? r.dataLength : 0;
    entry.timeout = r.timeout;
    uint32_t room = r.data ? r.dataLength : 0;
    // `out` is set only for data-out (direction 1); the parameter-list handlers read from it.
    const uint8_t* out = (r.direction == 1 && r.data) ? r.data : nullptr;

    Reply reply;
    Sense sense;
    bool failed = false;
    // Scans queued failures in order. A matching entry with skips left uses one up, and the scan
    // goes on, so a later entry for the same opcode can still fire on this command. The first
    // matching entry without skips fires, is removed and replaces the handler.
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->opcode != cdb[0]) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        sense = it->sense;
        failures_.erase(it);
        failed = true;
        break;
    }
    if (!failed) {
        switch (cdb[0]) {
        case 0x12: sense = Inquiry(reply); break;
        case 0x00: sense = TestUnitReady(); break;
        case 0x01: sense = NeedMedium(); break;
        case 0x1B: sense = StartStop(cdb); break;
        case 0x55: sense = ModeSelect(out, out ? std::min<uint32_t>(room, bytes::GetBe16(cdb + mmc::kCdb10Length)) : 0, cdb); break;
        case 0x5A: sense = ModeSense(cdb, reply); break;
        case 0xBB: sense = SetCdSpeed(cdb); break;
        case 0x51: sense = ReadDiscInformation(reply); break;
        case 0x35: sense = SynchronizeCache(); break;
        case 0x43: sense = ReadToc(cdb, reply); break;
        case 0x28: sense = Read10(cdb, reply, room); break;
        case 0x2A: sense = Write10(cdb, out, out ? room : 0); break;
        case 0x5B: sense = CloseTrackSession(cdb); break;
        case 0xA1: sense = Blank(cdb); break;
        case 0x23: sense = ReadFormatCapacities(reply); break;
        case 0x04: sense = FormatUnit(cdb, out, out ? room : 0); break;
        case 0x46: sense = GetConfiguration(cdb, reply); break;
        case 0xAC: sense = GetPerformance(cdb, reply); break;
        case 0xB6: sense = SetStreaming(out, out ? std::min<uint32_t>(room, bytes::GetBe16(cdb + mmc::kStreamingListLength)) : 0); break;
        default: sense = {5, 0x20, 0}; break;
        }
        // An override applies after the handler and clears its sense, but it never applies to a
        // command taken by a queued failure.
        auto o = overrides_.find(cdb[0]);
        if (o != overrides_.end()) {
            reply.bytes = o->second;
            sense = {};
        }
    }

    r.transferred = 0;
    // Data-in copies the smallest of the reply, the buffer and the allocation length: a 36-byte
    // Inquiry answer with allocation length 5 copies 5 bytes. The copy happens whenever the reply
    // holds bytes. A successful data-out reports the whole buffer as transferred.
    if (r.direction == 0 && r.data && !reply.bytes.empty()) {
        uint32_t n = std::min<uint32_t>({static_cast<uint32_t>(reply.bytes.size()), room, AllocationLength(cdb)});
        std::memcpy(r.data, reply.bytes.data(), n);
        r.transferred = n;
    } else if (r.direction == 1 && sense.key == 0) {
        r.transferred = room;
    }
    r.status = sense.key ? CDC_STATUS_ERROR : CDC_STATUS_COMPLETED;
    r.scsiStatus = sense.key ? 2 : 0;
    // Zeroes the caller's sense buffer. On failure it then writes fixed-format sense, cut to the
    // buffer's size: 0x70 at byte 0, the key at 2, additional length 10 at 7, ASC and ASCQ at 12
    // and 13.
    if (r.sense && r.senseLength) {
        std::memset(r.sense, 0, r.senseLength);
        uint8_t s[18] = {};
        if (sense.key) {
            s[0] = 0x70;
            s[2] = sense.key;
            s[7] = 10;
            s[12] = sense.asc;
            s[13] = sense.ascq;
        }
        std::memcpy(r.sense, s, std::min<uint32_t>(r.senseLength, sizeof s));
    }
    entry.senseKey = sense.key;
    entry.asc = sense.asc;
    log_.push_back(entry);
    return true;
}

// Byte 4 counts the 31 bytes after it. Bytes 8 to 31 hold the identification and 32 to 35 the
// revision.
EmulatedDrive::Sense EmulatedDrive::Inquiry(Reply& out) {
    out.bytes.assign(36, 0);
    auto& b = out.bytes;
    b[0] = 0x05;   // CD/DVD device
    b[1] = 0x80;   // removable medium
    b[2] = 0x05;
    b[3] = 0x32;
    b[4] = 31;
    std::string id = Identification();
    std::memcpy(&b[8], id.data(), 24);
    std::memcpy(&b[32], "1.00", 4);
    return {};
}

EmulatedDrive::Sense EmulatedDrive::TestUnitReady() { return NeedMedium(); }

// Acts only when the loej bit is set: a clear start bit opens the tray and a set one closes it.
// The medium stays while the tray is open, but commands that need a disc fail.
EmulatedDrive::Sense EmulatedDrive::StartStop(const uint8_t* cdb) {
    bool loej = cdb[4] & 2, start = cdb[4] & 1;
    if (loej) trayOpen_ = !start;
    return {};
}

// Needs bit 0x10 of byte 1 and a list laid out as an 8-byte header, block descriptors of the
// length at byte 6, then page 5 of at least 0x34 bytes. Write type must be 1 or 2 and block type 8
// or 10; test writing needs the model's support. Settings are stored only when every check passes;
// they include the multisession field that CloseTrackSession reads.
EmulatedDrive::Sense EmulatedDrive::ModeSelect(const uint8_t* data, uint32_t length, const uint8_t* cdb) {
    if (!(cdb[1] & 0x10)) return {5, 0x24, 0};
    std::span<const uint8_t> list(data, data ? length : 0);
    if (list.size() < 8) return {5, 0x1A, 0};
    size_t off = 8 + static_cast<size_t>(GetBe16(list, 6));
    if (off + 2 > list.size()) return {5, 0x1A, 0};
    auto page = list.subspan(off);
    if ((page[0] & 0x3F) != 0x05 || page[1] < 0x32 || page.size() < 0x34) return {5, 0x26, 0};
    uint8_t writeType = page[2] & 0x0F;
    bool test = page[2] & 0x10;
    uint8_t blockType = page[4] & 0x0F;
    if ((writeType != 1 && writeType != 2) || (blockType != 8 && blockType != 10) ||
        (test && !model_.testWrite))
        return {5, 0x26, 0};
    pageSet_ = true;
    writeType_ = writeType;
    testWrite_ = test;
    multiSession_ = page[3] >> 6;
    blockType_ = blockType;
    return {};
}

// Answers page 0x2A, also for a request of all pages (0x3F). Without a write speed list the page
// is 22 bytes. With one it is 32 bytes plus 4 per speed: 3 speeds give a 44-byte page, 52 bytes in
// all, with 50 in the header's length field. Until a speed is set, the current speeds report the
// maxima.
EmulatedDrive::Sense EmulatedDrive::ModeSense(const uint8_t* cdb, Reply& out) {
    uint8_t page = cdb[2] & 0x3F;
    if (page != 0x2A && page != 0x3F) return {5, 0x24, 0};
    bool legacy = model_.writeSpeeds.empty();
    size_t pageBytes = legacy ? 22 : 32 + 4 * model_.writeSpeeds.size();
    std::vector<uint8_t>& b = out.bytes;
    b.assign(8 + pageBytes, 0);
    PutBe16(&b[0], static_cast<uint16_t>(b.size() - 2));
    uint8_t* p = &b[8];
    p[0] = 0x2A;
    p[1] = static_cast<uint8_t>(pageBytes - 2);
    p[2] = 0x07 | (model_.dvd ? 0x08 : 0);
    p[3] = static_cast<uint8_t>((model_.writeCdr ? 1 : 0) | (model_.writeCdrw ? 2 : 0) | (model_.testWrite ? 4 : 0));
    p[4] = 0x71;
    p[5] = 0x7F;
    p[6] = 0x29;
    PutBe16(p + 8, model_.maxReadSpeed);
    PutBe16(p + 10, 256);
    PutBe16(p + 12, 2048);
    PutBe16(p + 14, readSpeed_ ? readSpeed_ : model_.maxReadSpeed);
    PutBe16(p + 18, model_.maxWriteSpeed);
    PutBe16(p + 20, writeSpeed_ ? writeSpeed_ : model_.maxWriteSpeed);
    if (!legacy) {
        PutBe16(p + 28, writeSpeed_ ? writeSpeed_ : model_.maxWriteSpeed);
        PutBe16(p + 30, static_cast<uint16_t>(model_.writeSpeeds.size()));
        for (size_t i = 0; i < model_.writeSpeeds.size(); ++i) PutBe16(p + 32 + 4 * i + 2, model_.writeSpeeds[i]);
    }
    return {};
}

// Clamps each requested speed to the model's maximum. A request of 0 stays 0, and ModeSense then
// reports the maximum.
EmulatedDrive::Sense EmulatedDrive::SetCdSpeed(const uint8_t* cdb) {
    uint16_t r = bytes::GetBe16(cdb + mmc::kSpeedRead);
    uint16_t w = bytes::GetBe16(cdb + mmc::kSpeedWrite);
    readSpeed_ = std::min(r, model_.maxReadSpeed);
    writeSpeed_ = std::min(w, model_.maxWriteSpeed);
    return {};
}

EmulatedDrive::Sense EmulatedDrive::ReadDiscInformation(Reply& out) {
    if (Sense s = NeedMedium(); s.key) return s;
    auto& b = out.bytes;
    b.assign(34, 0);
    PutBe16(&b[0], 32);
    bool erasable = kind_ == EmulatedMedium::CdRw || kind_ == EmulatedMedium::DvdPlusRw;
    // Packs erasable (0x10), the session state in bits 3-2 and the disc status in bits 1-0.
    b[2] = static_cast<uint8_t>((erasable ? 0x10 : 0) | sessionState_ << 2 | discStatus_);
    b[3] = 1;
    uint8_t sessions = SessionCount();
    // On an appendable disc, the empty session that follows counts: two sessions on the disc
    // report 3. A blank disc still reports 1.
    bool emptySession = discStatus_ == 1 && sessionState_ == 3;   // appendable: an empty one follows
    b[4] = static_cast<uint8_t>(std::max<int>(1, sessions + (emptySession ? 1 : 0)));
    uint8_t lastTrack = static_cast<uint8_t>(tracks_.size());
    uint8_t firstInLast = 1;
    for (size_t i = 0; i < tracks_.size(); ++i)
        if (tracks_[i].session == sessions) {
            firstInLast = static_cast<uint8_t>(i + 1);
            break;
        }
    // When the last session is empty, both bytes name the track that would come next. Example:
    // three tracks on an appendable disc give 4 and 4.
    if (emptySession || tracks_.empty()) firstInLast = lastTrack = static_cast<uint8_t>(tracks_.size() + 1);
    b[5] = firstInLast;
    b[6] = lastTrack;
    b[7] = static_cast<uint8_t>(0x20 | (kind_ == EmulatedMedium::DvdPlusRw && formatted_ ? 3 : 0));
    b[8] = 0x00;
    if (kind_ == EmulatedMedium::DvdPlusRw) {
        // DVD+RW drives report no lead-out times.
    } else if (discStatus_ == 2) {
        // A closed disc has no next session, so both addresses are all ones.
        std::memset(&b[16], 0xFF, 8);
    } else {
        uint32_t next = NextWritable();
        // PutMsf adds 150, so passing next − 150 writes next itself: 12400 gives 02:45:25, and 0
        // gives 00:02:00. The second address is the capacity.
        PutMsf(&b[17], next >= 150 ? next - 150 : 0);   // lead-in start of the next session
        PutMsf(&b[21], capacity_);
    }
    return {};
}

EmulatedDrive::Sense EmulatedDrive::SynchronizeCache() {
    if (Sense s = NeedMedium(); s.key) return s;
    if (file_.IsOpen() && Writable()) file_.Sync();
    return {};
}

// Lists only finished tracks, so a disc whose single track is still open fails like a blank one.
// Format 0 is the track list and format 1 the first track of the last session; any other format
// fails. When bit 0x02 of byte 1 is set, addresses are MSF after a zero byte.
EmulatedDrive::Sense EmulatedDrive::ReadToc(const uint8_t* cdb, Reply& out) {
    if (Sense s = NeedMedium(); s.key) return s;
    bool msf = cdb[1] & 2;
    uint8_t format = cdb[2] & 0x0F;
    // Only finished tracks are in the table of contents.
    size_t count = tracks_.size() - (trackOpen_ ? 1 : 0);
    if (count == 0) return {5, 0x24, 0};
    auto address = [&](uint8_t* p, uint32_t lba) {
        if (msf) {
            p[0] = 0;
            PutMsf(p + 1, lba);
        } else {
            PutBe32(p, lba);
        }
    };
    auto& b = out.bytes;
    if (format == 0) {
        // A start of 0 means track 1, and 0xAA asks for the lead-out entry alone. Example: two
        // tracks with start 2 give header, track 2 and lead-out, 20 bytes with 18 in the length
        // field.
        uint8_t start = cdb[6] == 0 ? 1 : cdb[6];
        b.assign(4, 0);
        b[2] = 1;
        b[3] = static_cast<uint8_t>(count);
        if (start != 0xAA && start > count) return {5, 0x24, 0};
        for (size_t i = 0; i < count; ++i) {
            if (start == 0xAA || i + 1 < start) continue;
            uint8_t d[8] = {};
            d[1] = static_cast<uint8_t>(0x10 | (tracks_[i].audio ? 0 : 4));
            d[2] = static_cast<uint8_t>(i + 1);
            address(d + 4, tracks_[i].start);
            b.insert(b.end(), d, d + 8);
        }
        uint8_t d[8] = {};
        d[1] = 0x14;
        d[2] = 0xAA;
        address(d + 4, tracks_[count - 1].start + tracks_[count - 1].length);
        b.insert(b.end(), d, d + 8);
        PutBe16(&b[0], static_cast<uint16_t>(b.size() - 2));
        return {};
    }
    // Walks to the first track of the session that holds the last finished track. The answer is 12
    // bytes: first session 1, the last session, then that track's number and address.
    if (format == 1) {
        size_t first = 0;
        uint8_t lastSession = tracks_[count - 1].session;
        while (tracks_[first].session != lastSession) ++first;
        b.assign(12, 0);
        PutBe16(&b[0], 10);
        b[2] = 1;
        b[3] = lastSession;
        b[5] = static_cast<uint8_t>(0x10 | (tracks_[first].audio ? 0 : 4));
        b[6] = static_cast<uint8_t>(first + 1);
        address(&b[8], tracks_[first].start);
        return {};
    }
    return {5, 0x24, 0};
}

// The LBA is in bytes 2 to 5 and the count in bytes 7 and 8, and the buffer must fit every block.
// All blocks are checked before reading; one outside every track, in an audio track or marked
// unreadable fails the command with no data. A count of 0 succeeds with an empty reply.
EmulatedDrive::Sense EmulatedDrive::Read10(const uint8_t* cdb, Reply& out, uint32_t room) {
    if (Sense s = NeedMedium(); s.key) return s;
    uint32_t lba = GetBe32({cdb, 10}, 2);
    uint32_t count = GetBe16({cdb, 10}, 7);
    if (static_cast<uint64_t>(count) * kBlock > room) return {5, 0x24, 0};
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t block = static_cast<uint64_t>(lba) + i;
        const EmulatedTrack* track = nullptr;
        for (const auto& t : tracks_)
            if (block >= t.start && block < static_cast<uint64_t>(t.start) + t.length) track = &t;
        if (!track) return {5, 0x21, 0};
        if (track->audio) return {5, 0x64, 0};
        if (unreadable_.count(static_cast<uint32_t>(block))) return {3, 0x11, 0};
    }
    // Every block is readable: one read of the file for all of them (blocks past its end are zeros).
    out.bytes.assign(static_cast<size_t>(count) * kBlock, 0);
    if (file_.IsOpen() && count) file_.ReadAt(out.bytes.data(), static_cast<int64_t>(out.bytes.size()), static_cast<int64_t>(lba) * kBlock);
    return {};
}

// Fails when the drive is not writable, the data is shorter than count blocks or the write runs
// past the capacity. A formatted DVD+RW takes writes anywhere and changes no track. On CDs a test
// write succeeds without touching anything; otherwise the LBA must equal NextWritable().
EmulatedDrive::Sense EmulatedDrive::Write10(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
    if (Sense s = NeedMedium(); s.key) return s;
    if (!Writable()) return {7, 0x27, 0};
    uint32_t lba = GetBe32({cdb, 10}, 2);
    uint32_t count = GetBe16({cdb, 10}, 7);
    if (!data || static_cast<uint64_t>(count) * kBlock > length) return {5, 0x24, 0};
    if (static_cast<uint64_t>(lba) + count > capacity_) return {5, 0x21, 0};
    if (kind_ == EmulatedMedium::DvdPlusRw) {
        if (!formatted_) return {5, 0x30, 5};
    } else {
        if (testWrite_) return {};   // simulation: nothing reaches the disc
        if (lba != NextWritable()) return {5, 0x21, 2};
        if (!trackOpen_) {
            // The first write after a closed track opens a new track. It goes in the current
            // session while that session is being written, else in a new session. The disc becomes
            // appendable with an incomplete session. Example: 32 blocks written at 0 on a blank
            // CD-R make track 1 of length 32, and the next write must start at 32.
            uint8_t session = static_cast<uint8_t>(sessionState_ == 1 ? SessionCount() : SessionCount() + 1);
            tracks_.push_back({session, false, lba, 0});
            trackOpen_ = true;
            discStatus_ = 1;
            sessionState_ = 1;
        }
    }
    if (count && file_.WriteAt(data, static_cast<int64_t>(count) * kBlock, static_cast<int64_t>(lba) * kBlock) !=
                     static_cast<int64_t>(count) * kBlock)
        return {3, 0x0C, 0};
    // Growing the open track moves LeadOut() and with it NextWritable().
    if (kind_ != EmulatedMedium::DvdPlusRw) tracks_.back().length += count;
    return {};
}

// Function 1 closes the open track; 2 and 3 close the session, which needs no open track. A DVD+RW
// only has to be formatted and then just saves the layout. Test-write mode reports success on CDs
// without changing anything.
EmulatedDrive::Sense EmulatedDrive::CloseTrackSession(const uint8_t* cdb) {
    if (Sense s = NeedMedium(); s.key) return s;
    uint8_t function = cdb[2] & 7;
    if (function < 1 || function > 3) return {5, 0x24, 0};
    if (kind_ == EmulatedMedium::DvdPlusRw) {
        if (!formatted_) return {5, 0x2C, 0};
        SaveLayout();
        return {};
    }
    if (!Writable()) return {5, 0x2C, 0};
    if (testWrite_) return {};
    if (function == 1) {
        if (!trackOpen_) return {5, 0x2C, 0};
        trackOpen_ = false;
        SaveLayout();
        return {};
    }
    // Closing a session needs one in progress. The session becomes complete; the disc stays
    // appendable only when the multisession field from ModeSelect is 3, else it is closed. Closing
    // just a track keeps the session open, so the next track follows at LeadOut() with no gap.
    if (sessionState_ != 1) return {5, 0x2C, 0};
    trackOpen_ = false;
    sessionState_ = 3;
    discStatus_ = multiSession_ == 3 ? 1 : 2;
    file_.Sync();
    SaveLayout();
    return {};
}

// Blank types 0 and 1 both erase everything here: tracks, unreadable marks and the file contents.
// The disc is left blank with its capacity unchanged.
EmulatedDrive::Sense EmulatedDrive::Blank(const uint8_t* cdb) {
    if (Sense s = NeedMedium(); s.key) return s;
    if (kind_ != EmulatedMedium::CdRw || !model_.writeCdrw) return {5, 0x30, 5};
    uint8_t type = cdb[1] & 7;
    if (type > 1) return {5, 0x24, 0};
    tracks_.clear();
    trackOpen_ = false;
    discStatus_ = sessionState_ = 0;
    unreadable_.clear();
    file_.Truncate(0);
    SaveLayout();
    return {};
}

// A 4-byte header whose byte 3 counts the descriptor bytes, then 8-byte descriptors of blocks,
// type byte and block length. A DVD+RW lists its state (2 formatted, 1 unformatted), then an entry
// with format type 0x26 in the upper six bits, the type FormatUnit accepts; its list length is 16.
EmulatedDrive::Sense EmulatedDrive::ReadFormatCapacities(Reply& out) {
    if (Sense s = NeedMedium(); s.key) return s;
    auto& b = out.bytes;
    auto add = [&](uint32_t blocks, uint8_t typeByte, uint32_t parameter) {
        uint8_t d[8];
        PutBe32(d, blocks);
        d[4] = typeByte;
        bytes::PutBe24(d + 5, parameter);
        b.insert(b.end(), d, d + 8);
    };
    b.assign(4, 0);
    if (kind_ == EmulatedMedium::DvdPlusRw) {
        add(capacity_, formatted_ ? 2 : 1, kBlock);
        add(capacity_, 0x26 << 2, 0);
    } else {
        add(capacity_, 2, kBlock);
    }
    b[3] = static_cast<uint8_t>(b.size() - 4);
    return {};
}

// Takes a DVD+RW only, with byte 1 exactly 0x11. The list needs a descriptor length of at least 8
// at byte 2, a block count from 1 to the capacity, and format type 0x26. The whole capacity is
// formatted whatever count is asked: one track spans it and the disc reads as closed, as
// DefaultLayout sets up a DVD+RW with data.
EmulatedDrive::Sense EmulatedDrive::FormatUnit(const uint8_t* cdb, const uint8_t* data, uint32_t length) {
    if (Sense s = NeedMedium(); s.key) return s;
    if (kind_ != EmulatedMedium::DvdPlusRw) return {5, 0x30, 5};
    if (cdb[1] != 0x11) return {5, 0x24, 0};
    std::span<const uint8_t> list(data, data ? length : 0);
    if (list.size() < 12 || GetBe16(list, 2) < 8) return {5, 0x1A, 0};
    uint32_t blocks = GetBe32(list, 4);
    if ((list[8] >> 2) != 0x26 || blocks == 0 || blocks > capacity_) return {5, 0x26, 0};
    formatted_ = true;
    tracks_.assign(1, {1, false, 0, capacity_});
    discStatus_ = 2;
    sessionState_ = 3;
    SaveLayout();
    return {};
}

// Request type 2 returns only the feature at the starting feature: 0 the profile list, 1 the core
// feature, any other just the 8-byte header. Every other request type returns both. Profiles
// follow the model, with CD-ROM always last; each is flagged when current, and none is flagged
// while the tray is open.
EmulatedDrive::Sense EmulatedDrive::GetConfiguration(const uint8_t* cdb, Reply& out) {
    uint8_t rt = cdb[1] & 3;
    uint16_t startFeature = bytes::GetBe16(cdb + mmc::kStartingFeature);
    auto& b = out.bytes;
    b.assign(8, 0);
    uint16_t current = CurrentProfile();
    PutBe16(&b[6], current);
    if (rt != 2 || startFeature == 0) {
        std::vector<uint16_t> profiles;
        if (model_.dvd) profiles.insert(profiles.end(), {kProfileDvdPlusRw, kProfileDvdRom});
        if (model_.writeCdrw) profiles.push_back(kProfileCdRw);
        if (model_.writeCdr) profiles.push_back(kProfileCdR);
        profiles.push_back(kProfileCdRom);
        uint8_t h[4] = {0, 0, 0x03, static_cast<uint8_t>(4 * profiles.size())};
        b.insert(b.end(), h, h + 4);
        for (uint16_t p : profiles) {
            uint8_t d[4] = {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), static_cast<uint8_t>(p == current), 0};
            b.insert(b.end(), d, d + 4);
        }
    }
    if (rt != 2 || startFeature == 1) {
        uint8_t core[12] = {0, 1, 0x0B, 8, 0, 0, 0, 2, 1, 0, 0, 0};   // Core: ATAPI, DBE
        b.insert(b.end(), core, core + 12);
    }
    PutBe32(&b[0], static_cast<uint32_t>(b.size() - 4));
    return {};
}

// Returns up to the requested count of 16-byte descriptors, one per listed write speed, or one for
// the maximum write speed when the model lists none. Each holds end block capacity − 1, the
// maximum read speed and its write speed. Example: 3 speeds with count 2 give 40 bytes, 36 in the
// length field.
EmulatedDrive::Sense EmulatedDrive::GetPerformance(const uint8_t* cdb, Reply& out) {
    if (cdb[mmc::kPerformanceType] != 0x03) return {5, 0x24, 0};
    uint32_t most = bytes::GetBe16(cdb + mmc::kPerformanceCount);
    std::vector<uint16_t> speeds = model_.writeSpeeds;
    if (speeds.empty()) speeds.push_back(model_.maxWriteSpeed);
    size_t n = std::min<size_t>(speeds.size(), most);
    auto& b = out.bytes;
    b.assign(8 + 16 * n, 0);
    PutBe32(&b[0], static_cast<uint32_t>(b.size() - 4));
    for (size_t i = 0; i < n; ++i) {
        uint8_t* d = &b[8 + 16 * i];
        PutBe32(d + 4, capacity_ ? capacity_ - 1 : 0);
        PutBe32(d + 8, model_.maxReadSpeed);
        PutBe32(d + 12, speeds[i]);
    }
    return {};
}

// Reads the write size at byte 20 and the time at 24, and sets the speed to size × 1000 / time,
// capped at the maximum: size 2000 with time 500 gives 4000. A time of 0 is refused before the
// division.
EmulatedDrive::Sense EmulatedDrive::SetStreaming(const uint8_t* data, uint32_t length) {
    std::span<const uint8_t> list(data, data ? length : 0);
    if (list.size() < 28) return {5, 0x1A, 0};
    uint32_t size = GetBe32(list, 20), time = GetBe32(list, 24);
    if (time == 0) return {5, 0x26, 0};
    uint64_t speed = static_cast<uint64_t>(size) * 1000 / time;
    writeSpeed_ = static_cast<uint16_t>(std::min<uint64_t>(speed, model_.maxWriteSpeed));
    return {};
}

}  // namespace quarn
