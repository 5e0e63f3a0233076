// The language text tree: named properties and containers read from a language text, applied
// to windows by component name, and the numbered message strings. Plain C++: the part that
// knows widgets implements MultiTarget (app/translation/qt_apply.h).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/status.h"
#include "platform/job.h"

namespace quarn {

// What a tree is applied to: a window, a component of it, a list view's column collection or
// one column. Only the toolkit side knows what each is; the tree only asks.
class MultiTarget {
public:
    using Value = std::variant<std::string, int32_t, double>;
    virtual ~MultiTarget() = default;

    // Sets the published property `name` to `value`. A property the target does not have, or
    // a value it cannot take, is left alone.
    virtual void SetProperty(const std::string& name, const Value& value) = 0;
    // True for windows and their components, which own components and object properties.
    virtual bool IsComponent() const { return false; }
    // The component of this name owned by the target; null when there is none.
    virtual std::unique_ptr<MultiTarget> OwnedComponent(const std::string& /*name*/) { return nullptr; }
    // The object-valued property of this name (a list view's "Columns"); null when absent.
    virtual std::unique_ptr<MultiTarget> ObjectProperty(const std::string& /*name*/) { return nullptr; }
    // For a list view's column collection: the number of columns; -1 for any other target.
    virtual int ColumnCount() const { return -1; }
    // Column `index` (0 <= index < ColumnCount()).
    virtual std::unique_ptr<MultiTarget> Column(int /*index*/) { return nullptr; }
};

// One named value of the tree. The value is a text, a 32-bit integer or a double.
class QuarnMultiProperty {
public:
    using Value = MultiTarget::Value;

    QuarnMultiProperty(std::string name, Value value);
    virtual ~QuarnMultiProperty();
    QuarnMultiProperty(const QuarnMultiProperty&) = delete;
    QuarnMultiProperty& operator=(const QuarnMultiProperty&) = delete;

    const std::string& Name() const { return name_; }
    bool IsObject() const { return isObject_; }
    const Value& GetValue() const { return value_; }
    void SetValue(Value value) { value_ = std::move(value); }
    // The value as text: a text as it stands, an integer in decimal, a double in its shortest
    // exact form.
    std::string ValueText() const;

    // Sets the target's property of this name to the value.
    virtual void Apply(MultiTarget& target) const;

protected:
    QuarnMultiProperty(std::string name, bool isObject);

private:
    std::string name_;
    Value value_;
    bool isObject_ = false;
};

// A named container of properties and containers, in the order they were first given.
class QuarnMultiObj : public QuarnMultiProperty {
public:
    explicit QuarnMultiObj(std::string name);
    ~QuarnMultiObj() override;

    // The child of exactly this name (case-sensitive), or null.
    QuarnMultiProperty* FindMember(std::string_view name) const;
    const std::vector<std::unique_ptr<QuarnMultiProperty>>& Children() const { return children_; }
    // Appends a child; the caller has made sure that no child of that name exists.
    QuarnMultiProperty* AddChild(std::unique_ptr<QuarnMultiProperty> child);
    void Clear() { children_.clear(); }

    // Property children go to the target itself; a container child goes to the target's owned
    // component of that name, or, for "Columns", to its object property "Columns"; anything
    // else is skipped.
    void Apply(MultiTarget& target) const override;

protected:
    void ApplyChildren(MultiTarget& target) const;

private:
    std::vector<std::unique_ptr<QuarnMultiProperty>> children_;
};

// The container made for the name "Columns": applied to a column collection, each child named
// by a decimal number smaller than the number of columns goes to that column.
class QuarnMultiColumns : public QuarnMultiObj {
public:
    explicit QuarnMultiColumns(std::string name);
    void Apply(MultiTarget& target) const override;
};

// Why a language text was refused, and where.
enum class LanguageTextError {
    kNone,
    kLineTooLong,         // more than kMaxLineLength characters
    kBadLine,             // a line that starts with none of ";", ":", an identifier
    kBadSection,          // ":+" without a proper name, or ":" followed by anything else
    kCloseWithoutOpen,    // ":-" with no open section
    kPropertyClash,       // a container name given where a property is, or the reverse
    kMissingEquals,       // a path not followed by "="
    kMissingValue,        // "=" followed by neither a quote nor a number
    kUnclosedQuote,
    kBadNumber,
};
struct LanguageTextFailure {
    LanguageTextError error = LanguageTextError::kNone;
    size_t line = 0;  // counted from 1
};

// The root of a language text.
class QuarnMultiLanguage : public QuarnMultiObj {
public:
    // Longest line of a language text, in characters.
    static constexpr size_t kMaxLineLength = 4096;

    QuarnMultiLanguage();
    ~QuarnMultiLanguage() override;

    // Clears the tree and parses `text`. A text that begins with the UTF-16 little-endian
    // byte-order mark is converted to UTF-8 first (DecodeLanguageText). Returns false at the
    // first line that breaks the format, leaving the tree empty; `failure` (when given) tells
    // which rule and which line.
    bool LoadText(std::string_view text, LanguageTextFailure* failure = nullptr);
    // The "Strings" container of the loaded text; null when none is loaded.
    const QuarnMultiObj* StringsSection() const { return strings_; }
    bool Empty() const { return Children().empty(); }
    void ClearAll();

    // Numbered string `number`, or `fallback` when no text or no such entry is loaded.
    std::string GetString(int number, std::string_view fallback) const;
    // The message shown for an image engine status in the current language (the Image domain).
    std::string TranslatedStatusMessage(Status status) const;
    // The message of a status in its own domain (platform/job.h): the image engine's and the
    // floppy engine's codes as above, the disc reader's as its strings 8-15.
    std::string TranslatedStatusMessage(JobStatus status) const;

private:
    const QuarnMultiObj* strings_ = nullptr;
};

// The bytes of a language resource as UTF-8 text: after the UTF-16LE byte-order mark FF FE the
// rest is converted from UTF-16 little-endian (an odd last byte is dropped, an unpaired
// surrogate becomes '?'); any other text is returned as it stands. The text ends at its first
// NUL character, as the language texts are NUL-terminated strings.
std::string DecodeLanguageText(std::string_view bytes);

}  // namespace quarn
