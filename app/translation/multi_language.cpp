/*
 * Implements the language tree. A property holds a text, a 32-bit integer or a double. A container
 * owns its children in the order they were added and hands them to a MultiTarget. Applying works
 * from the top down: each container asks its target for a sub-target named like the child and
 * recurses, so the tree never needs to know what a target is. The "Columns" container sends its
 * numbered children to single columns, and the root keeps a pointer to its "Strings" container for
 * GetString. DecodeLanguageText turns resource bytes into UTF-8 before LoadText parses them.
 */
#include "app/translation/multi_language.h"

#include <charconv>

#include "platform/text.h"

namespace quarn {

// ---- QuarnMultiProperty ----

QuarnMultiProperty::QuarnMultiProperty(std::string name, Value value)
    : name_(std::move(name)), value_(std::move(value)), isObject_(false) {}

// A container carries an empty text as its value, so ValueText of a container gives an empty
// string.
QuarnMultiProperty::QuarnMultiProperty(std::string name, bool isObject)
    : name_(std::move(name)), value_(std::string()), isObject_(isObject) {}

QuarnMultiProperty::~QuarnMultiProperty() = default;

std::string QuarnMultiProperty::ValueText() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return *text;
    // 64 bytes hold any int32 in decimal and any double in its shortest round-trip form, so the
    // conversion always has room.
    char buffer[64];
    std::to_chars_result result{};
    if (const auto* integer = std::get_if<int32_t>(&value_)) {
        result = std::to_chars(buffer, buffer + sizeof buffer, *integer);
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(value_));
    }
    return std::string(buffer, result.ptr);
}

void QuarnMultiProperty::Apply(MultiTarget& target) const { target.SetProperty(name_, value_); }

// ---- QuarnMultiObj ----

QuarnMultiObj::QuarnMultiObj(std::string name) : QuarnMultiProperty(std::move(name), true) {
    children_.reserve(16);
}

QuarnMultiObj::~QuarnMultiObj() = default;

QuarnMultiProperty* QuarnMultiObj::FindMember(std::string_view name) const {
    for (const auto& child : children_) {
        // This is a linear, case-sensitive scan where the first match wins. The parser calls it
        // before AddChild so that no name is added twice.
        if (child->Name() == name) return child.get();
    }
    return nullptr;
}

QuarnMultiProperty* QuarnMultiObj::AddChild(std::unique_ptr<QuarnMultiProperty> child) {
    children_.push_back(std::move(child));
    return children_.back().get();
}

void QuarnMultiObj::ApplyChildren(MultiTarget& target) const {
    for (const auto& child : children_) {
        if (!child->IsObject()) {
            child->Apply(target);
            continue;
        }
        // Containers only reach windows and their components; under a column or any other plain
        // target they are dropped.
        if (!target.IsComponent()) continue;
        std::unique_ptr<MultiTarget> sub = target.OwnedComponent(child->Name());
        // When no owned component is named "Columns", the list view's object property of that name
        // is tried instead.
        if (!sub && child->Name() == "Columns") sub = target.ObjectProperty("Columns");
        if (sub) child->Apply(*sub);
    }
}

void QuarnMultiObj::Apply(MultiTarget& target) const { ApplyChildren(target); }

// ---- QuarnMultiColumns ----

QuarnMultiColumns::QuarnMultiColumns(std::string name) : QuarnMultiObj(std::move(name)) {}

namespace {

// A child name that is a decimal number: its value, or -1.
long long ColumnIndex(const std::string& name) {
    // At most nine digits keep the value below 10^9, and leading zeros are accepted: "07" gives 7.
    if (name.empty() || name.size() > 9) return -1;
    long long value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

void QuarnMultiColumns::Apply(MultiTarget& target) const {
    const int count = target.ColumnCount();
    // A target that is not a column collection reports -1, so the children are applied the way an
    // ordinary container would apply them.
    if (count < 0) {
        ApplyChildren(target);
        return;
    }
    for (const auto& child : Children()) {
        const long long index = ColumnIndex(child->Name());
        // With 3 columns, the children "0" to "2" are applied, while "3" or "Name" are skipped.
        if (index < 0 || index >= count) continue;
        if (std::unique_ptr<MultiTarget> column = target.Column(static_cast<int>(index))) {
            child->Apply(*column);
        }
    }
}

// ---- QuarnMultiLanguage ----

QuarnMultiLanguage::QuarnMultiLanguage() : QuarnMultiObj("") {}

QuarnMultiLanguage::~QuarnMultiLanguage() = default;

void QuarnMultiLanguage::ClearAll() {
    // The pointer is dropped before the children are destroyed, so it never points into a freed
    // container.
    strings_ = nullptr;
    Clear();
}

std::string QuarnMultiLanguage::GetString(int number, std::string_view fallback) const {
    if (strings_ != nullptr) {
        // Entries are looked up by decimal name: GetString(12, ...) finds the child "12", but not
        // one written "012".
        if (const QuarnMultiProperty* entry = strings_->FindMember(std::to_string(number))) {
            return entry->ValueText();
        }
    }
    return std::string(fallback);
}

// ---- decoding ----

std::string DecodeLanguageText(std::string_view bytes) {
    // Without the UTF-16LE mark FF FE, the bytes are taken as they stand up to the first NUL.
    if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != 0xFF ||
        static_cast<uint8_t>(bytes[1]) != 0xFE) {
        return std::string(bytes.substr(0, bytes.find('\0')));
    }
    std::string out;
    out.reserve(bytes.size());
    // The integer division drops an odd last byte: 7 bytes leave 2 units after the mark.
    const size_t units = (bytes.size() - 2) / 2;
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[2 + 2 * i])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[3 + 2 * i])) << 8;
    };
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unit(i);
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // A surrogate pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A high surrogate without a following low one, or a lone low surrogate, becomes '?'.
        if (u >= 0xD800 && u <= 0xDFFF) u = '?';
        AppendUtf8(out, u);
    }
    return out;
}

}  // namespace quarn
