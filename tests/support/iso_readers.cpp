/*
 * Runs external ISO readers (isoinfo, xorriso, iso-info, 7z, bsdtar) through Run and turns what
 * they print into a ReaderResult: the full output, an ok flag and a sorted, de-duplicated path
 * list. Line parsing goes through Lines and Trim. PlainIsoPath strips version suffixes and
 * trailing dots from plain ISO 9660 names so they compare with local paths. The two extractors
 * unpack into a folder and then list it with ReadTree, whose recursive Walk maps each path to its
 * bytes or "<dir>". IsoinfoField parses text already fetched by IsoinfoDescriptor.
 */
#include "support/iso_readers.h"

#include "platform/fs.h"
#include "platform/local_file.h"
#include "platform/text.h"
#include "support/test_util.h"

#include <algorithm>
#include <sstream>

namespace quarn::test {

namespace {

// Splits on '\n' and drops one trailing '\r' per line, so CRLF output parses the same; a trailing
// newline adds no empty last line, and a final line without one is still kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Strips only spaces and tabs; an empty or all-blank string gives "".
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// "NAME;1" -> "NAME", "Z." -> "Z" (isoinfo shows ISO 9660 names with version and dot).
std::string PlainIsoName(std::string name) {
    // Cuts at the first ';', so "A.TXT;1" becomes "A.TXT"; "." and ".." are kept because the dot
    // is the whole name there.
    const size_t semi = name.find(';');
    if (semi != std::string::npos) name.resize(semi);
    if (!name.empty() && name.back() == '.' && name != "." && name != "..") name.pop_back();
    return name;
}

// Cleans each slash-separated part and keeps the slashes, e.g. "/DIR.;1/A.TXT;1" gives "" then
// "DIR" then "A.TXT", joined as "/DIR/A.TXT"; `<=` lets an empty part after a trailing slash
// through, so the slash survives.
std::string PlainIsoPath(const std::string& path) {
    std::string out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (start > 0) out += '/';
        out += PlainIsoName(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// unique only drops adjacent repeats, so the sort must come first; a path printed twice is listed
// once.
void Finish(ReaderResult& r) {
    std::sort(r.paths.begin(), r.paths.end());
    r.paths.erase(std::unique(r.paths.begin(), r.paths.end()), r.paths.end());
}

// rel starts as "", so every key begins with "/"; a folder that cannot be listed adds nothing, and
// each subfolder is recorded as "<dir>" before its contents.
void Walk(const std::string& base, const std::string& rel, std::map<std::string, std::string>& out) {
    std::vector<DirEntry> entries;
    if (!ListDirectory(base + rel, entries)) return;
    for (const DirEntry& e : entries) {
        const std::string path = rel + "/" + e.name;
        if (e.info.isDirectory) {
            out[path] = "<dir>";
            Walk(base, path, out);
        } else {
            std::string content;
            ReadWholeFile(base + path, content);
            out[path] = content;
        }
    }
}

}  // namespace

ReaderResult IsoinfoFind(const std::string& image, const std::string& mode) {
    std::vector<std::string> argv = {"isoinfo", "-i", image};
    // The mode argument is added only when non-empty, so plain ISO 9660 names are the default
    // listing.
    if (!mode.empty()) argv.push_back(mode);
    argv.push_back("-f");
    const RunResult run = Run(argv);
    ReaderResult r;
    r.output = run.output;
    r.ok = run.exitCode == 0;
    for (const std::string& line : Lines(run.output)) {
        // Any non-blank line that is not a path clears ok, so a warning printed next to the
        // listing fails the result even when isoinfo exits 0.
        if (line.empty() || line[0] != '/') {
            if (!line.empty()) r.ok = false;  // anything else is a complaint
            continue;
        }
        // Only plain names are cleaned; -J and -R names are kept as printed.
        r.paths.push_back(mode.empty() ? PlainIsoPath(line) : line);
    }
    Finish(r);
    return r;
}

std::string IsoinfoDescriptor(const std::string& image) { return Run({"isoinfo", "-d", "-i", image}).output; }

// The label must start the line; the value is the text after the first colon following it (or the
// rest of the line), trimmed, e.g. "Volume id: TESTVOL" with "Volume id" gives "TESTVOL"; no
// matching line gives "".
std::string IsoinfoField(const std::string& describe, const std::string& label) {
    for (const std::string& line : Lines(describe)) {
        if (line.rfind(label, 0) == 0) {
            const size_t colon = line.find(':', label.size());
            std::string value = colon == std::string::npos ? line.substr(label.size()) : line.substr(colon + 1);
            return Trim(value);
        }
    }
    return "";
}

std::map<std::string, uint32_t> IsoinfoExtents(const std::string& image, const std::string& mode) {
    std::vector<std::string> argv = {"isoinfo", "-i", image};
    if (!mode.empty()) argv.push_back(mode);
    argv.push_back("-l");
    const RunResult run = Run(argv);
    std::map<std::string, uint32_t> out;
    std::string folder = "/";
    for (const std::string& line : Lines(run.output)) {
        const std::string prefix = "Directory listing of ";
        // Header lines set the folder for the entries below them, always ending in '/' so a name
        // can be appended directly.
        if (line.rfind(prefix, 0) == 0) {
            folder = line.substr(prefix.size());
            if (folder.empty() || folder.back() != '/') folder += '/';
            continue;
        }
        // The extent is the first number inside the brackets; if it does not parse it stays 0.
        const size_t open = line.find('[');
        const size_t close = line.find(']', open == std::string::npos ? 0 : open);
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream fields(line.substr(open + 1, close - open - 1));
        uint32_t extent = 0;
        fields >> extent;
        // The name is what follows ']', minus two leading spaces and any trailing spaces.
        std::string name = line.substr(close + 1);
        if (name.size() >= 2 && name.compare(0, 2, "  ") == 0) name = name.substr(2);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == "." || name == ".." || name.empty()) continue;
        std::string path = folder + name;
        // In plain mode the whole path is cleaned so keys match those of IsoinfoFind; a repeated
        // path keeps the last extent.
        if (mode.empty()) path = PlainIsoPath(path);
        out[path] = extent;
    }
    return out;
}

ReaderResult XorrisoFind(const std::string& image) {
    // -abort_on NEVER lets xorriso go on past errors so the whole tree is still listed, while ok
    // also demands no FAILURE, SORRY or WARNING text anywhere in the output.
    const RunResult run = Run({"xorriso", "-abort_on", "NEVER", "-return_with", "SORRY", "32", "-indev", image,
                               "-find", "/"});
    ReaderResult r;
    r.output = run.output;
    r.ok = run.exitCode == 0 && run.output.find("FAILURE") == std::string::npos &&
           run.output.find("SORRY") == std::string::npos && run.output.find("WARNING") == std::string::npos;
    for (const std::string& line : Lines(run.output)) {
        // Paths come as single-quoted lines; the root "/" and a quoted "Volume id" line are not
        // entries.
        if (line.size() >= 2 && line.front() == '\'' && line.back() == '\'') {
            const std::string path = line.substr(1, line.size() - 2);
            if (path != "/" && path.rfind("Volume id", 0) != 0) r.paths.push_back(path);
        }
    }
    Finish(r);
    return r;
}

ReaderResult IsoInfoFind(const std::string& image) {
    const RunResult run = Run({"iso-info", "--no-header", "-i", image, "-f"});
    ReaderResult r;
    r.output = run.output;
    r.ok = run.exitCode == 0;
    bool listing = false;
    // Lines before the "ISO-9660 Information" header are skipped; after it, each line holding a
    // '/' contributes the text from that slash on.
    for (const std::string& line : Lines(run.output)) {
        if (line.find("ISO-9660 Information") != std::string::npos) {
            listing = true;
            continue;
        }
        if (!listing) continue;
        const std::string t = Trim(line);
        const size_t slash = t.find('/');
        if (slash == std::string::npos) continue;
        r.paths.push_back(PlainIsoPath(t.substr(slash)));
    }
    // Output without the header counts as a failure even on exit 0.
    if (!listing) r.ok = false;
    Finish(r);
    return r;
}

ReaderResult Extract7z(const std::string& image, const std::string& folder) {
    MakeDirectories(folder);
    const RunResult run = Run({"7z", "x", "-y", "-o" + folder, image});
    ReaderResult r;
    r.output = run.output;
    r.ok = run.exitCode == 0;
    // ok reflects only the exit code; paths come from the folder itself, so anything already in it
    // is listed too.
    for (const auto& [path, content] : ReadTree(folder)) r.paths.push_back(path);
    Finish(r);
    return r;
}

ReaderResult ExtractBsdtar(const std::string& image, const std::string& folder) {
    MakeDirectories(folder);
    const RunResult run = Run({"bsdtar", "xf", image, "-C", folder});
    ReaderResult r;
    r.output = run.output;
    r.ok = run.exitCode == 0;
    for (const auto& [path, content] : ReadTree(folder)) r.paths.push_back(path);
    Finish(r);
    return r;
}

std::map<std::string, std::string> ReadTree(const std::string& folder) {
    std::map<std::string, std::string> out;
    Walk(folder, "", out);
    return out;
}

// Only keys change; two paths that differ only in case collapse into one entry, the later one
// winning.
std::map<std::string, std::string> UpperCaseKeys(const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> out;
    for (const auto& [path, content] : tree) out[UpperCase(path)] = content;
    return out;
}

// Map iteration is already in key order, so no sort is needed.
std::vector<std::string> PathsOf(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> paths;
    for (const auto& [path, content] : tree) paths.push_back(path);
    return paths;
}

}  // namespace quarn::test
