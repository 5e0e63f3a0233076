#include "resources/languages.h"

#include <cstddef>

namespace quarn {

namespace payload_data {
// Defined in the sources generated from resources/languages/*.lng (embed_payload.cmake); the
// generated list language_index.inc names the texts present.
#define QUARN_LANGUAGE(id, symbol) \
    extern const uint8_t k##symbol[]; \
    extern const std::size_t k##symbol##Size;
#include "language_index.inc"
#undef QUARN_LANGUAGE
}  // namespace payload_data

namespace {

struct LanguageResource {
    int id;
    const uint8_t* data;
    const std::size_t* size;
};

const LanguageResource kLanguageResources[] = {
#define QUARN_LANGUAGE(id, symbol) {id, payload_data::k##symbol, &payload_data::k##symbol##Size},
#include "language_index.inc"
#undef QUARN_LANGUAGE
    {0, nullptr, nullptr},
};

}  // namespace

std::span<const uint8_t> FindLanguageResource(int id) {
    for (const LanguageResource& resource : kLanguageResources) {
        if (resource.id == id && resource.data != nullptr) return {resource.data, *resource.size};
    }
    return {};
}

}  // namespace quarn
