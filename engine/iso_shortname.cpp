// DOS 8.3 short names, made unique within a folder by the numbered "~" scheme.
//
// The rule asks, for a prefix + number part (and an extension), for the first child of the
// folder whose short name begins with it and that carries a group mask; when that group has
// all ten digits taken, the number part counts up (1, 2, ...) and the question is asked again.
// A plain scan of the children for every question makes adding n similar names cost n^2/10
// questions. Here each folder keeps:
//   - shortPrefix_: every prefix of a masked child's folded short name that ends in "~" plus
//     zero or more digits -> the first child (in folder order) carrying it, and how many do
//     (questions without an extension are "begins with", and such a prefix is all a question
//     can be);
//   - shortExt_: "text before the digit" + "\x01" + "extension" -> the same (questions with an
//     extension need the dot right after one more character);
//   - familyHint_: per long-name family (prefix and extension), the number part below which
//     every group was found full the last time. Groups only fill up while children are added
//     at the end, so the hint stays true until a digit is given back or a child leaves or
//     changes its short name; those bump hintGeneration_, which invalidates every hint.
// The tables hold 64-bit hashes of the keys: an answer is checked against the key itself, and a
// hash shared by two keys falls back to the plain scan. The answers are exactly those of the scan.
#include "engine/iso_node.h"

#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string_view>
#include <vector>

namespace quarn {

namespace {

constexpr uint16_t kAllDigits = 0x3FF;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<uint8_t>(c) >= 0x80) return false;
    return true;
}

// FoldName into `out` (reusing its storage for ASCII texts).
void FoldInto(std::string_view text, std::string& out) {
    out.resize(text.size());
    char* o = out.data();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c >= 0x80) {
            out = FoldCase(text);
            return;
        }
        o[i] = static_cast<char>(c + (static_cast<uint8_t>(c - 'A') < 26 ? 'a' - 'A' : 0));
    }
}

// Start of the UTF-8 character that ends right before byte `end`.
size_t StartOfCharBefore(std::string_view text, size_t end) {
    if (end == 0) return 0;
    size_t pos = end - 1;
    while (pos > 0 && (static_cast<uint8_t>(text[pos]) & 0xC0) == 0x80) --pos;
    return pos;
}

// The hashes of the index keys of one short name.
struct ShortKeys {
    std::vector<uint64_t> prefix;  // every "prefix + number part" key
    uint64_t ext = 0;              // 0 = the short name has no extension key
};

// Keys of a folded short name: every prefix that ends in "~" and zero or more digits, and
// "text before the character before the dot" + "\x01" + "text after the dot" when the name has a
// dot with a character before it.
void KeysOf(std::string_view folded, ShortKeys& keys) {
    keys.prefix.clear();
    keys.ext = 0;
    uint64_t h = nodekey::kStart;
    bool inNumber = false;  // the bytes since the last "~" are all digits
    for (size_t j = 0; j < folded.size(); ++j) {
        const char c = folded[j];
        h = nodekey::Step(h, static_cast<uint8_t>(c));
        if (c == '~') {
            inNumber = true;
            keys.prefix.push_back(nodekey::Finish(h));
        } else if (inNumber && IsAsciiDigit(c)) {
            keys.prefix.push_back(nodekey::Finish(h));
        } else {
            inNumber = false;
        }
    }
    const size_t dot = folded.find('.');
    if (dot == std::string_view::npos || dot == 0) return;
    uint64_t e = nodekey::Bytes(nodekey::kStart, folded.substr(0, StartOfCharBefore(folded, dot)));
    e = nodekey::Step(e, 0x01);
    keys.ext = nodekey::Finish(nodekey::Bytes(e, folded.substr(dot + 1)));
}

// Buffers of this thread (the lookups below never run inside one another).
struct Scratch {
    std::string folded, other, family, p0, raw, ext;
    ShortKeys keys;
};
Scratch& ThreadScratch() {
    thread_local Scratch s;
    return s;
}

// True when the folded short name `folded` carries the question's key: it begins with `fp`
// (no extension), or its extension key (see KeysOf) equals fp + "\x01" + foldedExt.
bool CarriesKey(std::string_view folded, std::string_view fp, bool withExt, std::string_view foldedExt) {
    if (!withExt) return folded.size() >= fp.size() && folded.compare(0, fp.size(), fp) == 0;
    const size_t dot = folded.find('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view head = folded.substr(0, StartOfCharBefore(folded, dot)), tail = folded.substr(dot + 1);
    if (head.size() + tail.size() != fp.size() + foldedExt.size()) return false;
    // Compare head + "\x01" + tail with fp + "\x01" + foldedExt byte by byte.
    auto at = [](std::string_view a, std::string_view b, size_t i) {
        return i < a.size() ? a[i] : i == a.size() ? '\x01' : b[i - a.size() - 1];
    };
    const size_t total = fp.size() + 1 + foldedExt.size();
    for (size_t i = 0; i < total; ++i)
        if (at(head, tail, i) != at(fp, foldedExt, i)) return false;
    return true;
}

}  // namespace

void QuarnISONodeTree::IndexShortName(QuarnISONodeObject* child, bool atEnd) {
    if (!child->Mask() || child->ShortText().empty()) return;
    Scratch& s = ThreadScratch();
    FoldInto(child->ShortText(), s.folded);
    KeysOf(s.folded, s.keys);
    for (uint64_t h : s.keys.prefix) shortPrefix_.Add(h, child);
    if (s.keys.ext != 0) shortExt_.Add(s.keys.ext, child);
    child->shortIndexed_ = true;
    // A child placed before the last one may become the first holder of a key.
    if (!atEnd && child->order_ + 1 != nextOrder_) familyCache_.valid = false;
}

void QuarnISONodeTree::UnindexShortName(QuarnISONodeObject* child) {
    if (!child->shortIndexed_) return;
    child->shortIndexed_ = false;
    ShortKeys keys;  // own copy: finding a new first holder uses the thread's buffers
    {
        Scratch& s = ThreadScratch();
        FoldInto(child->ShortText(), s.folded);
        KeysOf(s.folded, keys);
    }
    auto carries = [](QuarnISONodeObject* c, bool ext, uint64_t h) {
        Scratch& s = ThreadScratch();
        FoldInto(c->ShortText(), s.folded);
        KeysOf(s.folded, s.keys);
        if (ext) return s.keys.ext == h;
        return std::find(s.keys.prefix.begin(), s.keys.prefix.end(), h) != s.keys.prefix.end();
    };
    for (uint64_t h : keys.prefix)
        if (NodeKeyTable::Slot* slot = shortPrefix_.Remove(h, child))
            slot->first = FirstHolder(child, true, [&](QuarnISONodeObject* c) { return carries(c, false, h); });
    if (keys.ext != 0)
        if (NodeKeyTable::Slot* slot = shortExt_.Remove(keys.ext, child))
            slot->first = FirstHolder(child, true, [&](QuarnISONodeObject* c) { return carries(c, true, keys.ext); });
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

std::string QuarnISONodeObject::ShortName() const {
    if (parent_ != nullptr) parent_->EnsureShortNames();
    return std::string(ShortText());
}

const std::shared_ptr<uint16_t>& QuarnISONodeObject::GroupMask() const {
    if (parent_ != nullptr) parent_->EnsureShortNames();
    return Mask();
}

const std::shared_ptr<uint16_t>& QuarnISONodeObject::Mask() const {
    static const std::shared_ptr<uint16_t> kNone;
    return short_ ? short_->mask : kNone;
}

void QuarnISONodeObject::SetShortName(std::string_view text, std::shared_ptr<uint16_t> mask) {
    if (!short_) short_ = std::make_unique<ShortNameData>();
    short_->name = text;
    short_->mask = std::move(mask);
}

void QuarnISONodeTree::EnsureShortNames() const {
    if (!shortNamesPending_.load(std::memory_order_acquire)) return;
    static std::mutex lock;  // two readers of one folder may both ask first
    std::lock_guard<std::mutex> g(lock);
    if (!shortNamesPending_.load(std::memory_order_relaxed)) return;
    // Logically const: the names are what the folder would have held from the start.
    const_cast<QuarnISONodeTree*>(this)->MakePendingShortNames();
    shortNamesPending_.store(false, std::memory_order_release);
}

void QuarnISONodeTree::MakePendingShortNames() {
    std::vector<QuarnISONodeObject*> pending;
    uint64_t lastIndexed = 0;
    for (const auto& c : children) {
        if (c->shortPending_) pending.push_back(c.get());
        if (c->shortIndexed_) lastIndexed = std::max(lastIndexed, c->order_);
    }
    // Folder order is the position key (a save may have reordered the vector, in place or not).
    auto before = [](const QuarnISONodeObject* a, const QuarnISONodeObject* b) { return a->order_ < b->order_; };
    if (!std::is_sorted(pending.begin(), pending.end(), before)) std::sort(pending.begin(), pending.end(), before);
    for (QuarnISONodeObject* c : pending) {
        std::shared_ptr<uint16_t> mask;
        // Two statements: MakeShortNameNow fills `mask`, which must not be moved before that.
        const std::string made = MakeShortNameNow(this, c->name, mask);
        c->SetShortName(made, std::move(mask));
        c->shortPending_ = false;
        IndexShortName(c, c->order_ > lastIndexed);
        lastIndexed = std::max(lastIndexed, c->order_);
    }
}

std::string MakeShortName(const QuarnISONodeTree* folder, const std::string& longName,
                          std::shared_ptr<uint16_t>& mask) {
    if (folder != nullptr) folder->EnsureShortNames();
    return QuarnISONodeTree::MakeShortNameNow(folder, longName, mask);
}

std::string QuarnISONodeTree::MakeShortNameNow(const QuarnISONodeTree* folder, const std::string& longName,
                                               std::shared_ptr<uint16_t>& mask) {
    mask.reset();
    // Characters (code points) of the name: the byte offset where each starts, and the first dot.
    thread_local std::vector<size_t> starts;
    const bool ascii = IsAscii(longName);
    size_t n = 0, firstDot = 0;
    if (ascii) {
        n = longName.size();
        size_t dot = longName.find('.');
        firstDot = dot == std::string::npos ? n : dot;
    } else {
        starts.clear();
        firstDot = std::string::npos;
        for (size_t pos = 0; pos < longName.size();) {
            starts.push_back(pos);
            if (DecodeUtf8(longName, pos) == '.' && firstDot == std::string::npos) firstDot = starts.size() - 1;
        }
        n = starts.size();
        starts.push_back(longName.size());
        if (firstDot == std::string::npos) firstDot = n;
    }
    if (firstDot <= 8 && (firstDot == n || n - firstDot - 1 <= 3)) return longName;
    auto byteAt = [&](size_t charIndex) { return ascii ? charIndex : starts[charIndex]; };
    auto charAt = [&](size_t charIndex) {
        if (ascii) return static_cast<uint32_t>(static_cast<uint8_t>(longName[charIndex]));
        size_t pos = starts[charIndex];
        return DecodeUtf8(longName, pos);
    };

    const size_t p = firstDot < 9 ? firstDot : 8;
    std::string_view ext;
    for (size_t i = p; i < n; ++i)
        if (charAt(i) == '.') {
            size_t from = i + 1, to = std::min(n, i + 4);
            ext = std::string_view(longName).substr(byteAt(from), byteAt(to) - byteAt(from));
            break;
        }
    const size_t keep = std::min<size_t>(p, 6);
    // prefix0 = the first `keep` characters + "~"; prefix1 (number parts from 1) = the first five
    // characters + "~" when six were kept.
    const std::string_view head0 = std::string_view(longName).substr(0, byteAt(keep));
    const std::string_view head1 = keep == 6 ? std::string_view(longName).substr(0, byteAt(5)) : head0;
    auto finish = [&](std::string_view p0, char digit) {
        std::string result;
        result.reserve(p0.size() + 2 + ext.size());
        result.append(p0);
        result += digit;
        if (!ext.empty()) {
            result += '.';
            result.append(ext);
        }
        return result;
    };

    Scratch& s = ThreadScratch();
    s.raw.assign(head0);
    s.raw += '~';
    if (folder == nullptr) {
        mask = std::make_shared<uint16_t>(1);
        return finish(s.raw, '0');
    }

    FoldInto(ext, s.ext);
    const std::string& foldedExt = s.ext;
    FoldInto(head0, s.family);
    s.family += '~';
    s.family += '\x01';
    s.family += foldedExt;
    if (!ext.empty()) s.family += '\x02';
    uint64_t counter = 0;
    const QuarnISONodeObject* known = nullptr;  // the first holder of the counter's key, when known
    auto& cache = folder->familyCache_;
    const uint64_t generation = folder->hintGeneration_;
    const bool cached = cache.valid && cache.generation == generation && cache.family == s.family;
    if (cached) {
        counter = cache.counter;
        known = cache.holder;
    } else {
        if (cache.valid && cache.generation == generation) {
            // Another family takes the cache: keep the hint of the one it held.
            auto held = folder->familyHint_.find(std::string_view(cache.family));
            if (held != folder->familyHint_.end())
                held->second = {generation, cache.counter};
            else
                folder->familyHint_.emplace(cache.family, std::make_pair(generation, cache.counter));
        }
        auto hint = folder->familyHint_.find(std::string_view(s.family));
        if (hint != folder->familyHint_.end() && hint->second.first == generation) counter = hint->second.second;
    }

    const bool withExt = !ext.empty();
    for (;;) {
        // p0 = prefix0, or prefix1 and the number part.
        std::string& p0 = s.raw;
        if (counter != 0) {
            p0.assign(head1);
            p0 += '~';
            char digits[24];
            const auto done = std::to_chars(digits, digits + sizeof digits, counter);
            p0.append(digits, done.ptr);
        }
        // The first masked child carrying the key of p0 (see the table comment above).
        const NodeKeyTable::Slot* slot = nullptr;
        if (known == nullptr) {
            FoldInto(p0, s.p0);
            uint64_t h = nodekey::Bytes(nodekey::kStart, s.p0);
            if (withExt) h = nodekey::Bytes(nodekey::Step(h, 0x01), foldedExt);
            slot = (withExt ? folder->shortExt_ : folder->shortPrefix_).Find(nodekey::Finish(h));
        }
        const QuarnISONodeObject* holder = known;
        if (slot != nullptr) {
            if (slot->first != nullptr) FoldInto(slot->first->ShortText(), s.other);
            if (slot->first != nullptr && CarriesKey(s.other, s.p0, withExt, foldedExt)) {
                holder = slot->first;
            } else {
                // Another key with the same hash: ask every child in folder order.
                holder = folder->FirstHolder(nullptr, true, [&](const QuarnISONodeObject* c) {
                    FoldInto(c->ShortText(), s.other);
                    return CarriesKey(s.other, s.p0, withExt, foldedExt);
                });
            }
        }
        std::string result;
        if (holder == nullptr) {
            mask = std::make_shared<uint16_t>(1);
            result = finish(p0, '0');
        } else if ((*holder->Mask() & kAllDigits) != kAllDigits) {
            int d = 0;
            while ((*holder->Mask() >> d) & 1) ++d;
            mask = holder->Mask();
            *mask = static_cast<uint16_t>(*mask | (1u << d));
            result = finish(p0, static_cast<char>('0' + d));
        } else {
            ++counter;
            known = nullptr;
            continue;
        }
        if (!cached) cache.family = s.family;
        cache.generation = generation;
        cache.counter = counter;
        cache.holder = holder;
        cache.valid = true;
        return result;
    }
}

}  // namespace quarn
