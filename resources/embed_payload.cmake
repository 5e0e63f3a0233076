# cmake -DINPUT=file.bin -DOUTPUT=file.cpp -DSYMBOL=Name -P embed_payload.cmake
# Writes the bytes of INPUT as quarn::payload_data::k<Name> and k<Name>Size.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# 16 bytes a line
string(REPEAT "[0-9a-f]" 32 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n    " hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${input_name} by embed_payload.cmake at build time. Do not edit.
#include <cstddef>
#include <cstdint>

namespace quarn::payload_data {

extern const uint8_t k${SYMBOL}[];
extern const std::size_t k${SYMBOL}Size;

const uint8_t k${SYMBOL}[${size}] = {
    ${bytes}
};
const std::size_t k${SYMBOL}Size = ${size};

}  // namespace quarn::payload_data
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
