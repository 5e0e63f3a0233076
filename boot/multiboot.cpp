// The boot menu itself: default content, the script of the boot menu program, the preview
// and the script names of keys.
#include "boot/multiboot.h"

#include <cstdio>

namespace quarn {

namespace {

const char kTitleText[] = " Multi-boot CD Main Menu - made with QuarnISO";

// Key names that are not a letter or a digit, in the order they are searched.
struct KeyRow {
    const char* name;
    uint16_t code;
};
const KeyRow kKeyRows[] = {
    {"-", 0x2D},    {"=", 0x3D},     {",", 0x2C},    {".", 0x2E},    {"/", 0x2F},
    {"esc", 0x1B},  {"bs", 0x08},    {"tab", 0x09},  {"entr", 0x0D}, {"spc", 0x20},
    {"home", 0x24}, {"up", 0x26},    {"left", 0x25}, {"pgup", 0x21}, {"right", 0x27},
    {"end", 0x23},  {"down", 0x28},  {"pgdn", 0x22}, {"ins", 0x2D},  {"del", 0x2E},
};
constexpr uint16_t kF1 = 0x70;
constexpr uint16_t kShift = 0x2000;
constexpr uint16_t kAlt = 0x8000;

// Text shown by a print line of the script. A control character (CR, LF, NUL, ...) would end
// the line or the whole script inside the boot menu program, so it is shown as a blank.
std::string PrintText(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// Prefix of an item line: "*" marks the default item.
std::string Marker(bool isDefault) { return isDefault ? std::string(18, ' ') + "* " : std::string(20, ' '); }

}  // namespace

QuarnMultiBootImage::QuarnMultiBootImage() { ResetMenu(); }

void QuarnMultiBootImage::ResetMenu() {
    filePath.clear();
    titleLines.clear();
    helpLines.clear();
    defaultItem = nullptr;
    items.clear();
    wait = 1;
    seconds = 20;
    helpOn = 0;
    hasContent = 0;
}

void QuarnMultiBootImage::NewMenu() {
    ResetMenu();
    titleLines.push_back(std::string(78, '-'));
    titleLines.push_back(kTitleText);
    titleLines.push_back(std::string(78, '-'));
    hasContent = 1;
}

QUARN_BOOT_ITEM* QuarnMultiBootImage::AddItem(const QUARN_BOOT_ITEM& item) {
    items.push_back(std::make_unique<QUARN_BOOT_ITEM>(item));
    return items.back().get();
}

std::optional<std::string> QuarnMultiBootImage::KeyName(uint16_t code) {
    // Letter keys have the codes of the upper-case letters and are written in lower case.
    // (Codes 0x61-0x7A are the number pad and the function keys, not letters.)
    if (code >= 'A' && code <= 'Z') return std::string(1, static_cast<char>(code - 'A' + 'a'));
    if (code >= '0' && code <= '9') return std::string(1, static_cast<char>(code));
    for (const KeyRow& row : kKeyRows)
        if (row.code == code) return std::string(row.name);
    for (uint16_t base : {uint16_t(0), kShift, kAlt}) {
        if (code >= base + kF1 && code < base + kF1 + 12) {
            const char* prefix = base == kShift ? "sf" : base == kAlt ? "af" : "f";
            return prefix + std::to_string(code - base - kF1 + 1);
        }
    }
    return std::nullopt;
}

std::string QuarnMultiBootImage::BuildScript() const {
    std::string s;
    auto line = [&](const std::string& text) {
        s += text;
        s += "\r\n";
    };
    auto keyOr = [](uint16_t code, const char* fallback) {
        std::optional<std::string> name = KeyName(code);
        return name ? *name : std::string(fallback);
    };
    const bool help = HasHelp();

    line(":start");
    line("cls");
    for (const auto& title : titleLines) line("print " + PrintText(title));
    line(help ? "print F1=Help" : "print");
    line("print");
    line("print");
    for (const auto& item : items) line("print " + Marker(item.get() == defaultItem) + PrintText(item->description));
    line("print");
    line("print Hit the key of choice:");
    line("print");
    line("print");
    line("");
    line(":mainkey");
    if (wait != 0) {
        std::string key = defaultItem != nullptr ? keyOr(defaultItem->hotKey, "esc") : std::string("esc");
        line("getkey " + std::to_string(seconds) + " " + key);
    }
    if (help) line("onkey f1 goto label_0");
    for (size_t n = 1; n <= items.size(); ++n)
        line("onkey " + keyOr(items[n - 1]->hotKey, "a") + " goto label_" + std::to_string(n));
    line("goto mainkey");
    if (help) {
        line(":label_0");
        line("cls");
        for (const auto& text : helpLines) line("print " + PrintText(text));
        line("getkey");
        line("goto start");
    }
    for (size_t n = 1; n <= items.size(); ++n) {
        const QUARN_BOOT_ITEM& item = *items[n - 1];
        line(":label_" + std::to_string(n));
        line("print " + PrintText(item.description));
        if (item.kind == kBootItemReboot) {
            line("reboot");
        } else if (item.kind == kBootItemDrive) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(item.drive));
            line(std::string("boot ") + hex);
        } else if (item.kind == kBootItemImage) {
            // The image lies at \mboot\<n-1>.bin: one cd line per folder, one run line.
            line("cd mboot");
            line("run " + std::to_string(n - 1) + ".bin");
        }
        line("getkey");
        line("goto start");
    }
    line("");
    s.push_back('\0');
    return s;
}

std::string QuarnMultiBootImage::BuildPreview() const {
    std::string s;
    auto line = [&](const std::string& text) {
        s += text;
        s += "\n";
    };
    for (const auto& title : titleLines) line(PrintText(title));
    line(HasHelp() ? "F1=Help" : "");
    line("");
    line("");
    for (const auto& item : items) line(Marker(item.get() == defaultItem) + PrintText(item->description));
    line("");
    line("Hit the key of choice:");
    line("");
    line("");
    return s;
}

}  // namespace quarn
