// Language texts compiled into the programs, found by their resource id (160-175).
#pragma once
#include <cstdint>
#include <span>

namespace quarn {

// The bytes of the language text `id`; empty when the program holds no such text.
std::span<const uint8_t> FindLanguageResource(int id);

}  // namespace quarn
