// fuzz-link: quarn_translation
// fuzz-dict: language
// Reading language texts: any bytes end in success or a refusal in bounded time; a refused
// text leaves an empty tree with the default strings; a loaded text answers lookups, and the
// same text read again gives the same tree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/translation/multi_language.h"

using namespace quarn;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The tree as text, to compare two loads.
void Dump(const QuarnMultiProperty& node, std::string& out) {
    out += node.Name();
    if (!node.IsObject()) {
        out += "=" + std::to_string(node.GetValue().index()) + ":" + node.ValueText() + ";";
        return;
    }
    out += dynamic_cast<const QuarnMultiColumns*>(&node) != nullptr ? "#{" : "{";
    for (const auto& child : static_cast<const QuarnMultiObj&>(node).Children()) {
        Check(child != nullptr && !child->Name().empty());
        Dump(*child, out);
    }
    out += "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    QuarnMultiLanguage language;
    LanguageTextFailure failure;
    if (!language.LoadText(text, &failure)) {
        Check(failure.error != LanguageTextError::kNone && failure.line >= 1);
        Check(language.Empty() && language.StringsSection() == nullptr);
        Check(language.GetString(1, "default") == "default");
        Check(language.TranslatedStatusMessage(5) == StatusMessage(5));
        return 0;
    }
    Check(failure.error == LanguageTextError::kNone);
    for (int number = 0; number <= 90; ++number) language.GetString(number, "");
    for (Status status : {0u, 6u, 17u, 25u, 0x40006u}) language.TranslatedStatusMessage(status);
    // The floppy engine's texts are never taken from a language text.
    Check(language.TranslatedStatusMessage(0x40002) == "Failed to open disk image file!");
    std::string first, second;
    Dump(language, first);
    QuarnMultiLanguage again;
    Check(again.LoadText(text));
    Dump(again, second);
    Check(first == second);
    return 0;
}
