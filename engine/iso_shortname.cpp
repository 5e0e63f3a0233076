// DOS 8.3 short names, made unique within a folder by the numbered "~" scheme.
//
// The rule asks, for a prefix + number part (and an extension), for the first child of the
// folder whose short name begins with it and that carries a group mask; when that group has
// all ten digits taken, the number part counts up (1, 2, ...) and the question is asked again.
// A plain scan of the children for every question makes adding n similar names cost n^2/10
// questions. Here each folder keeps:
//   - shortPrefix_: every prefix of a masked child's folded short name that ends in "~" plus
//     zero or more digits -> the children carrying it, in folder order (questions without an
//     extension are "begins with", and such a prefix is all a question can be);
//   - shortExt_: "text before the digit" + "\x01" + "extension" -> children in folder order
//     (questions with an extension need the dot right after one more character);
//   - familyHint_: per long-name family (prefix and extension), the number part below which
//     every group was found full the last time. Groups only fill up while children are added
//     at the end, so the hint stays true until a digit is given back or a child leaves or
//     changes its short name; those bump hintGeneration_, which invalidates every hint.
// The answers are exactly those of the scan.
#include "engine/iso_node.h"

#include "platform/text.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace quarn {

namespace {

constexpr uint16_t kAllDigits = 0x3FF;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Start of the UTF-8 character that ends right before byte `end`.
size_t StartOfCharBefore(std::string_view text, size_t end) {
    if (end == 0) return 0;
    size_t pos = end - 1;
    while (pos > 0 && (static_cast<uint8_t>(text[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

// Keys of the "begins with prefix + number part" index for a folded short name.
void PrefixKeys(const std::string& folded, std::vector<std::string>& keys) {
    keys.clear();
    for (size_t j = 0; j < folded.size(); ++j) {
        if (folded[j] != '~') continue;
        size_t k = j + 1;
        keys.emplace_back(folded, 0, k);
        while (k < folded.size() && IsAsciiDigit(folded[k])) {
            ++k;
            keys.emplace_back(folded, 0, k);
        }
    }
}

// Key of the "prefix + number part, one character, dot, extension" index; empty if the short
// name has no dot with a character before it.
std::string ExtKey(const std::string& folded) {
    size_t dot = folded.find('.');
    if (dot == std::string::npos || dot == 0) return {};
    size_t before = StartOfCharBefore(folded, dot);
    std::string key = folded.substr(0, before);
    key += '\x01';
    key.append(folded, dot + 1, std::string::npos);
    return key;
}

using Index = std::unordered_map<std::string, std::vector<QuarnISONodeObject*>>;

bool Before(const QuarnISONodeObject* a, const QuarnISONodeObject* b);

// Keeps each list in folder order; children are mostly appended at the end.
void AddTo(Index& map, const std::string& key, QuarnISONodeObject* child) {
    auto& list = map[key];
    if (list.empty() || Before(list.back(), child)) {
        list.push_back(child);
        return;
    }
    list.insert(std::lower_bound(list.begin(), list.end(), child, Before), child);
}

void RemoveFrom(Index& map, const std::string& key, QuarnISONodeObject* child) {
    auto it = map.find(key);
    if (it == map.end()) return;
    auto& list = it->second;
    auto pos = std::lower_bound(list.begin(), list.end(), child, Before);
    if (pos != list.end() && *pos == child) list.erase(pos);
    if (list.empty()) map.erase(it);
}

}  // namespace

namespace {
bool Before(const QuarnISONodeObject* a, const QuarnISONodeObject* b) { return a->Order() < b->Order(); }
}  // namespace

void QuarnISONodeTree::IndexShortName(QuarnISONodeObject* child) {
    if (!child->groupMask || child->shortName.empty()) return;
    std::string folded = FoldName(child->shortName);
    std::vector<std::string> keys;
    PrefixKeys(folded, keys);
    for (const auto& key : keys) AddTo(shortPrefix_, key, child);
    std::string ext = ExtKey(folded);
    if (!ext.empty()) AddTo(shortExt_, ext, child);
}

void QuarnISONodeTree::UnindexShortName(QuarnISONodeObject* child) {
    if (!child->groupMask || child->shortName.empty()) return;
    std::string folded = FoldName(child->shortName);
    std::vector<std::string> keys;
    PrefixKeys(folded, keys);
    for (const auto& key : keys) RemoveFrom(shortPrefix_, key, child);
    std::string ext = ExtKey(folded);
    if (!ext.empty()) RemoveFrom(shortExt_, ext, child);
    ++hintGeneration_;  // the first holder of some prefix may have changed
}

void QuarnISONodeTree::GiveBackShortName(const std::string& shortName, const std::shared_ptr<uint16_t>& mask) {
    if (!mask || shortName.empty()) return;
    size_t dot = shortName.find('.');
    size_t at = dot == std::string::npos ? shortName.size() : dot;
    if (at == 0) return;
    char c = shortName[at - 1];
    if (!IsAsciiDigit(c)) return;
    *mask = static_cast<uint16_t>(*mask & ~(1u << (c - '0')));
    ++hintGeneration_;
}

std::string MakeShortName(const QuarnISONodeTree* folder, const std::string& longName,
                          std::shared_ptr<uint16_t>& mask) {
    mask.reset();
    // Character positions (code points) of the first dot and of the end.
    thread_local std::vector<size_t> starts;  // byte offset of each character
    thread_local std::vector<uint32_t> chars;
    starts.clear();
    chars.clear();
    for (size_t pos = 0; pos < longName.size();) {
        starts.push_back(pos);
        chars.push_back(DecodeUtf8(longName, pos));
    }
    starts.push_back(longName.size());
    const size_t n = chars.size();
    size_t firstDot = n;
    for (size_t i = 0; i < n; ++i)
        if (chars[i] == '.') {
            firstDot = i;
            break;
        }
    if (firstDot <= 8 && (firstDot == n || n - firstDot - 1 <= 3)) return longName;

    const size_t p = firstDot < 9 ? firstDot : 8;
    std::string ext;
    for (size_t i = p; i < n; ++i)
        if (chars[i] == '.') {
            size_t from = i + 1, to = std::min(n, i + 4);
            ext = longName.substr(starts[from], starts[to] - starts[from]);
            break;
        }
    const size_t keep = std::min<size_t>(p, 6);
    const std::string prefix0 = longName.substr(0, starts[keep]) + "~";
    const std::string prefix1 = keep == 6 ? longName.substr(0, starts[5]) + "~" : prefix0;
    const std::string foldedExt = FoldName(ext);
    const std::string extSuffix = ext.empty() ? std::string() : "." + ext;

    if (folder == nullptr) {
        mask = std::make_shared<uint16_t>(1);
        return prefix0 + "0" + extSuffix;
    }

    const std::string family = FoldName(prefix0) + '\x01' + foldedExt + (ext.empty() ? "" : "\x02");
    uint64_t counter = 0;
    auto hint = folder->familyHint_.find(family);
    if (hint != folder->familyHint_.end() && hint->second.first == folder->hintGeneration_) counter = hint->second.second;

    for (;;) {
        const std::string p0 = counter == 0 ? prefix0 : prefix1 + std::to_string(counter);
        const QuarnISONodeObject* holder = nullptr;
        if (ext.empty()) {
            auto it = folder->shortPrefix_.find(FoldName(p0));
            if (it != folder->shortPrefix_.end() && !it->second.empty()) holder = it->second.front();
        } else {
            auto it = folder->shortExt_.find(FoldName(p0) + '\x01' + foldedExt);
            if (it != folder->shortExt_.end() && !it->second.empty()) holder = it->second.front();
        }
        std::string result;
        if (holder == nullptr) {
            mask = std::make_shared<uint16_t>(1);
            result = p0 + "0" + extSuffix;
        } else if ((*holder->groupMask & kAllDigits) != kAllDigits) {
            int d = 0;
            while ((*holder->groupMask >> d) & 1) ++d;
            mask = holder->groupMask;
            *mask = static_cast<uint16_t>(*mask | (1u << d));
            result = p0 + static_cast<char>('0' + d) + extSuffix;
        } else {
            ++counter;
            continue;
        }
        folder->familyHint_[family] = {folder->hintGeneration_, counter};
        return result;
    }
}

}  // namespace quarn
